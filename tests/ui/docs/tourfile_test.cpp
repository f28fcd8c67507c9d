// Tour files as the tour reads them: the defaults, every key of the wrong
// kind falling back to its default, hostile values (huge, negative, not
// numbers, too many or too few), stops that are not dictionaries, and
// names too long to look up.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "tests/support/temp_tree.h"
#include "ui/docs/tourfile.h"

namespace {

// Parses the text, reads the tour and frees the dictionary before returning, so the TourFile must
// not lean on the dictionary afterwards. A null dictionary is reported with EXPECT_NE because
// gtest's ASSERT macros cannot be used in a function that returns a value.
TourFile from_json(const std::string &text)
{
    t_dictionary *d = dictionary_fromjson(text.c_str());
    EXPECT_NE(d, nullptr) << text;
    TourFile t = tourfile_fromdictionary(d);
    if (d)
        object_free(d);
    return t;
}

// Writes four numbers as text so that a mismatch is easy to read. std::to_string gives six
// decimals and substr cuts to four characters without rounding: 0.4 is "0.400000" and becomes
// "0.40". That suits values from 0 to 1; a negative one would lose a decimal to its sign.
std::string colour(const double c[4])
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += (i ? " " : "") + std::to_string(c[i]).substr(0, 4);
    return s;
}

TEST(TourFile, TopLevelKeysTakeTheirDefaultsUnlessWellFormed)
{
    // Each row spells out the whole expected result, so it also shows that one bad key leaves the
    // others at their defaults. A bad value is either replaced or held: [2, -1, 0, 0.2] becomes 1,
    // 0, 0, 0.2, but a colour with a word in it or only three numbers is dropped whole. "locked":
    // 7 counts as 1, and the text "no" leaves the default 1.
    const struct {
        const char *json;
        const char *title;
        long locked, width, height;
        const char *overlay, *bgcolor;
    } cases[] = {
        {R"({})", "Welcome", 1, 800, 600, "0.00 0.00 0.00 0.40", "0.33 0.33 0.31 1.00"},
        {R"({"title": "Patching", "locked": 0, "size": [640, 480]})", "Patching", 0, 640, 480, "0.00 0.00 0.00 0.40",
         "0.33 0.33 0.31 1.00"},
        // "size" only counts with exactly two values.
        {R"({"size": [640]})", "Welcome", 1, 800, 600, "0.00 0.00 0.00 0.40", "0.33 0.33 0.31 1.00"},
        {R"({"size": [640, 480, 10]})", "Welcome", 1, 800, 600, "0.00 0.00 0.00 0.40", "0.33 0.33 0.31 1.00"},
        // A window nobody could see or no display could hold.
        {R"({"size": [0, 480]})", "Welcome", 1, 800, 600, "0.00 0.00 0.00 0.40", "0.33 0.33 0.31 1.00"},
        {R"({"size": [-5, -5]})", "Welcome", 1, 800, 600, "0.00 0.00 0.00 0.40", "0.33 0.33 0.31 1.00"},
        {R"({"size": [1e300, 480]})", "Welcome", 1, 800, 600, "0.00 0.00 0.00 0.40", "0.33 0.33 0.31 1.00"},
        {R"({"size": ["wide", 480]})", "Welcome", 1, 800, 600, "0.00 0.00 0.00 0.40", "0.33 0.33 0.31 1.00"},
        // Colours: four numbers, each held within 0 to 1.
        {R"({"overlaycolor": [1, 0.5, 0, 0.2], "bgcolor": [1, 1, 1, 1]})", "Welcome", 1, 800, 600,
         "1.00 0.50 0.00 0.20", "1.00 1.00 1.00 1.00"},
        {R"({"overlaycolor": [2, -1, 0, 0.2]})", "Welcome", 1, 800, 600, "1.00 0.00 0.00 0.20",
         "0.33 0.33 0.31 1.00"},
        {R"({"overlaycolor": [1, 0.5, 0]})", "Welcome", 1, 800, 600, "0.00 0.00 0.00 0.40", "0.33 0.33 0.31 1.00"},
        {R"({"overlaycolor": [1, "red", 0, 1]})", "Welcome", 1, 800, 600, "0.00 0.00 0.00 0.40",
         "0.33 0.33 0.31 1.00"},
        {R"({"bgcolor": "white"})", "Welcome", 1, 800, 600, "0.00 0.00 0.00 0.40", "0.33 0.33 0.31 1.00"},
        // Kinds that are not what the key takes.
        {R"({"title": 12, "locked": "no"})", "Welcome", 1, 800, 600, "0.00 0.00 0.00 0.40", "0.33 0.33 0.31 1.00"},
        {R"({"title": {"a": 1}, "locked": 7})", "Welcome", 1, 800, 600, "0.00 0.00 0.00 0.40",
         "0.33 0.33 0.31 1.00"},
    };
    for (const auto &c : cases) {
        const TourFile t = from_json(c.json);
        // Fatal, because the next line reads through the pointer.
        ASSERT_NE(t.title, nullptr) << c.json;
        EXPECT_STREQ(t.title->s_name, c.title) << c.json;
        EXPECT_EQ(t.locked, c.locked) << c.json;
        EXPECT_EQ(t.width, c.width) << c.json;
        EXPECT_EQ(t.height, c.height) << c.json;
        // The left side is a std::string, so this compares the text and not the addresses.
        EXPECT_EQ(colour(t.overlay), c.overlay) << c.json;
        EXPECT_EQ(colour(t.bgcolor), c.bgcolor) << c.json;
        EXPECT_TRUE(t.stops.empty()) << c.json;
    }
}

TEST(TourFile, StopsAreReadInFileOrderAndAnythingElseIsPassedOver)
{
    // Seven entries, of which the number, the text and the inner list are skipped. The four
    // dictionaries remain, and the empty one still counts as a stop.
    const TourFile t = from_json(R"({"stops": [
        {"id": "one", "patcher": "a.kivpat"},
        17, "two", [1, 2],
        {"id": "two", "patcher": "b.kivpat", "subpatcher": "inner", "locked": 0, "lockedit": 1, "opaque": 1},
        {},
        {"id": 3, "patcher": ["x"], "locked": "yes", "opaque": 0}
    ]})");
    // Fatal, since the loop below indexes four stops.
    ASSERT_EQ(t.stops.size(), 4u);
    // The key "opaque" is stored turned round: 1 gives notopaque 0, and 0 or no key gives 1. In
    // the last row the id 3 and the list for the patcher become empty names, and "locked": "yes"
    // falls back to 1.
    const struct {
        const char *id, *patcher, *subpatcher;
        long locked, notopaque, lockedit;
    } want[] = {
        {"one", "a.kivpat", "", 1, 1, 0},
        {"two", "b.kivpat", "inner", 0, 0, 1},
        {"", "", "", 1, 1, 0},
        {"", "", "", 1, 1, 0},
    };
    // The symbols are read without a check, so an absent or ill-typed name must be an empty symbol
    // and never null.
    for (size_t i = 0; i < 4; ++i) {
        const TourStop &s = t.stops[i];
        EXPECT_STREQ(s.id->s_name, want[i].id) << i;
        EXPECT_STREQ(s.patcher->s_name, want[i].patcher) << i;
        EXPECT_STREQ(s.subpatcher->s_name, want[i].subpatcher) << i;
        EXPECT_EQ(s.locked, want[i].locked) << i;
        EXPECT_EQ(s.notopaque, want[i].notopaque) << i;
        EXPECT_EQ(s.lockedit, want[i].lockedit) << i;
    }
    // "stops" that is not a list of dictionaries gives none.
    for (const char *json : {R"({"stops": 5})", R"({"stops": "all"})", R"({"stops": []})"})
        EXPECT_TRUE(from_json(json).stops.empty()) << json;
    // One dictionary alone is one stop.
    EXPECT_EQ(from_json(R"({"stops": {"id": "only"}})").stops.size(), 1u);
}

TEST(TourFile, FilesAreFoundAlongTheSearchPathAndLongNamesNever)
{
    kivtest::TempTree tree("kiv_tourfile");
    ASSERT_TRUE(tree.ok());
    tree.write("t.kivtour", R"({"title": "Found", "stops": [{"id": "a"}, {"id": "b"}]})");
    // Cut off in the middle of its list, so it does not parse, though its title could be read by
    // then. None of it may be used.
    tree.write("broken.kivtour", R"({"title": "Found", "stops": [)");
    // Well-formed JSON, but a list at the top where a dictionary is needed.
    tree.write("list.kivtour", R"([1, 2, 3])");
    // 252 letters and the three of ".kt" make 255, the longest file name common file systems
    // accept.
    const std::string longname = std::string(252, 'n') + ".kt";  // 255 bytes
    tree.write(longname, R"({"stops": [{"id": "far"}]})");
    char name[KIV_PATH_CHARS] = "";
    short path = 0;
    ASSERT_EQ(path_frompathname(tree.root().c_str(), &path, name), 0);
    // The default path is shared by the whole process, so it is put back on the last line. The
    // checks after the change are all EXPECTs, which do not return early and skip that step.
    const short before = path_getdefault();
    path_setdefault(path, 0);

    // A bare file name is enough because the temporary folder is now the default path.
    TourFile t = tourfile_read("t.kivtour");
    EXPECT_STREQ(t.title->s_name, "Found");
    EXPECT_EQ(t.stops.size(), 2u);
    EXPECT_EQ(tourfile_read(longname.c_str()).stops.size(), 1u) << "255 bytes is still a name";
    // Not there, not readable, not a dictionary, too long, or no name at
    // all: a tour of nothing.
    const std::string toolong = std::string(256, 'n');
    for (const char *bad : {"missing.kivtour", "broken.kivtour", "list.kivtour", toolong.c_str(), ""}) {
        // Assigned over a tour that was titled "Found" with two stops, so "Welcome" and no stops
        // show that nothing of the earlier one survives.
        t = tourfile_read(bad);
        EXPECT_TRUE(t.stops.empty()) << bad;
        EXPECT_STREQ(t.title->s_name, "Welcome") << bad;
    }
    // One byte more than the longest name, for the terminating zero.
    char found[kTourNameBytes + 1];
    EXPECT_FALSE(tourfile_locate(toolong.c_str(), found, &path));
    EXPECT_FALSE(tourfile_locate(nullptr, found, &path));
    path_setdefault(before, 0);
}

}  // namespace
