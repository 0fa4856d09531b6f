// Reuse of blocks: when a block may be used again, how its weight spreads
// onto its hardware, and how candidate blocks compare by the weights of the
// hardware they would take.
#include <algorithm>

#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxMP.h"
#include "lib/fwork/Debug.h"

// A job recorded from the manager's map rules out reuse even when no step is attached, and the
// reverse. Releasing or removing the block clears _reuse_enabled, so such a block fails here
// whatever its state still says.
bool cmHxBlock::reusable() const {
    return state() == HXV_BLOCK_INITIALIZED && _job_id.empty() && !_is_destroyed && bootedByZV() &&
           _cm_step == nullptr && _reuse_enabled && _block_type == HPC;
}

void cmHxBlock::update_reuse_weights() {
    if (shape().isSmall()) {
        // A small block weighs on its node boards and leaves the midplane's weight alone, because
        // other blocks may use the rest of that midplane. The weight is assigned, not added, so
        // the last block to write it wins.
        for (cmHxNodeBoard *board : _nodeboards) board->_reuse_weight = _reuse_weight;
        return;
    }
    for (cmHxMP *mp : _MPs) mp->_reuse_weight = _reuse_weight;
    for (cmHxCable *cable : _cables) cable->_reuse_weight = _reuse_weight;
}

void cmHxBlock::compute_reuse_weight_vector() {
    _reuse_weight_vector.clear();
    _reuse_block_W1_vector.clear();
    _reuse_block_W2_vector.clear();
    bool small = shape().isSmall();
    for (cmHxMP *mp : _MPs) {
        reuse_weight_vector_insert(mp->_reuse_weight, mp->computeBlockName());
        // For a small block the midplane's other boards are not part of the candidate; its own are
        // covered by the last loop.
        if (small) continue;
        for (cmHxNodeBoard *board : mp->nodeboards())
            reuse_weight_vector_insert(board->_reuse_weight, board->computeBlockName());
    }
    for (cmHxCable *cable : _cables)
        reuse_weight_vector_insert(cable->_reuse_weight, cable->computeBlockName());
    for (cmHxNodeBoard *board : _nodeboards)
        reuse_weight_vector_insert(board->_reuse_weight, board->computeBlockName());
}

void insert_unique(const std::string &text, std::vector<std::string> &list) {
    if (text.empty() || std::find(list.begin(), list.end(), text) != list.end()) return;
    list.push_back(text);
}

// Keeps the distinct non-zero weights in ascending order, which compare_reuse_weight_vector()
// relies on. Weights 2, 1, 2, 0 end as {1, 2}, while the names for weights 1 and 2 are collected
// without duplicates.
void cmHxBlock::reuse_weight_vector_insert(int weight, const std::string &block_name) {
    if (weight == 0) return;
    if (weight == 1) insert_unique(block_name, _reuse_block_W1_vector);
    if (weight == 2) insert_unique(block_name, _reuse_block_W2_vector);
    auto at = std::lower_bound(_reuse_weight_vector.begin(), _reuse_weight_vector.end(), weight);
    if (at == _reuse_weight_vector.end() || *at != weight) _reuse_weight_vector.insert(at, weight);
}

// True when this block's hardware weighs strictly more than the other's; equal blocks give false
// in both directions, as a sorting predicate requires.
bool cmHxBlock::compare_reuse_weight_vector(const cmHxBlock *other) const {
    const std::vector<int> &p = _reuse_weight_vector;
    const std::vector<int> &q = other->_reuse_weight_vector;
    size_t n = p.size(), m = q.size(), k = std::min(n, m);
    if (k == 0) return n > m;
    // Compares from the heaviest weight down. {1, 3} against {2, 3} ties on 3, then loses on 1
    // against 2. If one vector runs out first, the longer is the heavier, so {1, 3} beats {3}.
    for (size_t i = 1; i <= k; i++)
        if (p[n - i] != q[m - i]) return p[n - i] > q[m - i];
    if (n != m) return n > m;
    // Equal vectors: the counts of weight-2, then weight-1 blocks decide.
    uint32_t w1p = _reuse_block_W1_vector.size(), w1q = other->_reuse_block_W1_vector.size();
    uint32_t w2p = _reuse_block_W2_vector.size(), w2q = other->_reuse_block_W2_vector.size();
    if (n == 1) {
        if (p[0] == 1) return w1p > w1q;
        if (p[0] == 2) return 10000 * w2p > 10000 * w2q;
        return false;
    }
    // Both vectors are equal here and hold at least two weights, so p speaks for q as well and
    // p[1] exists. Being ascending and distinct, positive weights can have 1 and 2 in the first
    // two places alone.
    bool has1 = p[0] == 1 || p[1] == 1;
    bool has2 = p[0] == 2 || p[1] == 2;
    uint32_t sp = has1 ? w1p : 0, sq = has1 ? w1q : 0;
    // One weight-2 block counts as much as 10000 weight-1 blocks. One of weight 2 with three of
    // weight 1 gives 10003, which is less than 20001 for two and one.
    if (has2) return sp + 10000 * w2p > sq + 10000 * w2q;
    return sp > sq;
}

// Log form of what the comparison uses, for example {1, 2},|W2|=1,|W1|=3.
std::string cmHxBlock::reuse_weight_vector_string() const {
    std::string text = "{";
    for (size_t i = 0; i < _reuse_weight_vector.size(); i++) {
        if (i > 0) text += ", ";
        text += std::to_string(_reuse_weight_vector[i]);
    }
    text += "},|W2|=" + std::to_string(_reuse_block_W2_vector.size()) +
            ",|W1|=" + std::to_string(_reuse_block_W1_vector.size());
    return text;
}

namespace {

// The step's list of names, without duplicates or empty names.
bool add_interfering(const std::string &block_name, Vector<string> &names) {
    if (block_name.empty()) return false;
    for (int i = 0; i < names.size(); i++)
        if (block_name == names[i].c_str()) return false;
    names.insert(string(block_name.c_str()));
    return true;
}

}  // namespace

// Walks the same hardware as compute_reuse_weight_vector() but gathers the names of blocks with a
// positive weight. The list is not cleared first, so names already in it stay and are not
// repeated.
void cmHxBlock::get_interfering_blocks(Vector<string> &names) const {
    bool small = shape().isSmall();
    for (cmHxMP *mp : _MPs) {
        if (mp->_reuse_weight > 0) {
            add_interfering(mp->computeBlockName(), names);
            dprintfx(DBG_DETAIL, "HX: add interfering block %s for midplane %s\n",
                     mp->computeBlockName().c_str(), mp->name());
        }
        // As in the weight vector, a small block does not conflict with boards of its midplane
        // that it would not take.
        if (small) continue;
        for (cmHxNodeBoard *board : mp->nodeboards()) {
            if (board->_reuse_weight <= 0) continue;
            add_interfering(board->computeBlockName(), names);
            dprintfx(DBG_DETAIL, "HX: add interfering block %s for nodeboard %s of midplane %s\n",
                     board->computeBlockName().c_str(), board->name(), mp->name());
        }
    }
    for (cmHxCable *cable : _cables) {
        if (cable->_reuse_weight <= 0) continue;
        add_interfering(cable->computeBlockName(), names);
        dprintfx(DBG_DETAIL, "HX: add interfering block %s for Cable %s\n",
                 cable->computeBlockName().c_str(), cable->name());
    }
    for (cmHxNodeBoard *board : _nodeboards) {
        if (board->_reuse_weight <= 0) continue;
        add_interfering(board->computeBlockName(), names);
        dprintfx(DBG_DETAIL, "HX: add interfering block %s for nodeboard %s\n",
                 board->computeBlockName().c_str(), board->name());
    }
    for (int i = 0; i < names.size(); i++)
        dprintfx(DBG_DETAIL, "HX: interfering_block[%d]=%s\n", i, names[i].c_str());
}
