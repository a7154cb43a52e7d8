// The terminal's module records: parsing a module reply and the packed module list.
#include "ModuleData.h"

#include <gtest/gtest.h>

#include "platform/holder.h"

// Numbers are read from the front of their field and stop at the first foreign character: "9z"
// gives 9 and "abc" gives 0. The second text is the whole rest of the reply, so "4 channels, HART"
// keeps its comma.
TEST(ModuleData, ParsesModuleReplies)
{
    struct Row {
        const char* reply;
        ULONG number1;
        ULONG number2;
        const char* text1;
        const char* text2;
    };
    const Row rows[] = {
        {"", 0, 0, "", ""},
        {"12", 0, 0, "", ""},  // no comma: defaults
        {"12,", 12, 0, "", ""},
        {" +7,x", 7, 0, "", ""},
        {"3,4,AI 4x", 3, 4, "", ""},  // the third field needs a comma behind it
        {"3,4,AI,4 channels, HART", 3, 4, "AI", "4 channels, HART"},
        {"abc,9z,,", 0, 9, "", ""},
    };
    for (const Row& row : rows) {
        const CModuleData module{std::string_view(row.reply)};
        EXPECT_EQ(module.Number1, row.number1) << row.reply;
        EXPECT_EQ(module.Number2, row.number2) << row.reply;
        EXPECT_EQ(module.Text1, row.text1) << row.reply;
        EXPECT_EQ(module.Text2, row.text2) << row.reply;
        // No reply sets the channel count; it keeps its start value of -1.
        EXPECT_EQ(module.HartChannelCount, -1) << row.reply;
    }
}

TEST(ModuleData, PackedListHoldsThreeNumbersPerModule)
{
    std::vector<CModuleData> modules(2);
    modules[0].Number1 = 1;
    modules[0].Number2 = 2;
    modules[0].HartChannelCount = 4;
    // Set only to show that packing drops it: after the round trip the text is empty.
    modules[0].Text1 = "not packed";
    modules[1].Number1 = 5;

    platform::unique_variant list;
    ASSERT_TRUE(PackModuleDataVector(modules, list.get()));
    ASSERT_EQ(list.get()->vt, VT_ARRAY | VT_VARIANT);
    // Starts at -1 so that a failed call cannot pass for the expected bound. Bounds are inclusive,
    // so two modules give 1.
    LONG upper = -1;
    SafeArrayGetUBound(list.get()->parray, 1, &upper);
    ASSERT_EQ(upper, 1);

    LONG index = 0;
    platform::unique_variant first;
    ASSERT_EQ(SafeArrayGetElement(list.get()->parray, &index, first.get()), S_OK);
    LONG count = -1;
    SafeArrayGetUBound(first.get()->parray, 1, &count);
    // Here count holds the upper bound, hence the added one: 2 becomes 3 elements.
    EXPECT_EQ(count + 1, 3);

    CModuleData back;
    ASSERT_TRUE(back.Unpack(*first.get()));
    EXPECT_EQ(back.Number1, 1u);
    EXPECT_EQ(back.Number2, 2u);
    EXPECT_EQ(back.HartChannelCount, 4);
    EXPECT_TRUE(back.Text1.empty());

    EXPECT_FALSE(PackModuleDataVector(modules, nullptr));
    platform::unique_variant empty;
    ASSERT_TRUE(PackModuleDataVector({}, empty.get()));
    SafeArrayGetUBound(empty.get()->parray, 1, &upper);
    // No modules still gives a real array, one without elements. The variable held 1 before, so -1
    // comes from this call.
    EXPECT_EQ(upper, -1);
}
