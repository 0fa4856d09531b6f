// ConfigContext: every stanza of the configuration (machine, class, user,
// group, cluster and the others) is one. The defaults below make a context
// that keeps its name and takes part in nothing else; the configuration
// classes replace what they use.
#pragma once

#include "lib/fwork/ZvExcept.h"
#include "lib/sdo/Context.h"
#include "lib/util/String.h"

class ConfigContext : public Context {
public:
    ConfigContext() {}
    ~ConfigContext() override {}

    int encode(NetStream &) override { return 0; }
    Element *fetch(ZV_Specification) override { return nullptr; }
    Element *fetch(const char *name) override { return Context::fetch(name); }
    // Refuses. Like every insert it consumes a plain element, which the
    // decoder that handed it over would otherwise lose.
    int insert(ZV_Specification, Element *el) override {
        if (el != nullptr) el->deallocate();
        return 0;
    }
    int do_insert(ZV_Specification, Element *) override { return 1; }
    void do_init() override {}
    Element *fetch_reference(NameRef &) override { return nullptr; }

    virtual int append(ZV_Specification, Element *) { return 0; }
    virtual void init(const string &stanza_name) { name = stanza_name; }
    virtual int verify() { return 0; }
    // Every configuration class in use brings its own defaults.
    virtual void init_default() {
        ZVEXCEPT("ConfigContext::init_default: %s has no defaults of its own\n", type_name());
    }
    virtual int default_is_initialized() { return 0; }
    virtual string getMyName() { return name; }
    // A new text element, given back with deallocate.
    virtual Element *key() { return Element::allocate_string(name); }
    virtual int matches(Element *) { return 0; }
    virtual int enableRoute() { return 1; }

    const char *type_name() const override { return "ConfigContext"; }

protected:
    string name;
};
