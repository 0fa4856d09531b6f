// A stored member-function call, applied to many objects in turn.
#pragma once

template <class O, class R, class F, class A1, class A2>
class GenericFunctor {
public:
    explicit GenericFunctor(F fptr)
        : _fptr(fptr),
          _argv1(new A1[2]),
          _argv2(new A2[2]),
          _argv1_cur(0),
          _argv2_cur(0),
          _argv1_max(2),
          _argv2_max(2) {}
    ~GenericFunctor() {
        delete[] _argv1;
        delete[] _argv2;
    }
    GenericFunctor(const GenericFunctor &) = delete;
    GenericFunctor &operator=(const GenericFunctor &) = delete;

    R operator()(O &o) { return Call(o); }
    R operator()(O *o) { return Call(*o); }

    F getFptr() const { return _fptr; }
    A1 *getArgv1() const { return _argv1; }
    A2 *getArgv2() const { return _argv2; }
    int getArgv1Cur() const { return _argv1_cur; }
    int getArgv2Cur() const { return _argv2_cur; }

    void addArg(A1 a) { append(_argv1, _argv1_cur, _argv1_max, a); }
    void addArg(A2 a) { append(_argv2, _argv2_cur, _argv2_max, a); }

private:
    // A member-pointer call has a virtual-dispatch branch that reads a vtable
    // pointer from the object; for a class without virtual members that
    // branch is never taken, yet g++ checks it against objects smaller than a
    // pointer and reports a false -Warray-bounds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
    R Call(O &o) {
        return (o.*_fptr)();
    }
#pragma GCC diagnostic pop

    // The arrays grow rather than overrun their first two entries.
    template <class A>
    static void append(A *&argv, int &cur, int &max, A a) {
        if (cur == max) {
            A *grown = new A[2 * max];
            for (int i = 0; i < cur; ++i) grown[i] = argv[i];
            delete[] argv;
            argv = grown;
            max *= 2;
        }
        argv[cur++] = a;
    }

    F _fptr;
    A1 *_argv1;
    A2 *_argv2;
    int _argv1_cur;
    int _argv2_cur;
    int _argv1_max;
    int _argv2_max;
};
