// The size of a Halvex block or machine. A large shape counts midplanes
// along A to D, each with its connectivity; a small shape (smaller than one
// midplane) counts compute nodes along A to E and has no midplanes. A large
// shape knows its compute nodes once it is told the node sides of one
// midplane (setMidplaneNodes). Plain value type.
#pragma once

#include <string>

#include "lib/hxv/HXVData.h"

class Shape5D {
public:
    // Empty: no midplanes, no compute nodes, torus everywhere.
    Shape5D() = default;
    // Midplanes along A to D, torus everywhere.
    Shape5D(int a, int b, int c, int d);

    // Midplanes along dimension d (A=0 .. D=3); 0 for a small shape.
    int getMidplaneSize(int d) const;
    int getMidplaneCount() const;
    void setABCD(int a, int b, int c, int d);
    // The values a rotation permutes: the midplane sides.
    int getRotateValue(int i) const { return getMidplaneSize(i); }
    void setRotateValueABCD(int a, int b, int c, int d) { setABCD(a, b, c, d); }

    // Compute nodes along A to E. For a shape without midplanes these are
    // the shape's own sides (a small shape, or one midplane's node sides).
    void setABCDE(int a, int b, int c, int d, int e);
    // The compute-node sides of one midplane, so that a large shape counts
    // its compute nodes.
    void setMidplaneNodes(const Shape5D &midplane);
    // Compute nodes along dimension d (A=0 .. E=4).
    int getNodeSize(int d) const;
    int getNodeCount() const;

    // Connectivity of dimension d (A to D).
    hxv_connectivity_t getConnectivity(int d) const { return _conn[d]; }
    void setConn(hxv_connectivity_t conn);
    void setConnABCD(hxv_connectivity_t a, hxv_connectivity_t b, hxv_connectivity_t c,
                     hxv_connectivity_t d);
    // How the connectivity was asked for: 0 one value for all dimensions,
    // 1 one value per dimension.
    int connectivityMode() const { return _conn_mode; }
    void connectivityMode(int mode) { _conn_mode = mode; }
    // True when some dimension A to D has the connectivity.
    bool matchesConnectivity(hxv_connectivity_t conn) const;
    // True when every dimension A to D has the same connectivity as other's.
    bool equalsConnectivity(const Shape5D &other) const;
    // Sets each dimension to what the machine can wire: one midplane or the
    // machine's whole side can only close as a torus; a dimension asking for
    // either takes torus when prefer_torus, else mesh.
    void setValidConnectivity(const Shape5D &machine, bool prefer_torus);
    // False, with the reason, when some dimension's connectivity cannot be
    // wired on the machine (a mesh of one midplane or of the whole side, or
    // a connectivity still open).
    bool hasValidConnectivity(const Shape5D &machine, std::string &reason) const;

    // A small shape: compute nodes without midplanes.
    bool isSmall() const { return getMidplaneCount() == 0 && getNodeCount() > 0; }
    bool isLarge() const { return getMidplaneCount() > 0; }
    // Same midplane sides.
    bool equalsMidplane(const Shape5D &other) const;
    // Every midplane side within the other's.
    bool fitsIn(const Shape5D &other) const;

    // "AxBxCxD", "AxBxCxDxE", and one letter a dimension ("T", "M", "E").
    std::string getMidplaneStr() const;
    std::string getNodeStr() const;
    std::string getConnectivityStr() const;

private:
    int _mp[4] = {0, 0, 0, 0};
    int _nodes[5] = {0, 0, 0, 0, 0};  // own sides, or one midplane's for a large shape
    hxv_connectivity_t _conn[4] = {HXV_TORUS, HXV_TORUS, HXV_TORUS, HXV_TORUS};
    int _conn_mode = 0;
};

// Readable names of the Halvex enumerations, for log lines and reasons.
const char *enum_to_string(hxv_connectivity_t conn);
const char *enum_to_string(HXVDimension dim);
const char *enum_to_string(hxv_hardware_state state);
const char *enum_to_string(hx_quadrant_t quadrant);
const char *enum_to_string(hxv_switch_inuse inuse);
