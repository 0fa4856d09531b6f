// What one adapter of a machine offers a candidate placement: the adapter
// requirements of the step it satisfied and the windows it set aside for
// them. Owned by the candidate's machine allocation (one per adapter) and
// used by the thread that places the step.
#pragma once

#include <cstddef>
#include <vector>

class AdapterReq;
class ZvAdapter;
class string;

class ZvAdapter_Allocation {
public:
    explicit ZvAdapter_Allocation(ZvAdapter *a) : adapter(a) {}
    ZvAdapter_Allocation(const ZvAdapter_Allocation &) = delete;
    ZvAdapter_Allocation &operator=(const ZvAdapter_Allocation &) = delete;

    ZvAdapter *getAdapter() const { return adapter; }
    // Not owned: the step's requirements (or, during a check, its copies).
    const std::vector<AdapterReq *> &satisfiedReqs() const { return satisfied; }
    const std::vector<int> &windows() const { return window_ids; }

    void addSatisfiedReq(AdapterReq *req) { satisfied.push_back(req); }
    void addWindow(int window) { window_ids.push_back(window); }
    // Forgets the requirements and the windows.
    void clearSatisfiedReqs() {
        satisfied.clear();
        window_ids.clear();
    }
    // Appends one line, begun by prefix and without an end of line: the
    // adapter, the requirements it serves and the windows it set aside.
    string &format(string &out, const string &prefix) const;
    // A check asks the adapters with copies of the step's requirements
    // (copies[i] stands for originals[i]); the allocation must outlive the
    // copies, so each satisfied copy is swapped for its original.
    void swapSatisfiedReqs(const std::vector<AdapterReq *> &copies,
                           const std::vector<AdapterReq *> &originals) {
        for (AdapterReq *&req : satisfied)
            for (size_t i = 0; i < copies.size() && i < originals.size(); i++)
                if (req == copies[i]) {
                    req = originals[i];
                    break;
                }
    }

private:
    ZvAdapter *adapter;  // not owned
    std::vector<AdapterReq *> satisfied;
    std::vector<int> window_ids;
};
