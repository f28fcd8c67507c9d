// The window object on the test display: cascade places, the close steps
// and closing all, saving, the old "window" keywords of scripts and their
// bad input, the window's attributes and the Untitled counter.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kernel/services/interfaces.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jwindow.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/paralleltask.h"
#include "kiv/sysmem.h"
#include "tests/support/console_sink.h"
#include "tests/support/ondisplay.h"
#include "tests/ui/canvastest.h"
#include "tests/ui/uitest.h"
#include "ui/windows/KivTopLevelWindow.h"
#include "ui/windows/jwind.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

class WindowObject : public kivtest::CanvasTest {};

t_object *window_of(t_object *view)
{
    t_object *w = nullptr;
    object_method(view, sym("getholder"), &w);
    return w;
}

KivTopLevelWindow *toplevel(t_object *wind)
{
    juce::Component *c = nullptr;
    object_method(wind, sym("getcomponent"), &c);
    return dynamic_cast<KivTopLevelWindow *>(c);
}

unsigned long native_of(t_object *wind)
{
    KivTopLevelWindow *w = wind ? toplevel(wind) : nullptr;
    juce::ComponentPeer *peer = w ? w->getPeer() : nullptr;
    return peer ? static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle())) : 0;
}

struct Shown {
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    t_object *wind = nullptr;
};

// A patcher shown in its window, once the window manager shows it.
Shown show_patcher(kivtest::InputDriver &input, t_object *patcher)
{
    Shown s;
    s.patcher = patcher;
    if (!s.patcher)
        return s;
    object_method(s.patcher, sym("vis"));
    s.view = jpatcher_get_firstview(s.patcher);
    s.wind = s.view ? window_of(s.view) : nullptr;
    KivTopLevelWindow *w = s.wind ? toplevel(s.wind) : nullptr;
    if (!w || !kivtest::serve_until([&] {
            juce::ComponentPeer *peer = w->getPeer();
            const auto handle = peer ? reinterpret_cast<std::uintptr_t>(peer->getNativeHandle()) : 0;
            return handle && input.managed(handle) && input.viewable(handle);
        }))
        s.wind = nullptr;
    return s;
}

Shown show(kivtest::InputDriver &input, const std::string &settings, const std::vector<std::string> &boxes = {})
{
    return show_patcher(input, kivtest::ui_patcher(kivtest::ui_document(boxes, {}, settings)));
}

testing::AssertionResult content_at(t_object *view, double x, double y)
{
    t_rect r{};
    if (kivtest::serve_until([&] {
            patcherview_get_rect(view, &r);
            return r.x == x && r.y == y;
        }))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "content at " << r.x << ", " << r.y << ", not " << x << ", " << y;
}

// A script's "window" message, as the patcher gets it.
void script(t_object *patcher, const std::vector<std::string> &words)
{
    std::vector<t_atom> atoms(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        char *end = nullptr;
        const double v = std::strtod(words[i].c_str(), &end);
        if (end && *end == '\0' && !words[i].empty())
            atom_setfloat(&atoms[i], v);
        else
            atom_setsym(&atoms[i], sym(words[i].c_str()));
    }
    object_method_typed(patcher, sym("window"), static_cast<long>(atoms.size()), atoms.data(), nullptr);
}

// The edit a user makes: a box moved through the controller.
void change(t_object *patcher, const char *id)
{
    t_atom target, place[4];
    atom_setobj(&target, jpatcher_getboxfromid(patcher, sym(id)));
    atom_setfloat(place, 60);
    atom_setfloat(place + 1, 70);
    atom_setfloat(place + 2, 50);
    atom_setfloat(place + 3, 22);
    jpatchercontroller_setattr(reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher)), 1, &target,
                               sym("patching_rect"), -1, 4, place);
}

// The save question answers with the buttons listed, one per question;
// Cancel when the list runs out.
class AnsweringWindows final : public interface_wind {
public:
    short wind_advise_explain(t_object *, const char *title, const char *, const char *, const char *,
                              const char *) override
    {
        questions.push_back(title ? title : "");
        return questions.size() <= answers.size() ? answers[questions.size() - 1] : 3;
    }
    void wind_clean(t_object *) override {}
    void wind_allclean() override {}
    void wind_quit() override {}

    std::vector<short> answers;
    std::vector<std::string> questions;
};

// The save dialog: records what it was offered, and cancels.
class CancellingDialog final : public interface_dialog {
public:
    short open_dialog(char *, short *, unsigned *, unsigned *, short) override { return 1; }
    void saveas_promptset(const char *) override {}
    void saveas_autoextension(bool) override {}
    void saveas_setselectedtype(unsigned) override {}
    short saveasdialog_extended(char *name, short *, unsigned *, unsigned *, short) override
    {
        offered.push_back(name ? name : "");
        return 1;
    }
    short getfolder(short *) override { return 1; }
    void dialog_setkey(unsigned) override {}
    std::vector<std::string> offered;
};

TEST_F(WindowObject, NewWindowsCascadeAndAMovedWindowGivesItsPlaceBack)
{
    for (int slot = 0; slot < 6; ++slot)
        ASSERT_EQ(jwind_cascadecount(slot), 0) << "a window of an earlier test still holds place " << slot;
    const juce::Rectangle<int> area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const char *origin = "\"rect\": [0, 0, 200, 150]";
    std::vector<Shown> shown;
    for (int i = 0; i < 3; ++i) {
        shown.push_back(show(input(), origin));
        ASSERT_NE(shown.back().wind, nullptr);
        EXPECT_TRUE(content_at(shown.back().view, area.getX() + 25 * i + 25, area.getY() + 25 * i + 47)) << i;
    }
    // The second moves away: its place is the next new window's.
    t_rect moved{600, 400, 200, 150};
    patcherview_set_rect(shown[1].view, &moved);
    EXPECT_TRUE(content_at(shown[1].view, 600, 400));
    EXPECT_EQ(jwind_cascadecount(1), 0);
    Shown fourth = show(input(), origin);
    ASSERT_NE(fourth.wind, nullptr);
    EXPECT_TRUE(content_at(fourth.view, area.getX() + 50, area.getY() + 72));
    // A window placed by its document takes no place; closing gives them back.
    Shown placed = show(input(), "\"rect\": [300, 200, 200, 150]");
    EXPECT_EQ(jwind_cascadecount(0) + jwind_cascadecount(1) + jwind_cascadecount(2), 3);
    shown.push_back(fourth);
    shown.push_back(placed);
    for (const Shown &s : shown)
        object_free(s.patcher);
    for (int slot = 0; slot < 6; ++slot)
        EXPECT_EQ(jwind_cascadecount(slot), 0) << slot;
}

TEST_F(WindowObject, ANewWindowReadsItsDefaultsAndFlagAttributesNeedAValue)
{
    Shown s = show(input(), "\"rect\": [100, 100, 200, 150]");
    ASSERT_NE(s.wind, nullptr);
    const struct {
        const char *attr;
        long value;
    } defaults[] = {{"refcount", 0}, {"hasmenu", 1},     {"userwantsmenu", 1}, {"hasgrow", 1},  {"hastitlebar", 8},
                    {"haszoom", 1},  {"hasminimize", 1}, {"hasclose", 1},      {"floating", 0}, {"ishud", 0},
                    {"fullscreen", 0}, {"zoomed", 0},    {"minimized", 0}};
    for (const auto &d : defaults)
        EXPECT_EQ(object_attr_getlong(s.wind, sym(d.attr)), d.value) << d.attr;
    EXPECT_EQ(object_attr_getobj(s.wind, sym("commandtarget")), s.view);
    EXPECT_EQ(object_attr_getobj(s.wind, sym("assoc")), s.view);
    EXPECT_EQ(object_method(s.wind, sym("canclose")), reinterpret_cast<void *>(0x80));
    // A flag without a value changes nothing.
    EXPECT_NE(object_attr_setvalueof(s.wind, sym("floating"), 0, nullptr), 0);
    EXPECT_EQ(object_attr_getlong(s.wind, sym("floating")), 0);
    // A window object needs an owner.
    EXPECT_EQ(object_new_typed(sym("nobox"), sym("jwind"), 0, nullptr), nullptr);
    t_atom number;
    atom_setlong(&number, 3);
    EXPECT_EQ(object_new_typed(sym("nobox"), sym("jwind"), 1, &number), nullptr);
    object_free(s.patcher);
}

TEST_F(WindowObject, ScriptKeywordsQueueUntilExecAndReMakeTheWindowOnce)
{
    Shown s = show(input(), "\"rect\": [100, 100, 200, 150]");
    ASSERT_NE(s.wind, nullptr);
    KivTopLevelWindow *w = toplevel(s.wind);
    const int before = w->recreations;
    script(s.patcher, {"flags", "nogrow", "float"});
    EXPECT_EQ(object_attr_getlong(s.wind, sym("floating")), 0) << "queued, not applied";
    script(s.patcher, {"size", "10", "20", "410", "320"});
    script(s.patcher, {"exec"});
    EXPECT_EQ(object_attr_getlong(s.wind, sym("floating")), 1);
    EXPECT_EQ(object_attr_getlong(s.wind, sym("hasgrow")), 0);
    EXPECT_EQ(object_attr_getlong(s.view, sym("hashorizscroll")), 0);
    EXPECT_EQ(object_attr_getlong(s.view, sym("hasvertscroll")), 0);
    EXPECT_EQ(w->recreations - before, 1) << "one batch, one new native window";
    // The new native window is made as a utility panel.
    ASSERT_NE(w->getPeer(), nullptr);
    EXPECT_NE(w->getPeer()->getStyleFlags() & juce::ComponentPeer::windowIsFloatingUtility, 0);
    t_rect r{};
    EXPECT_TRUE(kivtest::serve_until([&] {
        patcherview_get_rect(s.view, &r);
        return r.x == 10 && r.y == 20 && r.width == 400 && r.height == 300;
    })) << r.x << " " << r.y << " " << r.width << " " << r.height;
    // Size limits: missing ones take their default, all held to 5..32768.
    const struct {
        std::vector<std::string> words;
        int minw, minh, maxw, maxh;
    } limits[] = {
        {{"constrain", "1", "70000"}, 5, 32768, 32768, 32768},
        {{"constrain"}, 50, 50, 32768, 32768},
        {{"constrain", "100", "80", "300", "200"}, 100, 80, 300, 200},
        {{"constrain", "nan", "-1e300", "1e300", "7"}, 50, 5, 32768, 7},
    };
    for (const auto &k : limits) {
        script(s.patcher, k.words);
        EXPECT_EQ(w->constrainer.getMinimumWidth(), k.minw) << k.words.size();
        EXPECT_EQ(w->constrainer.getMinimumHeight(), k.minh);
        EXPECT_EQ(w->constrainer.getMaximumWidth(), k.maxw);
        EXPECT_EQ(w->constrainer.getMaximumHeight(), k.maxh);
    }
    // The saved lines give the same settings back.
    void *b = binbuf_new();
    object_method(s.wind, sym("savewindow"), b, sym("#P"));
    t_handle h = sysmem_newhandle(0);
    t_atom_long size = 0;
    ASSERT_EQ(binbuf_totext(b, h, &size), 0);
    const std::string saved(*h, static_cast<size_t>(size));
    sysmem_freehandle(h);
    EXPECT_NE(saved.find("window flags nogrow close zoom float menu minimize"), std::string::npos) << saved;
    EXPECT_NE(saved.find("window constrain 50 5 32768 7"), std::string::npos) << saved;
    EXPECT_NE(saved.find("window size 10 20 410 320"), std::string::npos) << saved;
    EXPECT_NE(saved.find("window exec"), std::string::npos) << saved;
    object_free(b);
    object_free(s.patcher);
}

// A floating panel shown while another window has the focus leaves it
// there: the manager is asked not to focus it when it maps it (a user time
// of 0), and it is not activated.
TEST_F(WindowObject, AFloatingPanelShowsWithoutTakingTheFocus)
{
    Shown a = show(input(), "\"rect\": [100, 100, 300, 200]");
    ASSERT_NE(a.wind, nullptr);
    const unsigned long aw = native_of(a.wind);
    input().activate(aw);
    ASSERT_TRUE(kivtest::serve_until([&] { return input().active_window() == aw && object_attr_getlong(a.wind, sym("active")); }));
    t_object *panel = kivtest::ui_patcher(kivtest::ui_document({}, {}, "\"rect\": [450, 120, 160, 200]"));
    ASSERT_NE(panel, nullptr);
    script(panel, {"flags", "float"});
    script(panel, {"exec"});
    Shown b = show_patcher(input(), panel);
    ASSERT_NE(b.wind, nullptr);
    const unsigned long bw = native_of(b.wind);
    EXPECT_EQ(object_attr_getlong(b.wind, sym("floating")), 1);
    EXPECT_EQ(input().property(bw, "_NET_WM_USER_TIME"), (std::vector<unsigned long>{0}));
    // The manager focuses a window it gives the focus while it manages it,
    // before it maps its frame: once the panel shows, the active window is
    // still the other.
    EXPECT_EQ(input().active_window(), aw);
    object_free(panel);
    object_free(a.patcher);
}

TEST_F(WindowObject, BadKeywordsAreRefusedAndHugeOrNaNSizesStayInRange)
{
    Shown s = show(input(), "\"rect\": [100, 100, 200, 150]");
    ASSERT_NE(s.wind, nullptr);
    kivtest::ConsoleSink console;
    const std::string long_keyword(300, 'k');
    script(s.patcher, {long_keyword});
    script(s.patcher, {std::string(252, 'z')});  // fits: names nothing
    EXPECT_EQ(console.texts(1), std::vector<std::string>{"patcher: window: bad arguments"});
    // Sizes from scripts: NaN is 0, everything within 2^30; the window
    // never gets an impossible rectangle.
    for (const std::vector<std::string> &words :
         {std::vector<std::string>{"size", "nan", "nan", "1e300", "1e300"},
          std::vector<std::string>{"size", "-1e300", "-1e300", "nan", "nan"},
          std::vector<std::string>{"windowrect", "1e300", "nan", "-1e300", "1e300"}}) {
        script(s.patcher, words);
        script(s.patcher, {"exec"});
        t_rect r{};
        patcherview_get_rect(s.view, &r);
        EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && r.width >= 0 && r.height >= 0) << words[1];
        EXPECT_LE(std::fabs(r.x), 1073741824.0 * 2);
    }
    // Too few numbers for a rectangle: ignored.
    script(s.patcher, {"size", "1", "2", "3"});
    t_atom size[1];
    atom_setfloat(size, 10);
    EXPECT_NE(object_attr_setvalueof(s.wind, sym("size"), 1, size), 0);
    object_free(s.patcher);
}

TEST_F(WindowObject, ClosingARetainedWindowHidesItAndClosingItsParentClosesBoth)
{
    const std::string sub = ", \"patcher\": {\"rect\": [400, 300, 200, 150], \"boxes\": [], \"lines\": []}";
    t_object *parent = kivtest::ui_patcher(kivtest::ui_document(
        {kivtest::ui_box("obj-1", "p sub", 20, 20, 60, 22, sub), kivtest::ui_box("obj-2", "t b", 20, 60)}, {},
        "\"rect\": [100, 100, 200, 150]"));
    ASSERT_NE(parent, nullptr);
    long index = 0;
    auto *subpatcher = static_cast<t_object *>(
        object_subpatcher(jbox_get_object(jpatcher_getboxfromid(parent, sym("obj-1"))), &index, nullptr));
    ASSERT_NE(subpatcher, nullptr);
    // The subpatcher's window is made first, so it stands before its
    // parent's in the list of windows.
    Shown inner = show_patcher(input(), subpatcher);
    ASSERT_NE(inner.wind, nullptr);
    Shown s = show_patcher(input(), parent);
    ASSERT_NE(s.wind, nullptr);
    t_object *subview = inner.view;
    t_object *subwind = inner.wind;
    EXPECT_EQ(object_attr_getlong(subwind, sym("refcount")), 1);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(subwind, sym("close"))), 0);
    EXPECT_FALSE(toplevel(subwind)->isVisible());
    EXPECT_EQ(jpatcher_get_firstview(subpatcher), subview) << "hidden, not freed";
    object_method(subpatcher, sym("vis"));
    // Closing the parent: its subpatcher's window comes before it in the
    // list; the parent's close frees it, and the walk passes over it.
    change(s.patcher, "obj-2");
    ASSERT_EQ(object_attr_getlong(s.view, sym("dirty")), 1);
    AnsweringWindows windows;
    windows.answers = {2};
    set_wind_interface(&windows);
    t_objectdeletionwatcher *gone = objectdeletionwatcher_new(s.patcher);
    const long count = jwind_windowcount();
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(s.wind, sym("close"))), 0);
    set_wind_interface(nullptr);
    EXPECT_TRUE(objectdeletionwatcher_wasobjectdeleted(gone));
    EXPECT_EQ(jwind_windowcount(), count - 2);
    EXPECT_EQ(windows.questions.size(), 1u);
    object_free(gone);
}

TEST_F(WindowObject, ACancelInTheSaveQuestionsStopsClosingAll)
{
    std::vector<Shown> shown;
    std::vector<t_objectdeletionwatcher *> gone;
    for (int i = 0; i < 3; ++i) {
        shown.push_back(show(input(), "\"rect\": [" + std::to_string(100 + 150 * i) + ", 100, 120, 100]",
                             {kivtest::ui_box("obj-1", "t b", 20, 20)}));
        ASSERT_NE(shown.back().wind, nullptr);
        gone.push_back(objectdeletionwatcher_new(shown.back().patcher));
    }
    // The first two are changed; the third has nothing to ask.
    change(shown[0].patcher, "obj-1");
    change(shown[1].patcher, "obj-1");
    AnsweringWindows windows;
    windows.answers = {2, 3};  // Don't Save, then Cancel
    set_wind_interface(&windows);
    EXPECT_EQ(jwind_closeall_windows(), -1);
    set_wind_interface(nullptr);
    // From the last window to the first: the third leaves unasked, the
    // second lets its changes go, the first keeps its window. The quit's
    // windows only leave the screen; their patchers go at the end of the run.
    EXPECT_EQ(windows.questions.size(), 2u);
    EXPECT_FALSE(toplevel(shown[2].wind)->isVisible());
    EXPECT_FALSE(toplevel(shown[1].wind)->isVisible());
    EXPECT_TRUE(toplevel(shown[0].wind)->isVisible());
    for (t_objectdeletionwatcher *g : gone)
        EXPECT_FALSE(objectdeletionwatcher_wasobjectdeleted(g));
    for (t_objectdeletionwatcher *g : gone)
        object_free(g);
    for (const Shown &w : shown)
        object_free(w.patcher);
}

TEST_F(WindowObject, SavingAnUntitledDocumentOffersItsNameAndACancelledSaveKeepsTheWindow)
{
    Shown s = show(input(), "\"rect\": [100, 100, 200, 150]", {kivtest::ui_box("obj-1", "t b", 20, 20)});
    ASSERT_NE(s.wind, nullptr);
    // An untitled document: the save dialog offers its name with the
    // document's extension; a cancel fails the save and keeps the window.
    t_symbol *name = jwind_nextuntitled();
    object_attr_setsym(s.patcher, sym("name"), name);
    object_attr_setsym(s.patcher, sym("title"), name);
    CancellingDialog dialog;
    set_dialog_interface(&dialog);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(s.wind, sym("save"))), -1);
    object_method_typed(s.view, sym("windsave"), 0, nullptr, nullptr);
    change(s.patcher, "obj-1");
    AnsweringWindows windows;
    windows.answers = {1};  // Save: the dialog cancels, so the close does
    set_wind_interface(&windows);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(s.wind, sym("close"))), -1);
    set_wind_interface(nullptr);
    set_dialog_interface(nullptr);
    const std::string proposed = std::string(name->s_name) + ".kivpat";
    EXPECT_EQ(dialog.offered, (std::vector<std::string>{proposed, proposed, proposed}));
    EXPECT_EQ(windows.questions, std::vector<std::string>{"Save changes to " + std::string(name->s_name) +
                                                          " before closing?"});
    // The title carries the changed mark.
    EXPECT_EQ(toplevel(s.wind)->getName(), "* " + juce::String(name->s_name));
    object_free(s.patcher);
}

// The menus ask the view whether its save messages may run: a document
// in a window can always be saved, an untitled one too (its Save asks for
// a name).
TEST_F(WindowObject, TheMenusSaveCommandsAreEnabledForAnUntitledDocument)
{
    Shown s = show(input(), "\"rect\": [100, 100, 200, 150]");
    ASSERT_NE(s.wind, nullptr);
    t_symbol *name = jwind_nextuntitled();
    object_attr_setsym(s.patcher, sym("name"), name);
    object_attr_setsym(s.patcher, sym("title"), name);
    for (const char *command : {"save", "saveas", "windsave", "windsaveas", "rawwindsave", "rawwindsaveas"}) {
        t_atom_long answer = -1;
        object_method(s.view, sym("updatecommand"), sym(command), &answer);
        EXPECT_EQ(answer, 1) << command;
    }
    // A command the view does not know stays off.
    t_atom_long unknown = -1;
    object_method(s.view, sym("updatecommand"), sym("nosuchcommand"), &unknown);
    EXPECT_EQ(unknown, 0);
    object_free(s.patcher);
}

TEST_F(WindowObject, UntitledNumbersOnlyGrow)
{
    const std::string first = jwind_nextuntitled()->s_name;
    ASSERT_EQ(first.rfind("Untitled", 0), 0u);
    const int n = std::stoi(first.substr(8));
    EXPECT_EQ(std::string(jwind_nextuntitled()->s_name), "Untitled" + std::to_string(n + 1));
    jwind_setuntitlednum_inuse(n + 5);
    EXPECT_EQ(std::string(jwind_nextuntitled()->s_name), "Untitled" + std::to_string(n + 6));
    jwind_setuntitlednum_inuse(2);
    EXPECT_EQ(std::string(jwind_nextuntitled()->s_name), "Untitled" + std::to_string(n + 7));
    EXPECT_STREQ(jwind_getuntitledprefix(), "Untitled");
}

TEST_F(WindowObject, AWindowOffTheScreensComesBackAndTheListFindsIt)
{
    const juce::Rectangle<int> area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // Shown past the screen's right edge, a document's window comes in
    // whole, title buttons and all, and stays there once framed.
    const std::string past = "\"rect\": [" + std::to_string(area.getRight() - 150) + ", 100, 300, 150]";
    Shown wide = show(input(), past);
    ASSERT_NE(wide.wind, nullptr);
    KivTopLevelWindow *ww = toplevel(wide.wind);
    EXPECT_TRUE(kivtest::serve_until([&] {
        juce::ComponentPeer *peer = ww->getPeer();
        const auto frame = peer ? peer->getFrameSizeIfPresent() : juce::ComponentPeer::OptionalBorderSize();
        return frame && ww->getBounds().getRight() + frame->getRight() <= area.getRight();
    })) << ww->getBounds().toString();
    object_free(wide.patcher);

    Shown s = show(input(), "\"rect\": [100, 100, 200, 150]");
    ASSERT_NE(s.wind, nullptr);
    KivTopLevelWindow *w = toplevel(s.wind);
    w->setTopLeftPosition(100, -400);
    object_method(s.wind, sym("moveifoffdisplay"));
    EXPECT_GE(w->getY(), area.getY());
    w->setTopLeftPosition(100, area.getBottom() + 500);
    object_method(s.wind, sym("moveifoffdisplay"));
    EXPECT_EQ(w->getY(), area.getBottom() - w->getHeight() / 2);
    // A window on the screen stays.
    w->setTopLeftPosition(200, 200);
    object_method(s.wind, sym("moveifoffdisplay"));
    EXPECT_EQ(w->getPosition(), juce::Point<int>(200, 200));
    bool listed = false;
    for (long i = 0; i < jwind_getcount(); ++i)
        listed = listed || jwind_getat(i) == s.wind;
    EXPECT_TRUE(listed);
    EXPECT_EQ(jwind_getat(-1), nullptr);
    EXPECT_EQ(jwind_getat(jwind_getcount()), nullptr);
    EXPECT_EQ(jwind_canfullscreen(), 1);
    object_free(s.patcher);
}

// The focus a window takes as it shows is the first component that wants
// it in the toolkit's focus order, found without listing them all: the
// window's traverser picks what the stock one picks, in arrangements that
// put each part of the order to the test, and in a shown patcher's window.
TEST_F(WindowObject, AWindowsDefaultFocusIsTheToolkitsInItsOrder)
{
    Shown s = show(input(), "\"rect\": [100, 100, 400, 300]",
                   {kivtest::ui_box("obj-1", "int 1", 40, 40, 60, 22), kivtest::ui_box("obj-2", "int 2", 40, 90, 60, 22)});
    ASSERT_NE(s.wind, nullptr);
    KivTopLevelWindow *w = toplevel(s.wind);
    ASSERT_NE(w, nullptr);
    const std::unique_ptr<juce::ComponentTraverser> ours = w->createKeyboardFocusTraverser();
    ASSERT_NE(ours, nullptr);
    juce::KeyboardFocusTraverser stock;
    juce::Component *taken = stock.getDefaultComponent(w);
    EXPECT_NE(taken, nullptr);
    EXPECT_EQ(ours->getDefaultComponent(w), taken);

    // A tree under a parent: each child at (x, y), wanting the focus or
    // not, with an explicit order, on top, hidden, disabled, or a keyboard
    // focus container; children[i] of parent p.
    struct Node {
        int parent;  // -1: the root's child
        int x, y;
        bool wants;
        int order = 0;
        bool ontop = false, hidden = false, disabled = false, container = false;
    };
    struct Case {
        const char *what;
        std::vector<Node> nodes;
        int expected;  // the node taken, -1 none
    };
    const std::vector<Case> cases = {
        {"none wants it", {{-1, 0, 0, false}, {0, 5, 5, false}}, -1},
        {"the upper first, whatever the child order", {{-1, 0, 50, true}, {-1, 90, 10, true}}, 1},
        {"on one line the left first", {{-1, 60, 10, true}, {-1, 20, 10, true}}, 1},
        {"equal places keep the child order", {{-1, 20, 10, true}, {-1, 20, 10, true}}, 0},
        {"an explicit order before places", {{-1, 0, 0, true}, {-1, 50, 50, true, 2}, {-1, 60, 60, true, 1}}, 2},
        {"on top before places", {{-1, 0, 0, true}, {-1, 50, 50, true, 0, true}}, 1},
        {"hidden and disabled left out", {{-1, 0, 0, true, 0, false, true}, {-1, 0, 5, true, 0, false, false, true}, {-1, 9, 9, true}}, 2},
        {"nothing under a disabled parent",
         {{-1, 0, 0, false, 0, false, false, true}, {0, 1, 1, true}, {-1, 30, 30, true}},
         2},
        {"depth first: an earlier parent's child before a later sibling",
         {{-1, 0, 0, false}, {0, 80, 80, true}, {-1, 10, 10, true}},
         1},
        {"not below a keyboard focus container",
         {{-1, 0, 0, false, 0, false, false, false, true}, {0, 1, 1, true}, {-1, 30, 30, true}},
         2},
        {"a keyboard focus container that wants it is taken",
         {{-1, 0, 0, true, 0, false, false, false, true}, {0, 1, 1, true}, {-1, 30, 30, true}},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        juce::Component root;
        root.setBounds(0, 0, 200, 200);
        std::vector<std::unique_ptr<juce::Component>> made;
        for (const Node &n : c.nodes) {
            auto child = std::make_unique<juce::Component>();
            child->setBounds(n.x, n.y, 10, 10);
            child->setWantsKeyboardFocus(n.wants);
            child->setExplicitFocusOrder(n.order);
            child->setAlwaysOnTop(n.ontop);
            child->setEnabled(!n.disabled);
            if (n.container)
                child->setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
            juce::Component &parent = n.parent < 0 ? root : *made[size_t(n.parent)];
            if (n.hidden)
                parent.addChildComponent(child.get());
            else
                parent.addAndMakeVisible(child.get());
            made.push_back(std::move(child));
        }
        juce::Component *expected = c.expected < 0 ? nullptr : made[size_t(c.expected)].get();
        EXPECT_EQ(stock.getDefaultComponent(&root), expected);
        EXPECT_EQ(ours->getDefaultComponent(&root), expected);
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (juce::Component *parent = (*it)->getParentComponent())
                parent->removeChildComponent(it->get());
    }
    object_free(s.patcher);
}

}  // namespace
