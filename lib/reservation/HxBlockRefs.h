// How a reservation counts the Halvex blocks it holds. A block is a counted
// object of the Halvex model (get_ref and rel_ref with a label, deleted at
// 0), which is not part of the library yet: the model installs the two
// functions once, at start-up and before any block reaches a reservation.
// Code that only has the declaration of HxBlock counts blocks through
// hx_block_get_ref and hx_block_rel_ref.
#pragma once

class HxBlock;

struct HxBlockRefs {
    int (*get_ref)(HxBlock *block, const char *label) = nullptr;
    int (*rel_ref)(HxBlock *block, const char *label) = nullptr;
};

// The process's table.
HxBlockRefs &hx_block_refs();

// The block's new count. A block handed over before the table is filled
// could not be counted and would dangle: the process ends through zvexcept.
int hx_block_get_ref(HxBlock *block, const char *label);
int hx_block_rel_ref(HxBlock *block, const char *label);
