// The job queue tool's column table and small helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "commands/cmdutil/Collectors.h"
#include "commands/zvq/DispSpecs.h"
#include "commands/zvq/ZvqHelpers.h"

namespace {

// The table dispRecs is shared by the whole program, so a width changed by one listing would carry
// into the next. The test widens one column and expects a second init_default_disp_recs to bring
// the default back.
TEST(ZvqHelpers, ColumnTableStartsOverEachPass) {
    init_default_disp_recs();
    const struct {
        DispSpecs column;
        const char *title;
        int number;
        int width;
    } cases[] = {
        {DSP_STD_STEP_ID, "Id", 760, 24},
        {DSP_STD_HOST_NAME, "Running On", 766, -11},
        {DSP_PMPT_PREEMPTOR, "Preemptor", 826, 64},
        {DSP_EXT_JOB_CPU, "Job CPU", 767, 13},
        {DSP_HX_JS, "JS", 850, 2},
        {DSP_CAT_JOB_NAME, "Job Name", 147, 20},
        {DSP_CAT_START_DATE, "", -1, 0},
        {DSP_CAT_COMPLETION_DATE, "Comp. Date", 154, 11},
        {DSP_CAT_HX_SIZE, "Size", 772, -6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_STREQ(dispRecs[c.column].title, c.title);
        EXPECT_EQ(dispRecs[c.column].title_set_number, 14);
        EXPECT_EQ(dispRecs[c.column].title_msg_number, c.number);
        EXPECT_EQ(dispRecs[c.column].width, c.width);
    }
    EXPECT_EQ(DSP_LAST_SPEC, 60);
    // The text has 23 characters, so the width goes from -11 to -23: the size grows to fit while
    // the negative sign is kept.
    resize_disp_rec(dispRecs[DSP_STD_HOST_NAME], "a-rather-long-host-name");
    ASSERT_EQ(dispRecs[DSP_STD_HOST_NAME].width, -23);
    init_default_disp_recs();
    EXPECT_EQ(dispRecs[DSP_STD_HOST_NAME].width, -11);
}

TEST(ZvqHelpers, AdapterRequirementTextIsCutAt1019) {
    const std::string part(500, 'a');
    // A joined text of 1018 characters passes unchanged, while one of exactly 1019 already gets
    // the "...)" ending. Three parts of 500 join to 1502 characters, of which the first 1019 stay.
    const struct {
        std::vector<std::string> parts;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{"(sn_all,MPI,US)", "(ib0,IP)"}, "(sn_all,MPI,US),(ib0,IP)"},
        {{std::string(1018, 'b')}, std::string(1018, 'b')},
        {{std::string(1019, 'c')}, std::string(1019, 'c') + "...)"},
        {{part, part, part}, (part + "," + part + "," + part).substr(0, 1019) + "...)"},
    };
    for (const auto &c : cases) {
        // These pointers borrow from c.parts, which outlives the call.
        std::vector<const char *> texts;
        for (const auto &p : c.parts) texts.push_back(p.c_str());
        EXPECT_EQ(FormatAdapterReqList(texts.data(), static_cast<int>(texts.size())), c.text);
    }
}

TEST(ZvqHelpers, ListsAndTexts) {
    char **list = create_new_list("ann");
    EXPECT_EQ(size_of_list(list), 1);
    add_string_to_list(&list, "bob");
    // A name already in the list and a null name both add nothing, so the size stays at 2.
    add_string_to_list(&list, "ann");
    add_string_to_list(&list, nullptr);
    ASSERT_EQ(size_of_list(list), 2);
    EXPECT_STREQ(list[0], "ann");
    EXPECT_STREQ(list[1], "bob");
    EXPECT_EQ(list[2], nullptr);
    freeWordList(list);
    EXPECT_EQ(create_new_list(nullptr), nullptr);
    char **none = nullptr;
    // Adding to a null list does not start one; create_new_list has to make it first.
    add_string_to_list(&none, "ann");
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(size_of_list(nullptr), 0);

    // A negative first value gives -1, and a larger one is capped at the second.
    EXPECT_EQ(z_imax(-3, 5), -1);
    EXPECT_EQ(z_imax(7, 5), 5);
    EXPECT_EQ(z_imax(2, 5), 2);

    SimpleVector<string> words(0, 5);
    // An empty vector still gives an allocated text that the caller frees; only a null vector
    // gives null.
    char *empty = VectorStringToChar3(&words);
    EXPECT_STREQ(empty, "");
    std::free(empty);
    words.insert(string("a"));
    words.insert(string("bc"));
    char *joined = VectorStringToChar3(&words);
    EXPECT_STREQ(joined, "a bc");
    std::free(joined);
    EXPECT_EQ(VectorStringToChar3(nullptr), nullptr);
}

}  // namespace
