// An aggregate adapter: one adapter of a machine that manages several
// switch adapters, its members, each on its own switch network. It holds a
// reference on each member.
#pragma once

#include "lib/config/ZvAdapter.h"
#include "lib/util/SimpleVector.h"

class ZvAdapterManager : public ZvAdapter {
public:
    ZvAdapterManager(const string &adapter_name, const string &network_type)
        : ZvAdapter(adapter_name, network_type) {}
    ~ZvAdapterManager() override {
        for (int i = 0; i < members.size(); i++) members[i]->rel_ref(__PRETTY_FUNCTION__);
    }
    ZvAdapterManager(const ZvAdapterManager &) = delete;
    ZvAdapterManager &operator=(const ZvAdapterManager &) = delete;

    ZV_Type sub_type() override { return ZV_AggregateAdapterType; }
    using Context::type_name;
    const char *type_name() const override { return "ZvAdapterManager"; }

    int isOrCarries(ZvAdapter *other) override {
        if (other == this) return 1;
        for (int i = 0; i < members.size(); i++)
            if (members[i] == other) return 1;
        return 0;
    }

    // Takes a reference on the member.
    void addMember(ZvSwitchAdapter *member) {
        member->get_ref(__PRETTY_FUNCTION__);
        members.insert(member);
    }
    int memberCount() const { return members.size(); }

    // Calls functor(member) for each member in the order they were added,
    // until it answers anything but 1. Callers hold the machine's lock.
    template <class Functor>
    void traverse(Functor &functor) {
        for (int i = 0; i < members.size(); i++)
            if (functor(members[i]) != 1) return;
    }

private:
    SimpleVector<ZvSwitchAdapter *> members;
};
