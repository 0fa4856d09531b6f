// The processor bookkeeping classes (CpuManager, McmManager, PCoreManager, ZvMcm,
// ZvPCore): their type codes and the creators a program installs.
#include "lib/config/CpuManager.h"

#include <gtest/gtest.h>

#include "lib/config/McmManager.h"
#include "lib/config/PCoreManager.h"
#include "lib/config/ZvMcm.h"
#include "lib/config/ZvPCore.h"

// The expected codes are literal numbers, so a changed code fails here. CpuManager and McmManager
// share 123: the code alone does not tell these two apart.
TEST(MachineProcessors, TypeCodes) {
    struct Case {
        Context *object;
        int code;
    } cases[] = {
        {CpuManager::createNew(), 123},   {McmManager::createNew(), 123}, {ZvMcm::createNew(), 125},
        {PCoreManager::createNew(), 153}, {ZvPCore::createNew(), 154},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.object->sub_type(), c.code) << c.object->type_name();
        // createNew leaves the object to the caller. Deleting it through a Context pointer relies
        // on Context having a virtual destructor.
        delete c.object;
    }
}

namespace {

class SiteCpuManager : public CpuManager {
public:
    static CpuManager *alloc() { return new SiteCpuManager; }
};
class SiteMcmManager : public McmManager {
public:
    static McmManager *alloc() { return new SiteMcmManager; }
};
class SitePCoreManager : public PCoreManager {
public:
    static PCoreManager *alloc() { return new SitePCoreManager; }
};
class SiteMcm : public ZvMcm {
public:
    static ZvMcm *alloc() { return new SiteMcm; }
};
class SitePCore : public ZvPCore {
public:
    static ZvPCore *alloc() { return new SitePCore; }
};

// Site must derive from Base, and its alloc must return a Base pointer to fit registerAlloc. The
// dynamic_cast then tells whether createNew went through the installed creator or made a plain
// Base.
template <class Base, class Site>
void expectInstalledCreatorIsUsed() {
    Base::registerAlloc(&Site::alloc);
    Base *made = Base::createNew();
    EXPECT_NE(dynamic_cast<Site *>(made), nullptr);
    delete made;
    // The creator stays installed until another call replaces it, so null is registered to bring
    // back the built-in one. Without this, later createNew calls in the same program would still
    // make Site objects. The check above is an EXPECT, so this line is reached even when it fails.
    Base::registerAlloc(nullptr);
    made = Base::createNew();
    EXPECT_EQ(dynamic_cast<Site *>(made), nullptr);
    delete made;
}

}  // namespace

TEST(MachineProcessors, InstalledCreatorsMakeTheSubclasses) {
    expectInstalledCreatorIsUsed<CpuManager, SiteCpuManager>();
    expectInstalledCreatorIsUsed<McmManager, SiteMcmManager>();
    expectInstalledCreatorIsUsed<PCoreManager, SitePCoreManager>();
    expectInstalledCreatorIsUsed<ZvMcm, SiteMcm>();
    expectInstalledCreatorIsUsed<ZvPCore, SitePCore>();
}
