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
    // Brackets make the number of arguments readable: one symbol gives "[a]", two give "[a] [b]",
    // and an atom that is not a symbol gives "[?]".
    for (long i = 0; i < ac; ++i)
        line += std::string(i ? " " : "") + "[" + (atom_gettype(av + i) == A_SYM ? atom_getsym(av + i)->s_name : "?") + "]";
    shown().push_back(line);
}
t_object *make_app()
{
    // The class is registered once, on the first call; each call then makes a new object that the
    // caller frees.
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
    // The order is fixed: owner view, registry, box, operator name, description. View and box are
    // null here, so this serves only tests that don't show the popup. The description travels as a
    // bare character pointer in an object atom, so the string must live through the call.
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
    // Work taken from the queue may queue more, so it is served several times.
    for (int i = 0; i < 4; ++i)
        sched_dequeue();
}

class HoverHelp : public testing::Test {
protected:
    void SetUp() override { helpover_initclass(); }
    // As a member it is built before SetUp runs and destroyed after the test body, so JUCE is up
    // for as long as the test makes objects.
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F(HoverHelp, OperatorsHaveTheirFileNames)
{
    // A name without a special file name comes back unchanged, as "cycle" and "<<" do; the latter
    // shows that whole names are matched, not the first character.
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
    // The process id keeps test runs at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("kiv_helpover_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // The name is made of the registry, a dash and the operator's file name, so "<=" from
    // "dsp.tyx" looks for "dsp.tyx-lte". The unnamed stream closes at the end of the statement, so
    // the file is complete before the search.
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
    // ">=" maps to "gte", for which the folder has no file, so the same call now yields the popup.
    made = make_helpover("dsp.tyx", ">=", "Greater than or equal.");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(object_classname(made), S("helpover")) << "no help patcher of that name";
    object_free(made);
    // The default folder is set back before the temporary one is removed.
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
    // With a line height of 14, for example, the popup is 3 * 14 + 32 = 74 high, and 74 - 32 = 42
    // divides by 3.
    EXPECT_EQ(std::fmod(one - 32, 3), 0) << "(2 + 1) whole line heights and 32";
    // The box's centre is at 100 + 30 = 130, so a popup 200 wide starts at x 30; its top is 4
    // below the box's lower edge, at 76.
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
    // The operator's name is plain text, so its ampersand gets escaped, while the entity already
    // in the description stays as it is and is not escaped twice. The b and i tags go, their
    // contents stay.
    EXPECT_EQ(markup_text(m),
              "<a href=\"doc\" title=\"Open Operator Documentation\">a&amp;b</a><br /><br />Adds two &amp; more "
              "signals.<br />");
    object_free(x);

    // A long description of characters of two bytes and of entities: the
    // text is cut within 4,095 bytes and still parses.
    std::string description;
    // One "&" for every two characters of two bytes: 1,000 + 2,000 * 2 = 5,000 bytes, more than
    // the limit even before the link and any escaping are added.
    for (int i = 0; i < 3000; ++i)
        description += i % 3 ? "\xc3\xa9" : "&";
    x = make_helpover("dsp.tyx", "op", description.c_str());
    ASSERT_NE(x, nullptr);
    const std::string text = markup_text(markup_of(helpover_details(x)));
    EXPECT_LE(text.size(), 4095u);
    // The closing break comes after the description, so it must still be there whole when the
    // description is cut.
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
    // First the link, sent as a message without arguments, then the button; each must add one line
    // to the list.
    for (bool button : {false, true}) {
        t_object *x = make_helpover("dsp.tyx", "+", "Adds.");
        ASSERT_NE(x, nullptr);
        ASSERT_NE(helpover_button(x), nullptr);
        if (button)
            vellbutton_click(helpover_button(x));
        else
            object_method(x, S("linkaction"), nullptr, nullptr);
        // Served within the loop, so the first popup's request is done before the second popup is
        // made. The popup is not freed here, because the action itself closes it.
        dequeue();
    }
    EXPECT_EQ(shown(), (std::vector<std::string>{"[tyx_common_operators.kivvig.xml]",
                                                 "[tyx_common_operators.kivvig.xml]"}));
    // The "+" above leads to the common operators' document, while "zin" and "dsp" each lead to
    // one of their own.
    EXPECT_STREQ(helpover_document(S("zin"))->s_name, "tyx_zindle_operators.kivvig.xml");
    EXPECT_STREQ(helpover_document(S("dsp"))->s_name, "tyx~_operators.kivvig.xml");
    S("kiv")->s_thing = before;
    object_free(app);
}

}  // namespace

// ---- On the display ------------------------------------------------------------------------

#include "kiv/jpatcherservices.h"
#include "kiv/jwindow.h"
#include "tests/support/ondisplay.h"
#include "tests/ui/uitest.h"
#include "ui/widgets/comment.h"
#include "ui/windows/JPopupHolderComponent.h"
#include "ui/windows/jpopupholder.h"

namespace {

class HoverHelpOnDisplay : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        OnDisplayTest::SetUp();
        // Without a session there is nothing to show on, so the classes are left unregistered.
        // Otherwise all of them must be there before a test makes a patcher or a popup.
        if (!session)
            return;
        patcherview_initclass();
        jwind_initclass();
        jpopupholder_initclass();
        comment_initclass();
        helpover_initclass();
    }
    // The helpover of "+" under its box in a shown patcher.
    t_object *popup_over(t_object *view, t_object *box)
    {
        // The same five arguments as in make_helpover, but with a real view and box, from which
        // the popup's place on the screen follows.
        t_atom av[5];
        atom_setobj(av, view);
        atom_setsym(av + 1, gensym("dsp.tyx"));
        atom_setobj(av + 2, box);
        atom_setsym(av + 3, gensym("+"));
        atom_setobj(av + 4, const_cast<char *>("Adds its two inputs."));
        return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("helpover"), 5, av));
    }
};

TEST_F(HoverHelpOnDisplay, ThePopupStands200WideCentredFourPixelsUnderItsBox)
{
    t_object *patcher = kivtest::ui_patcher(kivtest::ui_document({kivtest::ui_box("op", "+", 100, 60, 40, 22)}));
    ASSERT_NE(patcher, nullptr);
    object_method(patcher, gensym("vis"));
    t_object *view = jpatcher_getfirstview(patcher);
    ASSERT_NE(view, nullptr);
    t_object *box = jpatcher_get_firstobject(patcher);
    t_atom av[5];
    atom_setobj(av, view);
    atom_setsym(av + 1, gensym("dsp.tyx"));
    atom_setobj(av + 2, box);
    atom_setsym(av + 3, gensym("+"));
    atom_setobj(av + 4, const_cast<char *>("Adds its two inputs."));
    t_object *x = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("helpover"), 5, av));
    ASSERT_NE(x, nullptr);
    long bx = 0, by = 0;
    // The expected point in canvas units is the box's centre, 100 + 20 = 120, and 4 below its
    // lower edge, 60 + 22 + 4 = 86; it is turned into screen pixels to compare with the panel's
    // bounds.
    patcherview_canvas_to_screen(view, 100 + 20, 60 + 22 + 4, &bx, &by);
    const long windows = jwind_getcount();
    object_method(x, gensym("vis"));
    EXPECT_EQ(object_attr_getlong(view, gensym("visible")), 1) << "the owner's view stays";
    t_object *popup = jpatcher_getfirstview(helpover_patcher(x));
    ASSERT_NE(popup, nullptr);
    t_object *holder = nullptr;
    object_method(popup, gensym("getholder"), &holder);
    JPopupHolderComponent *panel = jpopupholder_getcomponent(holder);
    ASSERT_NE(panel, nullptr);
    const juce::Rectangle<int> r = panel->getScreenBounds();
    // The limits leave some room: a width from 192 to 208 passes, and the centre and the top may
    // each be 4 pixels off.
    EXPECT_NEAR(r.getWidth(), 200, 8) << r.toString();
    EXPECT_NEAR(r.getCentreX(), bx, 4) << r.toString() << " under " << bx;
    EXPECT_NEAR(r.getY(), by, 4) << r.toString() << " under " << by;
    EXPECT_EQ(jwind_getcount(), windows) << "a popover, no window of the list";
    // The method returns its long result in a pointer, hence the cast of 1.
    EXPECT_EQ(object_method(x, gensym("isvisible")), reinterpret_cast<void *>(1));
    object_free(x);
    object_free(patcher);
}

// The "i" over the popup's button is a label: a click on it reaches the
// button, which closes the popup and asks the application object for the
// operators' document; no window opens.
TEST_F(HoverHelpOnDisplay, AClickOnTheILabelClosesThePopupAndAsksForTheDocument)
{
    t_object *patcher = kivtest::ui_patcher(kivtest::ui_document({kivtest::ui_box("op", "+", 100, 60, 40, 22)}));
    ASSERT_NE(patcher, nullptr);
    object_method(patcher, gensym("vis"));
    t_object *view = jpatcher_getfirstview(patcher);
    ASSERT_NE(view, nullptr);
    // The popup's place is worked out from the owner's view, so that must be up first.
    ASSERT_TRUE(kivtest::serve_until([&] { return object_attr_getlong(view, gensym("visible")) == 1; }));
    t_object *app = make_app();
    t_object *before = gensym("kiv")->s_thing;
    gensym("kiv")->s_thing = app;
    shown().clear();
    t_object *x = popup_over(view, jpatcher_get_firstobject(patcher));
    ASSERT_NE(x, nullptr);
    // The label itself: a comment box showing "i" over the button.
    t_object *label = nullptr;
    // Goes through all the popup's boxes and keeps the last comment found; the check of its text
    // below makes sure it is the label meant.
    for (t_object *b = jpatcher_get_firstobject(helpover_patcher(x)); b; b = jbox_get_nextobject(b))
        if (object_classname(jbox_get_object(b)) == gensym("comment"))
            label = b;
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(comment_text(label), "i");
    const long windows = jwind_getcount();
    // Taken before the popup is shown, so that the comparison at the end also requires the popup
    // itself to be gone from the display's list.
    const std::vector<unsigned long> clients = input().clients();
    object_method(x, gensym("vis"));
    t_object *popup = jpatcher_getfirstview(helpover_patcher(x));
    ASSERT_NE(popup, nullptr);
    t_object *holder = nullptr;
    object_method(popup, gensym("getholder"), &holder);
    JPopupHolderComponent *panel = jpopupholder_getcomponent(holder);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(kivtest::serve_until([&] { return panel->isShowing(); }));
    t_rect r = {};
    jbox_get_rect_for_view(label, popup, &r);
    long sx = 0, sy = 0;
    // JUCE may call the panel showing before the display has mapped its native window, so the
    // display is asked as well; a click sent earlier could miss it.
    ASSERT_TRUE(kivtest::serve_until([&] {
        juce::ComponentPeer *peer = panel->getPeer();
        return peer && input().viewable(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle()));
    }));
    // Turns null when the panel is deleted, so the wait for closing below never reads a dead
    // component.
    juce::Component::SafePointer<JPopupHolderComponent> alive(panel);
    // Clicked once the popup is drawn: its bubble's grey around the label,
    // where the label stands now (a busy window manager may still move the
    // popup after it shows).
    bool drawn = kivtest::serve_until([&] {
        // Worked out again on each try, and the last values are those the click uses.
        patcherview_canvas_to_screen(popup, r.x + r.width / 2, r.y + r.height / 2, &sx, &sy);
        // A square of 12 by 12 pixels to the left of the label's centre, from 20 to 8 pixels away,
        // so it looks at the bubble beside the letter.
        const kivtest::ScreenRect around{static_cast<int>(sx) - 20, static_cast<int>(sy) - 6, 12, 12};
        const kivtest::Pixels p = kivtest::screenshot(input(), around);
        long grey = 0;
        for (uint32_t c : p.argb)
            grey += ((c >> 16) & 0xFF) > 0x20 && ((c >> 16) & 0xFF) < 0xB0;
        return grey > 50;
    });
    // Saved before the assertion, so the picture is there to look at when the popup was not drawn.
    kivtest::write_png(kivtest::screenshot(input(), {panel->getScreenX(), panel->getScreenY(), 200, 65}),
                       kivtest::screenshot_path("hover_help_popup"));
    ASSERT_TRUE(drawn) << "the popup is drawn";
    input().move(static_cast<int>(sx), static_cast<int>(sy));
    // The button acts on its release, which goes once the press is taken.
    EXPECT_TRUE(kivtest::click_seen(input())) << "the click is taken";
    // The document request waits in the queue, so the queue is served on each try along with the
    // messages.
    EXPECT_TRUE(kivtest::serve_until([&] {
        sched_dequeue();
        return !shown().empty();
    })) << "the click reaches the button";
    EXPECT_EQ(shown(), (std::vector<std::string>{"[tyx_common_operators.kivvig.xml]"}));
    // Deleted or merely hidden both count as closed; the null test comes first so that a deleted
    // panel is not asked.
    EXPECT_TRUE(kivtest::serve_until([&] {
        sched_dequeue();
        return !alive || !alive->isShowing();
    })) << "the popup closes";
    EXPECT_EQ(jwind_getcount(), windows);
    // The window manager lists the closed popup a while longer.
    kivtest::serve_until([&] { return input().clients() == clients; }, 10000);
    EXPECT_EQ(input().clients(), clients) << "no window opens";
    gensym("kiv")->s_thing = before;
    object_free(app);
    object_free(patcher);
}

}  // namespace
