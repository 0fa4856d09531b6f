/*
 * Runs ConfigReader over small files written for each test and checks the return codes, the stored
 * values and the lines it logs. Global files come first: broken structure makes the whole read
 * fail with -1, while a bad value or an unknown keyword only costs a warning and the default
 * stays. The last two tests follow the master file, which is read into a ZvMasterConfig, from
 * which the path of the global file is then worked out. The fixture keeps a folder and a list of
 * the files written there, so that both can be removed afterwards.
 */
#include "lib/config/ConfigReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "lib/config/ZvUser.h"
#include "lib/fwork/Debug.h"
#include "tests/support/LogCapture.h"

namespace {

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/zvconfig-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // rmdir removes only an empty folder, so the files go first. A name written several times
        // is listed several times; the later unlink calls fail without effect.
        for (const std::string &f : written) unlink(f.c_str());
        rmdir(dir.c_str());
    }
    std::string write(const char *name, const std::string &text) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        written.push_back(path);
        return path;
    }
    // Looks for part of a line, so callers can leave out the changing folder name or give the full
    // path where it matters.
    static bool logged(LogCapture &log, const std::string &text) {
        for (const std::string &l : log->lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    std::string dir;
    std::vector<std::string> written;
};

struct Refusal {
    const char *what;
    std::string text;  // the file; "-" for none
    const char *logged;
};

// Every refusal is one clear line naming the file, and no crash.
TEST_F(ReaderTest, RefusesBrokenFilesWithALogLine) {
    const Refusal cases[] = {
        {"missing file", "-", "Cannot open the configuration file"},
        {"line too long", "COMM = " + std::string(ConfigReader::MAX_LINE, 'x') + "\n",
         ", line 1: the line is longer than 4096 characters; the configuration is not read."},
        {"unknown stanza type", "adapter en0 {\n}\n", ", line 1: \"adapter\" is not a stanza type"},
        {"not closed", "user alice {\nMAXJOBS = 1\n",
         "the user stanza alice opened at line 1 is not closed"},
        {"stray brace", "}\n", "\"}\" closes no stanza"},
        {"twice", "user a {\n}\nuser a {\n}\n", ", line 3: the user stanza a is given twice"},
        {"nested", "machine m {\nuser a {\n}\n}\n",
         "a user stanza cannot be inside the machine stanza m"},
        {"bad header", "user {\n}\n", "a stanza header is a type, a name and \"{\""},
        {"not a statement", "MAXJOBS 3\n", "not a statement, a stanza header or \"}\""},
        {"bad keyword", "MAX JOBS = 3\n", "\"MAX JOBS\" is not a keyword"},
        {"two local clusters", "cluster a {\nLOCAL = yes\n}\ncluster b {\nLOCAL = yes\n}\n",
         "the cluster stanzas a and b are both marked LOCAL"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = c.text == "-" ? dir + "/absent" : write("Zorva_config", c.text);
        // A new capture for every case, so a line logged for an earlier file cannot satisfy a
        // later one.
        LogCapture log(DBG_ALWAYS);
        ConfigReader reader;
        EXPECT_EQ(reader.readGlobalFile(path.c_str()), -1);
        EXPECT_TRUE(logged(log, c.logged)) << (log->lines().empty() ? "" : log->lines().back());
    }
}

TEST_F(ReaderTest, ALineOfExactlyTheLimitIsTaken) {
    // The 7 characters of "COMM = " count towards the limit, so 4089 more make exactly 4096. With
    // no end of line at the end, the last line has to be taken as well.
    std::string value(ConfigReader::MAX_LINE - 7, 'x');
    std::string path = write("Zorva_config", "COMM = " + value);  // no final end of line
    ConfigReader reader;
    ASSERT_EQ(reader.readGlobalFile(path.c_str()), 0);
    EXPECT_EQ(reader.cluster()->get_comm().length(), ConfigReader::MAX_LINE - 7);
}

TEST_F(ReaderTest, ABadValueKeepsTheDefaultWithAWarning) {
    std::string path = write("Zorva_config",
                             "MAX_TOP_DOGS = many\n"
                             "RESTARTS_PER_HOUR = -1\n"
                             "CM_LOADAVG_INCREMENT = 0.25\n"
                             "user alice {\n"
                             "  maxjobs = 7\n"
                             "  MAX_STEPS_IDLE = yes\n"
                             "  COLOUR = blue\n"
                             "}\n");
    LogCapture log(DBG_ALWAYS);
    ConfigReader reader;
    // The read succeeds in spite of three bad values and one unknown keyword's worth of warnings
    // being possible: errors in values never turn into a failed read here, unlike errors in
    // structure.
    ASSERT_EQ(reader.readGlobalFile(path.c_str()), 0);
    EXPECT_EQ(reader.cluster()->get_max_top_dogs(), 1);
    EXPECT_EQ(reader.cluster()->get_restarts_per_hour(), 12);
    // The valid line after two bad ones still takes effect, so a bad value does not stop the
    // reader.
    EXPECT_DOUBLE_EQ(reader.cluster()->get_cm_loadavg_increment(), 0.25);
    EXPECT_TRUE(logged(
        log,
        path +
            ", line 1: the value \"many\" of MAX_TOP_DOGS is not valid; the default 1 is used.\n"));
    EXPECT_TRUE(logged(log, path + ", line 2: the value \"-1\" of RESTARTS_PER_HOUR is not valid; "
                                   "the default 12 is used.\n"));
    EXPECT_TRUE(logged(log, path + ", line 7: COLOUR is not a user keyword; it is ignored.\n"));

    // Stanzas are found by name alone. The cast to ZvUser is right only because the file holds a
    // single stanza, a user one.
    ZvUser *alice = nullptr;
    for (int i = 0; i < reader.stanzas().size(); i++)
        if (reader.stanzas()[i]->getMyName() == "alice")
            alice = static_cast<ZvUser *>(reader.stanzas()[i]);
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->get_max_steps_running(), 7);  // keywords match without regard to case
    EXPECT_EQ(alice->get_max_steps_idle(), -1);
    EXPECT_TRUE(logged(
        log, "line 6: the value \"yes\" of MAX_STEPS_IDLE is not valid; the default -1 is used."));
}

TEST_F(ReaderTest, MasterFileNamesTheGlobalFile) {
    ZvMasterConfig m;
    // The keyword is written in capitals here and has to be recognised all the same. Its value is
    // a relative path, which counts from the folder of the master file and not from the current
    // one.
    std::string master = write(
        "Zorva.cfg", "# test\nZORVACONFIG = local_config\nZorvaUserid = nobody\nZorvaBogus = 1\n");
    LogCapture log(DBG_ALWAYS);
    ASSERT_EQ(ConfigReader::readMasterFile(master.c_str(), m), 0);
    EXPECT_TRUE(logged(log, "ZorvaBogus is not a master configuration keyword; it is ignored."));
    string path;
    ASSERT_EQ(ConfigReader::globalFilePath(m, path), 0);
    EXPECT_STREQ(path.c_str(), (dir + "/local_config").c_str());

    // An absolute path is used as it stands, without the folder of the master file in front.
    m.config = "/srv/zorva/Zorva_config";
    ASSERT_EQ(ConfigReader::globalFilePath(m, path), 0);
    EXPECT_STREQ(path.c_str(), "/srv/zorva/Zorva_config");

    // Without ZorvaConfig the file lives in the product user's home folder.
    m.config = "";
    m.userid = "root";
    ASSERT_EQ(ConfigReader::globalFilePath(m, path), 0);
    EXPECT_STREQ(path.c_str(), "/root/Zorva_config");
}

TEST_F(ReaderTest, MasterFileWithoutAUsableSourceIsRefused) {
    ZvMasterConfig m;
    m.path = "/etc/Zorva.cfg";
    string path;
    LogCapture log(DBG_ALWAYS);
    // A database name alone gives no file to read, so the call fails and the log says which
    // database was named.
    m.db = "zorvadb";
    EXPECT_EQ(ConfigReader::globalFilePath(m, path), -1);
    EXPECT_TRUE(logged(log, "names the configuration database zorvadb and no ZorvaConfig file"));
    m.db = "";
    EXPECT_EQ(ConfigReader::globalFilePath(m, path), -1);
    // A user the system does not know has no home folder to look in, so this fails too, with the
    // name in the log.
    m.userid = "no-such-user-here";
    EXPECT_EQ(ConfigReader::globalFilePath(m, path), -1);
    EXPECT_TRUE(logged(log, "the ZorvaUserid no-such-user-here is not a known user"));

    std::string broken = write("Zorva.cfg", "ZorvaConfig\n");
    EXPECT_EQ(ConfigReader::readMasterFile(broken.c_str(), m), -1);
    EXPECT_TRUE(
        logged(log, "line 1: not a \"keyword = value\" statement; the configuration is not read."));
    // A folder given in place of a file has to be refused with a reason of its own, not read as an
    // empty configuration.
    EXPECT_EQ(ConfigReader::readMasterFile(dir.c_str(), m), -1);
    EXPECT_TRUE(logged(log, "not a regular file"));
}

}  // namespace
