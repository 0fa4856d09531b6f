// zvq's command line, run as the program: each row a command line with its
// standard output, standard error and exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ProgramRun.h"
#include "tests/support/TestMunged.h"

namespace {

using Outcome = ProgramOutcome;

// Runs zvq with the words and the environment (NAME=value entries).
Outcome zvq(const std::vector<std::string> &words, const std::vector<std::string> &env) {
    return runProgram(ZVQ_PROGRAM, words, env);
}

// A configuration in a directory of its own: this host as a machine, root
// the one administrator unless admins says otherwise.
class Configuration {
public:
    explicit Configuration(const std::string &extra, const std::string &admins = "root") {
        char templ[] = "/tmp/zvqcliXXXXXX";
        dir = mkdtemp(templ);
        std::ofstream(dir + "/Zorva.cfg") << "ZorvaConfig = " << dir << "/Zorva_config\n";
        std::ofstream(dir + "/Zorva_config")
            << "CENTRAL_MANAGER_LIST = 127.0.0.1\nZORVA_ADMIN = " << admins << "\n"
            << "LOG_DIRECTORY = " << dir << "\nmachine 127.0.0.1 {\n}\n"
            << (extra.find("MUNGE_SOCKET") == std::string::npos ? TestMunged::configLine() : "")
            << extra;
    }
    ~Configuration() {
        unlink((dir + "/Zorva.cfg").c_str());
        unlink((dir + "/Zorva_config").c_str());
        rmdir(dir.c_str());
    }
    std::vector<std::string> env(bool catalogue = true) const {
        return {"ZORVA_MASTER_CONFIG=" + dir + "/Zorva.cfg",
                std::string("NLSPATH=") + (catalogue ? ZVQ_CATALOG_DIR "/%N" : "/nonexistent/%N"),
                "PATH=/usr/bin:/bin"};
    }
    std::string dir;
};

const char *const MULTICLUSTER =
    "cluster east {\n    LOCAL = true\n    CENTRAL_MANAGER_HOST = 127.0.0.1\n}\n"
    "cluster west {\n    CENTRAL_MANAGER_HOST = 127.0.0.1\n    INBOUND_HOSTS = 127.0.0.1\n}\n";

const std::string USAGE =
    "Usage: zvq [ -? ] [ -H ] [ -v ] [ -W ] [ -x [ -d ] ] [ -s ] [ -p ] [ -l ] [ -m ] [ -w ] "
    "[ -X {cluster_list | all} ] [ -j joblist | joblist ] [ -u userlist ] [ -h hostlist ] "
    "[ -c classlist ] [ -R reservationlist ] [ -f category_list ] [ -r category_list ] [ -b ] "
    "[ -S <total | user | group | class> ]\n";

std::string notBuilt(const char *what) {
    return std::string("zvq: the ") + what + " is not built yet.\n";
}

// No central manager listens on the configuration's default port.
const std::string REFUSED =
    "The query cannot be sent: the central manager: cannot connect to host 127.0.0.1 port 9614: "
    "Connection refused.\n";
const std::string M301 =
    "zvq: 7315-301 An error occurred while receiving data from the Zorva_negotiator daemon on "
    "host 127.0.0.1.\n";

std::string m038(const char *option, const char *other) {
    return std::string("zvq: 7315-038 The ") + option + " option and the " + other +
           " option are not compatible.\n";
}

struct Row {
    std::vector<std::string> words;
    std::string out;
    int status;
};

void expectRows(const std::vector<Row> &rows, const Configuration &config) {
    for (const Row &r : rows) {
        std::string shown = "zvq";
        for (const auto &w : r.words) shown += " " + w;
        SCOPED_TRACE(shown);
        Outcome run = zvq(r.words, config.env());
        EXPECT_EQ(run.out, r.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, r.status);
        // The catalogue's texts are the default texts.
        Outcome plain = zvq(r.words, config.env(false));
        EXPECT_EQ(plain.out, run.out);
        EXPECT_EQ(plain.status, run.status);
    }
}

TEST(ZvqCommandLine, InformationalOptionsAndTheAsciiCheck) {
    Configuration config("");
    Outcome usage = zvq({"-?"}, config.env());
    EXPECT_EQ(usage.out, USAGE);
    EXPECT_EQ(usage.status, 0);

    Outcome help = zvq({"-l", "-H"}, config.env());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(USAGE + "\nOptions:\n\n", 0), 0u) << help.out;
    for (const char *line : {"    -x  Asks the job-queue daemons", " -R reservationlist\n",
                             "        %HXCN Halvex block size.\n",
                             " -S <total | user | group | "
                             "class>\n\n"})
        EXPECT_NE(help.out.find(line), std::string::npos) << line;
    EXPECT_EQ(zvq({"-H"}, config.env(false)).out, help.out);

    Outcome version = zvq({"-x", "-v"}, config.env());
    EXPECT_TRUE(std::regex_match(version.out, std::regex("zvq {14}\\S+  \\S+  \\S+  \\S+  234\n")))
        << version.out;
    EXPECT_EQ(version.status, 0);

    Outcome ascii = zvq({"-u", "caf\xc3\xa9"}, config.env());
    EXPECT_EQ(ascii.out,
              "zvq: 7315-297 The arguments of this command contain characters not in the ASCII "
              "character set. Exiting.\n");
    EXPECT_EQ(ascii.status, 1);
}

// Before its options zvq needs the configuration and a credential of its
// user; without either it ends with 1 and the reason, nothing of its own.
TEST(ZvqCommandLine, StartUpNeedsTheConfigurationAndACredential) {
    Configuration config("MUNGE_SOCKET = /nonexistent/munge.socket\n");
    Outcome dead = zvq({"-l"}, config.env());
    EXPECT_TRUE(std::regex_match(
        dead.out, std::regex("No credential can be made for the invoking user: .+\\.\n")))
        << dead.out;
    EXPECT_EQ(dead.status, 1);

    std::vector<std::string> env = config.env();
    env[0] = "ZORVA_MASTER_CONFIG=" + config.dir + "/missing.cfg";
    Outcome none = zvq({"-l"}, env);
    EXPECT_EQ(none.out, "The configuration " + config.dir + "/missing.cfg cannot be read.\n");
    // The library's complaint goes to standard error.
    EXPECT_NE(none.err.find("missing.cfg"), std::string::npos) << none.err;
    EXPECT_EQ(none.status, 1);
}

TEST(ZvqCommandLine, PairwiseClashesAndTheirMessages) {
    Configuration config("");
    const std::string j275 =
        "zvq: 7315-275 An error was detected while processing the list of "
        "job names.\n";
    const std::string f271 =
        "zvq: 7315-271 An error was detected while processing the "
        "parameters of the -r or -f option.\n";
    const std::vector<Row> rows = {
        {{"-l", "-b"}, m038("-b", "-l") + USAGE, 1},
        {{"-b", "-l"}, m038("-l", "-b") + USAGE, 1},
        {{"-m", "-l"}, m038("-l", "-m") + USAGE, 1},
        {{"-l", "-x", "-w"}, m038("-w", "-l") + USAGE, 1},
        {{"-S", "total", "-x"}, m038("-x", "-S") + USAGE, 1},
        {{"-p", "-x"},
         "zvq: 7315-267 The -x option is not compatible with the -s, -p, -r, or -f options.\n" +
             USAGE,
         1},
        {{"-s", "-u", "ann"},
         "zvq: 7315-253 The -u option and the -s option are incompatible.\n" + USAGE,
         1},
        {{"-c", "a", "-s"}, m038("-s", "-c") + USAGE, 1},
        {{"-s", "-c", "a"},
         "zvq: 7315-264 The -c option and the -s option are incompatible.\n" + USAGE,
         1},
        {{"-x", "-r", "%jn"}, m038("-r", "-x") + USAGE, 1},
        {{"-f", "%jn", "-r", "%o"}, m038("-r", "-f") + USAGE, 1},
        {{"-h", "n1", "-p", "1"}, m038("-p", "-h") + USAGE, 1},
        {{"-u"},
         "zvq: 7315-251 No userlist was specified. A userlist is required with the -u option.\n" +
             USAGE,
         1},
        {{"-h"},
         "zvq: 7315-250 No hostlist was specified. A hostlist is required with the -h option.\n" +
             USAGE,
         1},
        {{"-c"},
         "zvq: 7315-265 No class list was specified. A class list is required with the -c "
         "option.\n" +
             USAGE,
         1},
        {{"-R"},
         "zvq: 7315-249 No reservation list was specified. A reservation list is required with the "
         "-R option.\n" +
             USAGE,
         1},
        {{"1", "-u", "ann"},
         "zvq: 7315-261 The -u option can not be used when a job list has already been "
         "specified.\n" +
             USAGE,
         1},
        {{"-u", "ann", "-j", "1"},
         "zvq: 7315-274 A job list can not be specified when a user list has also been "
         "specified.\n",
         1},
        {{"1", "-j", "2"}, "zvq: 7315-273 A job list can be specified only once.\n" + USAGE, 1},
        {{"-c", "a", "-j", "1"},
         "zvq: 7315-254 The -c option can not be used when a job list is also specified.\n" + USAGE,
         1},
        {{"1", "-R", "r1"},
         "zvq: 7315-254 The -R option can not be used when a job list is also specified.\n" + USAGE,
         1},
        {{"-S", "user", "-j", "1"}, m038("-j", "-S") + USAGE, 1},
        {{"127.0.0.1.x"},
         "zvq: 7315-232 The format of character string specified \"127.0.0.1.x\" is not valid "
         "for a Zorvane job or job step.\n" +
             j275,
         1},
        {{"-j"}, j275, 1},
        {{"-f"}, f271, 1},
        {{"-r", "%jn", "%o", "%jn"},
         "zvq: 7315-293 A duplicate category associated with -f or -r option has been "
         "specified.\n" +
             f271,
         1},
        {{"-f", "%start"},
         "zvq: 7315-296 An invalid category associated with -f or -r option has been "
         "specified.\n" +
             f271,
         1},
        {{"-d", "-l"}, m038("-l", "-d") + USAGE, 1},
        {{"-u", "ann", "-d"},
         "zvq: 7315-039 The -d option is not compatible with any of the following options: "
         "-l, -s, -f, -c, -u, -w, -r, -p, -R, -b, or -m option.\n" +
             USAGE,
         1},
        {{"-l", "-V"},
         "zvq: 7315-039 The -V option is not compatible with any of the following options: "
         "-l, -s, -f, -c, -u, -w, -r, -p, -R, -d, -b, -S, or -m option.\n" +
             USAGE,
         1},
        {{"-S", "class", "-W"}, m038("-W", "-S") + USAGE, 1},
        {{"-q"}, USAGE, 1},
        {{"-X", "all"}, "zvq: No multicluster environment found.\n", 0},
        {{"-S", "bogus"},
         "zvq: 7315-417 No valid job summary type was specified. A valid job summary type is "
         "required with the -S option.\n",
         1},
        {{"-S"},
         "zvq: 7315-417 No valid job summary type was specified. A valid job summary type is "
         "required with the -S option.\n",
         1},
    };
    expectRows(rows, config);
}

TEST(ZvqCommandLine, ChecksAfterTheOptionPass) {
    Configuration config("");
    const std::vector<Row> rows = {
        {{"-x", "-b"}, "zvq: 7315-176 Internal errors detected. Exiting.\n", 1},
        {{"-d"}, "zvq: 7315-416 The -d option must be specified with the -x option.\n", 1},
        {{"-V", "1.0"}, "zvq: 7315-416 The -V option must be specified with the -x option.\n", 1},
        {{"-s"},
         "zvq: 7315-255 A job list must be specified if the -s option is used.\n" + USAGE,
         1},
        {{"-p"},
         "zvq: 7315-276 A list of job names or step names must be specified when the -p option is "
         "specified.\n" +
             USAGE,
         1},
        {{"1.0", "-h", "n1"},
         "zvq: 7315-277 The -h option is compatible with a job list only when the -s option is "
         "also specified.\n" +
             USAGE,
         1},
        {{"-w", "-h", "a", "b"},
         "zvq: 7315-279 The -w option only supports a single hostname.\n" + USAGE,
         1},
        {{"-w", "-h", "a"},
         "zvq: 7315-278 A step id must be specified when the -w and -h options are specified.\n" +
             USAGE,
         1},
        {{"-w", "1", "-h", "a"},
         "zvq: 7315-278 A step id must be specified when the -w and -h options are specified.\n" +
             USAGE,
         1},
        {{"-w", "1.0", "1.1", "-h", "a"},
         "zvq: 7315-280 The combination of -w and -h only supports a single step id.\n" + USAGE,
         1},
        {{"-s", "1.0", "-h", "a"},
         "zvq: 7315-301 An error occurred while receiving data from the Zorva_negotiator daemon "
         "on host 127.0.0.1.\n",
         1},
        {{"-s", "-l", "1.0"}, "zvq: the long listing is not built yet.\n", 1},
        {{"-R", "x.y"},
         "zvq: 7315-252 Encountered one or more errors while processing the list of reservation "
         "IDs.\n",
         1},
        {{"-D", "-R", "127.0.0.1.12", "127.0.0.1.3.r"},
         "relist[0]=127.0.0.1.12 \t127.0.0.1.12.r\nrelist[1]=127.0.0.1.3.r \t127.0.0.1.3.r\n" +
             M301,
         1},
        {{"-S", "USER"}, M301, 1},
        {{"-x", "-V", "-d", "1.0"}, M301, 1},
        {{"-l", "-u", "ann", "bob", "-c", "c1"}, notBuilt("long listing"), 1},
        {{"-f", "%jn", "%o", "-W"}, notBuilt("custom listing"), 1},
        // A cluster without ENFORCE_CONSUMABLES has no statistics to show.
        {{"-w", "1.0", "-h", "a"},
         "zvq: Consumable resources are not being enforced for this cluster.\n",
         0},
    };
    expectRows(rows, config);
}

TEST(ZvqCommandLine, VerifyIsForAdministrators) {
    Configuration config("", "someone_else");
    expectRows({{{"-V", "-x", "1.0"},
                 "zvq: The special -V option may only be used by administrators.\n",
                 1}},
               config);
}

TEST(ZvqCommandLine, ClustersOfAMulticlusterConfiguration) {
    Configuration config(MULTICLUSTER);
    const std::vector<Row> rows = {
        {{"-X", "all", "-x"}, m038("-X", "-x or -w"), 1},
        {{"-w", "-X", "west"}, m038("-X", "-x or -w"), 1},
        // Each cluster gets its pass after a failed one; the other cluster's
        // failure names it.
        {{"-X", "all"},
         "===== Cluster east =====\n\n" + REFUSED + M301 + "===== Cluster west =====\n\n" +
             REFUSED +
             "zvq: 7315-304 An error occurred while receiving data from the Zorva_negotiator "
             "daemon in cluster west.\n",
         1},
        {{"-X", "any"},
         "The reserved word \"any\" is not a valid value for -X for this command.\n",
         1},
    };
    expectRows(rows, config);
}

}  // namespace
