// The library's expression language: a recursive-descent parser into a
// small tree, its evaluator over contexts, and its text form. The grammar
// is written down in docs/configuration.md.
#include "lib/util/Expression.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "lib/sdo/Context.h"
#include "lib/sdo/Element.h"

namespace {

// The values index OPS, so both lists must keep the same order. The binary operators come first,
// up to MOD, because the parser's operator search stops there.
enum class Op {
    OR,
    AND,
    EQ,
    NE,
    LT,
    LE,
    GT,
    GE,
    ADD,
    SUB,
    MUL,
    DIV,
    MOD,
    NOT,
    NEG,
    PLUS,
};

struct OpInfo {
    const char *text;
    int prec;  // binary precedence; higher binds tighter
};

// "-" and "+" appear twice, first as binary operators and then as unary ones with the tighter
// precedence 7. The parser climbs these levels one by one, so the binary precedences must stay
// without gaps below UNARY_PREC.
const OpInfo OPS[] = {{"||", 1}, {"&&", 2}, {"==", 3}, {"!=", 3}, {"<", 4}, {"<=", 4},
                      {">", 4},  {">=", 4}, {"+", 5},  {"-", 5},  {"*", 6}, {"/", 6},
                      {"%", 6},  {"!", 7},  {"-", 7},  {"+", 7}};

const OpInfo &info(Op op) {
    return OPS[static_cast<int>(op)];
}

// Parser::level() hands over to unary() when it reaches this value. PRIMARY_PREC is above all
// operators, so format() puts no parentheses around a literal or a name.
constexpr int UNARY_PREC = 7;
constexpr int PRIMARY_PREC = 8;

// One node of the tree. The kind decides which fields count: i, f or text for a leaf, op and left
// for UNARY, op and both children for BINARY.
struct Node {
    enum Kind { INT, FLOAT, TEXT, NAME, UNARY, BINARY } kind;
    Op op = Op::ADD;
    int64_t i = 0;
    double f = 0;
    std::string text;  // TEXT value or NAME
    std::unique_ptr<Node> left, right;
    // Height of the subtree, 1 for a leaf. The parser caps it at EXPR_MAX_DEPTH, which bounds the
    // recursion of eval(), format() and the destructor.
    int depth = 1;

    explicit Node(Kind k) : kind(k) {}
    int prec() const {
        return kind == BINARY ? info(op).prec : kind == UNARY ? UNARY_PREC : PRIMARY_PREC;
    }
};

typedef std::unique_ptr<Node> NodeP;

// ---- Parser ----

class Parser {
public:
    // The parser walks the caller's text in place, so the text must outlive it.
    explicit Parser(const char *t) : p(t) {}

    // The statement's name and expression, or false.
    bool statement(std::string &name, NodeP &root) {
        skip();
        if (!nameStart(*p)) return false;
        const char *start = p;
        while (nameChar(*p)) p++;
        name.assign(start, static_cast<size_t>(p - start));
        skip();
        // A single '=' is required here: "a == 1" is a comparison and not a statement.
        if (*p != '=' || p[1] == '=') return false;
        p++;
        return whole(root);
    }

    // The rest of the text as exactly one expression, or false.
    bool whole(NodeP &root) {
        root = expression();
        if (root == nullptr) return false;
        // Left-over text makes the parse fail: "1 + 2 x" stops at x and is refused.
        skip();
        return *p == '\0';
    }

private:
    static bool nameStart(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    }
    static bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9'); }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    void skip() {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    }

    // Consumes tok when it comes next. Blanks before it are skipped even when the answer is false,
    // which is harmless since they carry no meaning between tokens.
    bool take(const char *tok) {
        skip();
        size_t n = strlen(tok);
        if (strncmp(p, tok, n) != 0) return false;
        // "<" must not take the start of "<=", "!" not that of "!=", ...
        if (n == 1 && (*tok == '<' || *tok == '>' || *tok == '!' || *tok == '=') && p[1] == '=')
            return false;
        p += n;
        return true;
    }

    NodeP binary(Op op, NodeP l, NodeP r) {
        // A null operand means a syntax error further down. Passing null upwards is how an error
        // ends the whole parse.
        if (l == nullptr || r == nullptr) return nullptr;
        NodeP n = std::make_unique<Node>(Node::BINARY);
        n->op = op;
        n->depth = 1 + std::max(l->depth, r->depth);
        n->left = std::move(l);
        n->right = std::move(r);
        // A chain such as 1+2+3+4 is read by a loop, so the nesting count in unary() does not see
        // it, yet each operator makes the tree one level higher. This check is what bounds such
        // chains.
        if (n->depth > EXPR_MAX_DEPTH) return nullptr;
        return n;
    }

    // One precedence level of left-associative binary operators.
    NodeP level(int prec) {
        if (prec == UNARY_PREC) return unary();
        // Operands come from the next tighter level, so 1 + 2 * 3 takes 2 * 3 as one right
        // operand.
        NodeP l = level(prec + 1);
        while (l != nullptr) {
            int found = -1;
            // Longer operators first, so "<=" is not read as "<".
            for (int k = 0; k <= static_cast<int>(Op::MOD); k++) {
                if (OPS[k].prec == prec && strlen(OPS[k].text) == 2 && take(OPS[k].text)) {
                    found = k;
                    break;
                }
            }
            for (int k = 0; found < 0 && k <= static_cast<int>(Op::MOD); k++) {
                if (OPS[k].prec == prec && strlen(OPS[k].text) == 1 && take(OPS[k].text)) found = k;
            }
            // No operator of this level follows, so the looser level or the caller looks at the
            // text next. A lone '|' or '&' matches nothing and makes whole() fail.
            if (found < 0) break;
            // Folding into l gives left association: 8 - 3 - 2 is (8 - 3) - 2 = 3. Comparisons
            // chain in the same way, so 3 > 2 > 1 is (3 > 2) > 1, that is 1 > 1 = 0.
            l = binary(static_cast<Op>(found), std::move(l), level(prec + 1));
        }
        return l;
    }

    NodeP expression() { return level(1); }

    NodeP unary() {
        // Each parenthesis and each prefix operator leads back here, so this limits the parser's
        // own recursion before a tree exists to measure. The early return may leave nesting raised
        // because null ends the parse.
        if (++nesting > EXPR_MAX_DEPTH) return nullptr;
        NodeP n;
        Op op;
        bool is_unary = true;
        if (take("!"))
            op = Op::NOT;
        else if (take("-"))
            op = Op::NEG;
        else if (take("+"))
            op = Op::PLUS;
        else
            is_unary = false;
        if (is_unary) {
            // Prefix operators nest to the right, as in !-x. A sign is its own node and not part
            // of the literal, so the smallest 64-bit integer is written as -9223372036854775807 -
            // 1.
            NodeP operand = unary();
            // When the operand failed or is already at the depth limit, n stays null and reports
            // the error.
            if (operand != nullptr && operand->depth < EXPR_MAX_DEPTH) {
                n = std::make_unique<Node>(Node::UNARY);
                n->op = op;
                n->depth = operand->depth + 1;
                n->left = std::move(operand);
            }
        } else {
            n = primary();
        }
        nesting--;
        return n;
    }

    NodeP primary() {
        skip();
        if (*p == '(') {
            p++;
            // Parentheses leave no node of their own; the tree shape holds the grouping, and
            // format() writes them again where precedence needs them.
            NodeP n = expression();
            if (n == nullptr || !take(")")) return nullptr;
            return n;
        }
        if (*p == '"') return textLiteral();
        if (digit(*p) || (*p == '.' && digit(p[1]))) return number();
        if (nameStart(*p)) {
            const char *start = p;
            while (nameChar(*p)) p++;
            NodeP n = std::make_unique<Node>(Node::NAME);
            n->text.assign(start, static_cast<size_t>(p - start));
            return n;
        }
        return nullptr;
    }

    NodeP textLiteral() {
        NodeP n = std::make_unique<Node>(Node::TEXT);
        p++;
        while (*p != '"') {
            if (*p == '\0') return nullptr;
            if (*p == '\\') {
                if (p[1] != '"' && p[1] != '\\') return nullptr;
                p++;
            }
            // After a backslash this takes the character without testing it, so an escaped quote
            // does not end the literal.
            n->text += *p++;
        }
        p++;
        return n;
    }

    // A point or an exponent makes a FLOAT, otherwise the literal is an INT: 1. and .5 and 1e3 are
    // FLOAT, 1000 is INT.
    NodeP number() {
        const char *start = p;
        while (digit(*p)) p++;
        bool decimal = false;
        if (*p == '.') {
            decimal = true;
            p++;
            while (digit(*p)) p++;
        }
        if (*p == 'e' || *p == 'E') {
            const char *e = p + 1;
            if (*e == '+' || *e == '-') e++;
            // An exponent needs at least one digit, so "1e" and "1e+" are refused.
            if (!digit(*e)) return nullptr;
            decimal = true;
            p = e;
            while (digit(*p)) p++;
        }
        // Refuses literals that run into more text, such as 12abc or 1.2.3.
        if (nameChar(*p) || *p == '.') return nullptr;
        std::string lit(start, static_cast<size_t>(p - start));
        // strtod and strtoll set errno on a range error but do not clear it on success, so an old
        // value would be taken for a failure.
        errno = 0;
        if (decimal) {
            NodeP n = std::make_unique<Node>(Node::FLOAT);
            n->f = strtod(lit.c_str(), nullptr);
            if (errno != 0 || !std::isfinite(n->f)) return nullptr;
            return n;
        }
        NodeP n = std::make_unique<Node>(Node::INT);
        long long v = strtoll(lit.c_str(), nullptr, 10);
        if (errno != 0) return nullptr;
        n->i = v;
        return n;
    }

    const char *p;
    // Number of unary() calls now open.
    int nesting = 0;
};

// ---- Evaluator ----

struct Value {
    // Only the member chosen by type is valid. setInt() and setFloat() leave the others as they
    // were, so read type first.
    enum Type { INT, FLOAT, TEXT } type = INT;
    int64_t i = 0;
    double f = 0;
    std::string text;

    // Callers rule out TEXT before they ask. Integers beyond 2^53 may be rounded: 9007199254740993
    // becomes 9007199254740992.0.
    double number() const { return type == FLOAT ? f : static_cast<double>(i); }
};

class Evaluator {
public:
    // The array is borrowed and must outlive the evaluator. Its entries may be null, and fetch()
    // skips those.
    Evaluator(Context *const *contexts, int count) : ctx(contexts), n(count) {}

    // Returns 0 with the value in out, or an EXPR_ code. Callers test for rc < 0, so the codes
    // have to be negative; after a failure out must not be used.
    int eval(const Node &node, Value &out) {
        switch (node.kind) {
            case Node::INT:
                out.type = Value::INT;
                out.i = node.i;
                return 0;
            case Node::FLOAT:
                out.type = Value::FLOAT;
                out.f = node.f;
                return 0;
            case Node::TEXT:
                out.type = Value::TEXT;
                out.text = node.text;
                return 0;
            case Node::NAME:
                return fetch(node.text.c_str(), out);
            case Node::UNARY:
                return unary(node, out);
            case Node::BINARY:
                return binary(node, out);
        }
        return EXPR_TYPE_MISMATCH;
    }

private:
    // The first context that answers wins.
    int fetch(const char *name, Value &out) {
        for (int k = 0; k < n; k++) {
            if (ctx[k] == nullptr) continue;
            Element *el = ctx[k]->fetch(name);
            if (el == nullptr) continue;
            // From here on the search is over: an element of an unsupported type gives a mismatch,
            // and later contexts are not asked. The code is kept in rc instead of returned at
            // once, so that the element is released on each path.
            int rc = 0;
            switch (el->type()) {
                case ZV_IntegerType:
                    out.type = Value::INT;
                    out.i = el->to_int();
                    break;
                case ZV_Int64Type:
                    out.type = Value::INT;
                    out.i = el->to_int64();
                    break;
                case ZV_FloatType:
                    out.type = Value::FLOAT;
                    out.f = el->to_float();
                    // Infinity and NaN are stopped here, as they are for literals and in
                    // setFloat(), so the operators work on finite numbers only.
                    if (!std::isfinite(out.f)) rc = EXPR_OUT_OF_RANGE;
                    break;
                case ZV_StringType: {
                    string s;
                    el->to_string(s);
                    out.type = Value::TEXT;
                    out.text = s.c_str();
                    break;
                }
                default:
                    rc = EXPR_TYPE_MISMATCH;
            }
            el->deallocate();
            return rc;
        }
        return EXPR_UNKNOWN_NAME;
    }

    static int truth(const Value &v, bool &out) {
        if (v.type == Value::TEXT) return EXPR_TYPE_MISMATCH;
        out = v.type == Value::INT ? v.i != 0 : v.f != 0;
        return 0;
    }

    // Float results of the operators pass through here, which turns an overflow such as 1e308 * 10
    // into an error.
    static int setFloat(double d, Value &out) {
        if (!std::isfinite(d)) return EXPR_OUT_OF_RANGE;
        out.type = Value::FLOAT;
        out.f = d;
        return 0;
    }

    static void setInt(int64_t v, Value &out) {
        out.type = Value::INT;
        out.i = v;
    }

    int unary(const Node &node, Value &out) {
        Value v;
        int rc = eval(*node.left, v);
        if (rc < 0) return rc;
        if (node.op == Op::NOT) {
            bool t;
            if ((rc = truth(v, t)) < 0) return rc;
            // The result is the integer 0 or 1 whatever the operand type: !0.5 is 0.
            setInt(!t, out);
            return 0;
        }
        if (v.type == Value::TEXT) return EXPR_TYPE_MISMATCH;
        if (node.op == Op::PLUS) {
            out = v;
            return 0;
        }
        if (v.type == Value::FLOAT) return setFloat(-v.f, out);
        // The negative of INT64_MIN does not fit into 64 bits, and computing it would be
        // undefined.
        if (v.i == INT64_MIN) return EXPR_OUT_OF_RANGE;
        setInt(-v.i, out);
        return 0;
    }

    int binary(const Node &node, Value &out) {
        Value l;
        int rc = eval(*node.left, l);
        if (rc < 0) return rc;
        if (node.op == Op::AND || node.op == Op::OR) {
            bool lt, rt;
            if ((rc = truth(l, lt)) < 0) return rc;
            // The right side is not evaluated when the left decides.
            if (node.op == Op::AND ? !lt : lt) {
                // The left truth value is the result itself: 0 for a false &&, 1 for a true ||. An
                // error on the right goes unnoticed then, so 0 && 1 / 0 is 0.
                setInt(lt, out);
                return 0;
            }
            Value r;
            if ((rc = eval(*node.right, r)) < 0) return rc;
            if ((rc = truth(r, rt)) < 0) return rc;
            // The left side did not decide, so the right side alone is the answer, reduced to 0 or
            // 1.
            setInt(rt, out);
            return 0;
        }
        Value r;
        if ((rc = eval(*node.right, r)) < 0) return rc;
        // Levels 3 and 4 in OPS are the comparisons. Renumbering the precedences means changing
        // this test too.
        if (info(node.op).prec == 3 || info(node.op).prec == 4) return compare(node.op, l, r, out);
        return arithmetic(node.op, l, r, out);
    }

    static int compare(Op op, const Value &l, const Value &r, Value &out) {
        // Holds the order of the operands as negative, zero or positive, from which the switch
        // derives all six operators.
        int c;
        if (l.type == Value::TEXT || r.type == Value::TEXT) {
            // Text compares only with text; "1" == 1 is an error and not false.
            if (l.type != r.type) return EXPR_TYPE_MISMATCH;
            c = l.text.compare(r.text);
        } else if (l.type == Value::INT && r.type == Value::INT) {
            c = l.i < r.i ? -1 : l.i > r.i;
        } else {
            // A mixed pair is compared as doubles, so 1 == 1.0 is true.
            double a = l.number(), b = r.number();
            c = a < b ? -1 : a > b;
        }
        bool t = false;
        switch (op) {
            case Op::EQ:
                t = c == 0;
                break;
            case Op::NE:
                t = c != 0;
                break;
            case Op::LT:
                t = c < 0;
                break;
            case Op::LE:
                t = c <= 0;
                break;
            case Op::GT:
                t = c > 0;
                break;
            default:
                t = c >= 0;
        }
        setInt(t, out);
        return 0;
    }

    static int arithmetic(Op op, const Value &l, const Value &r, Value &out) {
        if (l.type == Value::TEXT || r.type == Value::TEXT) return EXPR_TYPE_MISMATCH;
        // Two integers give an integer: 7 / 2 is 3, -7 / 2 is -3 and -7 % 2 is -1. With one float
        // the division is a real one, and 7 / 2.0 is 3.5.
        if (l.type == Value::INT && r.type == Value::INT) {
            int64_t v = 0;
            bool over = false;
            switch (op) {
                case Op::ADD:
                    over = __builtin_add_overflow(l.i, r.i, &v);
                    break;
                case Op::SUB:
                    over = __builtin_sub_overflow(l.i, r.i, &v);
                    break;
                case Op::MUL:
                    over = __builtin_mul_overflow(l.i, r.i, &v);
                    break;
                default:
                    if (r.i == 0) return EXPR_DIVIDE_BY_ZERO;
                    // This quotient would be 2^63, one more than int64_t holds. The remainder
                    // shares the check and is refused as well.
                    if (l.i == INT64_MIN && r.i == -1) return EXPR_OUT_OF_RANGE;
                    v = op == Op::DIV ? l.i / r.i : l.i % r.i;
            }
            if (over) return EXPR_OUT_OF_RANGE;
            setInt(v, out);
            return 0;
        }
        double a = l.number(), b = r.number();
        switch (op) {
            case Op::ADD:
                return setFloat(a + b, out);
            case Op::SUB:
                return setFloat(a - b, out);
            case Op::MUL:
                return setFloat(a * b, out);
            case Op::DIV:
                if (b == 0) return EXPR_DIVIDE_BY_ZERO;
                return setFloat(a / b, out);
            default:
                return EXPR_TYPE_MISMATCH;  // % takes integers only
        }
    }

    Context *const *ctx;
    int n;
};

// ---- Text form ----

void format(const Node &node, std::string &out) {
    // Writes the tree with only the parentheses that its shape needs, so that parsing the text
    // again groups it in the same way.
    char buf[64];
    switch (node.kind) {
        case Node::INT:
            snprintf(buf, sizeof buf, "%lld", static_cast<long long>(node.i));
            out += buf;
            return;
        case Node::FLOAT: {
            // The shortest text that reads back as the same number.
            std::to_chars_result r = std::to_chars(buf, buf + sizeof buf - 1, node.f);
            *r.ptr = '\0';
            out += buf;
            // Read back as a decimal, not an integer.
            if (strpbrk(buf, ".e") == nullptr) out += ".0";
            return;
        }
        case Node::TEXT:
            out += '"';
            for (char c : node.text) {
                // Undoes what textLiteral() does: these are the two characters it accepts after a
                // backslash.
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            out += '"';
            return;
        case Node::NAME:
            out += node.text;
            return;
        case Node::UNARY: {
            out += info(node.op).text;
            // Only a binary operand is looser than a prefix operator: -(a + b) needs parentheses,
            // !-a does not.
            bool paren = node.left->prec() < UNARY_PREC;
            if (paren) out += '(';
            format(*node.left, out);
            if (paren) out += ')';
            return;
        }
        case Node::BINARY: {
            int prec = node.prec();
            bool lp = node.left->prec() < prec;
            // Equal precedence needs parentheses on the right only, since operators associate to
            // the left: a - (b - c) keeps them, while (a - b) - c becomes a - b - c.
            bool rp = node.right->prec() <= prec;
            if (lp) out += '(';
            format(*node.left, out);
            if (lp) out += ')';
            out += ' ';
            out += info(node.op).text;
            out += ' ';
            if (rp) out += '(';
            format(*node.right, out);
            if (rp) out += ')';
            return;
        }
    }
}

}  // namespace

// The handle given to callers. It owns the tree through root, and free_expr() releases both.
struct EXPR {
    std::string name;
    NodeP root;
};

// Parses "name = expression". Null stands for each failure: no text, text over EXPR_MAX_TEXT or a
// syntax error. The caller releases the result with free_expr().
EXPR *scan(const char *text) {
    if (text == nullptr || strlen(text) > static_cast<size_t>(EXPR_MAX_TEXT)) return nullptr;
    EXPR *e = new (std::nothrow) EXPR;
    if (e == nullptr) return nullptr;
    Parser parser(text);
    if (!parser.statement(e->name, e->root)) {
        delete e;
        return nullptr;
    }
    return e;
}

EXPR *scan_statement(const char *name, const char *expression_text) {
    if (name == nullptr || *name == '\0' || expression_text == nullptr ||
        strlen(expression_text) > static_cast<size_t>(EXPR_MAX_TEXT))
        return nullptr;
    EXPR *e = new (std::nothrow) EXPR;
    if (e == nullptr) return nullptr;
    // The name is stored as given; unlike in scan(), it does not go through the parser.
    e->name = name;
    Parser parser(expression_text);
    if (!parser.whole(e->root)) {
        delete e;
        return nullptr;
    }
    return e;
}

void free_expr(EXPR *expr) {
    delete expr;
}

namespace {

int evaluate(EXPR *expr, Context *const *contexts, int count, Value &v) {
    if (expr == nullptr || expr->root == nullptr) return EXPR_NO_EXPRESSION;
    Evaluator ev(contexts, count);
    return ev.eval(*expr->root, v);
}

}  // namespace

// On an error result keeps its old value. The address of context serves as an array of one.
int evaluate_int(EXPR *expr, Context *context, int &result) {
    Value v;
    int rc = evaluate(expr, &context, 1, v);
    if (rc < 0) return rc;
    if (v.type == Value::TEXT) return EXPR_TYPE_MISMATCH;
    // The open bounds allow for the truncation: 2147483647.9 still gives 2147483647, while
    // 2147483648.0 is out of range.
    if (v.type == Value::FLOAT) {
        // Truncated toward zero, like a C conversion.
        if (!(v.f > -2147483649.0 && v.f < 2147483648.0)) return EXPR_OUT_OF_RANGE;
        result = static_cast<int>(v.f);
        return 0;
    }
    if (v.i < INT32_MIN || v.i > INT32_MAX) return EXPR_OUT_OF_RANGE;
    result = static_cast<int>(v.i);
    return 0;
}

int evaluate_float(EXPR *expr, Context *context, float &result) {
    Value v;
    int rc = evaluate(expr, &context, 1, v);
    if (rc < 0) return rc;
    if (v.type == Value::TEXT) return EXPR_TYPE_MISMATCH;
    double d = v.number();
    // Tested before the cast, because converting a double outside the float range is undefined;
    // 1e39 is refused here.
    if (std::fabs(d) > 3.4028234663852886e38) return EXPR_OUT_OF_RANGE;
    result = static_cast<float>(d);
    return 0;
}

int evaluate_bool(EXPR *expr, Context *first, Context *second, int &result) {
    // The null third context is skipped during name lookup.
    return evaluate_bool(expr, first, second, nullptr, result);
}

int evaluate_bool(EXPR *expr, Context *first, Context *second, Context *third, int &result) {
    // The array order is the lookup order, so a name in first hides the same name in second and
    // third.
    Context *contexts[] = {first, second, third};
    Value v;
    int rc = evaluate(expr, contexts, 3, v);
    if (rc < 0) return rc;
    if (v.type == Value::TEXT) return EXPR_TYPE_MISMATCH;
    result = v.number() != 0;
    return 0;
}

char *FormatExpression2(EXPR *expr) {
    if (expr == nullptr || expr->root == nullptr) return nullptr;
    std::string out = expr->name + " = ";
    format(*expr->root, out);
    // The text is allocated by strdup, so the caller releases it with free().
    return strdup(out.c_str());
}
