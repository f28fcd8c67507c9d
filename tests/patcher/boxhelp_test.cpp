// What every box answers about itself: its description, help, reference and
// query names, and the assistance texts of its inlets and outlets, own or
// default, through subpatchers' inlet and outlet boxes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kiv/boxhelp.h"
#include "kiv/textfield.h"
#include "kiv/nametab.h"
#include "patcher/boxes/boxhelp_internal.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

t_jbox *jbox(t_object *box) { return reinterpret_cast<t_jbox *>(box); }

std::string assist(t_object *box, long kind, long index, char *hot = nullptr)
{
    char text[500];
    std::memset(text, 'x', sizeof text);
    assist_getstring(jbox(box), kind, index, text, hot);
    return text;
}

// A class of many messages, of which only some are listed.
struct Many {
    t_object ob;
};
void *many_new(t_symbol *s, long, t_atom *) { return object_alloc(class_getifloaded(gensym("box"), s)); }
void many_nothing(Many *) {}
void many_int(Many *, t_atom_long) {}
void many_direct(Many *, void *) {}

t_kivclass *many_class(const char *name, const std::vector<std::string> &messages)
{
    if (t_kivclass *c = class_getifloaded(sym("box"), sym(name)))
        return c;
    auto b = classbuild<Many>::make<many_new, nullptr>(name);
    b.addmethod<many_direct, A_CANT>("getsecret");
    b.addmethod<many_int>("ft1");
    b.addmethod<many_int>("in2");
    b.addmethod<many_nothing>("preset");
    for (const std::string &m : messages)
        b.addmethod<many_nothing>(m.c_str());
    b.registerclass("box");
    return b.klass();
}

// A class with its own assistance: the inlet number, and inlet 1 cold.
struct Helped {
    t_object ob;
    void *out;
};
void *helped_new(t_symbol *s, long, t_atom *)
{
    auto *x = static_cast<Helped *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (x) {
        intin(x, 1);
        x->out = intout(x);
    }
    return x;
}
void helped_assist(Helped *, void *, long kind, long index, char *text)
{
    std::snprintf(text, 500, "%s %ld", kind == 1 ? "in" : "out", index);
}
void helped_inletinfo(Helped *, void *, long index, char *cold) { *cold = index == 1; }

t_kivclass *helped_class()
{
    if (t_kivclass *c = class_getifloaded(sym("box"), sym("kivtest_helped")))
        return c;
    auto b = classbuild<Helped>::make<helped_new, nullptr>("kivtest_helped");
    b.addmethod<helped_assist, A_CANT>("assist");
    b.addmethod<helped_inletinfo, A_CANT>("inletinfo");
    b.registerclass("box");
    return b.klass();
}

}  // namespace

TEST(BoxDescription, NamesTheClassOrThePatcherHeld)
{
    adder_class("kivtest_sum");
    Patcher p;
    t_object *plain = objectbox(p, "kivtest_sum 3");
    t_object *sub = objectbox(p, "p inner");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(jbox_getdescription(jbox(plain))->s_name, "kivtest_sum");
    EXPECT_STREQ(jbox_getdescription(jbox(sub))->s_name, "patcher - inner");
    // Loaded from a file, it is named by the file.
    object_attr_setsym(jbox_get_object(sub), sym("filename"), sym("inner.kivpat"));
    EXPECT_STREQ(jbox_getdescription(jbox(sub))->s_name, "patcher - inner.kivpat");
    EXPECT_EQ(attr_text(plain, "description"), "kivtest_sum");
    // Computed, never stored: a setting is refused and nothing changes.
    object_attr_setsym(plain, sym("description"), sym("other"));
    EXPECT_EQ(attr_text(plain, "description"), "kivtest_sum");
    EXPECT_EQ(record_json(jbox(plain)).find("description"), std::string::npos);
}

TEST(BoxDescription, AClassKnownUnderTwoNamesIsDescribedAsTyped)
{
    adder_class("kivtest_twin");
    // A second object listed for the same file: the name alone no longer
    // tells which was meant.
    nametab_add(sym("kivtest_twin_alias"), sym("kivtest_twin"), nullptr, nullptr);
    nametab_add(sym("kivtest_twin"), sym("kivtest_twin"), nullptr, nullptr);
    Patcher p;
    t_object *box = objectbox(p, "kivtest_twin 2");
    ASSERT_NE(box, nullptr);
    // The box's text, not its class, names it.
    ASSERT_NE(jbox(box)->textfield, nullptr);
    textfield_settext(reinterpret_cast<t_textfield *>(jbox(box)->textfield), "kivtest_twin_alias 2");
    EXPECT_STREQ(jbox_getdescription(jbox(box))->s_name, "kivtest_twin_alias");
}

TEST(BoxHelp, ReportsTheHelpNameInAHelpContext)
{
    adder_class("kivtest_helpme");
    adder_class("kivtest_helpme2");
    nametab_add(sym("kivtest_helpme2"), sym("kivtest_helpfile"), sym("kivtest_helppage"), nullptr);
    Patcher p;
    t_object *a = objectbox(p, "kivtest_helpme");
    t_object *b = objectbox(p, "kivtest_helpme2");
    ConsoleSink console;
    object_method(a, gensym("help"));
    object_method(b, gensym("help"));
    classname_openhelp("kivtest_nosuchclass");
    EXPECT_EQ(console.texts(),
              (std::vector<std::string>{"no help file found for kivtest_helpme", "no help file found for kivtest_helppage",
                                        "no help file found for kivtest_nosuchclass"}));
    EXPECT_EQ(openhelp("anything"), -1);
    EXPECT_EQ(openrefpage("anything"), -1);
}

TEST(BoxHelp, ReferencePagesAndQueries)
{
    const struct {
        const char *name_space, *name, *page;
    } cases[] = {
        {"box", "metro", "metro"},
        {"box", "jpatcher", "patcher"},
        {"dsp.tyx", "cycle", "tyx_dsp_cycle"},
        {"zin.tyx", "add", "tyx_zin_add"},
        {"other.tyx", "add", "tyx_common_add"},
    };
    for (const auto &c : cases) {
        char page[kRefPageNameSize];
        boxhelp_refpage_ext(sym(c.name_space), c.name, page);
        EXPECT_STREQ(page, c.page) << c.name_space;
    }
    nametab_add(sym("kivtest_refd"), sym("kivtest_reffile"), sym("kivtest_refhelp"), nullptr);
    char page[kRefPageNameSize];
    boxhelp_mappedname(sym("kivtest_refd"), page);
    EXPECT_STREQ(page, "kivtest_refhelp");

    char address[kBoxHelpNameSize];
    boxhelp_queryaddress("two words&more", address);
    EXPECT_STREQ(address, "#search/two%20words&more");
    std::string longtext(2000, 'a');
    boxhelp_queryaddress(longtext.c_str(), address);
    EXPECT_EQ(std::string(address), "#search/" + std::string(kBoxHelpNameSize - 9, 'a'));
    classname_openquery("no browser yet");  // no browser class: nothing happens
}

TEST(BoxAssist, DefaultTextsNameTheInletOrOutlet)
{
    adder_class("kivtest_plus");
    Patcher p;
    t_object *box = objectbox(p, "kivtest_plus 1");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(assist(box, ASSIST_OUTLET, 0), "kivtest_plus outlet 1 (int)");
    EXPECT_EQ(assist(box, ASSIST_INLET, 0), "kivtest_plus inlet 1 (int,sendbox)");
    object_attr_setsym(box, sym("varname"), sym("adding"));
    EXPECT_EQ(assist(box, ASSIST_INLET, 0), "kivtest_plus (adding) inlet 1 (int,sendbox)");
    EXPECT_EQ(assist(box, 3, 0), "");
    EXPECT_EQ(assist(nullptr, ASSIST_INLET, 0), "");
}

TEST(BoxAssist, TheLeftInletListsAtMostFourMessagesAndNeverOverflows)
{
    const std::string big(70, 'm');
    const struct {
        const char *cls;
        std::vector<std::string> messages;
        const char *list;
    } cases[] = {
        {"kivtest_many", {"bang", "int", "float", "list", "set", "clear"}, "(bang,int,float,list...)"},
        {"kivtest_few", {"bang", "set"}, "(bang,set,sendbox)"},
        {"kivtest_none", {}, "(sendbox)"},
        {"kivtest_long", {big + "1", big + "2", big + "3"}, nullptr},
    };
    Patcher p;
    for (const auto &c : cases) {
        many_class(c.cls, c.messages);
        t_object *box = objectbox(p, c.cls);
        ASSERT_NE(box, nullptr) << c.cls;
        std::string expected = std::string(c.cls) + " inlet 1";
        if (c.list)
            expected += std::string(" ") + c.list;
        else if (!c.messages.empty())
            expected += " (" + big + "1...)";
        EXPECT_EQ(assist(box, ASSIST_INLET, 0), expected) << c.cls;
    }
}

TEST(BoxAssist, AnObjectsOwnTextIsPrefixedAndColdInletsSaySo)
{
    helped_class();
    Patcher p;
    t_object *box = objectbox(p, "kivtest_helped");
    ASSERT_NE(box, nullptr);
    char hot = 7;
    EXPECT_EQ(assist(box, ASSIST_INLET, 0, &hot), "kivtest_helped: in 0");
    EXPECT_EQ(hot, 0);
    EXPECT_EQ(assist(box, ASSIST_INLET, 1, &hot), "kivtest_helped: in 1");
    EXPECT_EQ(hot, 1);
    object_attr_setsym(box, sym("varname"), sym("h"));
    EXPECT_EQ(assist(box, ASSIST_OUTLET, 0), "kivtest_helped (h): out 0");
}

TEST(BoxAssist, ASubpatcherGivesItsInletAndOutletBoxesComments)
{
    Patcher p;
    t_object *sub = objectbox(p, "p inner");
    ASSERT_NE(sub, nullptr);
    t_object *inner = jbox_get_object(sub);
    ASSERT_NE(box_from_json(inner, R"({"kivclass":"outlet","patching_rect":[10,200,30,30],"comment":"sum"})"), nullptr);
    ASSERT_NE(box_from_json(inner, R"({"kivclass":"outlet","patching_rect":[100,200,30,30]})"), nullptr);
    ASSERT_NE(box_from_json(inner, R"({"kivclass":"inlet","patching_rect":[10,10,30,30],"comment":"left"})"), nullptr);
    // Off by default: the boxes' texts bare.
    EXPECT_EQ(assist(sub, ASSIST_OUTLET, 0), "\"sum\"");
    EXPECT_EQ(assist(sub, ASSIST_OUTLET, 1), "Sends Messages Out Patcher's Outlet");
    EXPECT_EQ(assist(sub, ASSIST_INLET, 0), "\"left\"");
    EXPECT_EQ(assist(sub, ASSIST_INLET, 0, nullptr), "\"left\"");
    // Nothing to give: the prefix is shown all the same.
    EXPECT_EQ(assist(sub, ASSIST_OUTLET, 5), "patcher - inner: ");
    object_attr_setlong(inner, sym("assistshowspatchername"), 1);
    EXPECT_EQ(assist(sub, ASSIST_OUTLET, 0), "patcher - inner: \"sum\"");
}
