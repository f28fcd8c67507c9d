// The reference sidebar on the test display, in the drawer of a patcher
// window: the operator list of a registry bound to a dictionary, following
// the owner window's selection (two boxes change nothing, one shows its
// object, none shows the list again or keeps the last object), the
// layout with and without details, the history, the details' texts and
// first lines, its links, "showdoc" and its commands. The program has no
// class information, so the tests give the sidebar a small source, and a
// stand-in for the "refbar" box that records what it is sent.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "tests/ui/windows/framefixture.h"
#include "ui/docs/MarkupComponent.h"
#include "ui/docs/markup_internal.h"
#include "ui/docs/refbarwindow_internal.h"
#include "ui/widgets/comment.h"
#include "ui/widgets/panel.h"
#include "ui/view/patcherview_internal.h"

namespace {

namespace fs = std::filesystem;
using kivtest::ShownFrame;
// Equal names give the same symbol, which is why the tests can compare names as pointers.
t_symbol *S(const char *s) { return gensym(s); }

// ---- The refbar box's stand-in: records its messages ----

struct Bar {
    // The box header comes first so that a Bar can be used wherever a box or a plain object is
    // expected.
    t_jbox box;
    // This and the next field are plain offset attributes, filled from the box's dictionary when
    // it is made; the selected pair goes through its own getter and setter.
    t_symbol *objectname;
    t_symbol *classnamespace;
    t_symbol *selected[2];
};
// Outlives every test. SetUp clears it, and tests clear it again in midstream so that an
// expectation covers only what came after.
std::vector<std::string> &bar_log()
{
    static std::vector<std::string> log;
    return log;
}
t_object *g_categories = nullptr;

// Makes the box only from a dictionary and only once its class is registered; in other cases it
// returns null.
void *bar_new(t_symbol *, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    t_kivclass *c = class_findbyname(S("box"), S("refbar"));
    auto *x = d && c ? static_cast<Bar *>(object_alloc(c)) : nullptr;
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, 0, ac, av) != KIV_ERR_NONE) {
        // A box that could not be set up is freed here, so the caller gets either a finished
        // object or null.
        object_free(x);
        return nullptr;
    }
    // The box is its own object, so jbox_get_object on it leads back to this same Bar.
    x->box.object = &x->box.ob;
    // The attributes have to be read before the log line below, which reports the object name and
    // namespace they set.
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    // With no object name the entry has two blanks in a row, as in "made  in kivtestops".
    bar_log().push_back(std::string("made ") + (x->objectname ? x->objectname->s_name : "") + " in " +
                        (x->classnamespace ? x->classnamespace->s_name : ""));
    return x;
}
void bar_free(Bar *x) { jbox_free(&x->box); }
void bar_categories(Bar *, t_object *d)
{
    g_categories = d;
    bar_log().push_back("dictionary_categories");
}
// An empty filter is logged as "filter []" and a missing one as "filter [?]", so clearing the
// filter can be told from passing nothing.
void bar_filter(Bar *, t_symbol *s) { bar_log().push_back(std::string("filter [") + (s ? s->s_name : "?") + "]"); }
// Asks for room for two atoms and gives up before writing if there is none. Entries never set are
// answered as the empty symbol, so the reader gets two symbols whatever was chosen.
t_kiv_err bar_selected_get(Bar *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 2) != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    atom_setsym(*av, x->selected[0] ? x->selected[0] : S(""));
    atom_setsym(*av + 1, x->selected[1] ? x->selected[1] : S(""));
    *ac = 2;
    return KIV_ERR_NONE;
}
// Takes the category and the item. A shorter list leaves the missing entry null, so nothing of the
// former choice remains.
t_kiv_err bar_selected_set(Bar *x, t_object *, long ac, t_atom *av)
{
    x->selected[0] = ac > 0 ? atom_getsym(av) : nullptr;
    x->selected[1] = ac > 1 ? atom_getsym(av + 1) : nullptr;
    return KIV_ERR_NONE;
}
void register_bar()
{
    if (class_findbyname(S("box"), S("refbar")))
        return;
    auto b = classbuild<Bar>::make<bar_new, bar_free>("refbar");
    t_kivclass *c = b.klass();
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, 0);
    // These two methods take raw pointers instead of atoms, so they are declared A_CANT and cannot
    // be reached by a typed message.
    b.addmethod<bar_categories, A_CANT>("dictionary_categories");
    b.addmethod<bar_filter, A_CANT>("perform_filter_contains");
    class_addattr(c, attr_offset_new("objectname", S("symbol"), 0, nullptr, nullptr, offsetof(Bar, objectname)));
    class_addattr(c, attr_offset_new("classnamespace", S("symbol"), 0, nullptr, nullptr, offsetof(Bar, classnamespace)));
    // Holds two symbols at once, which the single-value offset attributes above cannot express, so
    // it gets accessors of its own.
    class_addattr(c, attribute_new("selecteditem", S("symbol"), 0, classbuild<Bar>::getter<bar_selected_get>(),
                                   classbuild<Bar>::setter<bar_selected_set>()));
    b.registerclass("box");
}

// ---- The application object's stand-in: its active window, "showdoc" ----

struct App {
    // The header comes first here too. The active window is an attribute, not a bare field, so
    // that the sidebar can follow its changes.
    t_object ob;
    t_object *activewindow;
};
std::vector<std::string> &docs_shown()
{
    static std::vector<std::string> s;
    return s;
}
// Records the first argument if it is a symbol. Anything else is logged as "?", so a malformed
// call shows up in the comparison instead of passing for no call.
void app_showdoc(App *, t_symbol *, long ac, t_atom *av)
{
    docs_shown().push_back(ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av)->s_name : "?");
}
t_object *make_app()
{
    // The class is registered once per run, while SetUp allocates a new application object for
    // each test.
    static t_kivclass *c = [] {
        auto b = classbuild<App>::make<nullptr, nullptr>("refbartestapp");
        b.addmethod<app_showdoc>("showdoc");
        class_addattr(b.klass(),
                      attr_offset_new("activewindow", S("object"), 0, nullptr, nullptr, offsetof(App, activewindow)));
        b.registerclass("nobox");
        return b.klass();
    }();
    return static_cast<t_object *>(object_alloc(c));
}

// ---- The class-information source: names to dictionaries ----

std::map<std::string, t_dictionary *> &infos()
{
    // The map owns the dictionaries until TearDown frees them.
    static std::map<std::string, t_dictionary *> all;
    return all;
}
// Looks the class up by name alone and ignores the namespace. The dictionary it returns stays the
// map's; null means there is no information for that name.
t_dictionary *test_lookup(t_symbol *, t_symbol *name)
{
    auto it = infos().find(name->s_name);
    return it == infos().end() ? nullptr : it->second;
}
// Parses the JSON and files it under the name; text that does not parse is not stored. Use a name
// once per test, because the map keeps only the last dictionary for it and TearDown frees only
// what the map holds.
t_dictionary *info(const char *name, const char *json)
{
    t_dictionary *d = dictionary_fromjson(json);
    if (d)
        infos()[name] = d;
    return d;
}

void command(t_object *x, const char *name) { object_handlecommand(x, S(name), 0, nullptr, nullptr); }

class RefSidebar : public kivtest::FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        if (!session)
            return;
        comment_initclass();
        panel_initclass();
        refbarwindow_initclass();
        bar_log().clear();
        docs_shown().clear();
        g_categories = nullptr;
        // Whatever was bound to the symbol is kept so that TearDown can put it back.
        before = S("kiv")->s_thing;
        app = make_app();
        // Registered under a name no other object has, so that others can attach to it and hear
        // its attributes change.
        object_register(S("nobox"), symbol_unique(), app);
        S("kiv")->s_thing = app;
    }
    void TearDown() override
    {
        // Without a session SetUp stopped before saving the old binding, so restoring it here
        // would wipe it with null.
        if (session) {
            // The sidebars go first, while the application object they follow is still there.
            for (t_object *o : sidebars)
                object_free(o);
            S("kiv")->s_thing = before;
            object_free(app);
            // The lookup is withdrawn before the dictionaries it hands out are freed.
            refbarwindow_setclassinfolookup(nullptr);
            for (auto &[name, d] : infos())
                object_free(d);
            infos().clear();
        }
        FrameTest::TearDown();
    }
    // Makes a sidebar for the owner view, showing the named object or, without a name, none. It
    // joins the list of those to free, so a test never frees it directly unless it also clears the
    // list.
    t_object *sidebar(t_object *ownerview, const char *name = "")
    {
        t_atom av[4];
        atom_setsym(av, S(name));
        atom_setsym(av + 1, S(""));
        atom_setlong(av + 2, 0);
        atom_setobj(av + 3, ownerview);
        auto *x = static_cast<t_object *>(object_new_typed(S("nobox"), S("refbarwindow"), 4, av));
        if (x)
            sidebars.push_back(x);
        return x;
    }
    // The sidebar's view put in the owner's drawer, shown.
    t_object *into_drawer(const ShownFrame &s, t_object *x)
    {
        // The number is passed as a pointer because the method is called untyped.
        auto *view = static_cast<t_object *>(object_method(x, S("makepatcherview"), reinterpret_cast<void *>(1)));
        if (!view)
            return nullptr;
        // A second call on the same view uses the controller that is already there.
        if (!object_attr_getobj(s.view, S("drawercontroller")))
            kivtest::drawercontroller_new(s.view, 250);
        object_method(s.view, S("opendrawerwithpatcherview"), view);
        // The drawer slides open, so the test waits until it is open, at rest and its view
        // visible. The wait's result is not returned: a test that depends on the drawer checks
        // isDrawerOpen itself.
        kivtest::serve_until([&] {
            return s.frame->isDrawerOpen() && !kivtest::animating(s.frame) && patcherview_get_visible(view);
        });
        return view;
    }
    // Goes through the attribute instead of the field, so that whoever watches the application
    // hears of the change.
    void activate(t_object *window) { object_attr_setobj(app, S("activewindow"), window); }
    // The window comes back through the pointer argument and stays null if the view gives none.
    static t_object *owner_window(t_object *view)
    {
        t_object *w = nullptr;
        object_method(view, S("getholder"), &w);
        return w;
    }
    // Replaces the whole selection with the given boxes, one object atom each; an empty list
    // clears it.
    static void select(t_object *view, const std::vector<t_object *> &boxes)
    {
        std::vector<t_atom> av(boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i)
            atom_setobj(&av[i], boxes[i]);
        object_attr_setvalueof(view, S("selectedboxes"), static_cast<long>(av.size()), av.data());
    }
    // A missing details box and one with empty text give different strings, so a test can tell
    // them apart.
    static std::string details_text(const RefbarState &st)
    {
        return st.details ? markup_text(markup_of(jbox_get_object(st.details))) : "<no details>";
    }
    // Gives a rectangle of zeros when there is no box.
    static t_rect rect_of(t_object *box)
    {
        t_rect r = {};
        if (box)
            jbox_get_patching_rect(box, &r);
        return r;
    }
    // The drawer shut, the sidebars freed, then the owner's patcher. The
    // test's drawer controller holds the view it shows without watching
    // it: it forgets it before that view goes, as a real one does.
    void finish(ShownFrame &s)
    {
        if (s.frame && s.frame->isDrawerOpen()) {
            patcherview_closepatcherdrawer(s.view);
            // Closing is animated as well; what the drawer shows must not be freed while it still
            // moves.
            kivtest::serve_until([&] { return !kivtest::animating(s.frame); });
        }
        if (t_object *controller = object_attr_getobj(s.view, S("drawercontroller")))
            object_attr_setobj(controller, S("activeview"), nullptr);
        for (t_object *o : sidebars)
            object_free(o);
        // Emptied so that TearDown does not free the same sidebars again.
        sidebars.clear();
        object_free(s.patcher);
    }
    t_object *app = nullptr, *before = nullptr;
    // Owned by the test. One that goes by itself has to be taken out first, or it would be freed
    // twice.
    std::vector<t_object *> sidebars;
};

// Two boxes, "obj-1" and "obj-2", because the selection tests need one box, both and none.
std::string document()
{
    return kivtest::ui_document({kivtest::ui_box("obj-1", "t b", 20, 20), kivtest::ui_box("obj-2", "print x", 20, 80)},
                                {}, "\"rect\": [100, 100, 400, 420]");
}

// Without the "refbar" class (subsystem of its own, not in the program)
// the sidebar keeps its title and details and the two commands that need
// the box stay off. It runs before the stand-in is registered.
TEST_F(RefSidebar, WithoutTheRefbarClassTheCommandsThatNeedItStayOff)
{
    // The class cannot be unregistered, so after a shuffled or repeated run has registered it this
    // case no longer exists and the test skips itself.
    if (class_findbyname(S("box"), S("refbar")))
        GTEST_SKIP() << "the stand-in is registered already (run alone to see this case)";
    ShownFrame s = show(document());
    ASSERT_NE(s.frame, nullptr);
    refbarwindow_setclassinfolookup(test_lookup);
    info("alpha", R"({"digest": "First", "description": "The first."})");
    t_object *x = sidebar(s.view, "alpha");
    ASSERT_NE(x, nullptr);
    const RefbarState st = refbarwindow_state(x);
    EXPECT_EQ(st.objectname, S("alpha"));
    EXPECT_EQ(st.refbar, nullptr);
    EXPECT_NE(st.details, nullptr) << "the details show without the categories";
    EXPECT_EQ(object_commandenabled(x, S("refbar_help")), 0);
    EXPECT_EQ(object_commandenabled(x, S("refbar_ref")), 0);
    // Closing needs no box, so it stays on where the other two are off.
    EXPECT_EQ(object_commandenabled(x, S("closesidebar")), 1);
    finish(s);
}

// l.4169-4176 in a drawer: the operator list of a registry bound to a
// dictionary, and the selection of the owner window followed.
TEST_F(RefSidebar, InADrawerItListsTheOperatorsOfARegistryBoundToADictionaryAndFollowsTheSelection)
{
    register_bar();
    ShownFrame s = show(document());
    ASSERT_NE(s.frame, nullptr);
    // Stands for a registry whose symbol is bound to a dictionary: one category holding two
    // operators.
    t_object *ops = reinterpret_cast<t_object *>(dictionary_fromjson(R"({"arithmetic": ["+", "-"]})"));
    t_symbol *ns = S("kivtestops");
    ns->s_thing = ops;
    // The patcher names the registry, so the sidebar opened from its view takes its list from that
    // dictionary. This has to come before the sidebar is made.
    object_attr_setsym(s.patcher, S("classnamespace"), ns);

    t_object *x = sidebar(s.view);
    ASSERT_NE(x, nullptr);
    RefbarState st = refbarwindow_state(x);
    EXPECT_EQ(object_attr_getsym(st.patcher, S("title")), S("operator list"));
    EXPECT_EQ(g_categories, ops);
    EXPECT_EQ(bar_log(), (std::vector<std::string>{"made  in kivtestops", "dictionary_categories"}))
        << "made for no object; the filter is kept at creation";
    EXPECT_EQ(details_text(st), "") << "the details are emptied";
    EXPECT_EQ(object_attr_getlong(st.patcher, S("locked")), 1);

    t_object *view = into_drawer(s, x);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(s.frame->isDrawerOpen());
    // The view object is a t_patcherview underneath, which gives the test the component to look
    // for inside the drawer.
    auto *pv = reinterpret_cast<t_patcherview *>(view);
    ASSERT_NE(pv->patchercomponent, nullptr);
    EXPECT_TRUE(s.frame->drawer->isParentOf(pv->patchercomponent)) << "the sidebar shows in the owner's drawer";
    EXPECT_EQ(object_attr_getobj(x, S("view")), view);

    // Layout: the title row, the list, and the details under it; the list
    // takes the whole height below the title without details.
    t_rect vr = {};
    ASSERT_EQ(patcherview_get_rect(view, &vr), KIV_ERR_NONE);
    // Switched on explicitly so that the measurements do not hang on the default.
    object_attr_setlong(x, S("showdetails"), 1);
    st = refbarwindow_state(x);
    const double w = vr.width, h = vr.height;
    const t_rect bar = rect_of(st.refbar), det = rect_of(st.details);
    // For a height of 400 the list runs from 33 to 280 and the details from 281 to 400: one pixel
    // lies between them, and the details end at the lower edge.
    EXPECT_EQ((std::vector<double>{bar.x, bar.y, bar.width, bar.height}), (std::vector<double>{0, 33, w, h - 153}));
    EXPECT_EQ((std::vector<double>{det.x, det.y, det.width, det.height}), (std::vector<double>{0, h - 119, w + 1, 119}));
    EXPECT_EQ(object_attr_getlong(st.details, S("hidden")), 0);
    object_attr_setlong(x, S("showdetails"), 0);
    // With the details hidden the list gets everything under the title's 33 pixels.
    EXPECT_EQ(rect_of(st.refbar).height, h - 33);
    EXPECT_EQ(object_attr_getlong(st.details, S("hidden")), 1);
    object_attr_setlong(x, S("showdetails"), 1);

    // The owner window becomes active: its current view is observed.
    activate(owner_window(s.view));
    EXPECT_EQ(refbarwindow_state(x).observed, s.view);
    t_object *tb = kivtest::box_of(s.patcher, "obj-1"), *print = kivtest::box_of(s.patcher, "obj-2");
    // A rubber band selects box after box: nothing is followed until its
    // drag ends, and two boxes then leave the sidebar as it was.
    bar_log().clear();
    // The drag is imitated by the view's own notifications. Without the start, the selection below
    // would be followed at once.
    object_notify(s.view, S("startdrag"), nullptr);
    select(s.view, {tb, print});
    EXPECT_EQ(refbarwindow_state(x).objectname, S("")) << "not while dragging";
    object_notify(s.view, S("enddrag"), nullptr);
    EXPECT_TRUE(bar_log().empty()) << "two boxes leave the sidebar as it was";
    EXPECT_EQ(refbarwindow_state(x).objectname, S(""));
    select(s.view, {print});
    st = refbarwindow_state(x);
    EXPECT_EQ(st.objectname, S("print")) << "one box shows its object";
    EXPECT_EQ(st.registry, ns);
    // A history entry is two names with a blank between. The operator list has no object, so its
    // entry ends with the blank.
    EXPECT_EQ(st.back, (std::vector<std::string>{"operators "}));
    bar_log().clear();
    select(s.view, {});
    EXPECT_EQ(refbarwindow_state(x).objectname, S(""));
    // The bar is made anew for the list. Unlike at creation, the filter is cleared afterwards,
    // hence the third entry.
    EXPECT_EQ(bar_log(), (std::vector<std::string>{"made  in kivtestops", "dictionary_categories", "filter []"}))
        << "an empty selection shows the list again, its filter cleared";
    bar_log().clear();
    // The selection is already empty and the list already showing, so nothing may be made again;
    // that would lose a filter the user has typed.
    select(s.view, {});
    EXPECT_TRUE(bar_log().empty()) << "the list showing stays with its filter";
    object_method(x, S("performsearch"), const_cast<char *>("pl"));
    EXPECT_EQ(bar_log(), (std::vector<std::string>{"filter [pl]"}));

    // In a patcher of the box registry an empty selection keeps the object.
    object_attr_setsym(s.patcher, S("classnamespace"), S("box"));
    select(s.view, {tb});
    t_symbol *shown = refbarwindow_state(x).objectname;
    // The class name is asked of the object itself, since the box's text "t b" need not spell it.
    EXPECT_EQ(shown, object_classname(jbox_get_object(tb))) << shown->s_name;
    select(s.view, {});
    EXPECT_EQ(refbarwindow_state(x).objectname, shown) << "the last object stays";

    EXPECT_EQ(object_commandenabled(x, S("refbar_back")), 1);
    EXPECT_EQ(object_commandenabled(x, S("refbar_fwd")), 0);
    finish(s);
    // The sidebar is gone by now. The symbol is unbound before the dictionary goes, so it never
    // points at freed memory.
    ns->s_thing = nullptr;
    object_free(ops);
}

// Objects shown by links: the history steps back and forward, a new object
// after going back empties the forward list; the title, the digest and the
// description with its first line; names that hold "<".
TEST_F(RefSidebar, LinksShowObjectsAndTheHistoryStepsBackAndForward)
{
    register_bar();
    ShownFrame s = show(document());
    ASSERT_NE(s.frame, nullptr);
    refbarwindow_setclassinfolookup(test_lookup);
    // The entries differ in where the description comes from: alpha has description_xml, beta an
    // empty one with a plain description behind it, gamma only a digest, delta an empty
    // description_xml with a trailing blank and nothing but a digest to fall back on.
    info("alpha", R"({"digest": "First", "description_xml": "The <o>beta</o> one."})");
    info("beta", R"({"digest": "Second", "description_xml": "<description></description>", "description": "B."})");
    info("gamma", R"({"digest": "Third"})");
    info("delta", R"({"digest": "Fourth", "description_xml": "<description></description> ", "digest2": "x"})");
    info("a<b", R"({"digest": "Less", "description": "L."})");
    t_object *x = sidebar(s.view);
    ASSERT_NE(x, nullptr);
    t_object *view = into_drawer(s, x);
    ASSERT_NE(view, nullptr);

    // Sends the sidebar the atoms "object" and the name, as a link with that action would. The
    // count is passed as a pointer because the method is untyped.
    auto link = [&](const char *name) {
        t_atom av[2];
        atom_setsym(av, S("object"));
        atom_setsym(av + 1, S(name));
        object_method(x, S("linkaction"), reinterpret_cast<void *>(2), av);
    };
    link("alpha");
    RefbarState st = refbarwindow_state(x);
    EXPECT_EQ(st.objectname, S("alpha"));
    EXPECT_EQ(st.pagename, S("alpha"));
    EXPECT_EQ(object_attr_getsym(st.patcher, S("title")), S("alpha reference"));
    ASSERT_NE(st.title, nullptr);
    EXPECT_EQ(comment_text(st.title), "First") << "the title shows the digest";
    EXPECT_NE(st.panel, nullptr) << "the details' frame";
    EXPECT_EQ(details_text(st), "<b>alpha</b><br /> The <o>beta</o> one.");
    // The bar is made again for each object shown, now in the box registry.
    EXPECT_EQ(bar_log().back(), "made alpha in box");

    // The "o" element is a link whose action names the object; clicking it
    // shows that object.
    MarkupComponent *mc = markup_component(markup_of(jbox_get_object(st.details)));
    ASSERT_NE(mc, nullptr);
    // The text is laid out when the message loop runs, so the link may not be there right after
    // the object is shown.
    ASSERT_TRUE(kivtest::serve_until([&] { return !mc->getLayout()->getLinks().empty(); }));
    EXPECT_EQ(mc->getLayout()->getLinks().back().action, "object beta");
    mc->linkClicked(mc->getLayout(), "object beta");
    st = refbarwindow_state(x);
    EXPECT_EQ(st.objectname, S("beta"));
    EXPECT_EQ(details_text(st), "<b>beta</b><br /> B.") << "an empty description_xml gives way to description";
    link("gamma");
    EXPECT_EQ(details_text(refbarwindow_state(x)), "<b>gamma</b><br /> Third") << "then the digest";
    st = refbarwindow_state(x);
    // The newest entry comes first, and the object now showing is not among them. The sidebar's
    // empty start left no entry.
    EXPECT_EQ(st.back, (std::vector<std::string>{"beta beta", "alpha alpha"}));

    command(x, "refbar_back");
    st = refbarwindow_state(x);
    EXPECT_EQ(st.objectname, S("beta")) << "back after three objects shows the second";
    // Going back moves gamma to the forward list and takes beta off the back list, which then
    // holds only alpha.
    EXPECT_EQ(st.forward, (std::vector<std::string>{"gamma gamma"}));
    EXPECT_EQ(object_commandenabled(x, S("refbar_fwd")), 1);
    command(x, "refbar_fwd");
    st = refbarwindow_state(x);
    EXPECT_EQ(st.objectname, S("gamma"));
    EXPECT_TRUE(st.forward.empty());
    // Back to beta once more, with alpha behind it and gamma ahead. The new object below pushes
    // beta onto the back list and drops gamma.
    command(x, "refbar_back");
    link("delta");
    st = refbarwindow_state(x);
    EXPECT_EQ(st.objectname, S("delta"));
    EXPECT_TRUE(st.forward.empty()) << "a new object after going back empties the forward list";
    EXPECT_EQ(st.back, (std::vector<std::string>{"beta beta", "alpha alpha"}));
    EXPECT_EQ(details_text(st), "<b>delta</b><br /> Fourth");

    link("a<b");
    EXPECT_EQ(details_text(refbarwindow_state(x)), "<b>a&#0060;b</b><br /> L.") << "the name shows, not a tag";

    // The same object again records nothing.
    const size_t depth = refbarwindow_state(x).back.size();
    link("a<b");
    // Otherwise clicking the same link twice would make the first step back appear to do nothing.
    EXPECT_EQ(refbarwindow_state(x).back.size(), depth);

    // A name without information changes only the current names.
    link("nothing");
    st = refbarwindow_state(x);
    EXPECT_EQ(st.objectname, S("nothing"));
    EXPECT_EQ(st.pagename, S(""));
    EXPECT_FALSE(st.hasinfo);
    // The title still names the object shown before, because with no information the display is
    // not rebuilt.
    EXPECT_EQ(object_attr_getsym(st.patcher, S("title")), S("a<b reference"));
    finish(s);
}

// The refbar's chosen items: an item of a category, a "see also" with and
// without information; the reference-page links and "showdoc" of files.
TEST_F(RefSidebar, ChosenItemsShowTheirDetailsAndDocumentLinksOpenFiles)
{
    register_bar();
    ShownFrame s = show(document());
    ASSERT_NE(s.frame, nullptr);
    refbarwindow_setclassinfolookup(test_lookup);
    // Of the two "see also" names, beta has information of its own below and zeta has none, which
    // gives the two cases in the table.
    info("alpha", R"({"digest": "First", "description": "A.",
                      "methods": {"bang": {"digest": "Do it", "description": "Does it."}},
                      "seealsos": {"beta": "Beta object", "zeta": "Zeta"}})");
    info("beta", R"({"digest": "Second", "description": "B."})");
    t_object *x = sidebar(s.view, "alpha");
    ASSERT_NE(x, nullptr);
    RefbarState st = refbarwindow_state(x);
    ASSERT_NE(st.refbar, nullptr);
    t_object *bar = jbox_get_object(st.refbar);
    auto choose = [&](const char *category, const char *item) {
        t_atom av[2];
        atom_setsym(av, S(category));
        atom_setsym(av + 1, S(item));
        object_attr_setvalueof(bar, S("selecteditem"), 2, av);
    };
    // The order of the rows matters: the last one finds nothing and must leave the text of the row
    // before it.
    const struct {
        const char *category, *item, *text;
    } cases[] = {
        {"methods", "bang", "<b>bang</b><br /> Does it."},
        {"seealsos", "beta",
         "<link type=\"refpage\" name=\"beta\" display=\"Beta object\">Beta object</link><br /> B."},
        {"seealsos", "zeta", "<b>Zeta</b><br />Double-click to view the document"},
        {"methods", "missing", "<b>Zeta</b><br />Double-click to view the document"},  // nothing to show: kept
    };
    for (const auto &c : cases) {
        choose(c.category, c.item);
        EXPECT_EQ(details_text(refbarwindow_state(x)), c.text) << c.category << " " << c.item;
    }
    EXPECT_EQ(refbarwindow_state(x).objectname, S("alpha")) << "choosing items shows no other object";

    // A reference-page link shows the object named by "display" at the page.
    t_atom av[7];
    atom_setsym(av, S("link"));
    atom_setsym(av + 1, S("type"));
    atom_setsym(av + 2, S("refpage"));
    atom_setsym(av + 3, S("name"));
    atom_setsym(av + 4, S("beta"));
    atom_setsym(av + 5, S("display"));
    atom_setsym(av + 6, S("Beta object"));
    // After the leading "link" the atoms are pairs of key and value, seven in all. The page comes
    // from "name", the object's name from "display", and the information is found by the page:
    // there is none under "Beta object".
    object_method(x, S("linkaction"), reinterpret_cast<void *>(7), av);
    st = refbarwindow_state(x);
    EXPECT_EQ(st.objectname, S("Beta object"));
    EXPECT_EQ(st.pagename, S("beta"));
    EXPECT_TRUE(st.hasinfo);

    // Other types are files on the search path, the application shows them.
    const fs::path folder = fs::temp_directory_path() / ("kiv_refbar_" + std::to_string(::getpid()));
    // The process id in the folder's name keeps test runs at the same time out of each other's
    // files.
    fs::create_directories(folder);
    std::ofstream(folder / "kivtestlesson.kivtut.xml") << "<tutorial/>";
    std::ofstream(folder / "kivtestvig.kivvig.xml") << "<vignette/>";
    char name[KIV_PATH_CHARS] = "";
    short path = 0;
    // Turns the folder into the path number that path_setdefault takes.
    ASSERT_EQ(path_frompathname(folder.string().c_str(), &path, name), 0);
    const short defaultpath = path_getdefault();
    // Files are looked for in the default folder, so this makes the two just written findable by
    // name alone. The old default is put back after the loop.
    path_setdefault(path, 0);
    // A tutorial or vignette is named without its ending, which the sidebar adds; a file is named
    // in full. The last name exists nowhere, and then the application must not be called at all.
    const struct {
        const char *type, *name;
        std::string shown;
    } docs[] = {{"tutorial", "kivtestlesson", (folder / "kivtestlesson.kivtut.xml").string()},
                {"vignette", "kivtestvig", (folder / "kivtestvig.kivvig.xml").string()},
                {"file", "kivtestvig.kivvig.xml", (folder / "kivtestvig.kivvig.xml").string()},
                {"vignette", "kivtestnowhere", ""}};
    for (const auto &d : docs) {
        docs_shown().clear();
        t_atom pairs[4];
        atom_setsym(pairs, S("type"));
        atom_setsym(pairs + 1, S(d.type));
        atom_setsym(pairs + 2, S("name"));
        atom_setsym(pairs + 3, S(d.name));
        // The sidebar finds the file, and the application's own "showdoc" receives its full path,
        // which is what the log holds.
        object_method_typed(x, S("showdoc"), 4, pairs, nullptr);
        EXPECT_EQ(docs_shown(), d.shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{d.shown})
            << d.type << " " << d.name;
    }
    path_setdefault(defaultpath, 0);
    fs::remove_all(folder);

    // Its commands: help only in the box registry; the sidebar's own.
    EXPECT_EQ(object_commandenabled(x, S("refbar_help")), 1);
    EXPECT_EQ(object_commandenabled(x, S("refbar_ref")), 1);
    EXPECT_EQ(object_commandenabled(x, S("sidebarsearchbarenabler")), 1);
    EXPECT_EQ(object_commandenabled(x, S("titleenabler")), 1);
    long handled = 0;
    // The returned value is the command's state and handled tells whether the sidebar knows it.
    // Nothing lies ahead in the history, so the command is known but off.
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, S("updatecommand"), S("refbar_fwd"), &handled)), 0);
    EXPECT_EQ(handled, 1);
    finish(s);
}

// The sidebar goes with its patcher; its owner view may go before it.
struct Hearer {
    // Attached to a sidebar to learn that it has gone, since a freed object cannot be asked.
    t_object ob;
    bool freed;
};
// Marks the "free" message of whatever it is attached to and ignores the others.
void hearer_notify(Hearer *x, t_symbol *, t_symbol *msg, void *, void *)
{
    if (msg == gensym("free"))
        x->freed = true;
}

TEST_F(RefSidebar, ItGoesWithItsPatcherAndOutlivesItsOwnerView)
{
    static t_kivclass *c = [] {
        auto b = classbuild<Hearer>::make<nullptr, nullptr>("refbartesthearer");
        b.addmethod<hearer_notify, A_CANT>("notify");
        b.registerclass("nobox");
        return b.klass();
    }();
    auto *hearer = static_cast<Hearer *>(object_alloc(c));
    hearer->freed = false;
    ShownFrame s = show(document());
    ASSERT_NE(s.frame, nullptr);
    t_object *x = sidebar(s.view);
    ASSERT_NE(x, nullptr);
    activate(owner_window(s.view));
    ASSERT_EQ(refbarwindow_state(x).observed, s.view);
    // The owner's patcher goes first on purpose, the reverse of what finish does, so that the
    // sidebar has to let go of a view that vanishes under it.
    object_free(s.patcher);
    EXPECT_EQ(refbarwindow_state(x).observed, nullptr);
    EXPECT_EQ(object_attr_getobj(x, S("ownerpatcherview")), nullptr) << "the owner view is forgotten when it goes";
    activate(nullptr);
    t_object *other = kivtest::ui_patcher(document());
    ASSERT_NE(other, nullptr);
    object_method(other, S("vis"));
    t_object *otherview = jpatcher_get_firstview(other);
    // Activates a window that could well be followed, to show that a sidebar without an owner does
    // not adopt another one.
    activate(otherview ? owner_window(otherview) : nullptr);
    EXPECT_EQ(refbarwindow_state(x).observed, nullptr) << "no owner, nothing followed";
    // The application must not be left holding the window of a patcher about to be freed.
    activate(nullptr);
    object_free(other);

    // Gives the sidebar a registered name and attaches the hearer to it, so that its "free"
    // notification arrives.
    object_attach_byptr_register(hearer, x, S("nobox"));
    // The sidebar is about to go by itself, so TearDown must not free it as well.
    sidebars.clear();
    object_free(refbarwindow_state(x).patcher);
    EXPECT_TRUE(kivtest::serve_until([&] {
        // The sidebar goes some time after its patcher, so each round of the wait also runs the
        // scheduler's queue.
        sched_dequeue();
        return hearer->freed;
    })) << "the sidebar goes after its patcher";
    object_free(hearer);
}

}  // namespace
