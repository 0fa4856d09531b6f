// Machine islands: a machine joins the island its stanza names, made on
// first use, and counts there as idle while it runs no tasks.
#include <new>

#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/machine/cmMachine.h"
#include "lib/fwork/ZvExcept.h"

void cm::add_machine_to_island(cmMachine *machine) {
    machine->cm_island = nullptr;
    const string &name = machine->get_island();
    if (name.length() == 0) return;
    cmIsland *island = nullptr;
    for (int i = 0; i < island_list.size() && island == nullptr; i++)
        if (strcmpx(island_list[i]->_island_name.c_str(), name.c_str()) == 0)
            island = island_list[i];
    if (island == nullptr) {
        island = new (std::nothrow) cmIsland(name);
        if (island == nullptr) ZVEXCEPT("Unable to allocate memory for a new cmIsland.");
        island_list.insert(island);
    }
    machine->cm_island = island;
    island->_island_serverpath.enqueue(machine, machine);
    int size = island->_island_serverpath.count();
    if (size > greatest_island_size) greatest_island_size = size;
    if (machine->tasks_running.getReal() == 0) island->_num_idle_machines_avail.increaseReal(1, -1);
    if (machine->tasks_running.getVirtual(0) == 0)
        island->_num_idle_machines_avail.increaseVirtual(1, 0, 0);
}
