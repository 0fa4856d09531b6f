// The expression language of priorities, requirements and dependencies.
// A statement is "NAME = expression"; its names are looked up, in call
// order, in each given context through Context::fetch(name). Bodies in
// platform/zvapi/util/Expression.cpp; the grammar is in docs/configuration.md.
#pragma once

class Context;

// A parsed statement. Opaque: made by scan, released by free_expr.
struct EXPR;

// Longest statement text scan takes, and deepest tree it builds.
constexpr int EXPR_MAX_TEXT = 8192;
constexpr int EXPR_MAX_DEPTH = 128;

// The negative results of an evaluation.
enum ExprError : int {
    EXPR_NO_EXPRESSION = -1,  // a null statement
    EXPR_UNKNOWN_NAME = -2,   // no context answers a name
    EXPR_TYPE_MISMATCH = -3,  // e.g. a text where a number is needed
    EXPR_DIVIDE_BY_ZERO = -4,
    EXPR_OUT_OF_RANGE = -5,  // overflow, or not a number
};

// Parses one statement; null when the text does not parse (or is longer
// or deeper than the language allows).
EXPR *scan(const char *text);
void free_expr(EXPR *expr);

// Each evaluation writes its value into result and returns 0, or returns a
// negative number and leaves result alone: an unknown name, a type
// mismatch, a division by zero, a value out of range or not a number.
int evaluate_int(EXPR *expr, Context *context, int &result);
int evaluate_float(EXPR *expr, Context *context, float &result);
int evaluate_bool(EXPR *expr, Context *first, Context *second, int &result);
int evaluate_bool(EXPR *expr, Context *first, Context *second, Context *third, int &result);

// The statement as text that scan reads back to the same statement (when
// the text stays within EXPR_MAX_TEXT: spaces around operators can make it
// longer than what was scanned); the caller frees it with free().
char *FormatExpression2(EXPR *expr);

// Parses expression_text alone as exactly one expression and builds the
// statement "name = (expression)" around its tree, so that no text in it
// can end the expression early or add to the statement; null when the text
// is not exactly one expression.
EXPR *scan_statement(const char *name, const char *expression_text);
