// A setting that is either not given, unlimited, or a value.
#pragma once

template <class T>
struct Bound {
    enum bound_type : int {
        UNSPECIFIED = 0,
        UNLIMITED = 1,
        VALUE = 2,
    };

    T _value;
    bound_type _type;
};
