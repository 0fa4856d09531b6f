// What the Halvex placement's files share: the cluster's Halvex settings,
// and the size rules of a request.
#pragma once

#include "lib/util/String.h"

class cmHxBlock;
class cmHxMachine;
class cmStep;

namespace hxplace {

// The cluster's Halvex settings, read at each use.
bool configured();
bool active();
bool blockReuse();
int configuredMinBlockSize();
// Whether candidates get their reuse-weight vectors: reuse on, or blocks
// being freed. Expects hx_block_manager.lock held.
bool weighCandidates();

// The block size a request of requested compute nodes is given: 32, 64,
// 128 or 256 below one midplane, else whole midplanes (the larger of the
// two minimum block sizes applies first).
int allowedSize(const cmHxMachine &machine, int requested);

// The step's block name, size and node configuration, as it asks for them.
const string &requestedBlock(cmStep *step);
int requestedSize(cmStep *step);
const string &requestedNodeConfiguration(cmStep *step);

// The block's name, shape, midplanes, node boards (small blocks only) and
// I/O links written on the step as its block description / cleared. The
// caller holds the step's write lock.
void describeBlock(cmStep *step, cmHxBlock *block);
void forgetBlock(cmStep *step);

}  // namespace hxplace
