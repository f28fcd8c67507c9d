// Patch cords: made from records and atoms, refused out of range, growing
// placeholders, disabled cords, colours, midpoints and the cord record.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kiv/jbogus.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchline.h"
#include "kiv/loader.h"
#include "kiv/nametab.h"
#include "kiv/outlet.h"
#include "patcher/jpatcher_internal.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// Builds a box record 60 wide and 20 high. The format puts the inlet and outlet counts before the
// rectangle, so the arguments are passed on in another order than they came in. %g writes a large
// x such as 1e300 in exponent form, which is still a JSON number.
std::string box_json(const char *id, double x, double y, long ins, long outs)
{
    // snprintf stops at 255 characters and a terminator, so ids and added keys have to stay short
    // for the record to remain whole JSON.
    char text[256];
    std::snprintf(text, sizeof text,
                  R"({"id":"%s","numinlets":%ld,"numoutlets":%ld,"patching_rect":[%g,%g,60,20]})", id, ins, outs, x,
                  y);
    return text;
}

// Outlet and inlet are counted from 0. The text in more is put straight after the destination
// array, inside the braces, so it must bring its own leading comma, as in ,"disabled":1.
std::string cord_json(const char *from, long outlet, const char *to, long inlet, const char *more = "")
{
    char text[256];
    std::snprintf(text, sizeof text, R"({"source":["%s",%ld],"destination":["%s",%ld]%s})", from, outlet, to, inlet,
                  more);
    return text;
}

// Walks the patcher's linked list of cords on each call, so a cord that was refused but left in
// the list would be counted.
long cord_count(t_object *p)
{
    long n = 0;
    for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
        ++n;
    return n;
}

// Gives the record the cord would be saved as. The dictionary is made here and freed here, and the
// text is held in a string of its own, so nothing is left for the caller to free.
std::string cord_record(t_object *line)
{
    t_dictionary *d = dictionary_new();
    jpatchline_appendtodictionary(reinterpret_cast<t_jpatchline *>(line), d);
    std::string text = json_of(d);
    object_free(d);
    return text;
}

// Drops blanks, newlines and tabs so that records can be compared whatever their layout. It takes
// them out of quoted strings too, so the expected text must be written without them.
std::string compact(std::string s)
{
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\n' && c != '\t')
            out += c;
    return out;
}

// The midpoints as x y pairs in order from the outlet end: "10. 110. 100. 110." is a bend at (10,
// 110) and then one at (100, 110). A cord with none gives the empty string.
std::string points(t_object *line) { return attr_text(line, "midpoints"); }

}  // namespace

TEST(CordRecords, OutOfRangeEndsPostAndLeaveNoCord)
{
    Patcher p;
    iobox_make(p, box_json("obj-1", 0, 0, 1, 2));
    iobox_make(p, box_json("obj-2", 0, 100, 2, 0));
    struct Case {
        long outlet, inlet;
        const char *text;
    };
    // obj-1 has outlets 0 and 1, and obj-2 has inlets 0 and 1. Inlet 2 is thus the first index
    // past the end, while 5000 is far past it. Each case breaks one end and keeps the other in
    // range, so the text must name the right end.
    const Case cases[] = {
        {3, 0, "patchcord outlet out of range: deleting patchcord"},
        {0, 2, "patchcord inlet out of range: deleting patchcord"},
        {0, 5000, "patchcord inlet out of range: deleting patchcord"},
    };
    for (const Case &c : cases) {
        // A new sink for each case, so a text posted by the case before cannot satisfy this one.
        ConsoleSink sink;
        EXPECT_EQ(cord_from_json(p, cord_json("obj-1", c.outlet, "obj-2", c.inlet)), nullptr);
        EXPECT_TRUE(sink.contains(c.text)) << c.outlet << " to " << c.inlet;
        EXPECT_EQ(cord_count(p), 0);
    }
    ConsoleSink sink;
    EXPECT_EQ(cord_from_json(p, cord_json("obj-1", -1, "obj-2", 0)), nullptr) << "negative: nothing, silently";
    EXPECT_TRUE(sink.texts().empty());
}

// A record naming a box the patcher does not hold makes no cord, which
// would hang from one box and be saved without its other end, and says
// which cord and why.
TEST(CordRecords, EndsThatNameNoBoxPostAndLeaveNoCord)
{
    Patcher p;
    iobox_make(p, box_json("obj-1", 0, 0, 1, 2));
    iobox_make(p, box_json("obj-2", 0, 100, 2, 0));
    // The third case has both ends missing and expects one post naming both, not one post for
    // each. The fourth has no destination key at all, which is reported as "nothing" and not as a
    // missing box.
    const struct {
        std::string record;
        const char *text;
    } cases[] = {
        {cord_json("obj-1", 0, "obj-9", 1), "patchcord from obj-1 outlet 0 to obj-9 inlet 1: no box obj-9: deleting patchcord"},
        {cord_json("obj-7", 1, "obj-2", 0), "patchcord from obj-7 outlet 1 to obj-2 inlet 0: no box obj-7: deleting patchcord"},
        {cord_json("obj-8", 0, "obj-9", 0),
         "patchcord from obj-8 outlet 0 to obj-9 inlet 0: no box obj-8, no box obj-9: deleting patchcord"},
        {R"({"source":["obj-1",0]})",
         "patchcord from obj-1 outlet 0 to nothing: no destination: deleting patchcord"},
    };
    for (const auto &c : cases) {
        ConsoleSink sink;
        EXPECT_EQ(cord_from_json(p, c.record), nullptr) << c.record;
        // Comparing the whole list, and not searching it, also fails when a second text is posted
        // for the same cord.
        EXPECT_EQ(sink.texts(1), std::vector<std::string>{c.text}) << c.record;
        EXPECT_EQ(cord_count(p), 0);
    }
}

TEST(CordRecords, PlaceholdersGrowWhatTheirCordsNeed)
{
    Patcher p;
    iobox_make(p, box_json("obj-1", 0, 0, 1, 1));
    // The record gives no inlet or outlet counts, so the placeholder starts with no inlets and can
    // gain them only from the cords made below.
    t_jbox *bogus = bogusholder_make(p, R"({"id":"obj-2","patching_rect":[0,50,80,20],"text":"missing 1 2"})");
    iobox_make(p, box_json("obj-3", 0, 100, 1, 1));
    ASSERT_NE(bogus, nullptr);
    EXPECT_EQ(jbox_numinlets(bogus), 0);
    ASSERT_NE(cord_from_json(p, cord_json("obj-1", 0, "obj-2", 3)), nullptr);
    ASSERT_NE(cord_from_json(p, cord_json("obj-2", 2, "obj-3", 0)), nullptr);
    // The count becomes the highest index used plus one: a cord to inlet 3 needs inlets 0 to 3, so
    // 4, and a cord from outlet 2 needs outlets 0 to 2, so 3.
    EXPECT_EQ(jbox_numinlets(bogus), 4);
    EXPECT_EQ(jbox_numoutlets(bogus), 3);
    EXPECT_EQ(attr_text(jbox_obj(bogus), "numinlets"), "4");
    // The last argument picks the side: 0 asks about an inlet, 1 about an outlet.
    EXPECT_EQ(jbox_io_isconnected(bogus, 3, 0), 1);
    EXPECT_EQ(jbox_io_isconnected(bogus, 2, 1), 1);
    // Past the placeholder limit the cord is refused with its end's text.
    ConsoleSink sink;
    EXPECT_EQ(cord_from_json(p, cord_json("obj-2", 5000, "obj-3", 0)), nullptr);
    // JBOGUS_MAXIO is a count, so as an index it is the first one refused. The highest index taken
    // is JBOGUS_MAXIO - 1, tried below.
    EXPECT_EQ(cord_from_json(p, cord_json("obj-1", 0, "obj-2", JBOGUS_MAXIO)), nullptr);
    EXPECT_TRUE(sink.contains("patchcord outlet out of range: deleting patchcord"));
    EXPECT_TRUE(sink.contains("patchcord inlet out of range: deleting patchcord"));
    // A refused cord must not have grown the box on its way to being refused: the outlets stay at
    // 3 and the two earlier cords stay in the list.
    EXPECT_EQ(jbox_numoutlets(bogus), 3);
    EXPECT_EQ(cord_count(p), 2);
    EXPECT_EQ(jbogus_makeoutlet(bogus, JBOGUS_MAXIO - 1) != nullptr, true) << "the last one allowed";
    // The help name is the text's first word.
    char help[256];
    jbogus_helpname(bogus->object, help);
    EXPECT_STREQ(help, "missing");
    // Here the text's first word is "tabled", but the table has an entry for that name, and its
    // help name wins over the word itself.
    nametab_add(gensym("tabled"), gensym("tabledfile"), gensym("tabledhelp"), nullptr);
    t_jbox *tabled = bogusholder_make(p, R"({"id":"obj-4","text":"tabled 1"})");
    jbogus_helpname(tabled->object, help);
    EXPECT_STREQ(help, "tabledhelp") << "the class-name table's help name";
    // With no text there is no first word to take, so the help name falls back to the
    // placeholder's own class.
    t_jbox *empty = bogusholder_make(p, R"({"id":"obj-9"})");
    jbogus_helpname(empty->object, help);
    EXPECT_STREQ(help, "jbogus");
}

TEST(CordRecords, UserInterfacePlaceholdersKeepTheirKeysAndGrow)
{
    Patcher p;
    iobox_make(p, box_json("obj-1", 0, 0, 1, 1));
    t_jbox *ui = juibogus_make(p, R"({"kivclass":"gone","id":"obj-2","patching_rect":[0,50,40,40],)"
                                  R"("foo":[1,2,3],"bar":"baz","arguments":[4]})",
                               "gone");
    ASSERT_NE(ui, nullptr);
    // Inlet 1 and outlet 1 lie past what the record asks for, as it gives no counts. The box has
    // to grow for both cords, ending with two outlets.
    ASSERT_NE(cord_from_json(p, cord_json("obj-1", 0, "obj-2", 1)), nullptr);
    ASSERT_NE(cord_from_json(p, cord_json("obj-2", 1, "obj-1", 0)), nullptr);
    EXPECT_EQ(jbox_numoutlets(ui), 2);
    // The saved record must still carry the class that could not be made, "gone", so that the
    // patcher can be saved without losing it. Unknown keys such as foo and bar are kept as well,
    // while arguments is not written back.
    t_dictionary *d = dictionary_new();
    jbox_appendtodictionary(ui, d);
    t_symbol *cls = nullptr;
    dictionary_getsym(d, gensym("kivclass"), &cls);
    EXPECT_EQ(cls, gensym("gone"));
    EXPECT_EQ(attr_text(jbox_obj(ui), "foo"), "1 2 3");
    EXPECT_TRUE(dictionary_hasentry(d, gensym("foo")));
    EXPECT_TRUE(dictionary_hasentry(d, gensym("bar")));
    EXPECT_FALSE(dictionary_hasentry(d, gensym("arguments")));
    object_free(d);
    t_symbol *name = nullptr;
    EXPECT_EQ(juibogus_postname(jbox_obj(ui), &name), gensym("gone"));
    // Messages of any kind are taken and do nothing.
    ConsoleSink sink;
    const std::pair<const char *, const char *> messages[] = {
        {"bang", ""}, {"int", "1"}, {"float", "2.5"}, {"list", "1 2 3"}, {"anything", "at all"}, {"whatever", "x"}};
    for (const auto &[msg, args] : messages) {
        long ac = 0;
        t_atom *av = nullptr;
        // ac and av start empty on each pass, so the parser gives a new atom array each time, and
        // it is freed at the end of the pass.
        atom_setparse(&ac, &av, args);
        typedmess(jbox_obj(ui), gensym(msg), static_cast<short>(ac), av);
        sysmem_freeptr(av);
    }
    EXPECT_TRUE(sink.texts().empty());
}

TEST(CordRecords, EndsFollowThePastesIdChanges)
{
    Patcher p;
    iobox_make(p, box_json("obj-7", 0, 0, 1, 1));
    iobox_make(p, box_json("obj-8", 0, 100, 1, 1));
    t_jpatcher *jp = jpatcher_of(p);
    // The patcher has no box obj-1. The record's source can be found only through this map, which
    // turns obj-1 into obj-7 while the cord is being made. obj-8 has no entry and is looked up as
    // it stands.
    jp->namechanges = dictionary_new();
    jpatcher_appendnamechange(p, gensym("obj-1"), gensym("obj-7"));
    t_object *line = cord_from_json(p, cord_json("obj-1", 0, "obj-8", 0));
    object_free(jp->namechanges);
    // The patcher outlives the map, so the pointer is cleared along with it. Left as it was, it
    // would point to freed memory at the next lookup.
    jp->namechanges = nullptr;
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(jbox_of(jpatchline_get_box1(line))->id, gensym("obj-7"));
}

TEST(CordRecords, ADisabledCordIsSavedAndPassesNothingUntilEnabled)
{
    // The log is shared between tests, so what earlier ones sent has to be cleared before its
    // contents are compared.
    io_log().clear();
    Patcher p;
    IoBox *a = iobox_make(p, box_json("obj-1", 0, 0, 1, 1));
    iobox_make(p, box_json("obj-2", 0, 100, 1, 1));
    t_object *line = cord_from_json(p, cord_json("obj-1", 0, "obj-2", 0, R"(,"disabled":1)"));
    ASSERT_NE(line, nullptr);
    // The cord exists and is in the patcher, yet the 3 must not arrive. It must not be held back
    // for later either: after enabling, the log holds the 4 alone.
    outlet_int(jbox_getoutlet(jb(a), 0), 3);
    EXPECT_TRUE(io_log().empty());
    EXPECT_NE(compact(cord_record(line)).find(R"("disabled":1)"), std::string::npos);
    object_attr_setlong(line, gensym("disabled"), 0);
    outlet_int(jbox_getoutlet(jb(a), 0), 4);
    // An entry reads box id, inlet, value: 4 arrived at inlet 0 of obj-2.
    EXPECT_EQ(io_log(), std::vector<std::string>{"obj-2:0:4"});
    // The key is written only while the cord is disabled, so an ordinary cord's record does not
    // mention it.
    EXPECT_EQ(compact(cord_record(line)).find("disabled"), std::string::npos);
}

TEST(CordRecords, KeysInOrderColourAndConnectionOrder)
{
    Patcher p;
    IoBox *a = iobox_make(p, box_json("obj-1", 0, 0, 1, 2));
    IoBox *b = iobox_make(p, box_json("obj-2", 0, 100, 2, 1));
    // Two cords leave outlet 0, so their records carry an order: the one to the right inlet is 0
    // and the one to the left inlet is 1, though it was made first. The third cord is alone on
    // outlet 1 and gets no order key.
    t_object *first = connect(p, ob(a), 0, ob(b), 0);
    t_object *second = connect(p, ob(a), 0, ob(b), 1);
    t_object *alone = connect(p, ob(a), 1, ob(b), 1);
    ASSERT_TRUE(first && second && alone);
    EXPECT_EQ(compact(cord_record(second)), R"({"source":["obj-1",0],"destination":["obj-2",1],"order":0})");
    EXPECT_EQ(compact(cord_record(first)), R"({"source":["obj-1",0],"destination":["obj-2",0],"order":1})");
    EXPECT_EQ(compact(cord_record(alone)), R"({"source":["obj-1",1],"destination":["obj-2",1]})");
    // The patcher's own cord colour is no colour of the cord's own.
    t_jrgba patchers{};
    // The cord has no colour yet, so this reads the patcher's. Setting that same value back must
    // leave the cord counted as default, or its record would gain a colour and stop following the
    // patcher.
    jpatchline_get_color(alone, &patchers);
    EXPECT_EQ(jpatchline_set_color(alone, &patchers), 0);
    EXPECT_EQ(jpatchline_defaultattr(reinterpret_cast<t_jpatchline *>(alone)), 1);
    EXPECT_EQ(compact(cord_record(alone)).find("color"), std::string::npos);
    object_attr_setlong(p, gensym("imprint"), 1);
    EXPECT_NE(compact(cord_record(alone)).find("color"), std::string::npos) << "imprint writes it";
    // Imprint is turned off again, since with it on the colour is written even for a default cord,
    // and the next comparison is to show the cord's own colour.
    object_attr_setlong(p, gensym("imprint"), 0);
    t_jrgba red{1, 0, 0, 1};
    jpatchline_set_color(alone, &red);
    set_text(alone, "hidden", "1");
    // The comparison is of the whole text, so it fixes the order of the keys too: source,
    // destination, hidden, color.
    EXPECT_EQ(compact(cord_record(alone)), R"({"source":["obj-1",1],"destination":["obj-2",1],"hidden":1,)"
                                           R"("color":[1.0,0.0,0.0,1.0]})");
    EXPECT_EQ(set_text(alone, "patchlinecolor", "1 0"), -1) << "three numbers at least";
}

// A cord of no colour of its own is drawn in the patcher's cord colour as
// it is at each asking: the class's attribute set before or after the cord
// was made, and an attribute of that name the patcher was given instead.
t_kiv_err green_cords(t_object *, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc_array(4, ac, av, &alloc) != 0)
        return -1;
    // Unlike any colour the test below sets, so reading it back shows that this getter was asked.
    const double rgba[] = {0, 1, 0, 0.5};
    for (int i = 0; i < 4; ++i)
        atom_setfloat(*av + i, rgba[i]);
    return 0;
}

TEST(CordRecords, ACordOfNoColourOfItsOwnTakesThePatchersAsItIsNow)
{
    Patcher p;
    // Asks afresh on each call, so a colour remembered from an earlier asking would show. The
    // doubles are compared exactly and must come through unrounded.
    auto colour = [](t_object *cord) {
        t_jrgba c{};
        jpatchline_get_color(cord, &c);
        return std::vector<double>{c.red, c.green, c.blue, c.alpha};
    };
    IoBox *a = iobox_make(p, box_json("obj-1", 0, 0, 1, 1));
    IoBox *b = iobox_make(p, box_json("obj-2", 0, 100, 1, 1));
    t_atom rgba[4];
    const double before[] = {0.1, 0.2, 0.3, 0.4};
    for (int i = 0; i < 4; ++i)
        atom_setfloat(rgba + i, before[i]);
    ASSERT_EQ(object_attr_setvalueof(p, gensym("patchlinecolor"), 4, rgba), 0);
    t_object *cord = connect(p, ob(a), 0, ob(b), 0);
    ASSERT_NE(cord, nullptr);
    EXPECT_EQ(colour(cord), (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
    // Only the red atom changes, and three atoms are passed. rgba[3] still holds 0.4, so an alpha
    // of 1.0 shows that the missing number is filled in and that neither the old alpha nor the
    // unused atom is read.
    atom_setfloat(rgba, 0.9);
    object_attr_setvalueof(p, gensym("patchlinecolor"), 3, rgba);
    EXPECT_EQ(colour(cord), (std::vector<double>{0.9, 0.2, 0.3, 1.0})) << "three numbers: opaque";

    // An attribute added to this one patcher takes the place of the class's attribute of the same
    // name. The cord, made long before, must find it at its next asking.
    t_object *own = attribute_new("patchlinecolor", gensym("float64"), 0, attr_getter_typed<green_cords>(), nullptr);
    ASSERT_EQ(object_addattr(p, own), 0);
    EXPECT_EQ(colour(cord), (std::vector<double>{0, 1, 0, 0.5}));
}

// The cords of a document pasted: one of no colour of its own and one
// whose record gives the patcher's colour follow the patcher; one of
// another colour keeps it. Pasted into a second patcher of another colour,
// the cords are judged by that patcher's colour, not the first one's.
TEST(CordRecords, CordsPastedAreJudgedByTheirOwnPatchersColour)
{
    // The pasted boxes give their class by name in the JSON, so the class has to be there before
    // the first paste.
    iobox_class();
    std::string boxes;
    // Four boxes in a column, obj-0 to obj-3 at y 0, 40, 80 and 120. The three cords below join
    // each to the next.
    for (int i = 0; i < 4; ++i)
        boxes += std::string(i ? "," : "") + R"({"box":{"kivclass":"iobox","id":"obj-)" + std::to_string(i) +
                 R"(","numinlets":1,"numoutlets":1,"patching_rect":[0,)" + std::to_string(i * 40) + ",60,20]}}";
    const std::string lines = R"({"patchline":{"source":["obj-0",0],"destination":["obj-1",0]}},)"
                              R"({"patchline":{"source":["obj-1",0],"destination":["obj-2",0],"color":[0.1,0.2,0.3,1.0]}},)"
                              R"({"patchline":{"source":["obj-2",0],"destination":["obj-3",0],"color":[0.7,0.6,0.5,1.0]}})";
    const std::string text = R"({"patcher":{"boxes":[)" + boxes + R"(],"lines":[)" + lines + "]}}";
    auto set_colour = [](t_object *p, const std::vector<double> &c) {
        t_atom rgba[4];
        for (int i = 0; i < 4; ++i)
            atom_setfloat(rgba + i, c[static_cast<size_t>(i)]);
        return object_attr_setvalueof(p, gensym("patchlinecolor"), 4, rgba);
    };
    // The colour is set before pasting because the cords are judged against it as they are made.
    // The ASSERT inside leaves only this lambda on failure, not the whole test.
    auto paste = [&](t_object *p, const std::vector<double> &c) {
        ASSERT_EQ(set_colour(p, c), 0);
        t_dictionary *d = dictionary_fromjson(text.c_str());
        jpatcher_pastefromdictionary(p, d);
        object_free(d);
    };
    auto colours = [](t_object *p) {
        std::vector<std::vector<double>> all;
        for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) {
            t_jrgba c{};
            jpatchline_get_color(l, &c);
            all.push_back({c.red, c.green, c.blue, c.alpha});
        }
        return all;
    };
    const std::vector<double> first{0.1, 0.2, 0.3, 1.0}, other{0.7, 0.6, 0.5, 1.0}, later{0.9, 0.9, 0.9, 1.0};
    Patcher p, q;
    paste(p, first);
    EXPECT_EQ(colours(p), (std::vector<std::vector<double>>{first, first, other}));
    // The colours read just before cannot tell a cord that follows from one that holds an equal
    // colour. Changing the patcher's colour does: the first two cords move to the new one and the
    // third stays.
    ASSERT_EQ(set_colour(p, later), 0);
    EXPECT_EQ(colours(p), (std::vector<std::vector<double>>{later, later, other}));
    // The same text gives another outcome here. This patcher's colour is the third cord's, so the
    // third now follows, and the second, whose colour was the first patcher's, keeps it as its
    // own.
    paste(q, other);
    EXPECT_EQ(colours(q), (std::vector<std::vector<double>>{other, first, other}));
    ASSERT_EQ(set_colour(q, later), 0);
    EXPECT_EQ(colours(q), (std::vector<std::vector<double>>{later, first, later}));
}

// An outlet serves its connections right to left; boxes placed beyond
// any whole number a long holds still take their places.
TEST(CordRecords, ConnectionsToBoxesFarAwayAreServedRightToLeft)
{
    Patcher p;
    IoBox *a = iobox_make(p, box_json("obj-1", 0, 0, 1, 1));
    // Made in the order leftmost, rightmost, middle, so neither the order of making nor its
    // reverse gives the expected result. Converting 1e300 to a long is undefined in C++, so the
    // places cannot rest on such a conversion.
    const std::pair<const char *, double> sinks[] = {{"obj-2", -1e300}, {"obj-3", 1e300}, {"obj-4", 5}};
    std::vector<t_object *> cords;
    for (const auto &[id, x] : sinks)
        cords.push_back(connect(p, ob(a), 0, ob(iobox_make(p, box_json(id, x, 100, 1, 1))), 0));
    for (t_object *cord : cords)
        ASSERT_NE(cord, nullptr);
    // Order 0 is the connection served first. By x the cords run 1e300, 5, -1e300, that is
    // cords[1], cords[2], cords[0].
    EXPECT_NE(compact(cord_record(cords[1])).find(R"("order":0)"), std::string::npos) << "1e300 is rightmost";
    EXPECT_NE(compact(cord_record(cords[2])).find(R"("order":1)"), std::string::npos);
    EXPECT_NE(compact(cord_record(cords[0])).find(R"("order":2)"), std::string::npos) << "-1e300 is leftmost";
}

// What the cords are drawn in changed: the views hear of every cord, a
// patcher's default cord colour included.
TEST(CordRecords, UpdatingThePatchersCordsTellsTheViewsOfEach)
{
    Patcher p;
    IoBox *a = iobox_make(p, box_json("obj-1", 0, 0, 1, 2));
    IoBox *b = iobox_make(p, box_json("obj-2", 0, 100, 2, 1));
    t_object *cords[] = {connect(p, ob(a), 0, ob(b), 0), connect(p, ob(a), 1, ob(b), 1)};
    TestView *view = view_new(p);
    // Counts from the view's whole record of calls, which is not cleared in between, so the
    // numbers add up: 1 after the first update and 2 after the colour change.
    auto heard = [&](t_object *cord) {
        long n = 0;
        for (const ViewCall &call : *view->calls)
            n += call.msg == "linenotify" && call.what == "linechanged" && call.x == cord;
        return n;
    };
    jpatcher_updatelines(p);
    for (t_object *cord : cords)
        EXPECT_EQ(heard(cord), 1);
    set_text(p, "default_sigplcolor", "1 0 0 1");
    for (t_object *cord : cords)
        EXPECT_EQ(heard(cord), 2);
    // No patcher at all is accepted. There is nothing to check afterwards but that the call
    // returns.
    jpatcher_updatelines(nullptr);
    // The view goes before the patcher it looks at, which is destroyed at the end of the test.
    view_free(view, p);
}

TEST(CordRecords, AnOutletThatRefusesPostsTheConnectionError)
{
    Patcher p;
    IoBox *a = iobox_make(p, box_json("obj-1", 0, 0, 1, 1));
    IoBox *b = iobox_make(p, box_json("obj-2", 0, 100, 1, 1));
    ASSERT_NE(connect(p, ob(a), 0, ob(b), 0), nullptr);
    // The outlet holds the connection already: a second cord cannot add it.
    ConsoleSink sink;
    t_object *again = connect(p, ob(a), 0, ob(b), 0);
    EXPECT_EQ(again, nullptr);
    // The text counts from 1, so outlet 0 and inlet 0 are both reported as 1. The out-of-range
    // texts, by contrast, name no index.
    EXPECT_TRUE(sink.contains("error connecting outlet 1 to iobox inlet 1"));
    EXPECT_EQ(cord_count(p), 1);
}

TEST(CordPoints, LineupSnappingAndRemoving)
{
    Patcher p;
    // Outlet centre (10, 20); inlet centres (100, 201) and (100, 6).
    IoBox *a = iobox_make(p, R"({"id":"obj-1","patching_rect":[0.5,0,60,20]})");
    IoBox *low = iobox_make(p, R"({"id":"obj-2","patching_rect":[90.5,201,60,20]})");
    IoBox *high = iobox_make(p, R"({"id":"obj-3","patching_rect":[90.5,6,60,20]})");
    t_object *down = connect(p, ob(a), 0, ob(low), 0);
    t_object *up = connect(p, ob(a), 0, ob(high), 0);
    ASSERT_TRUE(down && up);
    // The start is the outlet's centre. The end lies one above the inlet's centre, at 200 and not
    // 201, and the points worked out below use that value.
    EXPECT_EQ(attr_text(down, "startpoint"), "10. 20.");
    EXPECT_EQ(attr_text(down, "endpoint"), "100. 200.");
    object_method(down, gensym("lineup"));
    // The inlet is below the outlet, so two bends are enough, both at half height: (20 + 200) / 2
    // = 110.
    EXPECT_EQ(points(down), "10. 110. 100. 110.");
    object_method(up, gensym("lineup"));
    // The inlet is above the outlet, so the cord needs four bends: down 10 from the start to 30,
    // across to the middle at (10 + 100) / 2 = 55, up to 10 above the end at 5 - 10 = -5, and
    // across to x 100.
    EXPECT_EQ(points(up), "10. 30. 55. 30. 55. -5. 100. -5.");
    auto *x = reinterpret_cast<t_jpatchline *>(down);
    object_attr_setvalueof(down, gensym("midpoints"), 0, nullptr);
    jpatchline_insertsegment(x, -1, 0, 0);
    jpatchline_insertsegment(x, -1, 0, 0);
    // x 13 is near the start's 10 and snaps to it. In the next call y 52 is near the first
    // midpoint's 50 and snaps to that, while x 40 is near nothing and stays.
    EXPECT_EQ(jpatchline_setmidpoint(x, 0, 13, 50), 0);
    EXPECT_EQ(jpatchline_setmidpoint(x, 1, 40, 52), 0);
    EXPECT_EQ(points(down), "10. 50. 40. 50.");
    // An index past the end is not refused. The insert adds a third point, and removing with the
    // same index takes that point away again, leaving the first two as they were.
    jpatchline_insertsegment(x, 99, 70, 80);
    EXPECT_EQ(jpatchline_get_nummidpoints(down), 3);
    jpatchline_removesegment(x, 99);
    EXPECT_EQ(points(down), "10. 50. 40. 50.");
    jpatchline_offsetmidpoints(x, 1, 2);
    EXPECT_EQ(jpatchline_get_nummidpoints(down), 2);
    // Setting the attribute to no atoms clears the midpoints. After that index 0 names nothing and
    // cannot be set, and allpoints holds just the two ends.
    object_attr_setvalueof(down, gensym("midpoints"), 0, nullptr);
    EXPECT_EQ(jpatchline_setmidpoint(x, 0, 1, 1), -1) << "no midpoints";
    EXPECT_EQ(attr_text(down, "allpoints"), "10. 20. 100. 200.");
}

// A new cord has no midpoints: every midpoint call meets it so, clearing
// them keeps none, and its first bend comes as on any cord.
TEST(CordPoints, ACordWithoutMidpointsAnswersEveryCallAndTakesItsFirstBend)
{
    Patcher p;
    IoBox *a = iobox_make(p, R"({"id":"obj-1","patching_rect":[0.5,0,60,20]})");
    IoBox *b = iobox_make(p, R"({"id":"obj-2","patching_rect":[90.5,201,60,20]})");
    t_object *cord = connect(p, ob(a), 0, ob(b), 0);
    ASSERT_NE(cord, nullptr);
    auto *x = reinterpret_cast<t_jpatchline *>(cord);
    EXPECT_EQ(jpatchline_get_nummidpoints(cord), 0);
    EXPECT_EQ(points(cord), "");
    EXPECT_EQ(jpatchline_setmidpoint(x, 0, 1, 1), -1) << "no midpoints";
    // With nothing to remove or move, these two answer 0, as for success, while setting a point
    // that does not exist answers -1.
    EXPECT_EQ(jpatchline_removesegment(x, 0), 0);
    EXPECT_EQ(jpatchline_offsetmidpoints(x, 3, 4), 0);
    object_attr_setvalueof(cord, gensym("midpoints"), 0, nullptr);
    EXPECT_EQ(jpatchline_get_nummidpoints(cord), 0);
    EXPECT_EQ(attr_text(cord, "allpoints"), "10. 20. 100. 200.");
    // Index -1 is taken on a cord without midpoints too. Here the point keeps the x and y given
    // and appears between the two ends in allpoints.
    jpatchline_insertsegment(x, -1, 50, 90);
    EXPECT_EQ(jpatchline_get_nummidpoints(cord), 1);
    EXPECT_EQ(attr_text(cord, "allpoints"), "10. 20. 50. 90. 100. 200.");
}

TEST(CordLifetime, FreeingABoxTakesItsCordsAndConnections)
{
    io_log().clear();
    Patcher p;
    IoBox *a = iobox_make(p, box_json("obj-1", 0, 0, 1, 1));
    IoBox *b = iobox_make(p, box_json("obj-2", 0, 100, 1, 1));
    IoBox *c = iobox_make(p, box_json("obj-3", 100, 100, 1, 1));
    connect(p, ob(a), 0, ob(b), 0);
    connect(p, ob(a), 0, ob(c), 0);
    // Only the box is freed here. Its cord must leave the patcher's list and its connection must
    // leave the outlet of obj-1, or the next message would be sent to a freed box.
    object_free(b);
    EXPECT_EQ(cord_count(p), 1);
    outlet_int(jbox_getoutlet(jb(a), 0), 9);
    // Comparing the whole log shows both that the remaining cord still works and that the 9
    // arrived once and nowhere else.
    EXPECT_EQ(io_log(), std::vector<std::string>{"obj-3:0:9"});
}
