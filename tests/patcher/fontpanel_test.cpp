// The font panel's object: it follows the active window's view and its
// selection, applies the panel's choices to the selected boxes as one
// undoable "changefont" step over the boxes that differ, shows the first
// target's font with the mixed bits, keeps the recent fonts as a user
// browses, and reads and writes its font lists in the preferences folder,
// leaving a list it could not read as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/dictionary.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/registry.h"
#include "kiv/path.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/editing/fontpanel.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// The application object as the panel hears it: the active window and the
// four attributes the panel window writes.
struct FakeApp {
    t_object ob;
    t_object *activewindow;
    t_symbol *fontname;
    double fontsize;
    t_atom_long fontface;
    long ncolor;
    double fontcolor[4];
};

t_kivclass *fakeapp_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<FakeApp>::make<nullptr, nullptr>("fontpaneltestapp");
        t_kivclass *k = b.klass();
        class_addattr(k, attr_offset_new("activewindow", sym("object"), 0, nullptr, nullptr,
                                         offsetof(FakeApp, activewindow)));
        class_addattr(k, attr_offset_new("fontpanelfontname", sym("symbol"), 0, nullptr, nullptr,
                                         offsetof(FakeApp, fontname)));
        class_addattr(k, attr_offset_new("fontpanelfontsize", sym("float64"), 0, nullptr, nullptr,
                                         offsetof(FakeApp, fontsize)));
        class_addattr(k, attr_offset_new("fontpanelfontface", sym("long"), 0, nullptr, nullptr,
                                         offsetof(FakeApp, fontface)));
        class_addattr(k, attr_offset_array_new("fontpanelfontcolor", sym("float64"), 4, 0, nullptr, nullptr,
                                               offsetof(FakeApp, ncolor), offsetof(FakeApp, fontcolor)));
        b.registerclass("nobox");
        return k;
    }();
    return c;
}

// A view as the panel reads it (a client window, since the patcher view
// class is the interface's): its selection is its font target,
// and its owner may say it inspects the same objects.
struct FakeView {
    t_object ob;
    long nboxes;
    t_atom boxes[16];
    t_object *owner;
};

t_kiv_err fonttarget_get(FakeView *v, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc_array(v->nboxes, ac, av, &alloc) != 0)
        return -1;
    for (long i = 0; i < v->nboxes; ++i)
        (*av)[i] = v->boxes[i];
    *ac = v->nboxes;
    return 0;
}

t_kiv_err isclient_get(FakeView *, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setlong(*av, 1);
    return 0;
}

t_kivclass *fakeview_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<FakeView>::make<nullptr, nullptr>("fontpaneltestview");
        t_kivclass *k = b.klass();
        class_addattr(k, attribute_new("fontpanel_isclientwindow", sym("char"), 0,
                                       attr_getter_typed<isclient_get>(), nullptr));
        class_addattr(k, attr_offset_array_new("selectedboxes", sym("atom"), 16, 0, nullptr, nullptr,
                                               offsetof(FakeView, nboxes), offsetof(FakeView, boxes)));
        class_addattr(k, attribute_new("fonttarget", sym("object"), 0, attr_getter_typed<fonttarget_get>(), nullptr));
        class_addattr(k, attr_offset_new("owner", sym("object"), 0, nullptr, nullptr, offsetof(FakeView, owner)));
        b.registerclass("nobox");
        return k;
    }();
    return c;
}

// A window whose associated object is its view; an inspector that says it
// inspects whatever it is asked about.
struct FakeWindow {
    t_object ob;
    t_object *view;
};

t_object *fakewindow_getassoc(FakeWindow *w) { return w->view; }
t_atom_long inspector_matches(t_object *, long, t_atom *) { return 1; }

t_kivclass *fakewindow_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<FakeWindow>::make<nullptr, nullptr>("fontpaneltestwindow");
        b.addmethod<fakewindow_getassoc, A_CANT>("getassoc");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

t_kivclass *inspector_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<t_object>::make<nullptr, nullptr>("fontpaneltestinspector");
        b.addmethod<inspector_matches, A_CANT>("matchinspectees");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

// What a visible panel was given.
struct Shown {
    std::string name;
    long fixedwidth;
    long mixed;
    double size;
};
std::vector<Shown> s_shown;
long panel_visible() { return 1; }
void panel_setselection(const char *name, long fixedwidth, long mixed, double size)
{
    s_shown.push_back({name ? name : "", fixedwidth, mixed, size});
}
long mono_only(const char *family) { return std::string(family).find("Mono") != std::string::npos; }
const char *default_mono() { return "DejaVu Sans Mono"; }

const fontpanel_hooks kVisiblePanel = {nullptr, nullptr,  nullptr,     panel_visible, nullptr, panel_setselection,
                                       mono_only, default_mono};

std::string prefs_file(const char *name)
{
    short folder = 0;
    char native[KIV_PATH_CHARS] = {};
    if (preferences_path("", 1, &folder) != 0 || path_toabsolutesystempath(folder, name, native) != 0)
        return {};
    return native;
}

std::string read_bytes(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The preferences folder's two font lists as a test leaves them: each is
// put back as it was before the test.
class SavedFontLists {
public:
    SavedFontLists()
    {
        for (const char *name : {"recentfonts.kivfonts", "favoritefonts.kivfonts"}) {
            Saved s{prefs_file(name), false, {}};
            s.existed = std::filesystem::exists(s.file);
            if (s.existed)
                s.bytes = read_bytes(s.file);
            std::filesystem::remove(s.file);
            saved.push_back(s);
        }
    }
    ~SavedFontLists()
    {
        for (const Saved &s : saved) {
            std::filesystem::remove(s.file);
            if (s.existed)
                std::ofstream(s.file, std::ios::binary) << s.bytes;
        }
    }

private:
    struct Saved {
        std::string file;
        bool existed;
        std::string bytes;
    };
    std::vector<Saved> saved;
};

class FontPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        fontpanel_test_reset();
        s_shown.clear();
        app = static_cast<FakeApp *>(object_alloc(fakeapp_class()));
        saved_app = gensym("kiv")->s_thing;
        gensym("kiv")->s_thing = &app->ob;
        fontbox = testbox_class("fontpanelbox", JBOX_FLAG_FONTATTR);
        ASSERT_NE(fontbox, nullptr);
        for (double size : {12.0, 12.0, 18.0}) {
            TestBox *b = testbox_new("fontpanelbox", patcher);
            ASSERT_NE(b, nullptr);
            jbox_set_fontsize(reinterpret_cast<t_object *>(b), size);
            boxes.push_back(reinterpret_cast<t_object *>(b));
        }
        view = static_cast<FakeView *>(object_alloc(fakeview_class()));
        window = static_cast<FakeWindow *>(object_alloc(fakewindow_class()));
        window->view = &view->ob;
        ASSERT_NE(fontpanel_getinstance(), nullptr);
        activate(&window->ob);
    }
    void TearDown() override
    {
        fontpanel_test_reset();
        fontpanel_set_hooks(nullptr);
        object_free(window);
        object_free(view);
        patcher.free();
        gensym("kiv")->s_thing = saved_app;
        object_free(app);
    }

    void activate(t_object *w) { object_attr_setobj(&app->ob, sym("activewindow"), w); }

    void select(const std::vector<t_object *> &selection)
    {
        std::vector<t_atom> atoms(selection.size());
        for (size_t i = 0; i < selection.size(); ++i)
            atom_setobj(&atoms[i], selection[i]);
        object_attr_setvalueof(view, sym("selectedboxes"), static_cast<long>(atoms.size()), atoms.data());
    }

    std::vector<double> sizes()
    {
        std::vector<double> out;
        for (t_object *b : boxes)
            out.push_back(jbox_get_fontsize(b));
        return out;
    }

    std::vector<std::string> recent(long fixedwidth = 0)
    {
        std::vector<std::string> out;
        t_dictionary *d = fontpanel_getrecent(fixedwidth);
        long n = 0;
        t_symbol **keys = nullptr;
        if (d && dictionary_getkeys_ordered(d, &n, &keys) == 0) {
            for (long i = 0; i < n; ++i)
                out.push_back(keys[i]->s_name);
            dictionary_freekeys(d, n, keys);
        }
        return out;
    }

    t_jpatchercontroller *controller()
    {
        return reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher));
    }

    long steps() { return linklist_getsize(controller()->undomanager->undostack); }

    HandClock clock;
    FakeApp *app = nullptr;
    t_object *saved_app = nullptr;
    t_kivclass *fontbox = nullptr;
    Patcher patcher;
    std::vector<t_object *> boxes;
    FakeView *view = nullptr;
    FakeWindow *window = nullptr;
};

}  // namespace

// A size chosen for three boxes, one of which has it already, is one step
// over the other two, undone in one; choosing what they all have records
// nothing; a choice that is no size changes nothing.
TEST_F(FontPanel, AChoiceIsOneChangefontStepOverTheBoxesThatDiffer)
{
    EXPECT_EQ(fontpanel_test_client(), &view->ob) << "the active window's view";
    select(boxes);
    ASSERT_EQ(fontpanel_test_targets(nullptr), 3);

    struct Case {
        const char *what;
        double chosen;
        std::vector<double> after;
        long steps;
    };
    const Case cases[] = {
        {"two differ", 18, {18, 18, 18}, 1},
        {"none differs", 18, {18, 18, 18}, 1},
        {"not a number", NAN, {18, 18, 18}, 1},
        {"below zero", -4, {18, 18, 18}, 1},
        {"all differ", 9, {9, 9, 9}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Far apart in time: steps made within the merge window are one.
        clock.later();
        object_attr_setfloat(&app->ob, sym("fontpanelfontsize"), c.chosen);
        EXPECT_EQ(sizes(), c.after);
        EXPECT_EQ(steps(), c.steps);
    }
    EXPECT_STREQ(jpatchercontroller_topundoname(controller()), "Change Font");
    jpatchercontroller_undo(controller());
    EXPECT_EQ(sizes(), (std::vector<double>{18, 18, 18}));
    jpatchercontroller_undo(controller());
    EXPECT_EQ(sizes(), (std::vector<double>{12, 12, 18})) << "one undo takes the first choice back";

    // The font name goes the same way; a name that is empty is no name.
    object_attr_setsym(&app->ob, sym("fontpanelfontname"), sym(""));
    EXPECT_EQ(jbox_get_fontname(boxes[0]), jbox_get_fontname(boxes[1]));
    object_attr_setsym(&app->ob, sym("fontpanelfontname"), sym("DejaVu Serif"));
    for (t_object *b : boxes)
        EXPECT_EQ(jbox_get_fontname(b), sym("DejaVu Serif"));
}

// Without a selection, and once the client goes, nothing is changed.
TEST_F(FontPanel, NoTargetsChangeNothing)
{
    select({});
    object_attr_setfloat(&app->ob, sym("fontpanelfontsize"), 30);
    EXPECT_EQ(sizes(), (std::vector<double>{12, 12, 18}));
    select(boxes);
    object_notify(view, sym("free"), nullptr);
    EXPECT_EQ(fontpanel_test_client(), nullptr);
    EXPECT_EQ(fontpanel_test_targets(nullptr), 0);
    object_attr_setfloat(&app->ob, sym("fontpanelfontsize"), 30);
    EXPECT_EQ(sizes(), (std::vector<double>{12, 12, 18}));
}

// While a drag runs the selection's changes wait; its end reads them.
TEST_F(FontPanel, ADragHoldsTheTargetsUntilItEnds)
{
    select({boxes[0]});
    object_notify(view, sym("startdrag"), nullptr);
    select(boxes);
    EXPECT_EQ(fontpanel_test_targets(nullptr), 1);
    object_notify(view, sym("enddrag"), nullptr);
    EXPECT_EQ(fontpanel_test_targets(nullptr), 3);
}

// The visible panel shows the first target's font with the mixed bits.
TEST_F(FontPanel, TheVisiblePanelShowsTheFirstTargetsFontAndWhatIsMixed)
{
    fontpanel_set_hooks(&kVisiblePanel);
    jbox_set_fontname(boxes[2], sym("DejaVu Sans Mono"));
    struct Case {
        std::vector<t_object *> selection;
        long mixed;
        double size;
    };
    const Case cases[] = {
        {{boxes[0]}, 0, 12},
        {{boxes[0], boxes[1]}, 0, 12},
        {{boxes[1], boxes[2]}, 1 | 4, 12},
        {{boxes[2], boxes[0]}, 1 | 4, 18},
    };
    for (const Case &c : cases) {
        s_shown.clear();
        select(c.selection);
        ASSERT_EQ(s_shown.size(), 1u);
        EXPECT_EQ(s_shown[0].mixed, c.mixed);
        EXPECT_EQ(s_shown[0].size, c.size);
        EXPECT_EQ(s_shown[0].name, jbox_get_fontname(c.selection[0])->s_name);
    }
    EXPECT_EQ(fontpanel_enforce_fixedwidth(sym("DejaVu Sans Mono")), sym("DejaVu Sans Mono"));
    EXPECT_EQ(fontpanel_enforce_fixedwidth(sym("DejaVu Serif")), sym("DejaVu Sans Mono"));
}

// A view whose owner inspects the current targets leaves the panel with
// its client; another view takes it over.
TEST_F(FontPanel, AViewWhoseOwnerInspectsTheTargetsDoesNotTakeThePanel)
{
    select(boxes);
    t_object *inspector = static_cast<t_object *>(object_alloc(inspector_class()));
    FakeView *other = static_cast<FakeView *>(object_alloc(fakeview_class()));
    FakeWindow *w = static_cast<FakeWindow *>(object_alloc(fakewindow_class()));
    w->view = &other->ob;
    other->owner = inspector;
    activate(&w->ob);
    EXPECT_EQ(fontpanel_test_client(), &view->ob);
    other->owner = nullptr;
    activate(&window->ob);
    activate(&w->ob);
    EXPECT_EQ(fontpanel_test_client(), &other->ob);
    EXPECT_EQ(fontpanel_test_targets(nullptr), 0) << "its own empty selection";
    object_free(w);
    object_free(other);
    object_free(inspector);
}

// Browsing through fonts for one selection keeps the last; a new
// selection's choice is a second entry; the 21st font pushes out the
// oldest; the fixed-width copy keeps only fixed-width names.
TEST_F(FontPanel, RecentFontsKeepTheLastOfABrowseAndTwentyAtMost)
{
    fontpanel_set_hooks(&kVisiblePanel);
    select({boxes[0]});
    const std::vector<std::string> browsed = {"A", "B", "C Mono", "D", "E"};
    for (const std::string &name : browsed)
        fontpanel_addrecent(sym(name.c_str()));
    // The font the panel showed for the selection was browsed past too.
    EXPECT_EQ(recent(), (std::vector<std::string>{"E"}));
    select({boxes[1]});
    fontpanel_addrecent(sym("F Mono"));
    EXPECT_EQ(recent(), (std::vector<std::string>{"E", "F Mono"}));
    fontpanel_addrecent(sym("E"));
    EXPECT_EQ(recent(), (std::vector<std::string>{"E", "F Mono"})) << "a known name stays where it is";
    for (int i = 0; i < 30; ++i) {
        select({boxes[i % 2 ? 1 : 2]});
        fontpanel_addrecent(sym(("Font " + std::to_string(i)).c_str()));
    }
    std::vector<std::string> now = recent();
    ASSERT_EQ(now.size(), 20u);
    EXPECT_EQ(now.front(), "Font 10");
    EXPECT_EQ(now.back(), "Font 29");
    fontpanel_addrecent(sym(""));
    EXPECT_EQ(recent().size(), 20u);
    select({boxes[0]});
    fontpanel_addrecent(sym("Z Mono"));
    EXPECT_EQ(recent(1), std::vector<std::string>{"Z Mono"});
}

// The lists are read at creation and written at shut-down; a list that
// cannot be read is empty and, unchanged, left as it was; favourites are
// added once each.
TEST_F(FontPanel, FontListsAreReadAndWrittenInThePreferencesFolder)
{
    SavedFontLists keep;
    const std::string recentfile = prefs_file("recentfonts.kivfonts");
    const std::string favfile = prefs_file("favoritefonts.kivfonts");
    ASSERT_FALSE(recentfile.empty());
    struct Bad {
        const char *what;
        std::string bytes;
    };
    const Bad bad[] = {{"not JSON", "{ \"A\" : "}, {"not a dictionary", "[1, 2, 3]"}, {"binary", std::string("\0\xff\x01", 3)}};
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        fontpanel_test_reset();
        std::ofstream(recentfile, std::ios::binary) << b.bytes;
        ASSERT_NE(fontpanel_getinstance(), nullptr);
        EXPECT_TRUE(recent().empty());
        fontpanel_shutdown();
        EXPECT_EQ(read_bytes(recentfile), b.bytes) << "left as it was";
    }

    fontpanel_test_reset();
    std::ofstream(favfile, std::ios::binary) << R"({ "Old Favourite" : "", "Odd Value" : 7 })";
    ASSERT_NE(fontpanel_getinstance(), nullptr);
    activate(&window->ob);
    fontpanel_addrecent(sym("First"));
    select({boxes[1]});
    fontpanel_addrecent(sym("Second"));
    fontpanel_addfavorite(sym("New Favourite"));
    fontpanel_addfavorite(sym("New Favourite"));
    fontpanel_addfavorite(sym(""));
    fontpanel_shutdown();

    fontpanel_test_reset();
    ASSERT_NE(fontpanel_getinstance(), nullptr);
    EXPECT_EQ(recent(), (std::vector<std::string>{"First", "Second"}));
    t_dictionary *fav = fontpanel_getfavorites();
    long n = 0;
    t_symbol **keys = nullptr;
    ASSERT_EQ(dictionary_getkeys_ordered(fav, &n, &keys), 0);
    std::vector<std::string> names;
    for (long i = 0; i < n; ++i)
        names.push_back(keys[i]->s_name);
    dictionary_freekeys(fav, n, keys);
    EXPECT_EQ(names, (std::vector<std::string>{"Old Favourite", "Odd Value", "New Favourite"}));
}

namespace {

struct ClientWindow {
    t_object ob;
};

t_kivclass *clientwindow_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<ClientWindow>::make<nullptr, nullptr>("fontpaneltestclient");
        fontpanel_clientwindow_initclass(b.klass());
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

long s_toolkitshown = -1;
void toolkit_show(long show) { s_toolkitshown = show; }

}  // namespace

// A client window answers its own font and is its own target; its
// "showfontpanel" shows the panel with it as the target, "hidefontpanel"
// hides it; a size that is no size is refused.
TEST_F(FontPanel, AClientWindowIsItsOwnTarget)
{
    static const fontpanel_hooks shows = {nullptr, nullptr, nullptr, panel_visible, toolkit_show, panel_setselection,
                                          mono_only, default_mono};
    fontpanel_set_hooks(&shows);
    auto *w = static_cast<t_object *>(object_alloc(clientwindow_class()));
    t_symbol *name = nullptr;
    double size = 0;
    long face = -1;
    fontpanel_clientwindow_getfontinfo(w, &name, &size, &face);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(face, 0);
    fontpanel_clientwindow_setfontinfo(w, sym("DejaVu Sans Mono"), 1, 15);
    EXPECT_NE(object_attr_setfloat(w, sym("fontsize"), NAN), 0);
    fontpanel_clientwindow_getfontinfo(w, &name, &size, &face);
    EXPECT_EQ(name, sym("DejaVu Sans Mono"));
    EXPECT_EQ(size, 15);
    EXPECT_EQ(face, 1);
    EXPECT_EQ(object_attr_getlong(w, sym("fontpanel_isclientwindow")), 1);

    s_shown.clear();
    object_method(w, sym("showfontpanel"));
    EXPECT_EQ(s_toolkitshown, 1);
    EXPECT_EQ(fontpanel_test_client(), w);
    t_object **targets = nullptr;
    ASSERT_EQ(fontpanel_test_targets(&targets), 1);
    EXPECT_EQ(targets[0], w);
    ASSERT_FALSE(s_shown.empty());
    EXPECT_EQ(s_shown.back().name, "DejaVu Sans Mono");
    EXPECT_EQ(s_shown.back().size, 15);
    // A choice goes to the window directly.
    object_attr_setfloat(&app->ob, sym("fontpanelfontsize"), 20);
    fontpanel_clientwindow_getfontinfo(w, nullptr, &size, nullptr);
    EXPECT_EQ(size, 20);
    object_method(w, sym("hidefontpanel"));
    EXPECT_EQ(s_toolkitshown, 0);
    object_notify(w, sym("free"), nullptr);
    object_free(w);
}
