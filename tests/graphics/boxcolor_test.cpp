// The legacy box colour table and palette: exact entries, indexes from
// patches outside the tables, the exact-match reverse lookup, the
// preferences file's high bytes, and the colour atom conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "graphics/colour/boxcolor.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcheredit.h"
#include "kiv/path.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/temp_tree.h"

namespace {

// The box colour table is state shared by the whole process, so the fixture's destructor resets it
// and a colour set in one test does not reach the next. The tests set and read entries directly,
// then follow the same entries through the patcher layer's colour calls, a box's attribute and the
// preferences file. RGBColor parts are 16-bit, while t_jrgba holds fractions of one, so
// comparisons between them divide by 65535. The atom conversions at the end do not touch the table
// and run without the fixture.
struct BoxColors : ::testing::Test {
    ~BoxColors() override { boxcolor_reset_for_tests(); }
};

bool same(const RGBColor &a, const RGBColor &b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

TEST_F(BoxColors, EntriesAndIndexesOutsideTheTablesGiveBlack)
{
    struct Case {
        bool palette;
        long index;
        RGBColor expected;
    };
    const Case cases[] = {
        {false, 0, {0xaaaa, 0xaaaa, 0xaaaa}}, {false, 15, {0xffff, 0x8a3c, 0xd709}}, {false, -5, {0, 0, 0}},
        {false, 16, {0, 0, 0}},               {true, 0, {0xffff, 0xffff, 0xffff}},   {true, 39, {0x7000, 0x1c69, 0x4d6b}},
        {true, 47, {0x5eb3, 0xcddd, 0xcddd}}, {true, 48, {0, 0, 0}},                 {true, -1, {0, 0, 0}},
    };
    kivtest::ConsoleSink console;
    for (const Case &c : cases) {
        // Starting from a colour that is not black shows that an index outside the table really
        // writes black rather than leaving the output alone.
        RGBColor got{1, 2, 3};
        if (c.palette)
            palette_getcolor(nullptr, c.index, &got);
        else
            box_getcolor(nullptr, c.index, &got);
        EXPECT_TRUE(same(got, c.expected)) << (c.palette ? "palette " : "box ") << c.index;
    }
    // Every box colour read is reported as a fault to mend in its callers.
    long faults = 0;
    for (const std::string &text : console.texts())
        faults += text.find("box_getcolor: we need a simple way to do this.") != std::string::npos;
    // Four of the nine cases read the box table, two of them outside its range, and each of the
    // four reads posts the message; the five palette reads do not.
    EXPECT_EQ(faults, 4);
}

TEST_F(BoxColors, SettingTouchesOnlyEntriesOneToFifteenAndLookupIsExact)
{
    const RGBColor red{0xffff, 0, 0};
    // Entries 0 and 16 must ignore the change: grey is still found at 0 below, and red is found at
    // 3, the one entry that took it.
    boxcolor_setcolor(0, &red, 0);
    boxcolor_setcolor(16, &red, 0);
    boxcolor_setcolor(3, &red, 0);
    const RGBColor grey{0xaaaa, 0xaaaa, 0xaaaa};
    // One step of 65535 in blue is enough to miss, since the lookup looks for an equal colour and
    // not the nearest one.
    const RGBColor near{0xaaaa, 0xaaaa, 0xaaab};
    EXPECT_EQ(boxcolor_rgb2index(&grey), 0);
    EXPECT_EQ(boxcolor_rgb2index(&red), 3);
    EXPECT_EQ(boxcolor_rgb2index(&near), -1);
    EXPECT_EQ(boxcolor_rgb2index(nullptr), -1);
    // The patcher layer reaches both tables through its hooks.
    t_jrgba c{};
    set_jrgba_from_palette_index(1, &c);
    EXPECT_EQ(c.red, 0.0);
    EXPECT_EQ(c.alpha, 1.0);
    t_jrgba pure_red{1, 0, 0, 1};
    // Red 1.0 has to come back as exactly 0xffff, or the exact lookup would not find the entry set
    // above.
    EXPECT_EQ(get_boxcolor_index_from_jrgba(&pure_red), 3);
}

// One table: the box colour index of a box's one-number "color" and the
// cord colour codes read the box colour table, the user's changes
// included, entry 0 for anything outside it.
TEST_F(BoxColors, BoxesAndCordsReadTheOneTable)
{
    const RGBColor mine{0x1111, 0x2222, 0x3333};
    boxcolor_setcolor(4, &mine, 0);
    kivtest::testbox_class("boxcolortestbox", JBOX_FLAG_COLOR);
    kivtest::Patcher patcher;
    kivtest::TestBox *box = kivtest::testbox_new("boxcolortestbox", patcher);
    ASSERT_NE(box, nullptr);
    struct Case {
        long index;
        RGBColor expected;
    };
    // Indexes 20 and -2 expect entry 0's grey here, unlike box_getcolor, which gives black outside
    // the table.
    const Case cases[] = {{4, mine}, {0, {0xaaaa, 0xaaaa, 0xaaaa}}, {1, {0xcccc, 0x9c28, 0x6147}},
                          {20, {0xaaaa, 0xaaaa, 0xaaaa}}, {-2, {0xaaaa, 0xaaaa, 0xaaaa}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        object_attr_setlong(kivtest::ob(box), gensym("color"), c.index);
        t_jrgba got{};
        ASSERT_EQ(object_attr_getjrgba(kivtest::ob(box), gensym("color"), &got), 0);
        // For entry 4, red is 0x1111 / 65535, which is 1/15.
        EXPECT_NEAR(got.red, c.expected.red / 65535.0, 1e-9);
        EXPECT_NEAR(got.green, c.expected.green / 65535.0, 1e-9);
        EXPECT_NEAR(got.blue, c.expected.blue / 65535.0, 1e-9);
        t_jrgba code{};
        // Cord codes are one above the table index: entry 4 is code 5. Code 0 stands for no entry
        // and gives entry 0's colour, as code 1 does, so it matches the box's result for 20 and
        // -2.
        set_jrgba_from_boxcolor_index(c.index >= 0 && c.index < 16 ? c.index + 1 : 0, &code);
        EXPECT_NEAR(code.red, got.red, 1e-9) << "the cord code of the same entry";
        EXPECT_NEAR(code.blue, got.blue, 1e-9);
        // Outside the table the colour is entry 0's, so the lookup could not lead back to the
        // index that was asked for.
        if (c.index >= 0 && c.index < 16) {
            EXPECT_EQ(get_boxcolor_index_from_jrgba(&got), c.index) << "the colour leads back to its index";
        }
    }
}

TEST_F(BoxColors, TheFileKeepsSixteenLinesOfHighBytes)
{
    kivtest::TempTree tree{"kivboxcolors"};
    // Isolation has to come before the colour is set, so that the file written then and the folder
    // looked up afterwards belong to the same tree.
    tree.isolate();
    // Each part is cut to its high byte, not rounded: 0xffff gives 255, 0x80ff gives 128 and
    // 0x0001 gives 0.
    const RGBColor c{0xffff, 0x80ff, 0x0001};
    boxcolor_setcolor(1, &c, 1);
    short folder = 0;
    ASSERT_EQ(preferences_path(nullptr, 0, &folder), 0);
    char name[KIV_PATH_CHARS] = {};
    ASSERT_EQ(path_toabsolutesystempath(folder, "kivboxcolors.txt", name), 0);
    // Message text: one message a line, lines ended by carriage returns.
    std::ifstream in(name, std::ios::binary);
    std::vector<std::string> lines;
    // Splitting at the carriage return leaves no empty last line when the text ends with one, so
    // the count is that of the messages.
    for (std::string line; std::getline(in, line, '\r');)
        lines.push_back(line);
    // This must stop the test on failure, because the lines are indexed up to 15 below.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[0], "kiv boxcolor 0 170 170 170 0;");
    EXPECT_EQ(lines[1], "kiv boxcolor 1 255 128 0 0;");
    EXPECT_EQ(lines[15], "kiv boxcolor 15 255 138 215 0;");
}

TEST(ColourAtoms, ConversionsAndComparison)
{
    t_atom av[4];
    // These fractions are exact in binary, so passing through float atoms loses nothing and the
    // comparison can be exact.
    const t_jrgba c{0.25, 0.5, 0.75, 0.125};
    jrgba_to_atoms(&c, av);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(atom_gettype(av + i), A_FLOAT);
    t_jrgba back{};
    EXPECT_EQ(atoms_to_jrgba(4, av, &back), 0);
    EXPECT_TRUE(jrgba_compare(&back, &c));
    // An integer atom is accepted as a component too, and 1 means full intensity, not 1/255.
    atom_setlong(av, 1);
    EXPECT_EQ(atoms_to_jrgba(3, av, &back), 0);
    EXPECT_EQ(back.red, 1.0);
    // The alpha of 0.125 left in back by the first conversion must be replaced, not kept.
    EXPECT_EQ(back.alpha, 1.0) << "three atoms: opaque";
    const t_jrgba before = back;
    EXPECT_EQ(atoms_to_jrgba(2, av, &back), -1);
    EXPECT_TRUE(jrgba_compare(&back, &before)) << "unchanged";

    t_jrgba nan{};
    jrgba_set(&nan, std::numeric_limits<double>::quiet_NaN(), 0, 0, 1);
    // NaN is unequal to itself, so even a comparison of a colour with the same object has to go
    // through the values.
    EXPECT_FALSE(jrgba_compare(&nan, &nan));
    EXPECT_FALSE(jrgba_compare(&c, nullptr));
    t_jrgba copy{};
    jrgba_copy(&copy, &c);
    // A null source leaves the destination as it was, so copy still equals c.
    jrgba_copy(&copy, nullptr);
    EXPECT_TRUE(jrgba_compare(&copy, &c));
}

}  // namespace
