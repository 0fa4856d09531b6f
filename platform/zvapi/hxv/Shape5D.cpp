/*
 * Holds a shape as four midplane sides, five node sides and one connectivity for each of the first
 * four dimensions, and compares, checks and prints them. The setters store what they are given
 * without a check. Node sizes depend on both sets of sides when isLarge() holds, so both must be
 * set before they are asked for. The connectivity rules measure a shape against the machine's
 * shape, whose midplane sides must be set too. The functions at the end give enum values as text,
 * with "NAV" for a value that has no name.
 */
#include "lib/hxv/Shape5D.h"

Shape5D::Shape5D(int a, int b, int c, int d) {
    setABCD(a, b, c, d);
}

int Shape5D::getMidplaneSize(int d) const {
    // The fifth dimension has no midplane side, so d = 4 gives 0 like any other index out of
    // range.
    return d >= 0 && d < 4 ? _mp[d] : 0;
}

int Shape5D::getMidplaneCount() const {
    return _mp[0] * _mp[1] * _mp[2] * _mp[3];
}

void Shape5D::setABCD(int a, int b, int c, int d) {
    _mp[0] = a;
    _mp[1] = b;
    _mp[2] = c;
    _mp[3] = d;
}

void Shape5D::setABCDE(int a, int b, int c, int d, int e) {
    _nodes[0] = a;
    _nodes[1] = b;
    _nodes[2] = c;
    _nodes[3] = d;
    _nodes[4] = e;
}

void Shape5D::setMidplaneNodes(const Shape5D &midplane) {
    // Copies through getNodeSize, so a large source hands over its full node sides, not its stored
    // ones.
    for (int d = 0; d < 5; ++d) _nodes[d] = midplane.getNodeSize(d);
}

int Shape5D::getNodeSize(int d) const {
    if (d < 0 || d > 4) return 0;
    // In a large shape the stored node sides are those of one midplane: 2 midplanes of 4 nodes
    // make 8. The fifth side is never multiplied.
    if (d < 4 && isLarge()) return _mp[d] * _nodes[d];
    return _nodes[d];
}

int Shape5D::getNodeCount() const {
    int n = 1;
    // A large shape of 2x1x1x1 midplanes with 4x4x4x4x2 nodes each gives 8*4*4*4*2 = 1024.
    for (int d = 0; d < 5; ++d) n *= getNodeSize(d);
    return n;
}

void Shape5D::setConn(hxv_connectivity_t conn) {
    for (auto &c : _conn) c = conn;
}

void Shape5D::setConnABCD(hxv_connectivity_t a, hxv_connectivity_t b, hxv_connectivity_t c,
                          hxv_connectivity_t d) {
    _conn[0] = a;
    _conn[1] = b;
    _conn[2] = c;
    _conn[3] = d;
}

// One matching dimension is enough, so a shape with torus in A and mesh in B matches both kinds.
// equalsConnectivity compares all four dimensions instead.
bool Shape5D::matchesConnectivity(hxv_connectivity_t conn) const {
    for (auto c : _conn)
        if (c == conn) return true;
    return false;
}

bool Shape5D::equalsConnectivity(const Shape5D &other) const {
    for (int d = 0; d < 4; ++d)
        if (_conn[d] != other._conn[d]) return false;
    return true;
}

// One midplane, or the whole side, closes only through its own switches or
// the whole ring: a torus.
static bool torusOnly(int side, int machine_side) {
    // On a machine side of 4, sides 2 and 3 may be a mesh, while 1 and 4 must be a torus.
    return side <= 1 || side >= machine_side;
}

// Overrides even a mesh that was asked for where only a torus is possible. Elsewhere a torus or
// mesh stays, and any other value, such as HXV_EITHER, takes the preferred kind. Afterwards
// hasValidConnectivity holds for the same machine.
void Shape5D::setValidConnectivity(const Shape5D &machine, bool prefer_torus) {
    for (int d = 0; d < 4; ++d) {
        if (torusOnly(_mp[d], machine.getMidplaneSize(d)))
            _conn[d] = HXV_TORUS;
        else if (_conn[d] != HXV_TORUS && _conn[d] != HXV_MESH)
            _conn[d] = prefer_torus ? HXV_TORUS : HXV_MESH;
    }
}

// Stops at the first dimension that fails and names it in reason, which stays untouched on
// success. HXV_EITHER fails here, so it must be settled by setValidConnectivity first.
bool Shape5D::hasValidConnectivity(const Shape5D &machine, std::string &reason) const {
    for (int d = 0; d < 4; ++d) {
        bool ok = _conn[d] == HXV_TORUS ||
                  (_conn[d] == HXV_MESH && !torusOnly(_mp[d], machine.getMidplaneSize(d)));
        if (ok) continue;
        reason = "Shape " + getMidplaneStr() + " cannot have connectivity " +
                 enum_to_string(_conn[d]) + " in dimension " +
                 enum_to_string(static_cast<HXVDimension>(d)) + " of machine " +
                 machine.getMidplaneStr() + ".\n";
        return false;
    }
    return true;
}

bool Shape5D::equalsMidplane(const Shape5D &other) const {
    for (int d = 0; d < 4; ++d)
        if (_mp[d] != other._mp[d]) return false;
    return true;
}

// Compares side by side without turning the shape: 1x2x1x1 does not fit in 2x1x1x1, though both
// have two midplanes.
bool Shape5D::fitsIn(const Shape5D &other) const {
    for (int d = 0; d < 4; ++d)
        if (_mp[d] > other._mp[d]) return false;
    return true;
}

static std::string joinSides(const int *sides, int n) {
    std::string text;
    for (int d = 0; d < n; ++d) {
        if (d > 0) text += 'x';
        text += std::to_string(sides[d]);
    }
    return text;
}

std::string Shape5D::getMidplaneStr() const {
    return joinSides(_mp, 4);
}

std::string Shape5D::getNodeStr() const {
    int sides[5];
    // Goes through getNodeSize, so the text of a large shape shows the multiplied sides.
    for (int d = 0; d < 5; ++d) sides[d] = getNodeSize(d);
    return joinSides(sides, 5);
}

std::string Shape5D::getConnectivityStr() const {
    static const char letters[] = {'T', 'M', 'E', '?'};
    std::string text;
    // The enum value is the index, so the letters must stand in the enum's order; a value outside
    // the range shows as '?'.
    for (auto c : _conn) text += letters[c >= HXV_TORUS && c <= HXV_EITHER ? c : 3];
    return text;
}

const char *enum_to_string(hxv_connectivity_t conn) {
    switch (conn) {
        case HXV_TORUS:
            return "TORUS";
        case HXV_MESH:
            return "MESH";
        case HXV_EITHER:
            return "EITHER";
        case HXV_NAV:
            break;
    }
    // Reached by HXV_NAV and by a number outside the enum, so the caller gets a text and never
    // null.
    return "NAV";
}

const char *enum_to_string(HXVDimension dim) {
    static const char *const names[] = {"A", "B", "C", "D", "E"};
    return dim >= HXV_DIM_A && dim <= HXV_DIM_E ? names[dim] : "NAV";
}

const char *enum_to_string(hxv_hardware_state state) {
    switch (state) {
        case HXV_HW_AVAILABLE:
            return "AVAILABLE";
        case HXV_HW_MISSING:
            return "MISSING";
        case HXV_HW_ERROR:
            return "ERROR";
        case HXV_HW_SERVICE:
            return "SERVICE";
        case HXV_HW_SOFTWARE_FAILURE:
            return "SOFTWARE_FAILURE";
        case HXV_HW_SOME_DOWN:
            return "SOME_DOWN";
        case HXV_HW_ZV_DRAINED:
            return "ZV_DRAINED";
        case HXV_HW_NAV:
            break;
    }
    return "NAV";
}

const char *enum_to_string(hx_quadrant_t quadrant) {
    static const char *const names[] = {"Q1", "Q2", "Q3", "Q4"};
    return quadrant >= HXV_QUADRANT_Q1 && quadrant <= HXV_QUADRANT_Q4 ? names[quadrant] : "NAV";
}

const char *enum_to_string(hxv_switch_inuse inuse) {
    static const char *const names[] = {"NotInUse",          "IncludedBoth", "IncludedOut",
                                        "IncludedIn",        "Wrapped",      "Passthrough",
                                        "WrappedPassthrough"};
    return inuse >= HXV_SWITCH_NOT_IN_USE && inuse <= HXV_SWITCH_WRAPPED_PASSTHROUGH ? names[inuse]
                                                                                     : "NAV";
}
