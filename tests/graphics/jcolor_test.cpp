// Theme colours: records read from the dictionaries the theme loader hands
// over, their single-colour rule, the notifications clients follow, the
// links of attributes, the categorised labels and the themecolor box.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "graphics/colour/jcolor.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/json.h"
#include "kiv/message.h"
#include "kiv/outlet.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "tests/support/console_sink.h"

namespace {

// Ids are made unique per test: records last for the whole run.
t_symbol *id(const std::string &name) { return gensym(("jcolortest_" + name).c_str()); }

// Hands one theme entry over the way a loader would, then frees the dictionary, so records may not
// point into it. With create at 1 the entry makes or replaces a record, and with 0 it updates one.
// The ASSERT leaves only this helper on a parse error, not the calling test.
void read(const std::string &json, long create)
{
    t_dictionary *d = dictionary_fromjson(json.c_str());
    ASSERT_NE(d, nullptr) << json;
    jcolor_fromdictionary(d, create);
    object_free(d);
}

// Counts the "color_modified" notifications of the id table.
struct t_counter {
    t_object ob;
    // Borrowed from the Listener that owns the object. It has to be set before the object is
    // attached, because the notify method uses it unchecked.
    std::vector<t_symbol *> *heard;
};

// The data argument carries the symbol of the changed colour's id. Other messages are ignored.
t_kiv_err counter_notify(t_counter *x, t_symbol *, t_symbol *msg, void *, void *data)
{
    if (msg == gensym("color_modified"))
        x->heard->push_back(static_cast<t_symbol *>(data));
    return 0;
}

// An object with one colour attribute, "tint".
struct t_holder {
    t_object ob;
    double tint[4];
    // Registered as the attribute's count field, next to the four values it counts.
    long tintcount;
};

struct TestClasses {
    t_kivclass *holder;
    t_kivclass *counter;
};

TestClasses classes()
{
    // Both classes are built on the first call and shared by all tests, since a class name should
    // be registered only once.
    static TestClasses c = [] {
        auto b = classbuild<t_holder>::make<nullptr, nullptr>("jcolortest_holder");
        class_addattr(b.klass(), attr_offset_array_new("tint", gensym("float64"), 4, 0, nullptr, nullptr,
                                                       offsetof(t_holder, tintcount), offsetof(t_holder, tint)));
        auto counter = classbuild<t_counter>::make<nullptr, nullptr>("jcolortest_counter");
        // A_CANT lets the method receive its raw arguments, here an untyped data pointer, where an
        // ordinary message would bring atoms.
        counter.addmethod<counter_notify, A_CANT>("notify");
        counter.registerclass("nobox");
        b.registerclass("nobox");
        return TestClasses{b.klass(), counter.klass()};
    }();
    return c;
}

// Ties attaching to a scope. The object is detached before it is freed, so no notification can
// reach it afterwards, and the vector outlives both steps because members are destroyed after the
// destructor's body.
struct Listener {
    std::vector<t_symbol *> heard;
    t_counter *x;
    Listener()
    {
        x = static_cast<t_counter *>(object_alloc(classes().counter));
        x->heard = &heard;
        jcolor_attach(&x->ob);
    }
    ~Listener()
    {
        jcolor_detach(&x->ob);
        object_free(x);
    }
};

TEST(ThemeColours, DictionariesMakeRecordsWithTheirComponentsAndSingleRule)
{
    read(R"({"id": "jcolortest_orange", "oncolor": [255, 128, 0], "label": "Orange", "category": "Kiv Window"})", 1);
    t_jrgba on{}, off{9, 9, 9, 9};
    ASSERT_EQ(jcolor_getcolor(id("orange"), &on, &off), 0);
    EXPECT_EQ(on.red, 1.0);
    // The factor is 1/255, so 128 becomes about 0.502.
    EXPECT_DOUBLE_EQ(on.green, 128 * 0.00392156862745098);
    EXPECT_EQ(on.blue, 0.0);
    EXPECT_EQ(on.alpha, 1.0);
    EXPECT_EQ(off.red, 9.0) << "a single record leaves the off colour alone";
    const t_jcolor *c = jcolor_lookup(id("orange"));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->flags & JCOLOR_FLAG_SINGLE);
    // The category is not stored as it was given: "Kiv Window" in the entry reads back as "Kiv
    // Console".
    EXPECT_STREQ(c->category, "Kiv Console");
    EXPECT_EQ(jcolor_lookup_label(gensym("Orange")), c);
    // A mix: each integer converted alone, floats as given.
    read(R"({"id": "jcolortest_mix", "oncolor": [0.5, 51, 1.0, 0], "offcolor": [1, 2]})", 1);
    // The number's type decides its scale: the integer 51 becomes 51/255 = 0.2, while the float
    // 1.0 stays 1.0. An integer 1 in that place would mean 1/255.
    ASSERT_EQ(jcolor_getcolor(id("mix"), &on, &off), 0);
    EXPECT_EQ(on.red, 0.5);
    EXPECT_DOUBLE_EQ(on.green, 0.2);
    EXPECT_EQ(on.blue, 1.0);
    EXPECT_EQ(on.alpha, 0.0);
    EXPECT_EQ(off.alpha, 1.0) << "two atoms read as opaque black";
    // The setter ignores a single record's off colour; unknown ids fail.
    const t_jrgba green{0, 1, 0, 1};
    off = {7, 7, 7, 7};
    EXPECT_EQ(jcolor_setcolor(id("orange"), &green, &green), 0);
    EXPECT_EQ(jcolor_getcolor(id("orange"), &on, &off), 0);
    EXPECT_EQ(on.green, 1.0);
    EXPECT_EQ(off.red, 7.0);
    EXPECT_EQ(jcolor_setcolor(id("nothing"), &green, nullptr), -1);
    // The off pointer may be null when only the on colour is wanted.
    EXPECT_EQ(jcolor_getcolor(id("nothing"), &on, nullptr), -1);
}

TEST(ThemeColours, UpdatesKeepTheRecordsOwnFieldsAndAreAnnouncedTwice)
{
    read(R"({"id": "jcolortest_pair", "oncolor": [1.0, 1.0, 1.0, 1.0], "offcolor": [0.5, 0.5, 0.5, 1.0],
             "label": "Pair", "category": "Patching", "visibility": "essential", "flags": 6})",
         1);
    // Attached after the record exists, so its creation is not counted among the notifications.
    Listener listener;
    read(R"({"id": "jcolortest_pair", "oncolor": [0, 0, 255], "label": "Other", "visibility": "hidden"})", 0);
    const t_jcolor *c = jcolor_lookup(id("pair"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->on.blue, 1.0);
    EXPECT_EQ(c->off.alpha, 0.0) << "an update without an off colour clears it";
    // The update names no flags, so the record keeps its 6. Its different label and visibility are
    // ignored as well; an update changes the colours alone.
    EXPECT_EQ(c->flags, 6);
    EXPECT_STREQ(c->label, "Pair");
    EXPECT_STREQ(c->visibility, "essential");
    EXPECT_EQ(listener.heard, (std::vector<t_symbol *>{id("pair"), id("pair")}));
    // An update of an unknown id makes a hidden record; no id: nothing.
    listener.heard.clear();
    read(R"({"id": "jcolortest_late", "oncolor": [0, 0, 0]})", 0);
    read(R"({"oncolor": [0, 0, 0]})", 0);
    ASSERT_NE(jcolor_lookup(id("late")), nullptr);
    EXPECT_STREQ(jcolor_lookup(id("late"))->visibility, "hidden");
    // A new record is announced once, where the update above was announced twice. The entry
    // without an id adds nothing to the list.
    EXPECT_EQ(listener.heard, (std::vector<t_symbol *>{id("late")}));
}

TEST(ThemeColours, AReplacedRecordTakesItsLabelAlong)
{
    read(R"({"id": "jcolortest_swap", "oncolor": [0, 0, 0], "label": "Swap Before"})", 1);
    read(R"({"id": "jcolortest_swap", "oncolor": [0, 0, 0], "label": "Swap After"})", 1);
    // The old label has to leave the label table together with the replaced record, or a lookup
    // would lead to a record no longer in use.
    EXPECT_EQ(jcolor_lookup_label(gensym("Swap Before")), nullptr);
    EXPECT_EQ(jcolor_lookup_label(gensym("Swap After")), jcolor_lookup(id("swap")));
}

TEST(ThemeColours, LinkedAttributesFollowTheOnColour)
{
    auto *x = static_cast<t_holder *>(object_alloc(classes().holder));
    ASSERT_NE(x, nullptr);
    read(R"({"id": "jcolortest_link", "oncolor": [0.25, 0.5, 0.75, 1.0], "offcolor": [1.0, 0, 0, 1.0]})", 1);
    jcolor_linkcolor(&x->ob, id("link"), gensym("tint"));
    // The same link is made twice on purpose: the single unlink below must still end it, which
    // fails if a second link is kept.
    jcolor_linkcolor(&x->ob, id("link"), gensym("tint"));
    // Linking applies the current on colour at once, before any later change.
    EXPECT_EQ(x->tint[1], 0.5);
    const t_jrgba on{0.1, 0.2, 0.3, 0.4}, off{1, 1, 1, 1};
    // The off colour of all ones never reaches the attribute; only the on colour is followed.
    jcolor_setcolor(id("link"), &on, &off);
    EXPECT_EQ(x->tint[0], 0.1);
    EXPECT_EQ(x->tint[3], 0.4);
    jcolor_unlinkcolor_fromdynamic(&x->ob, id("link"), gensym("tint"));
    const t_jrgba later{0.9, 0.9, 0.9, 0.9};
    jcolor_setcolor(id("link"), &later, nullptr);
    EXPECT_EQ(x->tint[0], 0.1) << "unlinked";
    object_free(x);
    jcolor_setcolor(id("link"), &on, nullptr);  // the freed owner's listener went with it
}

TEST(ThemeColours, CategorisedLabelsPutThemeColoursLast)
{
    // The theme category is read in first, so finding it last in the result cannot come from the
    // order of insertion.
    read(R"({"id": "jcolortest_z", "oncolor": [0, 0, 0], "label": "Zed", "category": "Kiv Theme Colors",
             "visibility": "essential"})",
         1);
    read(R"({"id": "jcolortest_a", "oncolor": [0, 0, 0], "label": "Ay", "category": "Toolbar",
             "visibility": "essential"})",
         1);
    read(R"({"id": "jcolortest_h", "oncolor": [0, 0, 0], "label": "Aitch", "category": "Toolbar",
             "visibility": "hidden"})",
         1);
    read(R"({"id": "jcolortest_u", "oncolor": [0, 0, 0], "label": "You", "category": "Unused"})", 1);
    // "Ay" is marked essential and must appear in both modes, while the hidden "Aitch" must appear
    // in neither.
    for (long essential : {0L, 1L}) {
        t_dictionary *d = jcolor_get_categorized_labels(essential);
        ASSERT_NE(d, nullptr);
        long n = 0;
        t_symbol **keys = nullptr;
        ASSERT_EQ(dictionary_getkeys_ordered(d, &n, &keys), 0);
        // With a single key, being last would prove nothing. No exact count is possible, because
        // records from other tests remain in the table.
        ASSERT_GT(n, 1);
        EXPECT_STREQ(keys[n - 1]->s_name, "Kiv Theme Colors");
        for (long i = 0; i < n; ++i)
            EXPECT_STRNE(keys[i]->s_name, "Unused");
        // The result is nested: each category holds a dictionary that maps a label to its colour
        // id.
        t_object *toolbar = nullptr;
        ASSERT_EQ(dictionary_getdictionary(d, gensym("Toolbar"), &toolbar), 0);
        auto *labels = reinterpret_cast<t_dictionary *>(toolbar);
        const char *text = nullptr;
        EXPECT_EQ(dictionary_getstring(labels, gensym("Ay"), &text), 0);
        EXPECT_STREQ(text, "jcolortest_a");
        EXPECT_FALSE(dictionary_hasentry(labels, gensym("Aitch")));
        // The key array is the caller's to free. The inner dictionary was only read in place, so
        // it is not freed separately and must not be used once the outer one is gone.
        sysmem_freeptr(keys);
        object_free(d);
    }
}

TEST(ThemeColours, ToolkitColoursTruncateAndKeepTheAlpha)
{
    read(R"({"id": "jcolortest_juce", "oncolor": [0.999, 0.5, 0.0, 0.5]})", 1);
    juce::Colour on, off = juce::Colours::red;
    jcolor_getjucecolors(id("juce"), on, off);
    // The factor is 255 and the fraction is cut: 0.999 gives 254.745 and so 254, and 0.5 gives
    // 127.5 and so 127. Rounding would give 255 and 128.
    EXPECT_EQ(on.getRed(), 254);
    EXPECT_EQ(on.getGreen(), 127);
    EXPECT_NEAR(on.getFloatAlpha(), 0.5f, 0.003f);
    EXPECT_EQ(off, juce::Colours::red) << "single";

    // A plug-in can store any double: NaN and components outside 0..1 are
    // held in range before the conversion to bytes.
    const double nan = std::nan("");
    const t_jrgba wild{nan, 7.5, -3.0, nan};
    ASSERT_EQ(jcolor_setcolor(id("juce"), &wild, nullptr), 0);
    jcolor_getjucecolors(id("juce"), on, off);
    // NaN becomes 0, 7.5 is held at 1 and gives 255, and -3 is held at 0. An unguarded conversion
    // of NaN or an out-of-range double to an integer is undefined in C++.
    EXPECT_EQ(on.getRed(), 0);
    EXPECT_EQ(on.getGreen(), 255);
    EXPECT_EQ(on.getBlue(), 0);
    EXPECT_EQ(on.getAlpha(), 0);
}

// The themecolor box, with its outlets caught by a receiving object.
struct t_catcher {
    t_object ob;
    // Points to the test's own vector. Both outlets write to it, so it keeps the order of messages
    // across them.
    std::vector<std::string> *got;
};

void catcher_bang(t_catcher *x) { x->got->push_back("bang"); }
void catcher_list(t_catcher *x, t_symbol *, long ac, t_atom *av)
{
    // std::to_string prints six decimals, and the first four characters keep two of them: 0.250000
    // becomes "0.25".
    std::string s = "list";
    for (long i = 0; i < ac; ++i)
        s += " " + std::to_string(atom_getfloat(av + i)).substr(0, 4);
    x->got->push_back(s);
}

TEST(ThemeColours, ThemecolorReportsSetsAndFollowsItsColour)
{
    static t_kivclass *catcher = [] {
        auto b = classbuild<t_catcher>::make<nullptr, nullptr>("jcolortest_catcher");
        b.addmethod<catcher_bang>("bang");
        b.addmethod<catcher_list>("list");
        b.registerclass("nobox");
        return b.klass();
    }();
    ASSERT_NE(catcher, nullptr);
    read(R"({"id": "jcolortest_box", "oncolor": [0.25, 0.5, 0.75, 1.0], "label": "Box Colour"})", 1);
    t_atom arg;
    // The box is made with the colour's id, while a later message selects the colour by its label.
    atom_setsym(&arg, id("box"));
    auto *box = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("themecolor"), 1, &arg));
    ASSERT_NE(box, nullptr);
    std::vector<std::string> got;
    auto *c = static_cast<t_catcher *>(object_alloc(catcher));
    c->got = &got;
    ASSERT_EQ(outlet_count(box), 2);
    // Outlet 0 sends the colour as a list and outlet 1 sends the bang on a change. Both are joined
    // to one catcher.
    ASSERT_EQ(outlet_add(outlet_nth(box, 0), c), 0);
    ASSERT_EQ(outlet_add(outlet_nth(box, 1), c), 0);

    kivtest::ConsoleSink console;
    // The bang reports 0.25 0.50 0.75 1.00. The four-value list changes the colour, which sends a
    // bang and then the new list. The label message reports the same colour once more, and the
    // unknown name only posts to the console. That makes four entries in all.
    object_method_typed(box, gensym("bang"), 0, nullptr, nullptr);
    t_atom four[4];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(four + i, 0.5);
    object_method_typed(box, gensym("list"), 4, four, nullptr);  // bang then list on the change
    object_method_typed(box, gensym("list"), 3, four, nullptr);  // ignored
    object_method_typed(box, gensym("Box Colour"), 0, nullptr, nullptr);  // by label
    object_method_typed(box, gensym("nosuch"), 0, nullptr, nullptr);
    EXPECT_EQ(got, (std::vector<std::string>{"list 0.25 0.50 0.75 1.00", "bang", "list 0.50 0.50 0.50 0.50",
                                             "list 0.50 0.50 0.50 0.50"}));
    EXPECT_TRUE(console.contains("unknown color name 'nosuch'"));
    char text[512] = {};
    // The first cast number chooses the side, 1 for inlets and 2 for outlets, and the second is
    // the index on that side. The text goes into the caller's buffer.
    object_method(box, gensym("assist"), nullptr, reinterpret_cast<void *>(1), reinterpret_cast<void *>(0), text);
    EXPECT_STREQ(text, "list Sets Color, bang Reports Color");
    object_method(box, gensym("assist"), nullptr, reinterpret_cast<void *>(2), reinterpret_cast<void *>(1), text);
    EXPECT_STREQ(text, "bang When Color Changes");
    // The box goes first, because its outlets still point to the catcher.
    object_free(box);
    object_free(c);
}

}  // namespace
