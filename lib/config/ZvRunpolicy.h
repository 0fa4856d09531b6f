// The run policy of a machine: how it may be used. Made anew from the
// machine stanza by every reading (ZvMachine::applyStanza): its machine mode
// (MACHINE_MODE) and its START expression.
#pragma once

#include <memory>

#include "lib/util/Expression.h"
#include "lib/util/String.h"

class ZvRunpolicy {
public:
    explicit ZvRunpolicy(const string &mode) : machine_mode(mode) {}

    const string &get_machine_mode() const { return machine_mode; }

    // ---- START expression ----
    // text is the stanza's START, already checked by the reading (which puts
    // the built-in in place of text that does not parse); empty takes the
    // built-in, so a configured machine always has a START expression.
    void set_start_expression(const string &text, const char *built_in) {
        start_text = text.length() > 0 ? text : string(built_in);
        start_expr.reset(scan((string("START = ") + start_text).c_str()));
    }
    // The parsed statement, owned here; null before set_start_expression.
    // Evaluation leaves it unchanged, so the machine's readers share it.
    EXPR *get_start_expression() const { return start_expr.get(); }
    // The text the statement was parsed from.
    const string &get_start_text() const { return start_text; }

private:
    struct FreeExpr {
        void operator()(EXPR *e) const { free_expr(e); }
    };

    const string machine_mode;
    string start_text;
    std::unique_ptr<EXPR, FreeExpr> start_expr;
};
