#include "cm/ClassRec.h"

#include "lib/fwork/Debug.h"
#include "lib/util/CString.h"

void ClassRec::print_contents() {
    dprintfx(DBG_ALWAYS, "\t\tClass %s\n", name.c_str());
}

int class_name_compare(void *in_tree, void *name) {
    return strcmpx(static_cast<ClassRec *>(in_tree)->name.c_str(), static_cast<const char *>(name));
}

int user_name_compare(void *in_tree, void *name) {
    return strcmpx(static_cast<UserRec *>(in_tree)->name.c_str(), static_cast<const char *>(name));
}

int group_name_compare(void *in_tree, void *name) {
    return strcmpx(static_cast<GroupRec *>(in_tree)->name.c_str(), static_cast<const char *>(name));
}
