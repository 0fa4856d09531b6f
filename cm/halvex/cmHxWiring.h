// One way of spanning some midplanes of a line of one dimension: which
// midplanes the block holds (by coordinate along the dimension), which
// cables of the line it uses (by position in the line) and in which order.
// Computed once per load on the line through the grid origin; the masks
// apply to every line of the dimension, which are cabled alike. Plain value.
#pragma once

#include <string>
#include <vector>

class cmHxCable;
class cmHxMP;

class cmHxWiring {
public:
    // num false entries appended to the midplane or the cable mask.
    void reserveMPs(int num);
    void reserveCables(int num);
    std::vector<bool> &mpMask() { return _mp_mask; }
    const std::vector<bool> &mpMask() const { return _mp_mask; }
    const std::vector<bool> &cableMask() const { return _cable_mask; }
    const std::vector<int> &cableOrder() const { return _cable_order; }
    int totalMPs() const;
    int totalCables() const;
    // True when a used cable leaves a midplane outside the block.
    bool isUsingPassthrough() const;
    bool containsCable(const cmHxCable *cable) const;
    // Records a path: the cables in path order and the block's midplanes
    // in the order the path reaches them.
    void setCables(const std::vector<cmHxCable *> &cables, const std::vector<cmHxMP *> &mploop);
    // "mp_mask: 1100 cable_mask: 1111 0 1 2 3", and with longformat the
    // counts and the names of the midplanes and cables.
    std::string toString(bool longformat) const;

    std::string mpids;     // the block's midplanes on the origin's line, each with a blank
    std::string cableids;  // the used cables of that line, each with a blank

private:
    std::vector<bool> _mp_mask;
    std::vector<bool> _cable_mask;
    std::vector<int> _cable_order;
};

// bits entries, entry k being bit k of i; empty for bits below 1.
std::vector<bool> int_to_bit_vector(int i, int bits);
// True when the set entries form one run that wraps from the last entry to
// the first (none set: true; all set: false).
bool is_contiguous_wrap(const std::vector<bool> &v);
