// The library's typed values of a stanza: defaults from the keyword table,
// values derived from the statements with their checks, and the stream form.
#include "lib/config/ConfigStanza.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/fwork/Debug.h"
#include "lib/util/CString.h"
#include "lib/util/Expression.h"

// Turns the keyword and value texts of a stanza into typed values, one slot per entry of the
// keyword table, with the table's index kw tying the two together. Values start as defaults;
// addStatement records a statement in the reference-counted container and applies it, while
// setStatements adopts a whole container and derives every value anew. Both roads pass through
// apply, which checks the text and falls back to a built-in value with a message. valuesChanged
// runs after the values are settled: once per accepted addStatement, once per derivation or
// takeover.
const ZV_Specification ConfigStanza::ATTRIBUTES[] = {ZV_VarConfigName, ZV_VarConfigStatements,
                                                     ZV_SpecEnd};

namespace {

// The whole text must be one decimal number within lowest and highest, both included: with 1 and
// 10, "10" passes, while "11", "5x" and "" fail. On failure out keeps its former value.
bool parseInteger(const char *text, int64_t lowest, int64_t highest, int64_t &out) {
    if (*text == '\0') return false;
    errno = 0;
    char *end = nullptr;
    // Overflow shows only in errno, hence the reset before; text without digits leaves end at its
    // start, so the *end test refuses it.
    long long v = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lowest || v > highest) return false;
    out = v;
    return true;
}

bool parseFloat(const char *text, double &out) {
    if (*text == '\0') return false;
    errno = 0;
    char *end = nullptr;
    double v = strtod(text, &end);
    // strtod also reads "inf" and "nan" as numbers; isfinite keeps them out of the values.
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool parseBool(const char *text, int64_t &out) {
    static const char *const yes[] = {"true", "yes", "on", "1"};
    static const char *const no[] = {"false", "no", "off", "0"};
    // The counter is both the list selector and the result: 0 searches the no words, 1 the yes
    // words.
    for (int value = 0; value <= 1; value++)
        for (const char *w : value ? yes : no)
            if (strcasecmpx(text, w) == 0) {
                out = value;
                return true;
            }
    return false;
}

// Items separated by blanks or commas; empty items are dropped.
void splitList(const char *text, Vector<string> &out) {
    out.clear();
    const char *p = text;
    while (*p != '\0') {
        while (*p == ' ' || *p == '\t' || *p == ',') p++;
        const char *start = p;
        while (*p != '\0' && *p != ' ' && *p != '\t' && *p != ',') p++;
        // For "a, b,,c" this gives a, b and c; after a trailing separator start equals p at the
        // end of the text, and nothing is added.
        if (p > start) out.insert(string(start, static_cast<int>(p - start)));
    }
}

// The value is read as the statement "KEYWORD = value", so that it cannot
// carry a second statement.
bool expressionParses(const char *keyword, const char *value) {
    // An empty value counts as valid without a parse, so a stanza may set an expression to
    // nothing.
    if (*value == '\0') return true;
    string statement = string(keyword) + " = " + value;
    EXPR *e = scan(statement.c_str());
    free_expr(e);
    return e != nullptr;
}

string defaultText(const ConfigKeyword &k) {
    string s;
    switch (k.kind) {
        case CFG_INT:
        case CFG_INT64:
            return dprintfToBuf(s, "%lld", static_cast<long long>(k.number));
        case CFG_FLOAT:
            return dprintfToBuf(s, "%g", k.real);
        case CFG_BOOL:
            return string(k.number ? "true" : "false");
        default:
            return dprintfToBuf(s, "\"%s\"", k.text);
    }
}

string where(const char *source, int line) {
    string s;
    // A line of 0 or less means that none is known, and the source stands alone in the message.
    if (line > 0) return dprintfToBuf(s, "%s, line %d", source, line);
    return string(source);
}

}  // namespace

ConfigStanza::ConfigStanza(const char *stanza_word, const ConfigKeyword *table, int count)
    : word(stanza_word),
      keywords(table),
      keyword_count(count),
      values(count),
      _statements(new ConfigStringContainer) {
    // This reference belongs to the stanza; setStatements and takeOver move it to another
    // container, and the destructor gives up whichever is held last.
    _statements->get_ref("ConfigStanza::ConfigStanza");
    attribute_list = ATTRIBUTES;
    for (int kw = 0; kw < keyword_count; kw++) setDefault(kw);
}

ConfigStanza::~ConfigStanza() {
    _statements->rel_ref("ConfigStanza::~ConfigStanza");
}

int ConfigStanza::keywordIndex(const char *key) const {
    for (int kw = 0; kw < keyword_count; kw++)
        if (strcasecmpx(keywords[kw].name, key) == 0) return kw;
    return -1;
}

// Resets every form of the value, whatever the kind. An expression gets an empty text here, not
// the table's: its built-in text comes in only through apply, when a given value does not parse.
void ConfigStanza::setDefault(int kw) {
    const ConfigKeyword &k = keywords[kw];
    Value &v = values[kw];
    v.number = k.number;
    v.real = k.real;
    v.text = k.kind == CFG_STRING ? k.text : "";
    if (k.kind == CFG_LIST)
        splitList(k.text, v.list);
    else
        v.list.clear();
}

// The last statement of a keyword wins, even a bad one: a valid 5 followed by an invalid "x" ends
// at the default, not at 5. kw must be a valid table index, as keywordIndex gives it.
void ConfigStanza::apply(int kw, const char *value, const char *source, int line) {
    const ConfigKeyword &k = keywords[kw];
    Value &v = values[kw];
    bool ok = true;
    switch (k.kind) {
        case CFG_INT:
        case CFG_INT64:
            ok = parseInteger(value, k.lowest, k.highest, v.number);
            break;
        case CFG_FLOAT:
            ok = parseFloat(value, v.real);
            break;
        case CFG_BOOL:
            ok = parseBool(value, v.number);
            break;
        case CFG_STRING:
            v.text = value;
            break;
        case CFG_EXPR:
            if (!expressionParses(k.name, value)) {
                v.text = k.text;
                dprintfx(DBG_ALWAYS,
                         "%s: the expression \"%s\" of %s does not parse; the built-in expression "
                         "\"%s\" is used.\n",
                         where(source, line).c_str(), value, k.name, k.text);
                return;
            }
            v.text = value;
            break;
        case CFG_LIST:
            splitList(value, v.list);
            break;
    }
    if (ok) return;
    // A complete reset, since an earlier statement may have left its value in this slot.
    setDefault(kw);
    dprintfx(DBG_ALWAYS, "%s: the value \"%s\" of %s is not valid; the default %s is used.\n",
             where(source, line).c_str(), value, k.name, defaultText(k).c_str());
}

int ConfigStanza::addStatement(const char *key, const char *value, const char *source, int line) {
    if (readStatement(key, value, source, line) == 0) return 0;
    valuesChanged();
    return 1;
}

// Records the statement under the table's spelling of the keyword, then applies it. A bad value is
// still recorded as written and still returns 1; only an unknown keyword returns 0. It does not
// call valuesChanged, which is left to the caller, as addStatement does.
int ConfigStanza::readStatement(const char *key, const char *value, const char *source, int line) {
    int kw = keywordIndex(key);
    if (kw < 0) {
        dprintfx(DBG_ALWAYS, "%s: %s is not a %s keyword; it is ignored.\n",
                 where(source, line).c_str(), key, word);
        return 0;
    }
    if (keywords[kw].kind == CFG_EXPR)
        _statements->addExpression(keywords[kw].name, value, line);
    else
        _statements->addStatement(keywords[kw].name, value, line);
    apply(kw, value, source, line);
    return 1;
}

void ConfigStanza::deriveAll(const char *source) {
    // Without this reset a keyword missing from the new container would keep the value of the old
    // one.
    for (int kw = 0; kw < keyword_count; kw++) setDefault(kw);
    ConfigStringContainer &c = *_statements;
    struct Part {
        Vector<string> &keys;
        Vector<string> &texts;
        bool expressions;
    };
    Part parts[] = {{c.statement_keys, c.statement_values, false},
                    {c.expression_keys, c.expression_values, true}};
    for (Part &part : parts) {
        for (int i = 0; i < part.keys.size() && i < part.texts.size(); i++) {
            int line = part.expressions ? c.expressionLine(i) : c.statementLine(i);
            int kw = keywordIndex(part.keys[i].c_str());
            // A keyword counts only in the arrays of its own kind: an expression keyword among the
            // plain statements is reported and skipped like an unknown one.
            if (kw < 0 || (keywords[kw].kind == CFG_EXPR) != part.expressions) {
                dprintfx(DBG_ALWAYS, "%s: %s is not a %s keyword; it is ignored.\n",
                         where(source, line).c_str(), part.keys[i].c_str(), word);
                continue;
            }
            apply(kw, part.texts[i].c_str(), source, line);
        }
    }
    valuesChanged();
}

// The container is shared with whoever else holds it, not copied, so a later addStatement here
// also adds to theirs. The same container may be passed again; its references then stay as they
// are and only the values are derived anew.
void ConfigStanza::setStatements(ConfigStringContainer *c, const char *source) {
    if (c != _statements) {
        c->get_ref("ConfigStanza::setStatements");
        _statements->rel_ref("ConfigStanza::setStatements");
        _statements = c;
    }
    deriveAll(source);
}

// Takes the values already derived in read, so its messages are not repeated. Both stanzas must
// use the same keyword table, because values are matched by position alone. Afterwards both hold
// one container; the name is not taken over.
void ConfigStanza::takeOver(ConfigStanza &read) {
    if (read._statements != _statements) {
        read._statements->get_ref("ConfigStanza::takeOver");
        _statements->rel_ref("ConfigStanza::takeOver");
        _statements = read._statements;
    }
    values = read.values;
    valuesChanged();
}

Element *ConfigStanza::fetch(ZV_Specification spec) {
    if (spec == ZV_VarConfigName) return Element::allocate_string(name);
    if (spec == ZV_VarConfigStatements) return _statements;
    return Context::fetch(spec);
}

// The name comes before the statements in ATTRIBUTES, so messages about received statements can
// give it. A refused container leaves the present statements and values untouched.
int ConfigStanza::do_insert(ZV_Specification spec, Element *el) {
    if (spec == ZV_VarConfigName) {
        el->to_string(name);
        return 1;
    }
    if (spec != ZV_VarConfigStatements) return Context::do_insert(spec, el);
    // Both types are checked before the static_cast below, which checks nothing itself.
    if (el->type() != ZV_ContextType || el->sub_type() != ZV_ConfigStringContainerType) {
        dprintfx(DBG_ALWAYS, "%s: the statements of a %s stanza are not a ConfigStringContainer.\n",
                 dprintf_command(), word);
        return 0;
    }
    auto *c = static_cast<ConfigStringContainer *>(el);
    if (!c->verify_content()) {
        dprintfx(DBG_ALWAYS,
                 "%s: the statements of the %s stanza %s pair keys and values unevenly; refused.\n",
                 dprintf_command(), word, name.c_str());
        return 0;
    }
    string source;
    dprintfToBuf(source, "the received %s stanza %s", word, name.c_str());
    setStatements(c, source.c_str());
    return 1;
}
