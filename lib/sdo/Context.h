// Context: an element whose attributes are addressed by ZV_Specification
// identifiers. Its life is governed by its reference count, not by the
// element protocol: deallocate does nothing, and the last rel_ref deletes it.
#pragma once

#include <atomic>

#include "lib/sdo/Element.h"
#include "lib/sdo/RefCount.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/thread/Semaphore.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class JobStep;
class NameRef;

class Context : public Element {
public:
    Context() : ref_count(0), attribute_list(nullptr) {}
    ~Context() override {}
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    ZV_Type type() override { return ZV_ContextType; }
    ZV_Type sub_type() override { return ZV_ContextType; }
    void deallocate() override {}
    // Encoding: encode, then the end marker ZV_SpecEnd. Decoding: attribute
    // identifiers, each read through decode, up to the end marker.
    int route(NetStream &s) override;
    void clear() override {}

    using Element::type_name;
    virtual const char *type_name() const { return "Context"; }
    // Routes every identifier of attribute_list through route_attribute.
    virtual int encode(NetStream &s);
    // Reads one element and inserts it under spec. A received context that
    // holds no reference once insert returns is deleted: an object that keeps
    // one takes a reference on it.
    virtual int decode(ZV_Specification spec, NetStream &s);
    // A new element holding the attribute (a context attribute is the context
    // itself), given back with deallocate; null for an unknown identifier.
    virtual Element *fetch(ZV_Specification spec);
    // The same by the identifier's name ("ZV_VarStepState").
    virtual Element *fetch(const char *name);
    // Consumes a plain element; a context element survives (its deallocate
    // does nothing). The result is do_insert's: 1 taken, 0 refused.
    virtual int insert(ZV_Specification spec, Element *el) {
        int rc = do_insert(spec, el);
        el->deallocate();
        return rc;
    }
    // Stores what the context needs of el; must not keep a plain element.
    virtual int do_insert(ZV_Specification spec, Element *el);
    virtual int verify_content() { return 1; }
    virtual void do_init() {}
    // 1: the object has no fast-path form.
    virtual int routeFastPath(NetStream &) { return 1; }
    virtual Element *fetch_reference(NameRef &) { return nullptr; }
    // This context as a job step, or null: a job files the steps it reads
    // with no cast through the step's whole class chain.
    virtual JobStep *asJobStep() { return nullptr; }

    // The label names the caller; a plain context ignores it.
    virtual int get_ref(const char *) { return ref_count_change(ref_count, 1); }
    // Deletes the context at 0.
    virtual int rel_ref(const char *) {
        int n = ref_count_change(ref_count, -1);
        if (n == 0) delete this;
        return n;
    }
    // Read without the lock. An acquire read: a caller that sees only its
    // own holds left also sees what the others did before giving theirs back.
    virtual int display_ref() { return ref_count.load(std::memory_order_acquire); }
    // Classes with a real lock (a step's) replace these; s is the stream
    // being routed on, or null. A plain context has no lock of its own.
    virtual void contextLock(NetStream *) {}
    virtual void contextReadLock(NetStream *) {}
    virtual void contextUnLock(NetStream *) {}

    // Writes spec and the element that fetch returns for it, then gives the
    // element back. Fails when fetch has nothing or the stream is not
    // encoding.
    int route_variable(NetStream &s, ZV_Specification spec);
    // Writes spec and its attribute straight from the object's fields, the
    // very bytes route_variable sends, with no element made and freed (a
    // whole queue's answer sends millions): 1 written, 0 failed, -1 the
    // class has no such form for spec. A class that changes what fetch
    // gives for an identifier changes this the same way.
    virtual int write_variable(NetStream &, ZV_Specification) { return -1; }
    // write_variable, or route_variable where it has no form.
    int route_attribute(NetStream &s, ZV_Specification spec) {
        int rc = write_variable(s, spec);
        return rc >= 0 ? rc : route_variable(s, spec);
    }

    // A new object of the type from the context factory; null when no
    // creator is installed.
    static Context *allocate_context(ZV_Type type);

protected:
    // Changed only through ref_count_change.
    std::atomic<int> ref_count;

    // The attributes encode sends, ended by ZV_SpecEnd; null sends none.
    // Subclasses point it at a constant table in their constructor.
    const ZV_Specification *attribute_list;
};
