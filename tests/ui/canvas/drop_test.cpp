// Drags and drops: the shared drag and its items (roles, names, keys of
// files and colours, texts from other applications), the protocol a
// recipient speaks to its receiver, files and colours dropped on the
// canvas and on boxes (boxes made at the drop point as one undo step, the
// action menu with Option), and the dragged image snapping to box edges
// with guides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/fileformat.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"
#include "tests/support/temp_tree.h"
#include "tests/ui/canvas/boxgesture.h"
#include "tests/ui/canvas/roleitems.h"
#include "ui/canvas/CanvasOverlays.h"
#include "ui/drag/dragactions.h"
#include "ui/drag/jdrag_internal.h"
#include "ui/drag/snippets.h"

namespace {

using kivtest::gbox;

// Hands over the drag's object header, which is the form the jdrag_ calls take. Null stays null,
// so the result of a failed lookup can be passed on without forming the address of a member of
// nothing.
t_object *ob(t_jdrag *d) { return d ? &d->ob : nullptr; }

// A missing box, a box without a text field and a field without text all read as "". A comparison
// with the expected text then fails with a message instead of a crash, but "" alone does not tell
// these cases apart.
std::string boxtext(t_object *box)
{
    t_object *tf = box ? jbox_get_textfield(box) : nullptr;
    const char *s = tf ? textfield_getptr(reinterpret_cast<t_textfield *>(tf)) : nullptr;
    return s ? s : "";
}

// The menu the drop would show: its texts are kept, the answer is given.
std::vector<std::string> s_menuTexts;
// The answer counts from 1, in the order of the texts: 2 runs the second action. 0 stands for a
// menu dismissed without a choice.
int s_menuAnswer = 0;
int s_menuShown = 0;
// Installed by SetUp in place of the real menu. It returns at once, so a drop that would wait for
// the user runs to its end inside the test. The two ints are ignored.
int answerMenu(const std::vector<std::string> &texts, int, int)
{
    s_menuTexts = texts;
    ++s_menuShown;
    return s_menuAnswer;
}

// An object that records the drag messages it is sent, accepting when told.
struct Recorder {
    // The header comes first, so a Recorder and its t_object share one address: object_alloc's
    // result is cast to Recorder, and &r->ob is what the messages are sent to.
    t_object ob;
    long accept;
    long could;
    long setflag;  // "dragmove" asks for a new "acceptsdrag" once
};
std::vector<std::string> s_heard;

// The count is written down before the recorder adds its own action, so it tells what the drag
// held when the question arrived. A refusal adds nothing and leaves the drag's actions as they
// are.
long recorder_acceptsdrag(Recorder *x, t_object *drag, t_object *)
{
    s_heard.push_back("acceptsdrag:" + std::to_string(jdrag_actioncount(drag)));
    if (x->accept)
        jdrag_add(drag, nullptr, gensym("recorder_act"), "Act on %s", nullptr);
    return x->accept;
}
long recorder_couldacceptdrag(Recorder *x, t_object *, t_object *)
{
    s_heard.push_back("couldacceptdrag");
    return x->could;
}
void recorder_dragenter(Recorder *, t_object *, t_object *, void *, long x, long y)
{
    s_heard.push_back("dragenter " + std::to_string(x) + " " + std::to_string(y));
}
// Clearing setflag first makes this a single request. Turning accept on at the same moment means
// the question that follows is answered differently from the one before it, which the test can see
// in the action count.
void recorder_dragmove(Recorder *x, t_object *, t_object *, void *, long, long, long *flag)
{
    s_heard.push_back("dragmove");
    if (x->setflag) {
        x->setflag = 0;
        x->accept = 1;
        *flag = 1;
    }
}
void recorder_dragexit(Recorder *, t_object *, t_object *) { s_heard.push_back("dragexit"); }
void recorder_dragdrop(Recorder *, t_object *, t_object *, void *, long x, long y)
{
    s_heard.push_back("dragdrop " + std::to_string(x) + " " + std::to_string(y));
}
void recorder_dragfail(Recorder *, t_object *, t_object *) { s_heard.push_back("dragfail"); }

// The lambda runs on the first call only, so the class is registered once for the whole process
// however many tests ask for it. It goes under "nobox" because a recorder is allocated directly
// and does not sit in a patcher.
t_kivclass *recorder_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Recorder>::make<nullptr, nullptr>("uitest_droprecorder");
        b.addmethod<recorder_acceptsdrag, A_CANT>("acceptsdrag");
        b.addmethod<recorder_couldacceptdrag, A_CANT>("couldacceptdrag");
        b.addmethod<recorder_dragenter, A_CANT>("dragenter");
        b.addmethod<recorder_dragmove, A_CANT>("dragmove");
        b.addmethod<recorder_dragexit, A_CANT>("dragexit");
        b.addmethod<recorder_dragdrop, A_CANT>("dragdrop");
        b.addmethod<recorder_dragfail, A_CANT>("dragfail");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

// A component recipient whose receiver is a recorder.
class RecorderTarget : public juce::Component, public DragRecipient {
public:
    // The size is set by hand because the component is not put in a window; the tests call its
    // drag methods directly. The recorder is borrowed: the test that allocated it frees it.
    explicit RecorderTarget(t_object *r) : recorder(r) { setBounds(0, 0, 200, 200); }
    t_object *getDragReceiver() override { return recorder; }
    t_object *getDragReference() override { return nullptr; }
    t_object *recorder;
};

// Message boxes are not among the classes of this program: a stand-in
// keeps the text it is made with, as a message box would.
struct MessageStandIn {
    t_jbox box;
};
// The class is looked up by the name the box is made under. The order matters: allocate, set up
// the box part, point the box at its object, and report it ready last, when the rest is in place.
// If jbox_new fails the object is freed here and null tells the caller that no box was made.
void *standin_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<MessageStandIn *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, JBOX_FLAG_TEXTFIELD, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = reinterpret_cast<t_object *>(x);
    jbox_ready(&x->box);
    return x;
}
void standin_free(MessageStandIn *x) { jbox_free(&x->box); }
void standin_class()
{
    // SetUp runs before each test while a registered class stays for the life of the process, so
    // from the second test on this returns early. It also leaves alone a "message" class that
    // something else has registered.
    if (class_findbyname(gensym("box"), gensym("message")))
        return;
    auto b = classbuild<MessageStandIn>::make<standin_new, standin_free>("message");
    jbox_initclass(b.klass(), JBOX_FLAG_TEXTFIELD);
    b.registerclass("box");
}

// A box with two colours a drag may set, one of them labelled.
struct ColourBox {
    t_jbox box;
    // n1 and n2 are the value counts belonging to bg and frame. Each attribute below is built from
    // the offsets of both its count and its array, so a field moved or retyped here has to keep
    // matching those calls.
    long n1, n2;
    double bg[4], frame[4];
};
void *colourbox_new(t_symbol *s, long ac, t_atom *av)
{
    // The same steps as in standin_new, but without a text field, so boxtext gives "" for such a
    // box.
    auto *x = static_cast<ColourBox *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, 0, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = reinterpret_cast<t_object *>(x);
    jbox_ready(&x->box);
    return x;
}
void colourbox_free(ColourBox *x) { jbox_free(&x->box); }
void colourbox_class()
{
    // A static initialised by a lambda: the class is built and registered on the first call, and
    // later calls from SetUp find the work done.
    static bool made = [] {
        auto b = classbuild<ColourBox>::make<colourbox_new, colourbox_free>("uitest_colourbox");
        t_kivclass *c = b.klass();
        jbox_initclass(c, 0);
        // Up to four float64 values, with no getter or setter of its own. The "rgba" style on both
        // attributes is what marks them as colours; only fillcolor gets a label, so a menu has one
        // entry with a label ("Set Fill") and one that falls back on the attribute's name ("Set
        // edgecolor").
        class_addattr(c, attr_offset_array_new("fillcolor", gensym("float64"), 4, 0, nullptr, nullptr,
                                               offsetof(ColourBox, n1), offsetof(ColourBox, bg)));
        class_attr_addattr_parse(c, "fillcolor", "style", gensym("symbol"), 0, "rgba");
        class_attr_addattr_parse(c, "fillcolor", "label", gensym("symbol"), 0, "Fill");
        class_addattr(c, attr_offset_array_new("edgecolor", gensym("float64"), 4, 0, nullptr, nullptr,
                                               offsetof(ColourBox, n2), offsetof(ColourBox, frame)));
        class_attr_addattr_parse(c, "edgecolor", "style", gensym("symbol"), 0, "rgba");
        b.registerclass("box");
        return true;
    }();
    (void)made;
}

class Drop : public kivtest::BoxGestureTest {
protected:
    // The classes are registered before a test opens a patcher that may hold boxes of them. The
    // menu and message records are globals that outlive a test, so they are reset here; otherwise
    // a count or an answer from one test would show up in the next.
    void SetUp() override
    {
        BoxGestureTest::SetUp();
        kivtest::gesturebox_class();
        standin_class();
        colourbox_class();
        jdrag_setmenuchooser(answerMenu);
        s_menuTexts.clear();
        s_menuAnswer = 0;
        s_menuShown = 0;
        s_heard.clear();
    }
    void TearDown() override
    {
        jdrag_setmenuchooser(nullptr);
        BoxGestureTest::TearDown();
    }
    // Two text files in a folder of their own.
    juce::StringArray files(const std::vector<std::string> &names)
    {
        // The paths come back in the order of the names, and the tests rely on that when they
        // compare the box at index i with list[i]. All the files get the same short text, as the
        // tests look at names and not at contents.
        juce::StringArray out;
        for (const std::string &n : names)
            out.add(juce::String::fromUTF8(tree.write(n, "words\n").c_str()));
        return out;
    }
    // Walks the patcher's own list from its first object. Tests that compare by index rely on new
    // boxes being added in the order they are made; where that is not taken for granted, the
    // result is sorted first.
    std::vector<t_object *> boxesInOrder() const
    {
        std::vector<t_object *> out;
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
            out.push_back(b);
        return out;
    }
    // A canvas point in the canvas component's pixels.
    juce::Point<int> onCanvas(double x, double y) const
    {
        // Two conversions: the zoom controller turns canvas units into the content component's
        // pixels, then getLocalPoint moves those into the canvas component, whose coordinates its
        // drag methods take. Skipping the second would go wrong as soon as the content is offset,
        // as by scrolling.
        return c->getLocalPoint(c->getContentComponent(), c->getZoomController()->canvasToContent(x, y));
    }

    // Both settings are written each time, so a test of one kind of snapping does not depend on
    // the view's defaults for the other.
    void settings(bool grid, bool objects)
    {
        object_attr_setlong(v, gensym("gridsnap"), grid);
        object_attr_setlong(v, gensym("snaptoobjects"), objects);
    }

    kivtest::TempTree tree{"kivdrop"};
};

// ---- The shared drag and its items ----

TEST_F(Drop, RolesMatchAllItemsOrAnyItem)
{
    ASSERT_NE(open({}), nullptr);
    t_jdrag *d = jdrag_new();
    // With no items, "do all of them match" could be called true for want of a counterexample. The
    // rule is that an empty drag has no role, whichever way it is asked.
    EXPECT_EQ(jdrag_matchdragrole(ob(d), gensym("patcher"), 0), 0) << "no items, all";
    EXPECT_EQ(jdrag_matchdragrole(ob(d), gensym("patcher"), 1), 0) << "no items, any";
    const juce::StringArray two = files({"song.aif", "tune.kivpat"});
    // One sound file and one patcher: the "all" question (0) fails on the first, the "any"
    // question (1) succeeds on the second, and a role that neither has fails even as "any".
    d = jdrag_filedrag({two[0].toStdString(), two[1].toStdString()}, nullptr);
    ASSERT_EQ(jdrag_itemcount(ob(d)), 2);
    EXPECT_EQ(jdrag_matchdragrole(ob(d), gensym("patcher"), 0), 0);
    EXPECT_EQ(jdrag_matchdragrole(ob(d), gensym("patcher"), 1), 1);
    EXPECT_EQ(jdrag_matchdragrole(ob(d), gensym("textfile"), 1), 0);
    // Names: the full path, the quoted form, the bare name.
    EXPECT_EQ(std::string(jdrag_getitemstring(ob(d), 1, 0, 0)), two[1].toStdString());
    // The symbol form drops both the folder and the suffix, so tune.kivpat gives "tune". An index
    // past the end yields an empty string from the string call and null from the object call
    // below, so callers need not check the count first.
    EXPECT_EQ(std::string(jdrag_getitemsymbol(ob(d), 1)), "tune");
    EXPECT_STREQ(jdrag_getitemstring(ob(d), 5, 0, 0), "") << "no such item";
    EXPECT_EQ(jdrag_getobject(ob(d), 2), nullptr);
}

TEST_F(Drop, DescriptionsNameOnlyTheSharedDrag)
{
    ASSERT_NE(open({}), nullptr);
    t_jdrag *d = jdrag_new();
    // The text made from a drag leads back to that very drag, not to a copy. Drag sources hand
    // this text to the toolkit as the description, and recipients find the drag through it.
    EXPECT_EQ(jdrag_fromstring(jdrag_tostring(d)), d);
    // A text from elsewhere that parses as an address is never looked into.
    for (const char *text : {"0x10", "0", "", "not a drag", "0xdeadbeef", "(nil)"})
        EXPECT_EQ(jdrag_fromstring(text), nullptr) << text;
    // Nor does the same number written with more around it or another way:
    // only the drag's own text, whole, names it.
    const std::string own = jdrag_tostring(d);
    // The variants below are cut from this prefix: they change its second character, drop its
    // first two or put a zero after them. Without "0x" in front they would no longer be other
    // spellings of the same number.
    ASSERT_EQ(own.compare(0, 2, "0x"), 0) << own;
    std::string upper = own;
    upper[1] = 'X';
    // A lenient base-16 parser such as strtoull reads each of these as the same address: it skips
    // leading blanks, stops at trailing text, takes 0X as well as 0x, does without a prefix and
    // ignores leading zeros. Refusing them all shows that the whole text is compared, not the
    // number in it.
    for (const std::string &text : {own + "n?V", own + " ", " " + own, own.substr(2), upper, "0x0" + own.substr(2)})
        EXPECT_EQ(jdrag_fromstring(text.c_str()), nullptr) << text;
    EXPECT_EQ(jdrag_fromstring(own.c_str()), d);
    // An address that is not the shared drag has to be turned away by comparing the pointer.
    // Reading through 0x10 to find out would crash, so getting 0 and null back shows it was not
    // followed.
    EXPECT_EQ(jdrag_itemcount(reinterpret_cast<t_object *>(0x10)), 0);
    EXPECT_EQ(jdrag_getobject(reinterpret_cast<t_object *>(0x10), 0), nullptr);
}

TEST_F(Drop, FileKeysKeepSetsOfPathsApart)
{
    struct Case {
        std::vector<std::string> a, b;
        bool same;
    };
    // A key depends on where each path ends, on the order of the paths and on their number: two
    // empty paths differ from one. The size check in the loop shows 32 characters whatever the
    // input, empty paths included.
    const Case cases[] = {
        {{"/a/b", "/c"}, {"/a/b/c"}, false},  // joined without a separator these met
        {{"/a", "/b"}, {"/b", "/a"}, false},
        {{"/a/b", "/c"}, {"/a/b", "/c"}, true},
        {{"", ""}, {""}, false},
    };
    for (const Case &k : cases) {
        const std::string ka = jdrag_filekey(k.a), kb = jdrag_filekey(k.b);
        EXPECT_EQ(ka.size(), 32u);
        EXPECT_EQ(ka == kb, k.same) << ka << " " << kb;
    }
}

TEST_F(Drop, TextsFromOtherApplicationsBecomeColoursOrUrls)
{
    ASSERT_NE(open({}), nullptr);
    struct Case {
        const char *text;
        const char *role;
        double rgba[4];
        const char *name;
    };
    // The colour digits are alpha, red, green, blue, two each. ff00ff00 is opaque green, {0, 1, 0,
    // 1}; 80ff0000 is red with an alpha of 0x80, which is 128 of 255. Without the blank after the
    // colon it is still a colour, but all four components are 0.
    const Case cases[] = {
        {"color: ff00ff00", "color", {0, 1, 0, 1}, ""},
        {"color:ff00ff00", "color", {0, 0, 0, 0}, ""},  // no blank: no number
        {"color: 80ff0000", "color", {1, 0, 0, 128 / 255.0}, ""},
        {"object:metro", "object", {0}, "metro"},
        {"http://example.org/x", "url", {0}, ""},
    };
    for (const Case &k : cases) {
        // jdrag_interpretText fills the shared drag and returns its text, which jdrag_fromstring
        // turns back into the drag: the same way a recipient reaches it.
        t_jdrag *d = jdrag_fromstring(jdrag_interpretText(k.text).c_str());
        ASSERT_NE(d, nullptr) << k.text;
        ASSERT_EQ(jdrag_itemcount(ob(d)), 1) << k.text;
        EXPECT_EQ(jdrag_itemrole(ob(d), 0), gensym(k.role)) << k.text;
        EXPECT_EQ(std::string(jdrag_itemname(ob(d), 0)->s_name), k.name) << k.text;
        if (std::strcmp(k.role, "color") == 0) {
            // Starts at -1, which no case expects. Had it started at 0, an attribute that was not
            // read at all would pass for the case whose components are all 0.
            double rgba[4] = {-1, -1, -1, -1};
            object_attr_getdouble_array(jdrag_getobject(ob(d), 0), gensym("color"), 4, rgba);
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(rgba[i], k.rgba[i], 1e-9) << k.text << " component " << i;
        }
    }
}

TEST_F(Drop, TheSameColourReusesItsItemAndOnlyRelabelsIt)
{
    ASSERT_NE(open({}), nullptr);
    // The last four arguments are red, green, blue and alpha. The key is made of the colour, alpha
    // first, so opaque red gives ffff0000; the label "bgcolor" does not appear in it.
    t_jdrag *d = jdrag_fromstring(jdrag_color_tostring(gensym("bgcolor"), 0, gensym(""), 0, 1, 0, 0, 1));
    ASSERT_NE(d, nullptr);
    t_object *item = jdrag_getobject(ob(d), 0);
    EXPECT_EQ(d->key, gensym("ffff0000"));
    d = jdrag_fromstring(jdrag_color_tostring(gensym("textcolor"), 0, gensym(""), 0, 1, 0, 0, 1));
    // The same red again gives the same key, so the item object is kept and its address does not
    // change. Only the label attribute moves, from bgcolor to textcolor. Pointers to the item held
    // elsewhere therefore stay good across such a repeat.
    EXPECT_EQ(jdrag_getobject(ob(d), 0), item);
    EXPECT_EQ(object_attr_getsym(item, gensym("label")), gensym("textcolor"));
    d = jdrag_fromstring(jdrag_color_tostring(gensym(""), 1, gensym("accent"), 1, 0, 0, 1, 1));
    EXPECT_EQ(d->key, gensym("ff0000ff|accent|1"));
    // A long dynamic name stops the key short of 128 bytes.
    const std::string longname(200, 'n');
    // Colour, bars and 200 letters would come to more than 200 characters. The key has to stay
    // under 128 with its terminator, so the name is what gets shortened.
    d = jdrag_fromstring(jdrag_color_tostring(gensym(""), 1, gensym(longname.c_str()), 1, 0, 0, 1, 1));
    EXPECT_LT(std::strlen(d->key->s_name), 128u);
}

TEST_F(Drop, LongNamesAreCutAtACharacterBoundary)
{
    struct Case {
        std::string text;
        size_t size;
        std::string expected;
    };
    // The size counts the terminator, so a buffer of 4 has room for 3 bytes. "ab" plus the two
    // bytes of é is 4 bytes and would lose its last one, so the whole character goes and "ab" is
    // left. "a€" is also 4 bytes: it fits a buffer of 5, but in 4 it shrinks to "a".
    const Case cases[] = {
        {"abc", 8, "abc"},
        {"abcdefgh", 4, "abc"},
        {"ab\xc3\xa9", 4, "ab"},          // é would be cut in half
        {"a\xe2\x82\xac", 5, "a\xe2\x82\xac"},  // € fits exactly
        {"a\xe2\x82\xac", 4, "a"},
    };
    for (const Case &k : cases) {
        // The buffer is exactly as long as the size passed on, and making a string of it needs the
        // terminator to be inside, so a copy that fills all the bytes does not pass.
        std::vector<char> buffer(k.size);
        jdrag_copybounded(buffer.data(), buffer.size(), k.text.c_str());
        EXPECT_EQ(std::string(buffer.data()), k.expected) << k.text;
    }
}

TEST_F(Drop, MenuTextsShowNamesAsTheyAre)
{
    struct Case {
        const char *description, *name, *expected;
    };
    // The name goes in for %s and is not itself read as a format, so %n%s.wav comes out as typed.
    // In the description %% becomes one percent sign, and %d, which means nothing here, stays. The
    // check after the loop goes through jdrag_describe, which has to store a name so that this
    // second pass gives it back unchanged.
    const Case cases[] = {
        {"Open %s", "a.txt", "Open a.txt"},
        {"Open %s", "%n%s.wav", "Open %n%s.wav"},
        {"100%% of %s", "x", "100% of x"},
        {"%d stays", "x", "%d stays"},
    };
    for (const Case &k : cases)
        EXPECT_EQ(jdrag_formatdescription(k.description, k.name), k.expected) << k.description;
    // A description the patcher made already holding such a name.
    EXPECT_EQ(jdrag_formatdescription(jdrag_describe("Create a text object that loads %s", {"%n%s.wav"}).c_str(),
                                      "%n%s.wav"),
              "Create a text object that loads %n%s.wav");
}

// ---- The protocol ----

TEST_F(Drop, ARecipientSpeaksTheProtocolInOrder)
{
    ASSERT_NE(open({}), nullptr);
    // The recorder is made from its class alone, without a patcher. This test sets all three
    // answers itself, so the order of messages depends on nothing but the lines below.
    auto *r = static_cast<Recorder *>(object_alloc(recorder_class()));
    RecorderTarget target(&r->ob);
    t_jdrag *d = jdrag_new();
    // The description is all the toolkit passes along. The target has to find the shared drag from
    // this text, which is why d can be inspected afterwards without having been handed to the
    // target.
    const juce::String description(jdrag_tostring(d));
    using SD = juce::DragAndDropTarget::SourceDetails;

    // Refused, then allowed by "couldacceptdrag": interested, no actions,
    // so the hover timer runs; the receiver's flag asks again.
    r->accept = 0;
    r->could = 1;
    r->setflag = 1;
    // The receiver's acceptsdrag says 0, then couldacceptdrag says 1, and the second answer alone
    // is enough for interest. The drag still has no actions at this point.
    EXPECT_TRUE(target.isInterestedInDragSource(SD(description, nullptr, {})));
    target.itemDragEnter(SD(description, nullptr, {5, 6}));
    EXPECT_TRUE(target.isTimerRunning());
    // The move reaches the receiver, which raises the flag; the target then sends acceptsdrag
    // again in the same call. This time the recorder accepts and adds its action, so the count
    // goes from 0 to 1.
    target.itemDragMove(SD(description, nullptr, {7, 8}));
    EXPECT_EQ(jdrag_actioncount(ob(d)), 1) << "asked again after the flag";
    target.itemDropped(SD(description, nullptr, {9, 10}));
    EXPECT_FALSE(target.isTimerRunning());
    // The second "acceptsdrag:0" comes after "dragmove", which is the flag at work. The drop ends
    // in "dragdrop" because an action is there by then, and carries the position given to
    // itemDropped (9, 10) and not that of the last move.
    const std::vector<std::string> expected = {"acceptsdrag:0", "couldacceptdrag", "dragenter 5 6", "dragmove",
                                               "acceptsdrag:0", "dragdrop 9 10"};
    EXPECT_EQ(s_heard, expected);

    // Without actions a drop fails; a description naming nothing is not
    // looked at.
    s_heard.clear();
    // Taking the actions away turns the same drop into "dragfail". The exit is a separate message.
    // The question about "0x10" adds nothing to the list, so the receiver was not asked at all
    // when the text named no drag.
    jdrag_clearactions(d);
    target.itemDropped(SD(description, nullptr, {1, 1}));
    target.itemDragExit(SD(description, nullptr, {}));
    EXPECT_FALSE(target.isInterestedInDragSource(SD("0x10", nullptr, {})));
    EXPECT_EQ(s_heard, (std::vector<std::string>{"dragfail", "dragexit"}));
    object_free(r);
}

TEST_F(Drop, AFileReceiverThatRefusesKeepsTheActionsOfTheLastOne)
{
    ASSERT_NE(open({}), nullptr);
    auto *yes = static_cast<Recorder *>(object_alloc(recorder_class()));
    auto *no = static_cast<Recorder *>(object_alloc(recorder_class()));
    // Only this one field is set. That the other recorder refuses, both when asked whether it
    // accepts and whether it could, rests on object_alloc handing out cleared memory.
    yes->accept = 1;
    RecorderTarget taking(&yes->ob), refusing(&no->ob);
    const juce::StringArray list = files({"a.txt"});
    // Asking about a list of files makes the shared drag and lets the receiver add its action. The
    // refusing target is then asked about the same list, and the one action left on the shared
    // drag is still that of the first.
    EXPECT_TRUE(taking.isInterestedInFileDrag(list));
    EXPECT_FALSE(refusing.isInterestedInFileDrag(list));
    EXPECT_EQ(jdrag_actioncount(ob(jdrag_shared())), 1);
    object_free(yes);
    object_free(no);
}

// ---- Files and colours dropped on the canvas ----

TEST_F(Drop, FilesDroppedMakeBoxesAtTheDropPointAsOneStep)
{
    ASSERT_NE(open({}), nullptr);
    const juce::StringArray list = files({"a.txt", "b b.txt"});
    // The calls follow the toolkit's order: interest, enter, drop. The first of them settles which
    // actions the drag offers, and the drop runs one of those.
    ASSERT_TRUE(c->isInterestedInFileDrag(list));
    c->fileDragEnter(list, 10, 10);
    const juce::Point<int> at = onCanvas(120, 80);
    c->filesDropped(list, at.x, at.y);
    const std::vector<t_object *> made = boxesInOrder();
    ASSERT_EQ(made.size(), 2u);
    // A path without a blank goes into the box text bare; the second has one and is put in quotes,
    // so it stays a single argument when the text is parsed.
    EXPECT_EQ(boxtext(made[0]), "text " + list[0].toStdString());
    EXPECT_EQ(boxtext(made[1]), "text \"" + list[1].toStdString() + "\"");
    EXPECT_DOUBLE_EQ(rect_of(made[0]).x, 120);
    EXPECT_DOUBLE_EQ(rect_of(made[0]).y, 80);
    // Each further box is set 25 units right and 25 down from the one before: 120 + 25 = 145 and
    // 80 + 25 = 105. Without this step the boxes would lie on top of each other.
    EXPECT_DOUBLE_EQ(rect_of(made[1]).x, 145);
    EXPECT_DOUBLE_EQ(rect_of(made[1]).y, 105);
    EXPECT_EQ(s_menuShown, 0) << "no Option, no menu";
    jpatchercontroller_undo(c->getController());
    EXPECT_EQ(boxes(), 0) << "both undone in one step";
    jpatchercontroller_redo(c->getController());
    EXPECT_EQ(boxes(), 2);
}

TEST_F(Drop, OptionShowsTheActionsNumberedFromOne)
{
    ASSERT_NE(open({}), nullptr);
    // The second name holds percent signs, so a name used as a format anywhere between the menu
    // and the box text would show. The menu texts name the first file only, though the chosen
    // action runs for both.
    const juce::StringArray list = files({"a.txt", "%n%s.txt"});
    struct Case {
        int answer;
        std::vector<std::string> made;  // texts after the tree's folder
    };
    const Case cases[] = {
        {2, {"read ", "read "}},  // message boxes of the plain names
        {0, {}},                  // dismissed: nothing
    };
    for (const Case &k : cases) {
        s_menuAnswer = k.answer;
        // The modifiers are a static of the toolkit, not part of an event. They are set before the
        // drag is offered and put back right after the drop, so the undo and the next case run
        // without Option.
        juce::ModifierKeys::currentModifiers = alt();
        ASSERT_TRUE(c->isInterestedInFileDrag(list));
        const juce::Point<int> at = onCanvas(50, 50);
        c->filesDropped(list, at.x, at.y);
        juce::ModifierKeys::currentModifiers = {};
        ASSERT_EQ(s_menuTexts.size(), 2u);
        EXPECT_EQ(s_menuTexts[0], "Create a text object that loads " + list[0].toStdString());
        EXPECT_EQ(s_menuTexts[1], "Create a message box with 'read " + list[0].toStdString() + "'");
        const std::vector<t_object *> made = boxesInOrder();
        ASSERT_EQ(made.size(), k.made.size());
        for (size_t i = 0; i < made.size(); ++i)
            EXPECT_EQ(boxtext(made[i]), k.made[i] + list[static_cast<int>(i)].toStdString());
        // A dismissed menu makes no box and so leaves nothing to take back. After the other answer
        // one undo has to remove both boxes.
        if (!made.empty())
            jpatchercontroller_undo(c->getController());
        EXPECT_EQ(boxes(), 0);
    }
}

TEST_F(Drop, AColourSetsTheCanvasBackgroundAndABoxOffersItsColours)
{
    ASSERT_NE(open({"{\"box\": {\"kivclass\": \"uitest_colourbox\", \"id\": \"g\", \"patching_rect\": "
                    "[200, 200, 60, 40], \"numinlets\": 1, \"numoutlets\": 0}}"}),
              nullptr);
    // On the empty canvas: the first action, the locked background.
    const juce::Point<int> empty = onCanvas(20, 20);
    // Green is used so that one component is 1 and the others are 0, which makes a swap of
    // components visible when the background is read back.
    ASSERT_TRUE(c->isInterestedInTextDrag("color: ff00ff00"));
    c->textDropped("color: ff00ff00", empty.x, empty.y);
    double rgba[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(p, gensym("locked_bgcolor"), 4, rgba);
    EXPECT_DOUBLE_EQ(rgba[1], 1);
    EXPECT_DOUBLE_EQ(rgba[0], 0);
    jpatchercontroller_undo(c->getController());
    // Read again into the same array, which still holds green = 1 from before. The check works as
    // long as the default background has a green other than 1.
    object_attr_getdouble_array(p, gensym("locked_bgcolor"), 4, rgba);
    EXPECT_NE(rgba[1], 1) << "undone";

    // On a box: no label among its attributes, so the menu always shows.
    BoxComponent *box = comp("g");
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isInterestedInTextDrag("color: ffff0000"));
    // No Option is held, yet the menu opens. The answer is still 0 from SetUp, so the drop changes
    // no colour and the later check of edgecolor starts from an untouched box.
    box->textDropped("color: ffff0000", 5, 5);
    EXPECT_EQ(s_menuShown, 1);
    // Its colours in the order the box lists its attributes.
    std::vector<std::string> shown = s_menuTexts;
    // Sorted so that the check does not hang on the order of the attributes. The sort goes by
    // character code, in which the capital F comes before the small e.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"Set Fill", "Set edgecolor"}));
    // The colour the box's own label names comes first, and a plain drop
    // (no menu) sets it undoably.
    s_menuShown = 0;
    // Opaque blue, labelled with the name of an attribute this box has. The label settles which
    // attribute is meant, so no menu is needed and the drop sets edgecolor, whose third component
    // is then 1.
    const char *labelled = jdrag_color_tostring(gensym("edgecolor"), 0, gensym(""), 0, 0, 0, 1, 1);
    ASSERT_TRUE(box->isInterestedInDragSource({juce::String(labelled), nullptr, {}}));
    box->itemDropped({juce::String(labelled), nullptr, {5, 5}});
    EXPECT_EQ(s_menuShown, 0);
    double edge[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(box->getBox(), gensym("edgecolor"), 4, edge);
    EXPECT_DOUBLE_EQ(edge[2], 1);
    EXPECT_EQ(undo_name().empty(), false);
}

TEST_F(Drop, ALockedPatcherOpensToADragWhileOptionIsHeld)
{
    ASSERT_NE(open({}), nullptr);
    object_attr_setlong(v, gensym("locked"), 1);
    const juce::StringArray list = files({"a.txt"});
    // This drag holds the same path the canvas is asked about below. The later counts are read
    // through d, and the 2 at the end shows that it is still the shared drag after the canvas has
    // looked at the list.
    t_jdrag *d = jdrag_filedrag({list[0].toStdString()}, nullptr);
    EXPECT_EQ(object_method(p, gensym("acceptsdrag"), d, v), nullptr) << "refused while locked";
    // The view is locked, so acceptsdrag gives nothing; interest comes from couldacceptdrag alone.
    // That is why the action count stays 0 and the hover timer starts on entering.
    EXPECT_TRUE(c->isInterestedInFileDrag(list)) << "it could take it unlocked";
    EXPECT_EQ(jdrag_actioncount(ob(d)), 0);
    c->fileDragEnter(list, 5, 5);
    EXPECT_TRUE(c->isTimerRunning());
    c->fileDragMove(list, 6, 6);
    EXPECT_TRUE(patcherview_get_locked(v)) << "no Option yet";
    juce::ModifierKeys::currentModifiers = alt();
    // Called directly, so the test need not wait for the clock. The timer is what notices a key
    // pressed while the pointer rests: it unlocks the view and asks the patcher again, which now
    // offers the two actions for a text file.
    c->timerCallback();  // Option pressed without moving
    juce::ModifierKeys::currentModifiers = {};
    EXPECT_FALSE(patcherview_get_locked(v));
    EXPECT_EQ(jdrag_actioncount(ob(d)), 2);
    EXPECT_TRUE(c->isDragActive());
    c->fileDragExit(list);
    EXPECT_FALSE(c->isDragActive());
    EXPECT_FALSE(c->isTimerRunning());
    // In no-edit mode it never opens.
    object_attr_setlong(v, gensym("locked"), 1);
    // The view is locked again first, because the question is whether it could be opened. With
    // noedit set on the patcher the answer is null, so Option would have nothing to unlock for.
    object_attr_setlong(p, gensym("noedit"), 1);
    EXPECT_EQ(object_method(p, gensym("couldacceptdrag"), d, v), nullptr);
}

// ---- Boxes made by actions ----

TEST_F(Drop, BoxesArePlacedByIndexOrAboveABox)
{
    ASSERT_NE(open({gbox("g", 100, 200)}), nullptr);
    t_jdrag *d = jdrag_new();
    // The drop point is rounded to whole units: 30.4 gives 30 and 40.6 gives 41. With no actions
    // on the drag, remembering this point is the one thing the call leaves behind for the boxes
    // made below.
    jdrag_process_drop(ob(d), p, v, nullptr, 30.4, 40.6);  // no actions: only the location
    double x = 0, y = 0;
    jdrag_getlocation(ob(d), v, &x, &y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 41);
    jdrag_setboxlocation(ob(d), box(p, "g"));
    t_atom av[3];
    atom_setfloat(av, 2.5);
    atom_setfloat(av + 1, 3);
    atom_setlong(av + 2, 7);
    // Index 0 takes the place set by jdrag_setboxlocation: the left edge of the box at (100, 200)
    // and 40 units above its top, so 200 - 40 = 160.
    t_object *above = jdrag_createmessage(ob(d), v, gensym("set"), 3, av, 0);
    ASSERT_NE(above, nullptr);
    // A float with a whole value keeps its dot, so 3.0 is written "3." and reads back as a float,
    // while the long 7 has none.
    EXPECT_EQ(boxtext(above), "set 2.5 3. 7");
    EXPECT_DOUBLE_EQ(rect_of(above).x, 100);
    EXPECT_DOUBLE_EQ(rect_of(above).y, 160);
    // The place above the box served for one box only. This one counts from the drop point (30,
    // 41) again, and index 2 adds 2 x 25 to both: 80 and 91.
    t_object *next = jdrag_createmessage(ob(d), v, gensym("bang"), 0, nullptr, 2);
    ASSERT_NE(next, nullptr);
    EXPECT_DOUBLE_EQ(rect_of(next).x, 80) << "back at the drop point, 2 x 25 on";
    EXPECT_DOUBLE_EQ(rect_of(next).y, 91);
}

TEST_F(Drop, OneActionOrNoOptionRunsTheFirstWithoutAMenu)
{
    ASSERT_NE(open({}), nullptr);
    struct Case {
        int actions;
        bool option, forcemenu;
        int menus;
    };
    // A menu takes at least two actions and a reason to ask, either Option or the drag's own
    // forcemenu. One action runs directly even with Option held; two with neither run the first.
    const Case cases[] = {{1, true, false, 0}, {2, false, false, 0}, {2, true, false, 1}, {2, false, true, 1}};
    for (const Case &k : cases) {
        s_menuShown = 0;
        s_menuAnswer = 0;
        // A new drag for each case, so the actions of the last one do not add up and forcemenu
        // starts fresh.
        t_jdrag *d = jdrag_new();
        for (int i = 0; i < k.actions; ++i)
            jdrag_add(ob(d), nullptr, gensym("drag_url"), "Nothing", nullptr);
        d->forcemenu = k.forcemenu;
        juce::ModifierKeys::currentModifiers = k.option ? alt() : juce::ModifierKeys();
        jdrag_process_drop(ob(d), p, v, nullptr, 0, 0);
        juce::ModifierKeys::currentModifiers = {};
        EXPECT_EQ(s_menuShown, k.menus) << k.actions << k.option << k.forcemenu;
    }
}

// ---- Snapping the dragged image ----

TEST_F(Drop, TheImageSnapsToBoxEdgesWithGuidesAndNeverForColours)
{
    ASSERT_NE(open({gbox("a", 100, 100)}), nullptr);
    // Grid snapping is switched off, so any movement of the image in these cases comes from the
    // box's edges.
    settings(false, true);
    using SD = juce::DragAndDropTarget::SourceDetails;
    // One drag exists at a time: each case makes its own.
    struct Case {
        bool colour;
        double x, y;    // the image's corner, canvas units
        double sx, sy;  // where it lands
        bool vertical, horizontal;
        bool locked;
    };
    // The box stands at (100, 100). A corner at x = 102 is 2 away and is pulled to 100; at 96 it
    // is 4 away and stays. Each axis is judged alone, so 102, 98 moves both ways and shows both
    // guides, while 102, 300 moves sideways with the vertical one only.
    const Case cases[] = {
        {false, 102, 300, 100, 300, true, false, false},   // left edges within 3
        {false, 96, 300, 96, 300, false, false, false},    // 4 away: nothing
        {false, 102, 98, 100, 100, true, true, false},     // both
        {true, 102, 98, 102, 98, false, false, false},     // colours never snap
        {false, 102, 98, 102, 98, false, false, true},     // nor a locked view
    };
    for (const Case &k : cases) {
        object_attr_setlong(v, gensym("locked"), k.locked ? 1 : 0);
        const juce::String description(k.colour ? jdrag_color_tostring(gensym(""), 0, gensym(""), 0, 1, 0, 0, 1)
                                                : jdrag_tostring(jdrag_new()));
        juce::Point<int> corner = onCanvas(k.x, k.y);
        // The corner is passed in and changed in place, in the canvas component's pixels. The
        // expected place goes through the same conversion, so the two compare exactly at whatever
        // zoom the view has.
        c->itemSnapDragPosition(SD(description, nullptr, {}), corner);
        EXPECT_EQ(corner, onCanvas(k.sx, k.sy)) << k.x << "," << k.y;
        EXPECT_EQ(c->getDropVerticalGuide() != nullptr, k.vertical) << k.x << "," << k.y;
        EXPECT_EQ(c->getDropHorizontalGuide() != nullptr, k.horizontal) << k.x << "," << k.y;
        if (AlignmentGuideComponent *g = c->getDropVerticalGuide()) {
            EXPECT_DOUBLE_EQ(g->getPointA().x, 100);
            // The vertical guide starts at the higher of two tops, the box's at 100 and the
            // image's. For the image at 300 that is 100, so the line spans from the box down
            // towards the image. The order of its end points is left open.
            EXPECT_DOUBLE_EQ(std::min(g->getPointA().y, g->getPointB().y), std::min(100.0, k.sy));
        }
        // Leaving takes the guides away, so the next case does not start with the line of this
        // one.
        c->itemDragExit(SD(description, nullptr, {}));
        EXPECT_EQ(c->getDropVerticalGuide(), nullptr) << "gone on exit";
    }
}

}  // namespace

// ---- What patchers and boxes offer and make ----

namespace {

using kivtest::Items;

// A box that reads files by "read", writing down what it was sent.
struct Reader {
    t_jbox box;
    std::vector<std::string> *heard;
};
// One list for all readers, since a test has no easy hold on the object behind a box. SetUp does
// not clear it; the test that uses it does.
std::vector<std::string> s_read;
// A message without a symbol in front is written down as "?" and not dropped, so a wrong call
// shows up in the comparison.
void reader_read(Reader *, t_symbol *, long ac, t_atom *av)
{
    s_read.push_back(ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av)->s_name : "?");
}
// Offers the drag's files to this box by its "read" message. The class registers no "acceptsdrag"
// of its own, yet the test finds one on the box: that one looks at the view's lock and hands over
// to this method when it is unlocked.
long reader_acceptsdrag_unlocked(Reader *x, t_object *drag, t_object *)
{
    jdrag_box_add(drag, &x->box.ob, gensym("read"));
    return 1;
}
void *reader_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<Reader *>(object_alloc(class_getifloaded(gensym("box"), s)));
    // The left side guards the right: jbox_new runs only when there is memory to set up. If it
    // fails, the object is freed before null is returned.
    if (!x || jbox_new(&x->box, 0, ac, av) != 0)
        return x ? (object_free(x), nullptr) : nullptr;
    x->box.object = reinterpret_cast<t_object *>(x);
    jbox_ready(&x->box);
    return x;
}
void reader_free(Reader *x) { jbox_free(&x->box); }
void reader_class()
{
    static bool made = [] {
        auto b = classbuild<Reader>::make<reader_new, reader_free>("uitest_reader");
        jbox_initclass(b.klass(), 0);
        b.addmethod<reader_read>("read");
        b.addmethod<reader_acceptsdrag_unlocked, A_CANT>("acceptsdrag_unlocked");
        b.registerclass("box");
        return true;
    }();
    (void)made;
}

}  // namespace

TEST_F(Drop, APatcherOffersTheActionsOfTheItemsRole)
{
    ASSERT_NE(open({}), nullptr);
    struct Case {
        std::vector<std::pair<std::string, std::string>> items;
        bool locked;
        std::vector<std::string> texts;  // the menu, empty when refused
    };
    // The empty list does double duty: it stands for no menu and for a refusal. Items of different
    // roles have no common action and are refused, and so is a sound file in a locked view, where
    // the module alone still has something to offer.
    const Case cases[] = {
        {{{"audiofile", "x.wav"}},
         false,
         {"Create a playlist~ object with x.wav", "Create an sfplay~ object with x.wav",
          "Create a buffer~ object with x.wav", "Create a message box with 'open x.wav'"}},
        {{{"imagefile", "a.png"}, {"audiofile", "b.wav"}}, false, {}},  // no role of every item
        {{{"url", "http://x"}}, false, {}},
        {{{"color", ""}}, false, {"Set the background color", "Set the editing background color"}},
        {{{"file", "%n%s.dat"}}, false, {"Create a message box with 'read %n%s.dat'"}},
        {{{"helpfile", "h.kivhelp"}}, false,
         {"Create an instance of h.kivhelp as an abstraction", "Create a subpatcher with the contents of h.kivhelp",
          "Insert the contents of h.kivhelp into the patcher", "Create a bpatcher with the contents of h.kivhelp",
          "Open h.kivhelp in a new window"}},
        {{{"module", "m"}}, true, {"Insert the contents of m in module mode"}},
        {{{"audiofile", "x.wav"}}, true, {}},
    };
    for (const Case &k : cases) {
        // The drag is put together from roles and names alone, so no files are needed. The offers
        // depend on the role, the names are merely shown in the texts.
        Items items(k.items);
        object_attr_setlong(v, gensym("locked"), k.locked ? 1 : 0);
        const bool accepted = object_method(p, gensym("acceptsdrag"), items.ob(), v) != nullptr;
        EXPECT_EQ(accepted, !k.texts.empty()) << k.items.front().first;
        EXPECT_EQ(jdrag_menutexts(items.ob()), k.texts) << k.items.front().first;
    }
}

TEST_F(Drop, SoundFilesMakeOnePlaylistOrABoxEach)
{
    ASSERT_NE(open({}), nullptr);
    Items items({{"audiofile", "a.aif"}, {"audiofile", "b b.wav"}, {"audiofile", "c.wav"}});
    // Asked once for all three drops below: the actions stay on the drag after a drop, so a drop
    // must not use them up.
    ASSERT_NE(object_method(p, gensym("acceptsdrag"), items.ob(), v), nullptr);
    struct Case {
        int answer;  // 0: the plain drop
        std::vector<std::string> texts;
    };
    // The first action runs once for the whole drag and lists the three files in one box; the
    // other two run once for each file and make three boxes. In all of them the name with a blank
    // is quoted, and in the buffer~ text it is quoted both times.
    const Case cases[] = {
        {0, {"playlist~ @autochan 1 @sources a.aif \"b b.wav\" c.wav"}},
        {2, {"sfplay~ 2 @audiofile a.aif", "sfplay~ 2 @audiofile \"b b.wav\"", "sfplay~ 2 @audiofile c.wav"}},
        {3, {"buffer~ a.aif a.aif -1", "buffer~ \"b b.wav\" \"b b.wav\" -1", "buffer~ c.wav c.wav -1"}},
    };
    for (const Case &k : cases) {
        s_menuAnswer = k.answer;
        juce::ModifierKeys::currentModifiers = k.answer ? alt() : juce::ModifierKeys();
        // The message is sent without typed arguments, so the two whole numbers of the drop point
        // travel as pointer-sized values. The boxes then start at x = 40 and go on in steps of 25:
        // 40, 65, 90.
        object_method(p, gensym("dragdrop"), items.ob(), v, nullptr, reinterpret_cast<void *>(40),
                      reinterpret_cast<void *>(50));
        juce::ModifierKeys::currentModifiers = {};
        const std::vector<t_object *> made = boxesInOrder();
        ASSERT_EQ(made.size(), k.texts.size()) << k.answer;
        for (size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(boxtext(made[i]), k.texts[i]) << k.answer;
            EXPECT_DOUBLE_EQ(rect_of(made[i]).x, 40 + 25.0 * static_cast<double>(i));
        }
        jpatchercontroller_undo(c->getController());
        EXPECT_EQ(boxes(), 0) << "one step";
    }
}

TEST_F(Drop, AnExportPatcherMakesNamedBuffersAndAMultibuffer)
{
    ASSERT_NE(open({}), nullptr);
    // The namespace has to be set before the patcher is asked, since it decides which actions are
    // offered: here a single one instead of the four a sound file gets in an ordinary patcher.
    object_attr_setsym(p, gensym("classnamespace"), gensym("quop"));
    Items items({{"audiofile", "/x/a.aif"}, {"audiofile", "/x/b.wav"}});
    ASSERT_NE(object_method(p, gensym("acceptsdrag"), items.ob(), v), nullptr);
    ASSERT_EQ(jdrag_actioncount(items.ob()), 1);
    EXPECT_EQ(jdrag_getaction(items.ob(), 0)->iterate, 0) << "once for the whole drag";
    // Its boxes are made of the namespace's classes, which this program
    // lacks: the drop makes nothing, and leaves the drag as it was.
    object_method(p, gensym("dragdrop"), items.ob(), v, nullptr, nullptr, nullptr);
    t_object *stored = nullptr;
    EXPECT_EQ(object_method(p, gensym("isindrop"), &stored), nullptr) << "no drop after it";
    // A drop that makes nothing still has to finish properly: the patcher no longer counts itself
    // as in a drop, and the shared drag is the same object with both its items.
    EXPECT_EQ(jdrag_shared(), items.drag) << "the drop left the shared drag alone";
    EXPECT_EQ(jdrag_itemcount(items.ob()), 2);
}

TEST_F(Drop, FileListsAndMissingDictionaries)
{
    ASSERT_NE(open({}), nullptr);
    {
        Items items({{"file", "\"quoted.txt\""}, {"file", "a b.txt"}, {"file", "plain"}});
        // Each name is followed by one blank, the last one too, and the prefix is followed by a
        // blank besides its own, hence the two in a row. Quotes the name came with are taken off
        // and put back only where a blank calls for them.
        EXPECT_EQ(jpatcher_drag_format_args(items.ob(), "@sources "), "@sources  quoted.txt \"a b.txt\" plain ");
    }
    kivtest::ConsoleSink console;
    Items items({{std::string("patcherdictionary"), std::string("nosuchdict")}});
    // The action's method is sent straight to the patcher, without offering the drag first. The
    // sink is in place before it, so the message is caught; a name with no dictionary behind it is
    // reported and no box is made.
    object_method(p, gensym("drag_patcher_dictionary"), items.ob(), nullptr, v, nullptr);
    EXPECT_TRUE(console.contains("no dict for nosuchdict"));
    EXPECT_EQ(boxes(), 0);
}

TEST_F(Drop, ABoxReadsEachFileByItsObjectsMessage)
{
    // Registered here and not in SetUp, as this test alone uses it. It has to come before open,
    // which makes a box of the class.
    reader_class();
    ASSERT_NE(open({"{\"box\": {\"kivclass\": \"uitest_reader\", \"id\": \"r\", \"patching_rect\": [50, 50, 60, 40], "
                    "\"numinlets\": 1, \"numoutlets\": 0}}"}),
              nullptr);
    s_read.clear();
    Items items({{"file", "one.txt"}, {"file", "two.txt"}, {"file", "three.txt"}});
    t_object *r = box(p, "r");
    ASSERT_NE(object_getmethod(r, gensym("acceptsdrag")), nullptr);
    ASSERT_NE(object_getmethod(r, gensym("acceptsdrag_unlocked")), nullptr);
    void *got = object_method(r, gensym("acceptsdrag"), items.ob(), v);
    ASSERT_NE(got, nullptr);
    // Adding "read" once yields two actions, the direct message and a message box connected to the
    // object. The texts name the first of the three files.
    EXPECT_EQ(jdrag_menutexts(items.ob()),
              (std::vector<std::string>{"Read one.txt into this object (using message read)",
                                        "Connect a message box containing read one.txt to this object"}));
    // No Option is held, so the first action runs, once for each file and in the order of the
    // items.
    object_method(r, gensym("dragdrop"), items.ob(), v, nullptr, nullptr, nullptr);
    EXPECT_EQ(s_read, (std::vector<std::string>{"one.txt", "two.txt", "three.txt"}));
    // Locked, the box hands the drag to its object's locked answer: none.
    object_attr_setlong(v, gensym("locked"), 1);
    EXPECT_EQ(object_method(r, gensym("acceptsdrag"), items.ob(), v), nullptr);
}

// ---- A drag of the program's own on the display ----

// The drag image follows real pointer motion over a shown canvas, snaps
// its left edge to a box's within 3 units with a guide, and the drop lands
// where the image's corner was shown.
TEST_F(Drop, AToolkitDragSnapsToABoxAndLandsAtTheImagesCorner)
{
    // A shown window of known size is needed here, because the drag runs on real pointer events
    // and not on direct calls to the canvas.
    p = patcher({gbox("a", 100, 60)}, "\"rect\": [100, 100, 400, 300]");
    v = in_window(p);
    ASSERT_NE(v, nullptr);
    c = canvas(v);
    object_attr_setlong(v, gensym("locked"), 0);
    settings(false, true);
    // The toolkit places the pointer by where it last heard the window
    // is: wait until that is where the server has it.
    juce::Component *top = c->getTopLevelComponent();
    const unsigned long window = kivtest::window_of(*top);
    ASSERT_TRUE(kivtest::serve_until([&] {
        const kivtest::ScreenRect r = input().geometry(window);
        return top->getScreenPosition() == juce::Point<int>(r.x, r.y);
    }));
    Items items({{std::string("textfile"), std::string("t.txt")}});
    // Pressed on the empty canvas, the drag starts with the pointer 10 and
    // 5 pixels inside its 40 x 20 image.
    const juce::Point<int> inWindow = top->getLocalPoint(c, onCanvas(250, 200));
    // Aimed where the server has the window, again until the toolkit sees
    // the pointer there, and the window raised while another one stands
    // over the point (the manager stacks a window it does not activate
    // below the active one).
    const bool over = kivtest::serve_until([&] {
        if (c->isMouseOver(true))
            return true;
        input().move_in(window, inWindow.x, inWindow.y);
        if (input().window_under_pointer() != window)
            input().raise(window);
        return false;
    });
    ASSERT_TRUE(over) << "the pointer over the canvas: at " << input().pointer().x << ", " << input().pointer().y
                      << " over window " << input().window_under_pointer() << " (the canvas's " << window
                      << "), the toolkit's mouse "
                      << (juce::Desktop::getInstance().getMainMouseSource().isDragging() ? "dragging" : "up")
                      << " over " << juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    ASSERT_TRUE(kivtest::press_seen(input())) << "the press is taken";
    // A few pixels with the button down turn the press into a drag as the toolkit sees it.
    // startDragging looks for a mouse source that is dragging, so the test waits for one before
    // calling it.
    input().move_in(window, inWindow.x + 4, inWindow.y + 4);
    ASSERT_TRUE(kivtest::serve_until([&] { return juce::Desktop::getInstance().getDraggingMouseSource(0) != nullptr; }));
    juce::Image image(juce::Image::ARGB, 40, 20, true);
    const juce::Point<int> offset(-10, -5);  // the image from the pointer
    c->startDragging(juce::String(jdrag_tostring(items.drag)), c, juce::ScaledImage(image), true, &offset);
    ASSERT_TRUE(c->isDragAndDropActive());
    // The image's corner 2 units right of the box's left edge, far below it.
    const juce::Point<int> target = top->getLocalPoint(c, onCanvas(102 + 10, 250 + 5));
    // The way is walked in eight steps, so the toolkit sees the pointer travel and not jump. The
    // product is divided last, so rounding does not add up and the eighth step lands exactly on
    // the target.
    for (int i = 1; i <= 8; ++i)
        input().move_in(window, inWindow.x + (target.x - inWindow.x) * i / 8, inWindow.y + (target.y - inWindow.y) * i / 8);
    EXPECT_TRUE(kivtest::serve_until([&] { return c->getDropVerticalGuide() != nullptr; }, 20000))
        << "a guide while the image snaps";
    input().release(1);
    // One box was there before, so a count of 2 means the drop has arrived. It comes through the
    // event loop, which is why the test waits for it.
    ASSERT_TRUE(kivtest::serve_until([&] { return boxes() == 2; }, 20000));
    EXPECT_EQ(c->getDropVerticalGuide(), nullptr) << "gone with the drop";
    t_object *made = boxesInOrder().back();
    EXPECT_EQ(boxtext(made), "text t.txt");
    // The corner was brought to x = 102 and snapped to 100, which is exact. Nothing is near it
    // vertically, so y comes from the pointer's position in pixels and may be a unit off.
    EXPECT_DOUBLE_EQ(rect_of(made).x, 100) << "the image's snapped corner";
    EXPECT_NEAR(rect_of(made).y, 250, 1);
    // The image fades out over the desktop: the test ends when it is gone.
    EXPECT_TRUE(kivtest::serve_until([] { return !juce::Desktop::getInstance().getAnimator().isAnimating(); }));
}

// ---- Snippets ----

class SnippetDrop : public Drop {
protected:
    // A snippet file of two boxes with the information given (or none).
    std::string snippet(const std::string &name, const char *info)
    {
        // The information goes into the text as it is given, so a test can write any object; null
        // leaves the key out altogether. The second box lies 80 right of and 60 below the first,
        // which the drop test counts on. Writing the same name again replaces the contents.
        std::string text = "{\"patcher\": {\"fileversion\": 1, ";
        if (info)
            text += std::string("\"snippetinfo\": ") + info + ", ";
        text += "\"boxes\": [" + gbox("s1", 300, 200) + ", " + gbox("s2", 380, 260) + "], \"lines\": []}}";
        return tree.write(name, text);
    }
};

TEST_F(SnippetDrop, ASnippetFitsByTheTypeItsInformationGivesAndThePatchersNameSpace)
{
    ASSERT_NE(open({}), nullptr);
    // The suffix has to be known before anything else here can work, as files are told apart by
    // the type it maps to.
    EXPECT_EQ(fileformat_suffixtotype(gensym(".kivsnip")), fileformat_fourcc("mSnp")) << "snippet files are known";
    t_object *tyx = patcher({});
    t_object *zin = patcher({});
    ASSERT_NE(tyx, nullptr);
    ASSERT_NE(zin, nullptr);
    object_attr_setsym(tyx, gensym("classnamespace"), gensym("dsp.tyx"));
    object_attr_setsym(zin, gensym("classnamespace"), gensym("zin.tyx"));
    // Information without a type fits the ordinary patcher, as does "quop". A tyx type needs the
    // patcher whose namespace goes with it: tyxaudio fits dsp.tyx and not zin.tyx. An unknown tyx
    // type, a file without "snippetinfo" and a file that is not there all give 0.
    const struct Case {
        const char *file;
        const char *info;  // null: no "snippetinfo"
        t_object *patcher;
        long fits;
    } cases[] = {
        {"plain.kivsnip", "{\"name\": \"plain\"}", p, 1},
        {"plain.kivsnip", "{\"name\": \"plain\"}", zin, 0},
        {"audio.kivsnip", "{\"type\": \"tyxaudio\"}", p, 0},
        {"audio.kivsnip", "{\"type\": \"tyxaudio\"}", tyx, 1},
        {"audio.kivsnip", "{\"type\": \"tyxaudio\"}", zin, 0},
        {"zindle.kivsnip", "{\"type\": \"tyxzindle\"}", zin, 1},
        {"quop.kivsnip", "{\"type\": \"quop\"}", p, 1},
        {"tyxother.kivsnip", "{\"type\": \"tyxwhatever\"}", p, 0},
        {"bare.kivsnip", nullptr, p, 0},
        {"missing.kivsnip", "-", p, 0},
    };
    for (const Case &k : cases) {
        // The kept answer goes by patcher and name, and the names repeat in the table. Clearing it
        // makes each case read its file.
        snippet_clearfitcache();
        // "-" in place of the information means the file is not to be written: only its path is
        // formed, so the question meets a name with nothing behind it.
        const std::string path = std::strcmp(k.info ? k.info : "", "-") == 0 ? tree.path(k.file) : snippet(k.file, k.info);
        kivtest::Items items({{"snippetfile", path}});
        EXPECT_EQ(jpatcher_wantsdrag_snippet(k.patcher, items.ob()), k.fits) << k.file;
    }
    // The unlocked box patcher offers the drop of a snippet that fits and
    // refuses one that does not.
    snippet_clearfitcache();
    kivtest::Items fits({{"snippetfile", snippet("plain.kivsnip", "{}")}});
    EXPECT_NE(object_method(p, gensym("acceptsdrag"), fits.ob(), v), nullptr);
    EXPECT_EQ(jdrag_menutexts(fits.ob()),
              std::vector<std::string>{"Insert the contents of " + tree.path("plain.kivsnip") + " into the patcher"});
    kivtest::Items refused({{"snippetfile", snippet("audio.kivsnip", "{\"type\": \"tyxaudio\"}")}});
    EXPECT_EQ(object_method(p, gensym("acceptsdrag"), refused.ob(), v), nullptr);
    EXPECT_TRUE(jdrag_menutexts(refused.ob()).empty());

    // The answer is kept for the same patcher and name: the file is read once.
    snippet_clearfitcache();
    const std::string once = snippet("once.kivsnip", "{}");
    kivtest::Items again({{"snippetfile", once}});
    EXPECT_EQ(jpatcher_wantsdrag_snippet(p, again.ob()), 1);
    // With the file gone, a 1 can come only from the kept answer. Another patcher does not match
    // it, has to read and fails; that failure throws the kept answer away, so the first patcher
    // now gets 0 as well. The order of these lines is what tells the three states apart.
    std::remove(once.c_str());
    EXPECT_EQ(jpatcher_wantsdrag_snippet(p, again.ob()), 1) << "kept";
    EXPECT_EQ(jpatcher_wantsdrag_snippet(tyx, again.ob()), 0) << "another patcher reads again";
    EXPECT_EQ(jpatcher_wantsdrag_snippet(p, again.ob()), 0) << "and the failure cleared the kept answer";
}

TEST_F(SnippetDrop, ADroppedSnippetLandsTenUpAndLeftAsOneStep)
{
    ASSERT_NE(open({}), nullptr);
    snippet_clearfitcache();
    const juce::StringArray list{juce::String::fromUTF8(snippet("two.kivsnip", "{\"name\": \"two\"}").c_str())};
    ASSERT_TRUE(c->isInterestedInFileDrag(list));
    c->fileDragEnter(list, 10, 10);
    const juce::Point<int> at = onCanvas(120, 80);
    c->filesDropped(list, at.x, at.y);
    std::vector<t_object *> made = boxesInOrder();
    ASSERT_EQ(made.size(), 2u);
    // The order in which a snippet's boxes enter the patcher is not what is tested, so they are
    // sorted by x, which their places in the file keep distinct.
    std::sort(made.begin(), made.end(), [](t_object *a, t_object *b) { return rect_of(a).x < rect_of(b).x; });
    // The upper left corner of the whole snippet goes to the drop point less 10 each way: 120 - 10
    // = 110 and 80 - 10 = 70. In the file it was (300, 200), so all boxes move by -190 and -130,
    // which takes the second from (380, 260) to (190, 130).
    EXPECT_DOUBLE_EQ(rect_of(made[0]).x, 110);
    EXPECT_DOUBLE_EQ(rect_of(made[0]).y, 70);
    EXPECT_DOUBLE_EQ(rect_of(made[1]).x, 190) << "the boxes keep their places among themselves";
    EXPECT_DOUBLE_EQ(rect_of(made[1]).y, 130);
    jpatchercontroller_undo(c->getController());
    EXPECT_EQ(boxes(), 0) << "one undo takes the snippet away";
    jpatchercontroller_redo(c->getController());
    EXPECT_EQ(boxes(), 2);

    // A snippet that does not fit is not dropped; a bare name drops nothing.
    jpatchercontroller_undo(c->getController());
    const juce::StringArray audio{juce::String::fromUTF8(snippet("a.kivsnip", "{\"type\": \"tyxaudio\"}").c_str())};
    // Dropped without asking for interest first, so the drop itself has to turn down a snippet
    // that does not fit. The undo above has emptied the patcher, so any box found here would come
    // from this call.
    c->filesDropped(audio, at.x, at.y);
    EXPECT_EQ(boxes(), 0);
    kivtest::Items bare({{std::string("snippetfile"), std::string("two.kivsnip")}});
    // A file of this name does exist in the tree, but the name has no folder. The drop does not go
    // looking for it, and the patcher stays empty.
    jpatcher_snippet_drop(p, bare.ob(), 0, v, "two.kivsnip");
    EXPECT_EQ(boxes(), 0);
}
