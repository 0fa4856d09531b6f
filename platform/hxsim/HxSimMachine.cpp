/*
 * Turns a text description into a machine with its hardware, blocks and jobs, and completes blocks
 * by checking their hardware names and working out the fields that follow from them. The
 * description is gone through twice: the first pass gathers the machine-wide sizes and defaults,
 * from which the regular hardware is built, and the second applies the exceptions for single parts
 * and adds blocks and jobs in written order. The first fault ends the work with a message, and the
 * caller's machine is replaced only when the whole text has been accepted. The simulator completes
 * blocks added at run time through the same code.
 */
#include "platform/hxsim/HxSimMachine.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

struct NamedValue {
    const char *name;
    int value;
};

constexpr NamedValue HARDWARE_STATES[] = {
    {"AVAILABLE", HXV_HW_AVAILABLE},
    {"MISSING", HXV_HW_MISSING},
    {"ERROR", HXV_HW_ERROR},
    {"SERVICE", HXV_HW_SERVICE},
    {"SOFTWARE_FAILURE", HXV_HW_SOFTWARE_FAILURE},
};
constexpr NamedValue BLOCK_STATES[] = {
    {"ALLOCATED", HXV_BLOCK_ALLOCATED},
    {"BOOTING", HXV_BLOCK_BOOTING},
    {"FREE", HXV_BLOCK_FREE},
    {"INITIALIZED", HXV_BLOCK_INITIALIZED},
    {"TERMINATING", HXV_BLOCK_TERMINATING},
};
constexpr NamedValue JOB_STATES[] = {
    {"SETUP", HXV_JOB_SETUP},           {"LOADING", HXV_JOB_LOADING},
    {"STARTING", HXV_JOB_STARTING},     {"RUNNING", HXV_JOB_RUNNING},
    {"DEBUG", HXV_JOB_DEBUG},           {"CLEANUP", HXV_JOB_CLEANUP},
    {"TERMINATED", HXV_JOB_TERMINATED}, {"ERROR", HXV_JOB_ERROR},
};

// The match is exact, so a state word in lower case is unknown. A miss leaves value as it was.
template <size_t N>
bool lookup(const NamedValue (&table)[N], const std::string &word, int &value) {
    for (const NamedValue &entry : table) {
        if (word == entry.name) {
            value = entry.value;
            return true;
        }
    }
    return false;
}

// At most nine digits keep std::stoi within a 32-bit int, as 999999999 still fits. A sign fails
// the digit test, while leading zeros pass, so "007" reads as 7. An out-of-range number is still
// written to value, so look at the result before using it.
bool number(const std::string &word, int low, int high, int &value) {
    if (word.empty() || word.size() > 9) return false;
    if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    value = std::stoi(word);
    return value >= low && value <= high;
}

}  // namespace

// The accepted set leaves out the comma, which nameList() splits on, and the blank and #, which
// end a word or a line's content in a description. A name taken from a description or given to
// addBlock() can therefore be written in a description again.
bool hxsimGoodName(const std::string &word) {
    if (word.empty() || word.size() > HXSIM_MAX_NAME) return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

namespace {

bool goodName(const std::string &word) {
    return hxsimGoodName(word);
}

// Names are appended, so an attribute given twice on one line extends its list and the limit
// covers the sum. An empty item, as in "a,,b", fails the name test. After a false result, out may
// hold the names read so far.
bool nameList(const std::string &word, std::vector<std::string> &out) {
    std::stringstream in(word);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!goodName(item) || out.size() >= HXSIM_MAX_LIST) return false;
        out.push_back(item);
    }
    return !out.empty();
}

// The digit must be 0 to 15. Coordinates run up to side minus 1, so HXSIM_MAX_SIDE must stay at 16
// or less.
char hexDigit(int v) {
    return "0123456789ABCDEF"[v];
}

// One digit for each dimension: coordinates 0, 1, 10, 3 give M01A3.
std::string midplaneName(const int coord[4]) {
    std::string name = "M";
    for (int d = 0; d < 4; d++) name += hexDigit(coord[d]);
    return name;
}

// Board 7 of M0000 becomes M0000-N07. The zero in front belongs to the name, and boardIndex()
// compares it as well.
std::string boardName(const std::string &mp, int board) {
    char text[8];
    std::snprintf(text, sizeof text, "-N%02d", board);
    return mp + text;
}

// Dimension 0 of M0000 gives A_M0000 and dimension 3 gives D_M0000.
std::string switchName(int dimension, const std::string &mp) {
    return std::string(1, static_cast<char>('A' + dimension)) + "_" + mp;
}

// Works on a machine and an error text that belong to the caller and must outlive it. The methods
// that read statements return false only by way of fail(), so a caller can pass the refusal
// straight up with the message already set.
struct Parser {
    HxSimMachine &m;
    std::string &error;
    // Zero stands for the description as a whole, and fail() then names no line.
    int line_no = 0;

    bool fail(const std::string &why) {
        error = line_no > 0 ? "line " + std::to_string(line_no) + ": " + why : why;
        return false;
    }

    // Needs the four sides checked beforehand, as it sizes the tables from their product. Every
    // midplane gets one switch for each dimension, and the switches of a dimension are cabled in a
    // ring.
    void build(int iolinks, uint32_t memory) {
        int a = m.shape[0], b = m.shape[1], c = m.shape[2];
        int count = a * b * c * m.shape[3];
        m.midplanes.resize(count);
        for (int i = 0; i < count; i++) {
            HxSimMidplane &mp = m.midplanes[i];
            // The first side varies fastest. With sides 2, 3, 1, 1 the index 5 gives 5 % 2 = 1 and
            // (5 / 2) % 3 = 2, so coordinates 1, 2, 0, 0. The last coordinate needs no remainder,
            // because i stays below count.
            int coord[4] = {i % a, (i / a) % b, (i / (a * b)) % c, i / (a * b * c)};
            std::copy(coord, coord + 4, mp.coord);
            mp.location = midplaneName(coord);
            mp.memory_mb = memory;
            for (int n = 0; n < HXSIM_BOARDS; n++) {
                mp.boards[n].location = boardName(mp.location, n);
                mp.boards[n].iolinks = iolinks;
            }
        }
        for (int i = 0; i < count; i++) {
            for (int d = 0; d < 4; d++) {
                HxSimSwitch sw;
                sw.location = switchName(d, m.midplanes[i].location);
                sw.midplane = i;
                sw.dimension = d;
                // On a side of 1 the neighbour would be the midplane itself, so the switch gets no
                // cable, and an empty cable_to says so everywhere else.
                if (m.shape[d] > 1) {
                    int next[4];
                    std::copy(m.midplanes[i].coord, m.midplanes[i].coord + 4, next);
                    // The remainder closes the ring: on a side of 4 the midplane at 3 is cabled
                    // back to the one at 0.
                    next[d] = (next[d] + 1) % m.shape[d];
                    sw.cable_to = switchName(d, midplaneName(next));
                }
                m.switches.push_back(sw);
            }
        }
    }

    // "keyword name attribute value ..." with an even tail.
    bool attributes(const std::vector<std::string> &w, size_t from) {
        // The subtraction is unsigned, so from must not exceed the word count. Callers make sure
        // of that by asking for a name first.
        if ((w.size() - from) % 2 != 0)
            return fail("attribute \"" + w.back() + "\" without a value");
        return true;
    }

    bool hardwareState(const std::string &word, hxv_hardware_state &state) {
        int v;
        if (!lookup(HARDWARE_STATES, word, v))
            return fail("unknown hardware state \"" + word + "\"");
        state = static_cast<hxv_hardware_state>(v);
        return true;
    }

    // Serves four keywords. A cable has no entry of its own: it goes by the name of the switch it
    // leaves from, which is why cables and switches share the last branch.
    bool component(const std::vector<std::string> &w) {
        if (w.size() < 2) return fail("\"" + w[0] + "\" without a name");
        if (!attributes(w, 2)) return false;
        const std::string &key = w[0];
        for (size_t i = 2; i < w.size(); i += 2) {
            const std::string &attr = w[i], &value = w[i + 1];
            if (key == "midplane") {
                int mp = m.midplaneIndex(w[1]);
                if (mp < 0) return fail("unknown midplane \"" + w[1] + "\"");
                int v;
                if (attr == "state") {
                    if (!hardwareState(value, m.midplanes[mp].state)) return false;
                } else if (attr == "memory" && number(value, 1, 1 << 24, v)) {
                    m.midplanes[mp].memory_mb = v;
                } else {
                    return fail("bad midplane attribute \"" + attr + " " + value + "\"");
                }
            } else if (key == "board") {
                int mp, board, v;
                if (!m.boardIndex(w[1], mp, board))
                    return fail("unknown node board \"" + w[1] + "\"");
                if (attr == "state") {
                    if (!hardwareState(value, m.midplanes[mp].boards[board].state)) return false;
                } else if (attr == "iolinks" && number(value, 0, HXSIM_MAX_IOLINKS_PER_BOARD, v)) {
                    m.midplanes[mp].boards[board].iolinks = v;
                } else {
                    return fail("bad node board attribute \"" + attr + " " + value + "\"");
                }
            } else {
                int sw = m.switchIndex(w[1]);
                // A switch with no far end can be named as a switch but not as a cable.
                if (sw < 0 || (key == "cable" && m.switches[sw].cable_to.empty()))
                    return fail("unknown " + key + " \"" + w[1] + "\"");
                if (attr != "state") return fail("bad " + key + " attribute \"" + attr + "\"");
                if (!hardwareState(
                        value, key == "cable" ? m.switches[sw].cable_state : m.switches[sw].state))
                    return false;
            }
        }
        return true;
    }

    // Only collects the attributes, which may therefore come in any order. Whether they fit
    // together is judged by completeBlock() once the line has been read to its end.
    bool block(const std::vector<std::string> &w) {
        if (w.size() < 2 || !goodName(w[1])) return fail("block without a good name");
        if (!attributes(w, 2)) return false;
        if (m.blocks.size() >= HXSIM_MAX_BLOCKS)
            return fail("more than " + std::to_string(HXSIM_MAX_BLOCKS) + " blocks");
        for (const HXVBlockData &b : m.blocks)
            if (b.name == w[1]) return fail("block \"" + w[1] + "\" twice");
        HXVBlockData b;
        b.name = w[1];
        b.status = HXV_BLOCK_FREE;
        for (size_t i = 2; i < w.size(); i += 2) {
            const std::string &attr = w[i], &value = w[i + 1];
            // An unknown status word leaves v at 0, but the test after the chain refuses the line
            // before that value counts.
            int v = 0;
            bool ok = true;
            if (attr == "status") {
                ok = lookup(BLOCK_STATES, value, v);
                b.status = v;
            } else if (attr == "owner") {
                ok = goodName(value);
                b.owner = value;
            } else if (attr == "booter") {
                ok = goodName(value);
                b.booter = value;
            } else if (attr == "users") {
                ok = nameList(value, b.users);
            } else if (attr == "midplanes") {
                ok = nameList(value, b.midplanes);
            } else if (attr == "passthru") {
                ok = nameList(value, b.passthru);
            } else if (attr == "nodeboards") {
                ok = nameList(value, b.nodeboards);
            } else if (attr == "torus") {
                // Each letter sets one bit, A the lowest, so "AC" sets 1 and 4, together 5. A
                // repeated letter changes nothing, and after a bad letter ok stays false for the
                // rest of the word.
                for (char c : value) {
                    ok = ok && c >= 'A' && c <= 'D';
                    if (ok) b.isTorus |= 1u << (c - 'A');
                }
            } else {
                return fail("unknown block attribute \"" + attr + "\"");
            }
            if (!ok) return fail("bad block attribute \"" + attr + " " + value + "\"");
        }
        std::string why;
        if (!m.completeBlock(b, why)) return fail("block \"" + b.name + "\": " + why);
        m.blocks.push_back(std::move(b));
        return true;
    }

    bool job(const std::vector<std::string> &w) {
        int id;
        if (w.size() < 2 || !number(w[1], 1, 999999999, id))
            return fail("job without a good number");
        if (!attributes(w, 2)) return false;
        if (m.jobs.size() >= HXSIM_MAX_JOBS)
            return fail("more than " + std::to_string(HXSIM_MAX_JOBS) + " jobs");
        HXVJobData j;
        j.DBJobID = static_cast<uint64_t>(id);
        j.status = HXV_JOB_RUNNING;
        // The user may be left out. The empty name is stored all the same, and a job filter that
        // asks for a user then passes the job over.
        std::string user;
        for (size_t i = 2; i < w.size(); i += 2) {
            const std::string &attr = w[i], &value = w[i + 1];
            int v = 0;
            // Every value has to be a good name; for a status, the table lookup below replaces
            // this answer.
            bool ok = goodName(value);
            if (attr == "step") {
                j.schedID = value;
            } else if (attr == "block") {
                j.computeBlockName = value;
            } else if (attr == "user") {
                user = value;
            } else if (attr == "status") {
                ok = lookup(JOB_STATES, value, v);
                j.status = v;
            } else {
                return fail("unknown job attribute \"" + attr + "\"");
            }
            if (!ok) return fail("bad job attribute \"" + attr + " " + value + "\"");
        }
        if (j.schedID.empty() || j.computeBlockName.empty())
            return fail("job without step or block");
        // Only blocks read so far are known, so a block's line must stand above those of its jobs.
        bool known = std::any_of(m.blocks.begin(), m.blocks.end(), [&](const HXVBlockData &b) {
            return b.name == j.computeBlockName;
        });
        if (!known) return fail("job on unknown block \"" + j.computeBlockName + "\"");
        // Both lists must grow together, because getJobs() finds a job's user by the job's index.
        m.jobs.push_back(j);
        m.job_users.push_back(user);
        return true;
    }

    bool run(const std::string &text) {
        if (text.size() > HXSIM_MAX_FILE_BYTES)
            return fail("description longer than " + std::to_string(HXSIM_MAX_FILE_BYTES) +
                        " bytes");
        std::vector<std::vector<std::string>> lines;
        std::vector<int> numbers;
        std::stringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            line_no++;
            // Measured before the comment is cut off, so a long comment counts too.
            if (line.size() > HXSIM_MAX_LINE)
                return fail("line longer than " + std::to_string(HXSIM_MAX_LINE) + " characters");
            // Without a # the find gives npos, and substr then keeps the whole line.
            line = line.substr(0, line.find('#'));
            std::stringstream words(line);
            // Splitting at white space also drops the carriage return of a line that ends in CR
            // LF, which the binary read leaves in place.
            std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
            if (w.empty()) continue;
            lines.push_back(std::move(w));
            // Empty lines are dropped from lines, so the true number is kept beside each one for
            // the messages of both passes.
            numbers.push_back(line_no);
        }
        // The machine's own statements first, wherever they stand.
        int iolinks = 2, memory = 16384;
        bool have_shape = false;
        for (size_t i = 0; i < lines.size(); i++) {
            const std::vector<std::string> &w = lines[i];
            line_no = numbers[i];
            if (w[0] == "machine") {
                if (have_shape) return fail("\"machine\" twice");
                if (w.size() != 5) return fail("\"machine\" wants four sides");
                for (int d = 0; d < 4; d++)
                    if (!number(w[d + 1], 1, HXSIM_MAX_SIDE, m.shape[d]))
                        return fail("machine side \"" + w[d + 1] + "\" not within 1 to " +
                                    std::to_string(HXSIM_MAX_SIDE));
                have_shape = true;
            } else if (w[0] == "midplane_nodes") {
                if (w.size() != 6) return fail("\"midplane_nodes\" wants five sides");
                for (int d = 0; d < 5; d++)
                    if (!number(w[d + 1], 1, HXSIM_MAX_NODE_SIDE, m.node_shape[d]))
                        return fail("midplane side \"" + w[d + 1] + "\" not within 1 to " +
                                    std::to_string(HXSIM_MAX_NODE_SIDE));
                // A product of 512 gives each board 32 nodes; a product of 243 would leave 3 over
                // and is refused.
                if (m.nodesPerMidplane() % HXSIM_BOARDS != 0)
                    return fail("a midplane's compute nodes do not divide into 16 node boards");
            } else if (w[0] == "iolinks") {
                if (w.size() != 2 || !number(w[1], 0, HXSIM_MAX_IOLINKS_PER_BOARD, iolinks))
                    return fail("\"iolinks\" wants one count from 0 to " +
                                std::to_string(HXSIM_MAX_IOLINKS_PER_BOARD));
            } else if (w[0] == "memory") {
                if (w.size() != 2 || !number(w[1], 1, 1 << 24, memory))
                    return fail("\"memory\" wants one size in megabytes");
            }
        }
        // The next two faults belong to no single line.
        line_no = 0;
        if (!have_shape) return fail("no \"machine\" statement");
        // The sides were limited one by one. Their product is limited here, before build()
        // allocates that many midplanes.
        if (m.shape[0] * m.shape[1] * m.shape[2] * m.shape[3] > HXSIM_MAX_MIDPLANES)
            return fail("more than " + std::to_string(HXSIM_MAX_MIDPLANES) + " midplanes");
        // Must stand between the passes: it needs the sizes and defaults from the first, and the
        // second looks up the parts it creates.
        build(iolinks, static_cast<uint32_t>(memory));
        // Order matters from here on. A block copies its boards' links when it is read, so a board
        // line that changes "iolinks" must stand above the blocks using that board.
        for (size_t i = 0; i < lines.size(); i++) {
            const std::vector<std::string> &w = lines[i];
            line_no = numbers[i];
            const std::string &key = w[0];
            // Already handled in the first pass; without this skip they would end up as unknown
            // keywords.
            if (key == "machine" || key == "midplane_nodes" || key == "iolinks" || key == "memory")
                continue;
            bool ok;
            if (key == "midplane" || key == "board" || key == "switch" || key == "cable")
                ok = component(w);
            else if (key == "block")
                ok = block(w);
            else if (key == "job")
                ok = job(w);
            else
                ok = fail("unknown keyword \"" + key + "\"");
            if (!ok) return false;
        }
        return true;
    }
};

}  // namespace

int HxSimMachine::nodesPerMidplane() const {
    int n = 1;
    for (int side : node_shape) n *= side;
    return n;
}

int HxSimMachine::midplaneIndex(const std::string &location) const {
    for (size_t i = 0; i < midplanes.size(); i++)
        if (midplanes[i].location == location) return static_cast<int>(i);
    return -1;
}

// Cuts the name at its last "-N" to find the midplane and then compares the full name, so
// M0000-N07 is found but M0000-N7 is not. mp and board mean something only after a true result.
bool HxSimMachine::boardIndex(const std::string &location, int &mp, int &board) const {
    size_t dash = location.rfind("-N");
    if (dash == std::string::npos) return false;
    mp = midplaneIndex(location.substr(0, dash));
    if (mp < 0) return false;
    for (board = 0; board < HXSIM_BOARDS; board++)
        if (midplanes[mp].boards[board].location == location) return true;
    return false;
}

int HxSimMachine::switchIndex(const std::string &location) const {
    for (size_t i = 0; i < switches.size(); i++)
        if (switches[i].location == location) return static_cast<int>(i);
    return -1;
}

// Checks the hardware names against this machine and fills in links, node count and the small
// flag, and for blocks of whole midplanes also the size in each dimension. The parser and
// addBlock() both go through it, so the same rules hold for either source. After a false result
// the block may be half filled in and must be dropped.
bool HxSimMachine::completeBlock(HXVBlockData &block, std::string &why) const {
    // Starting from an empty list keeps links the caller sent, or those of an earlier completion,
    // from being counted twice.
    block.iolinks.clear();
    for (const std::vector<std::string> *names :
         {&block.midplanes, &block.passthru, &block.nodeboards}) {
        // A set drops repeats: M0000, M0001, M0000 leaves 2 names against 3. Each list is tested
        // by itself, not against the others.
        if (std::set<std::string>(names->begin(), names->end()).size() != names->size()) {
            why = "hardware named twice";
            return false;
        }
    }
    auto addLinks = [&](const HxSimBoard &board) {
        for (int j = 0; j < board.iolinks; j++)
            block.iolinks.push_back(board.location + "-J" + std::to_string(j));
    };
    if (!block.nodeboards.empty()) {
        // A small block names its boards' one midplane, or leaves it out.
        if (block.midplanes.size() > 1 || !block.passthru.empty()) {
            why = "node boards and midplanes together";
            return false;
        }
        // The first board fixes the midplane for the rest. The list is not empty here, so after
        // the loop this is a valid index.
        int first = -1;
        for (const std::string &name : block.nodeboards) {
            int mp, board;
            if (!boardIndex(name, mp, board)) {
                why = "unknown node board \"" + name + "\"";
                return false;
            }
            if (first < 0) first = mp;
            if (mp != first) {
                why = "node boards of more than one midplane";
                return false;
            }
            addLinks(midplanes[mp].boards[board]);
        }
        if (!block.midplanes.empty() && block.midplanes[0] != midplanes[first].location) {
            why = "node boards and midplanes together";
            return false;
        }
        // Filled in even when the block left it out, so every completed small block names its
        // midplane. dimensionSize stays as it came.
        block.midplanes.assign(1, midplanes[first].location);
        block.isSmall = 1;
        block.computeNodeCount = static_cast<uint32_t>(block.nodeboards.size() * nodesPerBoard());
        return true;
    }
    if (block.midplanes.empty()) {
        why = "no midplanes and no node boards";
        return false;
    }
    // Collects the distinct coordinates in each dimension, whose number becomes the block's size
    // there. M0000, M0100, M1000 and M1100 give 0 and 1 in the first two dimensions and only 0 in
    // the others, so the size is 2, 2, 1, 1.
    std::set<int> along[4];
    for (const std::string &name : block.midplanes) {
        int mp = midplaneIndex(name);
        if (mp < 0) {
            why = "unknown midplane \"" + name + "\"";
            return false;
        }
        for (int d = 0; d < 4; d++) along[d].insert(midplanes[mp].coord[d]);
        for (const HxSimBoard &board : midplanes[mp].boards) addLinks(board);
    }
    // Pass-through midplanes must exist, but they add no nodes, no links and nothing to the size.
    for (const std::string &name : block.passthru) {
        if (midplaneIndex(name) < 0) {
            why = "unknown pass-through midplane \"" + name + "\"";
            return false;
        }
    }
    block.isSmall = 0;
    for (int d = 0; d < 4; d++) block.dimensionSize[d] = static_cast<int>(along[d].size());
    block.computeNodeCount = static_cast<uint32_t>(block.midplanes.size() * nodesPerMidplane());
    return true;
}

// Fills a machine of its own and moves it out at the end, so a refused text leaves out untouched.
bool HxSimMachine::parse(const std::string &text, HxSimMachine &out, std::string &error) {
    HxSimMachine m;
    Parser parser{m, error};
    if (!parser.run(text)) return false;
    out = std::move(m);
    return true;
}

bool HxSimMachine::readFile(const std::string &path, HxSimMachine &out, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open \"" + path + "\"";
        return false;
    }
    // One byte more than allowed tells an oversized file without reading it all.
    std::string text(HXSIM_MAX_FILE_BYTES + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the stream's fail bit, which is the normal case here.
    // The byte count, not the stream state, tells how much text there is.
    text.resize(static_cast<size_t>(in.gcount()));
    if (!parse(text, out, error)) {
        error = "\"" + path + "\" " + error;
        return false;
    }
    return true;
}
