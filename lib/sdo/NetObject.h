// The root of objects that route themselves over a stream without being
// elements.
#pragma once

class NetStream;

class NetObject {
public:
    virtual ~NetObject() {}
    virtual int route(NetStream &) { return 1; }
};
