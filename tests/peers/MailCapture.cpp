// A stand-in for the mail program, for tests that name it (or a link to it)
// as MAIL_PROGRAM. It keeps each mail as a file beside the path it was run
// as (argument 0): mail.1, mail.2, ... in the order they were handed over,
// each one "arg=" line per argument after argument 0, a line "stdin:", then
// the standard input as read. The file appears whole (made aside, then
// linked into place). <argument 0>.control, when present, says instead:
//   exit N    exits with status N at once, keeping nothing
//   hang      reads nothing and waits until it is killed
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
    if (argc < 1) return 2;
    std::string self = argv[0];
    std::string dir = self.substr(0, self.rfind('/') + 1);
    {
        std::ifstream control(self + ".control");
        std::string what;
        int number = 0;
        control >> what >> number;
        if (what == "exit") return number;
        if (what == "hang") {
            for (;;) pause();
        }
    }
    std::string text;
    for (int i = 1; i < argc; ++i) text += std::string("arg=") + argv[i] + "\n";
    text += "stdin:\n";
    char buf[4096];
    for (ssize_t n; (n = read(0, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 3;
        text.append(buf, static_cast<size_t>(n));
    }
    std::string aside = dir + ".mail." + std::to_string(getpid());
    int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return 4;
    bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    int rc = 5;
    for (int n = 1; whole; ++n) {
        if (link(aside.c_str(), (dir + "mail." + std::to_string(n)).c_str()) == 0) {
            rc = 0;
            break;
        }
        if (errno != EEXIST) break;
    }
    unlink(aside.c_str());
    return rc;
}
