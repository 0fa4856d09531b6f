/*
 * Stores one path along a line of midplanes as two bit masks plus the order of its cables. The
 * reserve calls size the masks; the midplane mask is then filled from outside through mpMask(),
 * while setCables() marks the cables and rebuilds the name strings. Two free functions turn an
 * integer into such a mask and test whether a mask wraps round its end.
 */
#include "cm/halvex/cmHxWiring.h"

#include <algorithm>

#include "cm/halvex/cmHxMP.h"

void cmHxWiring::reserveMPs(int num) {
    // A negative num is raised to 0, as the cast would otherwise turn it into a huge size. Entries
    // add up: two calls with 4 give 8.
    _mp_mask.insert(_mp_mask.end(), static_cast<size_t>(std::max(num, 0)), false);
}

void cmHxWiring::reserveCables(int num) {
    _cable_mask.insert(_cable_mask.end(), static_cast<size_t>(std::max(num, 0)), false);
}

int cmHxWiring::totalMPs() const {
    return static_cast<int>(std::count(_mp_mask.begin(), _mp_mask.end(), true));
}

int cmHxWiring::totalCables() const {
    return static_cast<int>(std::count(_cable_mask.begin(), _cable_mask.end(), true));
}

// The cable at position k of a line leaves the midplane at coordinate k.
bool cmHxWiring::isUsingPassthrough() const {
    // A block of one midplane never counts as passing through, whatever cables it uses. With two,
    // midplanes 1010 and cables 1111 give true at k = 1.
    if (totalMPs() < 2) return false;
    for (size_t k = 0; k < _mp_mask.size() && k < _cable_mask.size(); ++k)
        if (!_mp_mask[k] && _cable_mask[k]) return true;
    return false;
}

bool cmHxWiring::containsCable(const cmHxCable *cable) const {
    size_t p = static_cast<size_t>(cable->_line_index);
    // A position beyond the mask counts as unused.
    return p < _cable_mask.size() && _cable_mask[p];
}

void cmHxWiring::setCables(const std::vector<cmHxCable *> &cables,
                           const std::vector<cmHxMP *> &mploop) {
    mpids.clear();
    cableids.clear();
    _cable_order.clear();
    for (const cmHxMP *mp : mploop) {
        mpids += mp->name();
        mpids += ' ';
    }
    for (const cmHxCable *cable : cables) {
        size_t p = static_cast<size_t>(cable->_line_index);
        // A position past the end widens the mask: position 5 with 4 entries makes it 6 long.
        if (p >= _cable_mask.size()) _cable_mask.resize(p + 1, false);
        _cable_mask[p] = true;
        _cable_order.push_back(cable->_line_index);
        cableids += cable->name();
        cableids += ' ';
    }
}

static void appendMask(std::string &text, const std::vector<bool> &mask) {
    for (bool b : mask) text += b ? '1' : '0';
}

std::string cmHxWiring::toString(bool longformat) const {
    std::string text = "mp_mask: ";
    appendMask(text, _mp_mask);
    text += " cable_mask: ";
    appendMask(text, _cable_mask);
    for (int p : _cable_order) text += " " + std::to_string(p);
    if (longformat) {
        text += " : " + std::to_string(totalMPs()) + " MPs " + mpids + ": " +
                std::to_string(totalCables()) + " cables " + cableids;
    }
    return text;
}

std::vector<bool> int_to_bit_vector(int i, int bits) {
    std::vector<bool> v;
    // The lowest bit comes first: i = 6 with 4 bits gives 0, 1, 1, 0.
    for (int k = 0; k < bits; ++k) v.push_back(((i >> k) & 1) != 0);
    return v;
}

bool is_contiguous_wrap(const std::vector<bool> &v) {
    const int size = static_cast<int>(v.size());
    const int ones = static_cast<int>(std::count(v.begin(), v.end(), true));
    if (ones == 0) return true;
    if (ones == size) return false;
    // Finds the start of the last run of set entries. For 1001 that is 3, and 3 + 2 exceeds the
    // size 4, so entries 3 and 0 are checked and the result is true. For 0110 it is 1, and 1 + 2
    // stays within 4, so the run does not wrap.
    int loc = size - 1;
    while (loc >= 0 && !v[loc]) --loc;
    while (loc > 0 && v[loc - 1]) --loc;
    if (loc + ones <= size) return false;
    for (int k = loc; k < loc + ones; ++k)
        if (!v[k % size]) return false;
    return true;
}
