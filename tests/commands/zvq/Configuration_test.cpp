// The configuration values of zvq's state: the active central manager, the
// administrator check and the local host.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "commands/zvq/ZvqCommandLine.h"
#include "commands/zvq/ZvqState.h"
#include "lib/api/ApiProcess.h"
#include "lib/api/ProcId.h"
#include "lib/config/Machine.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMunged.h"

namespace {

std::string me() {
    const passwd *pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : "";
}

std::string host() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

TEST(ZvqConfiguration, ActiveCentralManagerAndAdministrators) {
    const struct {
        const char *cm_record;  // null: no Zorva_CM file
        std::string admins;
        std::string active;
        int administrator;
    } cases[] = {
        {nullptr, "nobody_here " + me(), "127.0.0.2", 1},
        {"cmhost.example.org\n", "nobody_here", "cmhost.example.org", 0},
        {"", me() + "x", "127.0.0.2", 0},
    };
    for (const auto &c : cases) {
        char templ[] = "/tmp/zvqcfgXXXXXX";
        std::string dir = mkdtemp(templ);
        std::ofstream(dir + "/Zorva.cfg") << "ZorvaConfig = " << dir << "/Zorva_config\n";
        std::ofstream(dir + "/Zorva_config")
            << "CENTRAL_MANAGER_LIST = 127.0.0.2 127.0.0.1\nZORVA_ADMIN = " << c.admins
            << "\nLOG_DIRECTORY = " << dir
            << "\nmachine 127.0.0.1 {\n}\nmachine 127.0.0.3 {\n}\nmachine " << host() << " {\n}\n"
            << TestMunged::configLine();
        if (c.cm_record != nullptr) std::ofstream(dir + "/Zorva_CM") << c.cm_record;
        setenv("ZORVA_MASTER_CONFIG", (dir + "/Zorva.cfg").c_str(), 1);
        {
            LogCapture log;
            ZvqPrinters printers;
            zvq_configuration(printers);
        }
        EXPECT_STREQ(Central_Manager.c_str(), "127.0.0.2");
        EXPECT_STREQ(activeCM.c_str(), c.active.c_str());
        EXPECT_STREQ(LogDir.c_str(), dir.c_str());
        EXPECT_STREQ(UserName.c_str(), me().c_str());
        EXPECT_EQ(UserIsAdministrator, c.administrator) << c.admins;
        EXPECT_NE(OfficialHostname[0], '\0');
        std::string machines;
        for (int i = 0; i < config_machine_list.size(); i++)
            machines += std::string(config_machine_list[i].c_str()) + " ";
        for (const std::string &m : {std::string("127.0.0.1"), std::string("127.0.0.3"), host()})
            EXPECT_NE(machines.find(m + " "), std::string::npos) << machines;
        ASSERT_NE(MyMachine, nullptr);
        EXPECT_STREQ(MyMachine->getMyName().c_str(), host().c_str());
        // The next case reads its own configuration.
        delete ApiProcess::theApiProcess;
        for (const char *f : {"/Zorva.cfg", "/Zorva_config", "/Zorva_CM"})
            unlink((dir + f).c_str());
        rmdir(dir.c_str());
    }
    unsetenv("ZORVA_MASTER_CONFIG");
    OfficialHostname[0] = '\0';
}

}  // namespace
