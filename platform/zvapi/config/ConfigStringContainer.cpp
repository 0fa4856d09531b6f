// The library's stream form of a stanza's statements: four text arrays.
#include "lib/config/ConfigStringContainer.h"

#include "lib/fwork/Debug.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/sdo/ZV_Type.h"

namespace {
// Holds statements as parallel arrays in which one index stands for one statement: key, value and,
// when known, line. Expressions have arrays of their own, so the order between an expression and a
// plain statement is not kept, only the order within each kind. The four text arrays travel in the
// stream; the line numbers do not. A receiver fills the arrays one by one through do_insert and
// must then ask verify_content whether they pair up.
const ZV_Specification ATTRIBUTES[] = {ZV_VarConfigStatementKeys, ZV_VarConfigStatementValues,
                                       ZV_VarConfigExpressionKeys, ZV_VarConfigExpressionValues,
                                       ZV_SpecEnd};
}

ConfigStringContainer::ConfigStringContainer()
    : statement_keys(0, 5),
      statement_values(0, 5),
      expression_keys(0, 5),
      expression_values(0, 5),
      statement_lines(0, 5),
      expression_lines(0, 5) {
    attribute_list = ATTRIBUTES;
}

Element *ConfigStringContainer::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarConfigStatementKeys:
            return Element::allocate_array(ZV_StringType, statement_keys);
        case ZV_VarConfigStatementValues:
            return Element::allocate_array(ZV_StringType, statement_values);
        case ZV_VarConfigExpressionKeys:
            return Element::allocate_array(ZV_StringType, expression_keys);
        case ZV_VarConfigExpressionValues:
            return Element::allocate_array(ZV_StringType, expression_values);
        default:
            return Context::fetch(spec);
    }
}

// Each call replaces one side of a pairing, so between calls keys and values may differ in number;
// that is no error here and is judged by verify_content.
int ConfigStringContainer::do_insert(ZV_Specification spec, Element *el) {
    Vector<string> *target = nullptr;
    switch (static_cast<int>(spec)) {
        case ZV_VarConfigStatementKeys:
            target = &statement_keys;
            break;
        case ZV_VarConfigStatementValues:
            target = &statement_values;
            break;
        case ZV_VarConfigExpressionKeys:
            target = &expression_keys;
            break;
        case ZV_VarConfigExpressionValues:
            target = &expression_values;
            break;
        default:
            return Context::do_insert(spec, el);
    }
    if (el->type() != ZV_ArrayType || !el->to_vector(*target)) {
        dprintfx(DBG_ALWAYS, "%s: %s of a ConfigStringContainer is not a list of texts.\n",
                 dprintf_command(), specification_name(spec));
        return 0;
    }
    // Lines are known only for statements read from a file.
    statement_lines.clear();
    // Both line arrays go, whichever text array arrived, so no received statement is reported with
    // the line of an earlier one.
    expression_lines.clear();
    return 1;
}

// Compares lengths only: three keys with two values give 0, two empty arrays give 1. Line arrays
// are left out, since they are empty after a stream insert.
int ConfigStringContainer::verify_content() {
    return statement_keys.size() == statement_values.size() &&
           expression_keys.size() == expression_values.size();
}

// The three inserts belong together: leaving one out would shift every later index. A repeated key
// is kept as a further entry.
void ConfigStringContainer::addStatement(const char *key, const char *value, int line) {
    statement_keys.insert(string(key));
    statement_values.insert(string(value));
    statement_lines.insert(line);
}

void ConfigStringContainer::addExpression(const char *key, const char *value, int line) {
    expression_keys.insert(string(key));
    expression_values.insert(string(value));
    expression_lines.insert(line);
}
