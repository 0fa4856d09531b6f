// Moving machines between candidate solutions of one step: a temporary
// candidate into the step's solution, the candidates of several topology
// groups gathered into it, and the packing of a step into the fewest
// supernodes. The machines move with the references the lists hold. Used
// on the placing thread, under the cycle's locks; none takes a lock.
#pragma once

#include <vector>

class Accumulator;
class BitArray;
class Machine_Allocation;
class cmMachine;
class cmStep;
template <class T>
class UiList;

// Moves source's run lists into target (a machine already in one of
// target's run lists of an earlier node is let go), and its task count,
// master and worker needs and group key. With include_non_pref, each node
// is topped up from source's non-preferred machines to its maximum (with
// whatfor 1 only within the step's task limit).
void transferAcc(cmStep *cm_step, Accumulator *source, Accumulator *target, int whatfor,
                 bool include_non_pref);

// Gathers the machines of the group candidates into final_acc, in list
// order, the master first; skip_index (as wide as the machine indexes)
// marks every machine moved. 1 every node full and no master missing, 0
// stopped by the step's task limit with the master found, -1 otherwise.
int combineAcc(cmStep *cm_step, std::vector<Accumulator *> &topology_acc_list,
               Accumulator *final_acc, BitArray &skip_index);

// Packs a step of one or two node requirements into the fewest groups,
// the largest first, and merges their machines into final_acc, whose
// index_list then names the groups. 1 every node at its maximum, 0 a
// one-node step at its minimum only, -1 no packing (satisfy_nodes then
// holds the machines found, unless no group could be counted).
int packingSupernodeAcc(cmStep *cm_step, std::vector<Accumulator *> &topology_acc_list,
                        Accumulator *final_acc, int &satisfy_nodes);

// Whether one of the lists holds an allocation of the machine.
bool listsHoldMachine(const UiList<Machine_Allocation> *lists, int count, const cmMachine *m);

// Appends m to acc's run list of node n and counts it there.
void appendToRunList(Accumulator *acc, int n, Machine_Allocation *m);
