// Hover help made by name as the outside extension makes it: an operator's
// help patcher wins over the popup; the popup's size, place and details
// text (tags stripped, entities kept, cut whole); a click on the link or
// the button closes it and asks for the operators' document.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "ui/docs/helpover_internal.h"
#include "ui/docs/markup_internal.h"
#include "ui/docs/markuplayout.h"
#include "ui/widgets/HypertextComponent.h"
#include "ui/widgets/vellbutton.h"

namespace {

namespace fs = std::filesystem;
t_symbol *S(const char *s) { return gensym(s); }

// The application object's stand-in: records "showdoc".
struct App {
    t_object ob;
};
std::vector<std::string> &shown()
{
    static std::vector<std::string> s;
    return s;
}
void app_showdoc(App *, t_symbol *, long ac, t_atom *av)
{
    std::string line;
    for (long i = 0; i < ac; ++i)
        line += std::string(i ? " " : "") + "[" + (atom_gettype(av + i) == A_SYM ? atom_getsym(av + i)->s_name : "?") + "]";
    shown().push_back(line);
}
t_object *make_app()
{
    static t_kivclass *c = [] {
        auto b = classbuild<App>::make<nullptr, nullptr>("helpovertestapp");
        b.addmethod<app_showdoc>("showdoc");
        b.registerclass("nobox");
        return b.klass();
    }();
    return static_cast<t_object *>(object_alloc(c));
}

t_object *make_helpover(const char *registry, const char *name, const char *description)
{
    t_atom av[5];
    atom_setobj(av, nullptr);
    atom_setsym(av + 1, S(registry));
    atom_setobj(av + 2, nullptr);
    atom_setsym(av + 3, S(name));
    atom_setobj(av + 4, const_cast<char *>(description));
    return static_cast<t_object *>(object_new_typed(S("nobox"), S("helpover"), 5, av));
}

void dequeue()
{
    for (int i = 0; i < 4; ++i)
        sched_dequeue();
}

class HoverHelp : public testing::Test {
protected:
    void SetUp() override { helpover_initclass(); }
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F(HoverHelp, OperatorsHaveTheirFileNames)
{
    const struct {
        const char *op, *file;
    } cases[] = {{"+", "plus"}, {"-", "minus"}, {"*", "times"}, {"/", "div"},   {"%", "mod"},  {">", "gt"},
                 {"<", "lt"},   {"==", "eq"},   {"!=", "noteq"}, {"<=", "lte"}, {">=", "gte"}, {"cycle", "cycle"},
                 {"<<", "<<"}};
    for (const auto &c : cases)
        EXPECT_STREQ(map_objectname_to_filename(S(c.op))->s_name, c.file) << c.op;
}

TEST_F(HoverHelp, AnOperatorsHelpPatcherOpensInsteadOfThePopup)
{
    const fs::path folder = fs::temp_directory_path() / ("kiv_helpover_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "dsp.tyx-lte.kivhelp")
        << R"({"patcher": {"rect": [10, 10, 200, 100], "boxes": [], "lines": []}})";
    char name[KIV_PATH_CHARS] = "";
    short path = 0;
    ASSERT_EQ(path_frompathname(folder.string().c_str(), &path, name), 0);
    // The default folder is searched first, as a document's own folder is.
    const short before = path_getdefault();
    path_setdefault(path, 0);
    t_object *made = make_helpover("dsp.tyx", "<=", "Less than or equal.");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(object_classname(made), S("jpatcher")) << "the help patcher, not a popup";
    object_free(made);
    made = make_helpover("dsp.tyx", ">=", "Greater than or equal.");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(object_classname(made), S("helpover")) << "no help patcher of that name";
    object_free(made);
    path_setdefault(before, 0);
    fs::remove_all(folder);
}

TEST_F(HoverHelp, ThePopupIsAtLeastTwoLinesHighAndCentredUnderItsBox)
{
    const double one = helpover_popupheight("Adds.");
    const double two = helpover_popupheight("Adds two signals.\nAnd more.");
    std::string long_text;
    for (int i = 0; i < 40; ++i)
        long_text += "many words ";
    const double many = helpover_popupheight(long_text.c_str());
    EXPECT_EQ(one, two) << "a one-line description is two lines high";
    EXPECT_GT(many, one);
    EXPECT_EQ(std::fmod(one - 32, 3), 0) << "(2 + 1) whole line heights and 32";
    const t_pt at = helpover_position(t_rect{100, 50, 60, 22}, 200);
    EXPECT_EQ(at.x, 100 + 30 - 100);
    EXPECT_EQ(at.y, 50 + 22 + 4);
}

TEST_F(HoverHelp, TheDetailsShowTheDescriptionsTextWithEntitiesAndStayWholeWhenCut)
{
    t_object *x = make_helpover("dsp.tyx", "a&b", "Adds <b>two</b> &amp; more <i>signals</i>.");
    ASSERT_NE(x, nullptr);
    t_markup *m = markup_of(helpover_details(x));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(markup_text(m),
              "<a href=\"doc\" title=\"Open Operator Documentation\">a&amp;b</a><br /><br />Adds two &amp; more "
              "signals.<br />");
    object_free(x);

    // A long description of characters of two bytes and of entities: the
    // text is cut within 4,095 bytes and still parses.
    std::string description;
    for (int i = 0; i < 3000; ++i)
        description += i % 3 ? "\xc3\xa9" : "&";
    x = make_helpover("dsp.tyx", "op", description.c_str());
    ASSERT_NE(x, nullptr);
    const std::string text = markup_text(markup_of(helpover_details(x)));
    EXPECT_LE(text.size(), 4095u);
    EXPECT_EQ(text.substr(text.size() - 6), "<br />");
    HypertextComponent h;
    MarkupError error;
    EXPECT_TRUE(markup_layout(h, text.c_str(), nullptr, MarkupStyle{}, &error)) << error.message;
    object_free(x);
}

TEST_F(HoverHelp, TheLinkAndTheButtonCloseThePopupAndAskForTheOperatorsDocument)
{
    t_object *app = make_app();
    t_object *before = S("kiv")->s_thing;
    S("kiv")->s_thing = app;
    shown().clear();
    for (bool button : {false, true}) {
        t_object *x = make_helpover("dsp.tyx", "+", "Adds.");
        ASSERT_NE(x, nullptr);
        ASSERT_NE(helpover_button(x), nullptr);
        if (button)
            vellbutton_click(helpover_button(x));
        else
            object_method(x, S("linkaction"), nullptr, nullptr);
        dequeue();
    }
    EXPECT_EQ(shown(), (std::vector<std::string>{"[tyx_common_operators.kivvig.xml]",
                                                 "[tyx_common_operators.kivvig.xml]"}));
    EXPECT_STREQ(helpover_document(S("zin"))->s_name, "tyx_zindle_operators.kivvig.xml");
    EXPECT_STREQ(helpover_document(S("dsp"))->s_name, "tyx~_operators.kivvig.xml");
    S("kiv")->s_thing = before;
    object_free(app);
}

}  // namespace
