// Text fields and box text: the field's text block and notifications, and
// fitting a text box to its text with a monospaced stand-in layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/atombuf.h"
#include "kiv/jboxtext.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jpatchline.h"
#include "kiv/outlet.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "patcher/drawinghooks.h"
#include "patcher/jpatcher_internal.h"
#include "tests/support/console_sink.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

constexpr long kTextFlags = JBOX_FLAG_TEXTFIELD | JBOX_FLAG_TEXTJUSTIFICATION;

// Monospaced text: a character is half the font size wide, a line the font
// size high, margins 4 and 3 on each side; lines break at blanks only.
long mono_layout(t_object *tf, long, double *w, double *h, long *lines, double *minw, double *minh)
{
    t_object *box = textfield_get_owner(tf);
    double cw = jbox_get_fontsize(box) / 2, lh = jbox_get_fontsize(box);
    std::istringstream in(textfield_getptr(reinterpret_cast<t_textfield *>(tf)));
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    double avail = (*w - 8) / cw;
    size_t widest = 0, longest = 0, line = 0;
    long n = words.empty() ? 0 : 1;
    for (const std::string &word : words) {
        longest = std::max(longest, word.size());
        size_t with = line ? line + 1 + word.size() : word.size();
        if (line && static_cast<double>(with) > avail) {
            ++n;
            line = word.size();
        } else {
            line = with;
        }
        widest = std::max(widest, line);
    }
    *w = static_cast<double>(widest) * cw + 8;
    *h = static_cast<double>(n) * lh + 6;
    *lines = n;
    *minw = static_cast<double>(longest) * cw + 8;
    *minh = lh + 6;
    return 1;
}

class TextBoxes : public ::testing::Test {
protected:
    void SetUp() override
    {
        testbox_class("textbox", kTextFlags);
        textfield_set_layout_hook(mono_layout);
        view = view_new(p);
        jpatcher_of(p)->visviews = 1;
    }
    void TearDown() override
    {
        jpatcher_of(p)->visviews = 0;
        view_free(view, p);
        textfield_set_layout_hook(nullptr);
    }
    // A ready text box at (10, 10) of the width with the text.
    t_jbox *box(const char *text, double width, const char *more = "")
    {
        char json[256];
        std::snprintf(json, sizeof json, R"({"text":"%s","patching_rect":[10,10,%g,20]%s})", text, width, more);
        t_dictionary *d = dict_from_json(json);
        TestBox *x = testbox_new("textbox", p, d);
        object_free(d);
        return jb(x);
    }
    std::string rect(t_jbox *b) { return attr_text(jbox_obj(b), "patching_rect"); }

    Patcher p;
    TestView *view = nullptr;
};

t_textfield *field(t_jbox *b) { return reinterpret_cast<t_textfield *>(b->textfield); }

long count(const std::vector<std::string> &v, const std::string &what)
{
    return static_cast<long>(std::count(v.begin(), v.end(), what));
}

}  // namespace

TEST_F(TextBoxes, TheFieldStartsWithItsDefaultsAndTheBoxesText)
{
    t_jbox *b = box("hello world", 200);
    t_object *tf = b->textfield;
    ASSERT_NE(tf, nullptr);
    EXPECT_STREQ(textfield_getptr(field(b)), "hello world");
    EXPECT_EQ(attr_text(tf, "textcolor"), "0. 0. 0. 1.");
    EXPECT_EQ(attr_text(tf, "textmargins"), "4. 3. 4. 3.");
    EXPECT_EQ(textfield_get_owner(tf), jbox_obj(b));
    EXPECT_EQ(textfield_get_wordwrap(tf), 1);
    EXPECT_EQ(textfield_get_justification(tf), 1);
    EXPECT_EQ(object_attr_getlong(tf, gensym("ready")), 1);
    EXPECT_EQ(attr_getflags(object_attr_get(tf, gensym("owner"))) & KIV_ATTR_FLAG_USER_NOSET,
              KIV_ATTR_FLAG_USER_NOSET) << "the user cannot set the owner";
    double l = 0, t = 0;
    EXPECT_EQ(textfield_get_textmargins(tf, &l, &t, nullptr, nullptr), 0);
    EXPECT_EQ(l, 4);
    EXPECT_EQ(t, 3);
}

TEST_F(TextBoxes, SettingTheSameTextTwiceNotifiesOnce)
{
    t_jbox *b = box("x", 200);
    view->calls->clear();
    EXPECT_EQ(textfield_settext(field(b), "a text longer than the first block of the field"), 0);
    EXPECT_EQ(textfield_settext(field(b), "a text longer than the first block of the field"), 0);
    EXPECT_EQ(count(whats(view, "boxnotify"), "textchanged"), 1);
    EXPECT_EQ(textfield_settext(field(b), nullptr), -1);
    char *text = nullptr;
    long capacity = 0;
    textfield_gettextptr(field(b), &text, &capacity);
    EXPECT_EQ(capacity, 47);
    textfield_settext(field(b), "b");
    textfield_appendtext(field(b), "c");
    textfield_prependtext(field(b), "a");
    EXPECT_STREQ(textfield_getptr(field(b)), "abc");
}

TEST_F(TextBoxes, NothingIsToldBeforeReadyOrWithoutAVisibleView)
{
    jpatcher_of(p)->visviews = 0;
    t_jbox *b = box("x", 200);  // made while no view was visible
    jpatcher_of(p)->visviews = 1;
    view->calls->clear();
    textfield_settext(field(b), "changed");
    EXPECT_EQ(count(whats(view, "boxnotify"), "textchanged"), 0);
    t_object *owner = jbox_obj(b);
    ConsoleSink sink;
    EXPECT_EQ(object_new(gensym("nobox"), gensym("textfield"), nullptr), nullptr);
    EXPECT_TRUE(sink.contains("textfield_new: first parameter needs to be the owner."));
    auto *loose = static_cast<t_textfield *>(object_new(gensym("nobox"), gensym("textfield"), owner));
    ASSERT_NE(loose, nullptr);
    textfield_settext(loose, "not ready");
    EXPECT_EQ(count(whats(view, "boxnotify"), "textchanged"), 0);
    object_free(loose);
}

TEST_F(TextBoxes, AnAttributeChangeTellsTheViews)
{
    t_jbox *b = box("x", 200);
    view->calls->clear();
    set_text(b->textfield, "textcolor", "1 0 0 1");
    set_text(b->textfield, "editwhenunlocked", "1");
    EXPECT_EQ(whats(view, "boxnotify"), std::vector<std::string>{"textcolor"});
}

// Every box has a field and few fields ever need an obex: none is made
// with the field, which still hears its own attribute changes, and so does
// one made when something stores in it.
TEST_F(TextBoxes, TheFieldHearsItselfWithOrWithoutAnObex)
{
    t_jbox *b = box("x", 200);
    EXPECT_EQ(object_obex_get(b->textfield), nullptr);
    view->calls->clear();
    set_text(b->textfield, "textcolor", "1 0 0 1");
    EXPECT_EQ(whats(view, "boxnotify"), std::vector<std::string>{"textcolor"});
    EXPECT_EQ(object_obex_get(b->textfield), nullptr);
    ASSERT_EQ(object_obex_storelong(b->textfield, gensym("tf_k"), 1), 0);
    ASSERT_NE(object_obex_get(b->textfield), nullptr);
    view->calls->clear();
    set_text(b->textfield, "textcolor", "0 1 0 1");
    EXPECT_EQ(whats(view, "boxnotify"), std::vector<std::string>{"textcolor"});
}

TEST_F(TextBoxes, TheAtomsTextReachesTheFieldWholeAndOnce)
{
    t_jbox *b = box("x", 200);
    std::string words;
    for (int i = 0; i < 5000; i++)
        words += "w" + std::to_string(i) + (i % 9 ? " " : " ; ");
    // Long and short texts, each set twice: the field holds the atoms' text
    // in a block of its length, and a text set again tells no one.
    for (const std::string &text : {words, std::string("short one"), words}) {
        char *src = const_cast<char *>(text.c_str());
        atombuf_text_flags(&b->boxatoms, &src, -1, 0);
        t_handle h = sysmem_newhandle(0);
        t_atom_long size = 0;
        ASSERT_EQ(atombuf_totext_flags(b->boxatoms, h, &size, 0), 0);
        const std::string printed(*h, static_cast<size_t>(size));
        sysmem_freehandle(h);
        view->calls->clear();
        jbox_updatetextfield(b);
        jbox_updatetextfield(b);
        EXPECT_EQ(textfield_getptr(field(b)), printed);
        EXPECT_EQ(count(whats(view, "boxnotify"), "textchanged"), 1) << printed.substr(0, 20);
        char *ptr = nullptr;
        long capacity = 0;
        textfield_gettextptr(field(b), &ptr, &capacity);
        EXPECT_GE(capacity, static_cast<long>(printed.size()));
    }
}

// A field starts with a short block of its own and moves to a block of the
// text's size as the text grows, whichever way it grows: each step keeps
// every character, and the field's end gives each block back once (the
// sanitizer builds would show a block given back that was never taken).
TEST_F(TextBoxes, TheTextGrowsOutOfTheFirstBlockEveryWay)
{
    const std::string full(31, 'x');
    const struct {
        const char *how;
        std::string start, add, expected;
    } cases[] = {
        {"append", full, "yz", full + "yz"},
        {"prepend", "abc", std::string(40, 'p'), std::string(40, 'p') + "abc"},
        {"settext", "abc", std::string(32, 's'), std::string(32, 's')},
        {"fits", "abc", full, full},
    };
    for (const auto &c : cases) {
        t_jbox *b = box(c.start.c_str(), 200);
        if (std::string(c.how) == "append")
            EXPECT_EQ(textfield_appendtext(field(b), c.add.c_str()), 0) << c.how;
        else if (std::string(c.how) == "prepend")
            EXPECT_EQ(textfield_prependtext(field(b), c.add.c_str()), 0) << c.how;
        else
            EXPECT_EQ(textfield_settext(field(b), c.add.c_str()), 0) << c.how;
        EXPECT_EQ(std::string(textfield_getptr(field(b))), c.expected) << c.how;
        char *text = nullptr;
        long capacity = 0;
        textfield_gettextptr(field(b), &text, &capacity);
        EXPECT_GE(capacity, static_cast<long>(c.expected.size())) << c.how;
        // Back to a short text, then longer again: the block it has is kept.
        EXPECT_EQ(textfield_settext(field(b), "s"), 0) << c.how;
        EXPECT_EQ(textfield_appendtext(field(b), c.expected.c_str()), 0) << c.how;
        EXPECT_EQ(std::string(textfield_getptr(field(b))), "s" + c.expected) << c.how;
    }
}

TEST_F(TextBoxes, WithoutMemoryTheOldTextStays)
{
    t_jbox *b = box("old", 200);
    ConsoleSink sink;
    fail_nth_allocation(1);
    EXPECT_EQ(textfield_settext(field(b), "a text that does not fit into the first block"), -4);
    fail_nth_allocation(0);
    EXPECT_TRUE(sink.contains("textfield_settext: out of memory\n"));
    EXPECT_STREQ(textfield_getptr(field(b)), "old");
}

TEST_F(TextBoxes, RelineNarrowsInStepsOfTwoUntilTheLinesAreRight)
{
    t_jbox *b = box("aaaa bbbb cccc", 200);
    EXPECT_EQ(rect(b), "10. 10. 200. 18.") << "the height the text takes";
    jbox_reline(b, gensym("patching_rect"), 2);
    EXPECT_EQ(rect(b), "10. 10. 90. 30.");
    t_jbox *word = box("abcdefghijkl", 200);
    jbox_reline(word, gensym("patching_rect"), 2);
    EXPECT_EQ(rect(word), "10. 10. 200. 18.") << "a word that cannot break stops the search";
    long lines = 0;
    double ratio = 0;
    jbox_measuretext(b, gensym("patching_rect"), &lines, &ratio);
    EXPECT_EQ(lines, 2);
    EXPECT_DOUBLE_EQ(ratio, 62.0 / 90.0);
}

TEST_F(TextBoxes, FontChangesKeepTheMeasuredProportion)
{
    t_jbox *b = box("aaaaaaaaaaaa", 100);  // needs 80 of 100 at 12 points
    set_text(jbox_obj(b), "fontsize", "24");
    // Re-lined to one line (152 wide), then 152 / 0.8 rounded up.
    EXPECT_EQ(rect(b), "10. 10. 190. 30.");
    set_text(jbox_obj(b), "fontsize", "2");
    EXPECT_EQ(b->fontsize, 4.0);
    set_text(jbox_obj(b), "textjustification", "5");
    EXPECT_EQ(b->textjustification, 0);
    set_text(jbox_obj(b), "textjustification", "1");
    EXPECT_EQ(textfield_get_justification(b->textfield) & 7, 4);
}

// A box's justification sets the field's low bits only, and a field being
// edited is told its text changed; a field with an attribute of its own is
// read through its attributes, a plain one in place: both answer alike.
TEST_F(TextBoxes, AJustificationChangeKeepsTheFieldsOtherBitsAndTellsAnEditedField)
{
    for (bool own : {false, true}) {
        for (bool editing : {false, true}) {
            SCOPED_TRACE(testing::Message() << "own " << own << " editing " << editing);
            t_jbox *b = box("aaaa", 200);
            if (own) {
                t_atom a;
                atom_setlong(&a, 1);
                ASSERT_EQ(object_addattr_atoms(b->textfield, "extra", gensym("long"), 0, 1, &a), 0);
            }
            object_attr_setlong(b->textfield, gensym("justification"), 0x10 | 1);
            object_attr_setlong(b->textfield, gensym("isediting"), editing ? 1 : 0);
            long before = count(whats(view, "boxnotify"), "textchanged");
            set_text(jbox_obj(b), "textjustification", "2");
            EXPECT_EQ(textfield_get_justification(b->textfield), 0x10 | 2);
            long told = count(whats(view, "boxnotify"), "textchanged") - before;
            if (editing)
                EXPECT_GE(told, 1);
            else
                EXPECT_EQ(told, 0);
        }
    }
}

// A box read with a justification gives it to its text field once, while
// it is being made; the field's low bits follow it (left 1, centre 4,
// right 2, anything else left).
TEST_F(TextBoxes, ABoxReadWithAJustificationGivesItToItsField)
{
    const struct {
        const char *saved;
        char box;
        long field;
    } cases[] = {{"0", 0, 1}, {"1", 1, 4}, {"2", 2, 2}, {"5", 0, 1}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.saved);
        std::string more = std::string(R"(,"textjustification":)") + k.saved;
        t_jbox *b = box("aaaa", 200, more.c_str());
        EXPECT_EQ(b->textjustification, k.box);
        EXPECT_EQ(textfield_get_justification(b->textfield) & 7, k.field);
        set_text(jbox_obj(b), "textjustification", "1");
        EXPECT_EQ(textfield_get_justification(b->textfield) & 7, 4);
    }
}

TEST_F(TextBoxes, FixingTheWidthFitsTheText)
{
    t_jbox *b = box("hello world", 300);
    jbox_bfixwidth(b, nullptr, 0, nullptr);
    EXPECT_EQ(rect(b), "10. 10. 74. 18.");
    EXPECT_EQ(count(whats(view, "boxnotify"), "textchanged"), 1);
}

TEST_F(TextBoxes, LineCountsAreSavedAsMeasuredOrAsRead)
{
    // Read without a line count, a wrapped text widens to one line.
    EXPECT_EQ(rect(box("aaaa bbbb cccc", 40)), "10. 10. 92. 18.");
    t_jbox *three = box("aaaa bbbb cccc", 40, R"(,"linecount":3)");
    EXPECT_EQ(rect(three), "10. 10. 40. 42.");
    t_jbox *one = box("aaaa", 200);
    EXPECT_NE(record_json(three).find("\"linecount\" : 3"), std::string::npos) << record_json(three);
    EXPECT_EQ(record_json(one).find("linecount"), std::string::npos);
    // A box whose layout still waits for a view saves what it was read with.
    Patcher hidden;
    t_dictionary *d = dict_from_json(R"({"text":"aaaa","linecount":4,"patching_rect":[0,0,50,20]})");
    TestBox *waiting = testbox_new("textbox", hidden, d);
    object_free(d);
    EXPECT_NE(record_json(jb(waiting)).find("\"linecount\" : 4"), std::string::npos);
}

namespace {

std::vector<t_object *> &discarded()
{
    static std::vector<t_object *> log;
    return log;
}

long count_of(const std::vector<t_object *> &v, t_object *x)
{
    return static_cast<long>(std::count(v.begin(), v.end(), x));
}

}  // namespace

TEST_F(TextBoxes, TheLayoutMeasuresTheLongerFrozenTextAndHearsOfEveryStaleCache)
{
    textfield_set_discard_hook([](t_object *tf) { discarded().push_back(tf); });
    t_jbox *b = box("short", 200);
    t_jbox *frozen = box("a longer frozen text", 200);
    t_object *tf = b->textfield;
    // Another field answers "getptr" as a frozen text object does.
    t_atom fa;
    atom_setobj(&fa, frozen->textfield);
    ASSERT_EQ(object_addattr(jbox_obj(b), attribute_new_atoms("frozen_text", gensym("object"), 0, 1, &fa)), 0);
    discarded().clear();
    EXPECT_STREQ(textfield_layout_text(tf), "a longer frozen text");
    EXPECT_EQ(count_of(discarded(), tf), 1) << "a frozen text is measured afresh";
    textfield_settext(field(b), "an own text longer than the frozen one");
    EXPECT_STREQ(textfield_layout_text(tf), "an own text longer than the frozen one");
    EXPECT_EQ(textfield_layout_text(nullptr), nullptr);

    discarded().clear();
    textfield_getptr(field(b));
    textfield_set_wordwrap(tf, 0);
    EXPECT_EQ(count_of(discarded(), tf), 2);
    // A box frees its frozen text: the stand-in is the other box's field.
    object_attr_setobj(jbox_obj(b), gensym("frozen_text"), nullptr);
    object_free(jbox_obj(b));
    EXPECT_EQ(count_of(discarded(), tf), 3) << "freeing the field drops its cache";
    textfield_set_discard_hook(nullptr);
}

namespace {

const TextFieldValue kMadeValues[] = {
    {gensym("editwhenunlocked"), 1, {1}}, {gensym("autofixwidth"), 1, {1}}, {gensym("editonclick"), 1, {0}},
    {gensym("wantsreturn"), 1, {0}},      {gensym("textmargins"), 4, {4, 6, 4, 6}},
    {gensym("textcolor"), 4, {0.25, 0.5, 0.75, 1}},
};

std::string field_values(t_object *tf)
{
    std::string all;
    for (const TextFieldValue &v : kMadeValues)
        all += attr_text(tf, v.name->s_name) + "|";
    return all;
}

}  // namespace

// A box being made sets its field in place only while nobody but the field
// hears the sets, and then ends as the sets by name would leave it (values,
// modified marks, the one stale layout); in every other case nothing is set
// and the caller sets by name.
TEST_F(TextBoxes, OnlyAFieldNobodyElseHearsIsSetInPlaceAsByName)
{
    textfield_set_discard_hook([](t_object *tf) { discarded().push_back(tf); });
    t_object *owner = jbox_obj(box("x", 200));
    auto loose = [owner] { return static_cast<t_object *>(object_new(gensym("nobox"), gensym("textfield"), owner)); };
    auto modified = [](t_object *tf) {
        for (const TextFieldValue &v : kMadeValues)
            if (!(attr_getflags(object_attr_get(tf, v.name)) & KIV_ATTR_FLAG_MODIFIED))
                return false;
        return true;
    };
    const long n = static_cast<long>(std::size(kMadeValues));

    // What the sets by name leave, on a field of its own.
    t_object *byname = loose();
    ASSERT_NE(byname, nullptr);
    object_attr_cleanall(byname);
    t_object *unmarked = loose();
    std::string before = field_values(unmarked);
    EXPECT_FALSE(textfield_set_unheard(unmarked, kMadeValues, n)) << "a set by name would mark the attributes";
    EXPECT_EQ(field_values(unmarked), before);
    for (const TextFieldValue &v : kMadeValues) {
        t_atom av[4];
        for (long i = 0; i < v.count; ++i)
            atom_setfloat(av + i, v.values[i]);
        object_attr_setvalueof(byname, v.name, v.count, av);
    }
    ASSERT_TRUE(modified(byname));

    t_object *fresh = loose();
    discarded().clear();
    EXPECT_TRUE(textfield_set_unheard(fresh, kMadeValues, n));
    EXPECT_EQ(field_values(fresh), field_values(byname));
    EXPECT_TRUE(modified(fresh));
    EXPECT_EQ(count_of(discarded(), fresh), 1) << "its layout goes, as each set's notice would let it go";

    // Fields others could hear, each refused whole.
    t_object *ready = jbox_of(owner)->textfield;
    t_object *heard = loose();
    t_object *client = loose();
    ASSERT_EQ(object_attach_byptr_register(client, heard, gensym("nobox")), 0);
    t_object *own = loose();
    ASSERT_EQ(object_addattr(own, attribute_new("wantsreturn", gensym("char"), 0, nullptr, nullptr)), 0);
    for (t_object *tf : {ready, heard, own}) {
        before = field_values(tf);
        EXPECT_FALSE(textfield_set_unheard(tf, kMadeValues, n));
        EXPECT_EQ(field_values(tf), before);
    }
    TextFieldValue unknown{gensym("wordwrap"), 1, {0}};
    EXPECT_FALSE(textfield_set_unheard(fresh, &unknown, 1)) << "only the values boxes set are known";
    TextFieldValue shortened{gensym("textmargins"), 2, {1, 1}};
    EXPECT_FALSE(textfield_set_unheard(fresh, &shortened, 1));

    object_detach_byptr(client, heard);
    for (t_object *tf : {byname, unmarked, fresh, heard, client, own})
        object_free(tf);
    textfield_set_discard_hook(nullptr);
}

// A field's accessors answer what its attributes say by name: read from
// the record while the field's attributes are its class's, by name once
// the field has one of its own.
TEST_F(TextBoxes, TheFieldsAccessorsAnswerAsItsAttributesByName)
{
    t_jbox *b = box("x", 200);
    t_object *tf = b->textfield;
    ASSERT_NE(tf, nullptr);
    struct Flag {
        const char *name;
        char (*get)(t_object *);
    };
    const Flag flags[] = {
        {"editonclick", textfield_get_editonclick}, {"selectallonedit", textfield_get_selectallonedit},
        {"noactivate", textfield_get_noactivate},   {"readonly", textfield_get_readonly},
        {"wordwrap", textfield_get_wordwrap},       {"useellipsis", textfield_get_useellipsis},
        {"autoscroll", textfield_get_autoscroll},   {"wantsreturn", textfield_get_wantsreturn},
        {"wantstab", textfield_get_wantstab},       {"underline", textfield_get_underline},
        {"justification", textfield_get_justification}, {"autofixwidth", textfield_get_autofixwidth},
    };
    for (const Flag &f : flags) {
        const long before = object_attr_getlong(tf, gensym(f.name));
        EXPECT_EQ(f.get(tf), before) << f.name;
        for (long v : {1L, 0L, 2L}) {
            object_attr_setlong(tf, gensym(f.name), v);
            EXPECT_EQ(f.get(tf), object_attr_getlong(tf, gensym(f.name))) << f.name << " " << v;
        }
        object_attr_setlong(tf, gensym(f.name), before);
    }
    EXPECT_EQ(textfield_get_owner(tf), jbox_obj(b));

    t_object *own = static_cast<t_object *>(object_new(gensym("nobox"), gensym("textfield"), jbox_obj(b)));
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(textfield_get_wordwrap(own), 1);
    ASSERT_EQ(object_addattr(own, attribute_new("wordwrap", gensym("char"), 0, nullptr, nullptr)), 0);
    object_attr_setlong(own, gensym("wordwrap"), 0);
    EXPECT_EQ(textfield_get_wordwrap(own), 0) << "its own attribute, not the record";
    EXPECT_EQ(textfield_get_owner(own), jbox_obj(b));
    object_free(own);
    EXPECT_EQ(textfield_get_wordwrap(nullptr), 0);
    EXPECT_EQ(textfield_get_owner(nullptr), nullptr);
}

// Every object box made sets its field's options so, whichever way.
TEST_F(TextBoxes, AnObjectBoxsFieldTakesItsOptions)
{
    adder_class("tf_adder");
    t_object *b = objectbox(p, "tf_adder 1");
    ASSERT_NE(b, nullptr);
    t_object *tf = jbox_of(b)->textfield;
    EXPECT_EQ(attr_text(tf, "editwhenunlocked") + attr_text(tf, "autofixwidth") + attr_text(tf, "editonclick") +
                  attr_text(tf, "wantsreturn"),
              "1100");
    EXPECT_EQ(attr_text(tf, "textmargins"), "4. 4. 4. 4.");
    EXPECT_EQ(attr_text(tf, "textcolor"), "0. 0. 0. 1.");
}

namespace {

// A text box that shows a first inlet and has an outlet, to join by cords.
void *iotextbox_new(t_symbol *s, long ac, t_atom *av)
{
    t_kivclass *c = class_getifloaded(sym("box"), s);
    auto *x = static_cast<TestBox *>(object_alloc(c));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, kTextFlags | JBOX_FLAG_DRAWFIRSTIN, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = reinterpret_cast<t_object *>(x);
    outlet_append(reinterpret_cast<t_object *>(x), nullptr, nullptr);
    jbox_ready(&x->box);
    return x;
}

void iotextbox_free(TestBox *x) { jbox_free(&x->box); }

t_jbox *iotextbox(t_object *patcher, const char *text, double x, double y)
{
    if (!class_getifloaded(sym("box"), sym("iotextbox"))) {
        auto b = classbuild<TestBox>::make<iotextbox_new, iotextbox_free>("iotextbox");
        jbox_initclass(b.klass(), kTextFlags | JBOX_FLAG_DRAWFIRSTIN);
        b.registerclass("box");
    }
    char json[256];
    std::snprintf(json, sizeof json, R"({"text":"%s","patching_rect":[%g,%g,40,20]})", text, x, y);
    t_dictionary *d = dict_from_json(json);
    t_atom av[2];
    atom_setobj(av, patcher);
    atom_setobj(av + 1, d);
    auto *box = static_cast<TestBox *>(object_new_typed(sym("box"), sym("iotextbox"), 2, av));
    object_free(d);
    return box ? jb(box) : nullptr;
}

}  // namespace

// Boxes first shown fit themselves to their texts; a cord between two of
// them follows both, once, when both have grown, and inside a caller's
// bulk update only at the caller's finish.
TEST_F(TextBoxes, CordsFollowTheBoxesFittedAtTheirFirstShowOnceEach)
{
    jpatcher_of(p)->visviews = 0;
    t_jbox *a = iotextbox(p, "three words here", 10, 10);
    t_jbox *b = iotextbox(p, "and four words more", 10, 200);
    t_jbox *c = iotextbox(p, "two words", 200, 200);
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(a->boxstate & JBOX_STATE_DEFERLAYOUT) << "no visible view: the layout waits";
    t_object *ab = connect(p, jbox_obj(a), 0, jbox_obj(b), 0);
    t_object *bc = connect(p, jbox_obj(b), 0, jbox_obj(c), 0);
    ASSERT_TRUE(ab && bc);
    jpatcher_of(p)->visviews = 1;
    const auto notices = [this](t_object *cord) {
        long n = 0;
        for (const ViewCall &call : *view->calls)
            n += call.msg == "linenotify" && call.x == cord;
        return n;
    };
    const auto followed = [](t_object *cord) {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        jpatchline_get_startpoint(cord, &x0, &y0);
        jpatchline_get_endpoint(cord, &x1, &y1);
        jpatchline_update(cord);
        double u0 = 0, v0 = 0, u1 = 0, v1 = 0;
        jpatchline_get_startpoint(cord, &u0, &v0);
        jpatchline_get_endpoint(cord, &u1, &v1);
        return x0 == u0 && y0 == v0 && x1 == u1 && y1 == v1;
    };
    for (bool callers : {false, true}) {
        SCOPED_TRACE(callers ? "in a caller's bulk update" : "alone");
        if (callers) {
            // As read again: the saved height, the layout waiting.
            for (t_jbox *x : {a, b, c}) {
                x->patching_rect.height = 20;
                x->boxstate = static_cast<char>(x->boxstate | JBOX_STATE_DEFERLAYOUT);
            }
            jpatchline_update(ab);
            jpatchline_update(bc);
        }
        view->calls->clear();
        double before = 0, ignored = 0;
        jpatchline_get_startpoint(ab, &ignored, &before);
        if (callers)
            jpatcher_beginbulkupdate(p);
        jpatcher_update_boxes_before_vis(p);
        if (callers) {
            EXPECT_EQ(notices(ab) + notices(bc), 0) << "the caller's bulk update gathers them";
            jpatcher_finishbulkupdate(p);
        }
        EXPECT_GT(a->patching_rect.height, 20) << "the case shows no fit";
        EXPECT_EQ(notices(ab), 1);
        EXPECT_EQ(notices(bc), 1);
        double after = 0;
        jpatchline_get_startpoint(ab, &ignored, &after);
        EXPECT_GT(after, before) << "the cord leaves the grown box's bottom";
        EXPECT_TRUE(followed(ab));
        EXPECT_TRUE(followed(bc));
    }
}
