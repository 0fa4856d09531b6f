// The column helpers, the query level and the central-manager record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "commands/cmdutil/CmFile.h"
#include "commands/cmdutil/DisplayRecord.h"
#include "commands/cmdutil/QueryLevel.h"

namespace {

// Drives the column helpers, the query level parsers and the central-manager record through tables
// of input and expected result. The column cases fill a fresh DISPLAY_RECORD with set_disp_rec and
// then print or resize it, so no row sees what an earlier one left. The query level is taken first
// from an environment variable and then from a word list walked by a cursor. The record cases
// write through OpenCmFile and read back with ReadCmRec in a temporary directory that is removed
// at the end.
TEST(DisplayRecord, PadsCutsAndResizes) {
    const struct {
        int width;
        AdjustType adjust;
        const char *field;
        const char *printed;
    } cases[] = {
        {-5, LEFT_ADJUSTED, "abcdefg", "abcdefg"}, {-5, LEFT_ADJUSTED, "ab", "ab   "},
        {-5, RIGHT_ADJUSTED, "ab", "   ab"},       {5, LEFT_ADJUSTED, "abcdefg", "abcde"},
        {5, RIGHT_ADJUSTED, "ab", "   ab"},        {0, LEFT_ADJUSTED, "abcdefg", "abcdefg"},
    };
    // A negative width is a minimum: -5 pads "ab" to five characters but lets "abcdefg" through
    // whole. A positive width is exact, so 5 cuts the same field to "abcde", and 0 neither pads
    // nor cuts.
    for (const auto &c : cases) {
        DISPLAY_RECORD r;
        set_disp_rec(r, "Id", 14, 2, c.width);
        // The leading bar shows that print_with_width appends to the line instead of replacing it.
        string line("|");
        print_with_width(line, r, c.field, c.adjust);
        EXPECT_EQ(std::string(line.c_str()), std::string("|") + c.printed)
            << c.width << " " << c.field;
    }

    const struct {
        int width;
        int by;
        int after;
    } sizes[] = {{-3, 5, -5}, {-5, 3, -5}, {3, -7, 7}, {0, -4, 4}, {6, 2, 6}};
    // Resizing compares magnitudes and can widen but not narrow: -3 by 5 gives -5, while 6 by 2
    // stays 6. The sign comes from the record, so 3 by -7 gives 7, and a zero width becomes
    // positive.
    for (const auto &s : sizes) {
        DISPLAY_RECORD r;
        set_disp_rec(r, "Id", 14, 2, s.width);
        resize_disp_rec(r, s.by);
        EXPECT_EQ(r.width, s.after) << s.width << " by " << s.by;
    }
    DISPLAY_RECORD r;
    set_disp_rec(r, "Owner", 14, 3, -2);
    // The text form widens to the length of the text, here from 2 to 4, and leaves the title and
    // its message numbers alone.
    resize_disp_rec(r, "abcd");
    EXPECT_EQ(r.width, -4);
    EXPECT_STREQ(r.title, "Owner");
    EXPECT_EQ(r.title_set_number, 14);
    EXPECT_EQ(r.title_msg_number, 3);
}

TEST(DisplayRecord, SeparatorRepeatsToTheWidth) {
    const struct {
        int width;
        const char *line;
    } cases[] = {{-3, "---"}, {3, "---"}, {0, "-"}, {1, "-"}};
    for (const auto &c : cases) {
        DISPLAY_RECORD r;
        set_disp_rec(r, "Id", 14, 2, c.width);
        // Unlike print_with_width, print_separator discards what the line held. A width of 0 still
        // gives one dash.
        string line("old text");
        print_separator(line, r, "-");
        EXPECT_STREQ(line.c_str(), c.line) << c.width;
    }
}

TEST(QueryLevel, FromTheEnvironmentAndTheCommandLine) {
    const struct {
        const char *value;  // null: unset
        QueryLevel level;
    } cases[] = {
        {"machine_group", MACHINE_GROUP_LEVEL},
        {"SUPER", SUPER_LEVEL},
        {"Across_Super", ACROSS_SUPER_LEVEL},
        {"machines", MACHINE_LEVEL},
        {"", MACHINE_LEVEL},
        {nullptr, MACHINE_LEVEL},
    };
    // Names match whatever their case, but "machines" is not accepted for a level. The unknown,
    // empty and unset rows must end at the machine level, which is also the starting value.
    for (const auto &c : cases) {
        if (c.value != nullptr)
            setenv("ZORVA_STATUS_LEVEL", c.value, 1);
        else
            unsetenv("ZORVA_STATUS_LEVEL");
        QueryLevel level = MACHINE_LEVEL;
        initialQueryLevel(level);
        EXPECT_EQ(level, c.level) << (c.value != nullptr ? c.value : "(unset)");
    }
    unsetenv("ZORVA_STATUS_LEVEL");

    char cluster[] = "cluster";
    char other[] = "clusters";
    char *words[] = {cluster, other, nullptr};
    char **cursor = words;
    QueryLevel level = SUPER_LEVEL;
    EXPECT_EQ(parseQueryLevel(cursor, level), 0);
    EXPECT_EQ(level, CLUSTER_LEVEL);
    // A successful parse leaves the cursor on its word, so the caller has to advance it.
    EXPECT_EQ(cursor, words);
    ++cursor;
    // A longer word that merely begins with a level name is refused, as are the end of the list
    // and a null list. The check after these three calls shows that a refusal keeps the earlier
    // level.
    EXPECT_EQ(parseQueryLevel(cursor, level), 1);
    ++cursor;
    EXPECT_EQ(parseQueryLevel(cursor, level), 1);
    char **none = nullptr;
    EXPECT_EQ(parseQueryLevel(none, level), 1);
    EXPECT_EQ(level, CLUSTER_LEVEL);
}

TEST(CmFile, ReadsAtMostTheFirst256Bytes) {
    char dir[] = "/tmp/zvcmrecXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/Zorva_CM";

    EXPECT_EQ(ReadCmRec(dir), nullptr);
    EXPECT_EQ(ReadCmRec(nullptr), nullptr);
    EXPECT_EQ(OpenCmFile(nullptr, "w"), nullptr);

    // Made with umask 022 whatever the caller's, which is given back.
    mode_t caller = umask(0);
    FILE *made = OpenCmFile(dir, "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    // This call puts the caller's mask back and, by returning the mask in force, proves that
    // OpenCmFile restored the 0 set before it.
    EXPECT_EQ(umask(caller), 0u);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 022, 0u);

    std::string long_record(300, 'x');
    // The cycling letters make a record read from the wrong offset differ from the expected first
    // 256 of 300 bytes.
    for (int i = 0; i < 300; i++) long_record[i] = static_cast<char>('a' + i % 26);
    const std::string records[] = {"cm1.example.org\n", long_record, ""};
    for (const std::string &written : records) {
        FILE *f = OpenCmFile(dir, "w");
        ASSERT_NE(f, nullptr);
        std::fputs(written.c_str(), f);
        std::fclose(f);
        char *read = ReadCmRec(dir);
        // An empty file gives an empty string, not the null that a missing file gave above. The
        // caller owns the buffer and releases it with free.
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(std::string(read), written.substr(0, 256));
        std::free(read);
    }
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
