// The run policy of a machine: how it may be used. Made anew from the
// machine stanza by every reading (ZvMachine::applyStanza): its machine mode
// (MACHINE_MODE), its START expression, how many starters it offers and to
// which classes.
#pragma once

#include <memory>
#include <vector>

#include "lib/sdo/ZV_Specification.h"
#include "lib/util/Expression.h"
#include "lib/util/String.h"

// One class entry of a run policy: the starters the stanza gives the class
// on the machine, and what the machine's startd says of them.
class ZvRunclass {
public:
    // Any of these makes the class offer no starters.
    static constexpr int CLOSED_STATES = 0x2 | 0x4;
    // Any of these counts the class's starters in use beyond its count as
    // draining.
    static constexpr int DRAINING_STATES = 0x2 | 0x4 | 0x8;

    ZvRunclass(const string &class_name, int count) : name(class_name), max(count) {}

    const string &get_name() const { return name; }
    int get_max() const { return max; }
    int get_state() const { return state; }
    void set_state(int bits) { state = bits; }
    int get_inuse() const { return inuse; }
    void set_inuse(int n) { inuse = n; }

    // The mark of a class an administrator drained on the machine, among
    // the state bits; it closes the class.
    static constexpr int DRAINED = 0x2;
    // The attributes changed since the machine was last sent: only the
    // flags (ZV_VarRunclassFlags, the state bits) are kept.
    void setChangeBit(ZV_Specification spec) {
        if (spec == ZV_VarRunclassFlags) flags_changed = true;
    }
    bool isChanged(ZV_Specification spec) const {
        return spec == ZV_VarRunclassFlags && flags_changed;
    }

private:
    string name;
    int max;
    int state = 0;  // the startd's state bits
    int inuse = 0;  // starters the startd reports in use
    bool flags_changed = false;
};

class ZvRunpolicy {
public:
    explicit ZvRunpolicy(const string &mode)
        : machine_mode(mode), exclusive_mode(mode == "exclusive") {}

    const string &get_machine_mode() const { return machine_mode; }
    // Whether the mode is "exclusive", exactly; compared once here, as each
    // placement visit of a machine asks.
    bool is_exclusive_mode() const { return exclusive_mode; }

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

    // ---- Starters and class entries (MAX_STARTERS, MAX_DSTG_STARTERS, CLASS) ----
    // A negative maximum limits nothing.
    void set_starters(const string &policy_name, int max, int dstg_max) {
        name = policy_name;
        max_starters = max;
        dstg_max_starters = dstg_max;
    }
    void add_runclass(const ZvRunclass &entry) { runclasses.push_back(entry); }

    const string &get_name() const { return name; }
    int get_max_starters() const { return max_starters; }
    int get_dstg_max_starters() const { return dstg_max_starters; }
    // The task limits of a machine are its starter limits.
    int get_max_tasks_per_machine() const { return max_starters; }
    int get_dstg_max_tasks_per_machine() const { return dstg_max_starters; }
    // In configuration order; the count is fixed once the policy is made.
    int runclassCount() const { return static_cast<int>(runclasses.size()); }
    ZvRunclass &runclassAt(int i) { return runclasses[static_cast<size_t>(i)]; }
    // The class entry of that name; null when the policy has none.
    ZvRunclass *get_runclass(const string &class_name) {
        for (ZvRunclass &c : runclasses)
            if (c.get_name() == class_name) return &c;
        return nullptr;
    }
    // The starters in use, as the startd reports them per class.
    int starters_in_use() const {
        int n = 0;
        for (const ZvRunclass &c : runclasses) n += c.get_inuse();
        return n;
    }

private:
    struct FreeExpr {
        void operator()(EXPR *e) const { free_expr(e); }
    };

    const string machine_mode;
    const bool exclusive_mode;
    string start_text;
    std::unique_ptr<EXPR, FreeExpr> start_expr;

    string name;
    int max_starters = -1;
    int dstg_max_starters = -1;
    std::vector<ZvRunclass> runclasses;
};
