// The statements of one stanza as the file gave them: keywords and values of
// plain statements, and of expressions (SYSPRIO, MACHPRIO, ...), which are
// kept as text for the evaluator. The line numbers serve the warnings and do
// not travel.
#pragma once

#include "lib/sdo/Context.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class ConfigStringContainer : public Context {
public:
    ConfigStringContainer();
    ~ConfigStringContainer() override {}

    ZV_Type sub_type() override { return ZV_ConfigStringContainerType; }
    const char *type_name() const override { return "ConfigStringContainer"; }
    using Context::fetch;
    Element *fetch(ZV_Specification spec) override;
    int do_insert(ZV_Specification spec, Element *el) override;
    // 1 when every key has its value.
    int verify_content() override;

    void addStatement(const char *key, const char *value, int line);
    void addExpression(const char *key, const char *value, int line);
    int statementLine(int i) const { return i < statement_lines.size() ? statement_lines[i] : 0; }
    int expressionLine(int i) const {
        return i < expression_lines.size() ? expression_lines[i] : 0;
    }

    Vector<string> statement_keys;
    Vector<string> statement_values;
    Vector<string> expression_keys;
    Vector<string> expression_values;
    Vector<int> statement_lines;
    Vector<int> expression_lines;
};
