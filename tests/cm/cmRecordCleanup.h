// Giving back the records a central manager test made: they live as long as
// the process, so a test ends them at TearDown.
#pragma once

#include <vector>

#include "cm/core/cm.h"
#include "cm/queue/ClassRec.h"
#include "lib/util/BTreeManager.h"

// Class records are not counted: the index's holder deletes them.
inline void deleteClassRecords(cm &process) {
    std::vector<ClassRec *> all;
    for (ClassRec *c = process.classpath.first(); c != nullptr; c = process.classpath.next())
        all.push_back(c);
    process.classpath.destroy();
    for (ClassRec *c : all) delete c;
}

template <class Rec, class Key>
void deleteAllRecords(BTreePath<Rec, Key> &path) {
    while (Rec *rec = path.locate_first()) {
        path.delete_element();
        delete rec;
    }
}
