// A stanza of the configuration with typed values: its keyword table gives
// every value a default, its statements (a ConfigStringContainer) the values
// that the file or a peer gave. A value that does not fit its keyword keeps
// the default, with a warning in the log.
//
// Stream form: the name (ZV_VarConfigName) and the statements
// (ZV_VarConfigStatements); the receiver derives the values again, with the
// same checks.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/config/ConfigKeyword.h"
#include "lib/config/ConfigStringContainer.h"
#include "lib/config/ZvConfig.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/sdo/ZV_Type.h"

class ConfigStanza : public ZvConfig {
public:
    // word: the stanza type as the file names it ("user"); keywords: the
    // class's table, which outlives the object.
    ConfigStanza(const char *word, const ConfigKeyword *keywords, int keyword_count);
    ~ConfigStanza() override;

    // The type the look-ups know the stanza by; its stream type by default.
    virtual ZV_Type stanza_type() { return sub_type(); }
    const char *stanza_word() const { return word; }

    // One statement of the stanza, from source (a file) at line. An unknown
    // keyword is logged and ignored (0); a known one is kept and its value
    // derived (1), then what depends on several values.
    int addStatement(const char *key, const char *value, const char *source, int line);
    // The same for a reading of many statements, which derives what depends
    // on several values once, with valuesRead, when the last is read.
    int readStatement(const char *key, const char *value, const char *source, int line);
    void valuesRead() { valuesChanged(); }
    // Replaces every statement by those of c (referenced here) and derives
    // the values again; source names c's origin in warnings.
    void setStatements(ConfigStringContainer *c, const char *source);
    // Takes the statements of read, a stanza of the same keywords, and the
    // values read derived from them, without deriving (and warning about)
    // them again; then derives what depends on several values.
    void takeOver(ConfigStanza &read);
    ConfigStringContainer *statements() { return _statements; }

    int encode(NetStream &s) override { return Context::encode(s); }
    using ZvConfig::fetch;
    Element *fetch(ZV_Specification spec) override;
    int do_insert(ZV_Specification spec, Element *el) override;

protected:
    int64_t number(int kw) const { return values[kw].number; }
    double real(int kw) const { return values[kw].real; }
    const string &text(int kw) const { return values[kw].text; }
    const Vector<string> &list(int kw) const { return values[kw].list; }

    // Called after the values were derived anew.
    virtual void valuesChanged() {}

private:
    struct Value {
        int64_t number = 0;
        double real = 0;
        string text;
        Vector<string> list;
    };

    int keywordIndex(const char *key) const;
    void setDefault(int kw);
    // Derives one value; a bad one keeps the default and is logged.
    void apply(int kw, const char *value, const char *source, int line);
    void deriveAll(const char *source);

    static const ZV_Specification ATTRIBUTES[];

    const char *word;
    const ConfigKeyword *keywords;
    int keyword_count;
    std::vector<Value> values;
    ConfigStringContainer *_statements;  // referenced
};
