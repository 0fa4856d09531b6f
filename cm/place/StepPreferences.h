// A step's preferences for one placement: the first node requirement's
// preference text, parsed on first need alone as one expression, so that
// nothing in it can end the statement early or add to it, and kept for the
// rest of the placement. Used by the one thread that places the step.
#pragma once

#include "lib/util/String.h"

class Node;
class cmMachine;
class cmStep;
struct EXPR;

class StepPreferences {
public:
    // first is the step's first node requirement (null for none).
    StepPreferences(cmStep *step, Node *first);
    ~StepPreferences();
    StepPreferences(const StepPreferences &) = delete;
    StepPreferences &operator=(const StepPreferences &) = delete;

    // Whether the step states a preference expression at all.
    bool given() const { return _text != nullptr; }
    const char *text() const { return _text != nullptr ? _text->c_str() : ""; }
    // 1 the machine meets them, 0 it does not or it cannot yet be told (the
    // latter logged). Text that does not parse is said once. The caller
    // holds the machine's lock.
    int evaluate(cmMachine *machine);

private:
    cmStep *_step;
    const string *_text = nullptr;
    bool _parsed = false;
    EXPR *_expr = nullptr;
};
