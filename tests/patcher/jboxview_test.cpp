// Boxes showing a patcher view inside them: their contained-view settings
// as loaded and saved, the sizes they take when the view is shown or
// hidden, their contained views, dragging the contents, and the background
// of the patcher shown.
#include <gtest/gtest.h>

#include "kiv/hittest.h"
#include "kiv/jboxview.h"
#include "kiv/translate.h"
#include "patcher/editing/editinghooks.h"
#include "patcher/jpatcher_internal.h"
#include "tests/patcher/hittest_testutil.h"

using namespace kivtest;

namespace {

// A box that can display a view: it shows the view set here ("getboxview"),
// and logs what it is told.
struct ViewBox {
    IoBox io;
    long nbg;
    double bg[4];
};

struct ViewBoxState {
    t_object *next_view = nullptr;  // what "getboxview" answers
    std::vector<std::string> heard;
    std::vector<std::pair<long, t_object *>> cursors;
};

ViewBoxState &state()
{
    static ViewBoxState s;
    return s;
}

void *viewbox_new(t_symbol *s, long ac, t_atom *av) { return iobox_new(s, ac, av); }
void viewbox_free(ViewBox *x) { iobox_free(&x->io); }
t_atom_long viewbox_candisplay(ViewBox *) { return 1; }
t_object *viewbox_getboxview(ViewBox *)
{
    t_object *v = state().next_view;
    state().next_view = nullptr;
    return v;
}
void viewbox_defaultsize(ViewBox *, double *patching, double *presentation)
{
    patching[0] = 200;
    patching[1] = 150;
    presentation[0] = 120;
    presentation[1] = 90;
}
void viewbox_presentation(ViewBox *, t_atom_long flag, t_object *)
{
    state().heard.push_back("notify_presentation " + std::to_string(flag));
}
void viewbox_bfixwidth(ViewBox *) { state().heard.push_back("bfixwidth"); }

t_kivclass *viewbox_class()
{
    if (t_kivclass *c = class_getifloaded(sym("box"), sym("viewbox")))
        return c;
    auto b = classbuild<ViewBox>::make<viewbox_new, viewbox_free>("viewbox");
    jbox_initclass(b.klass(), JBOX_FLAG_DRAWFIRSTIN);
    b.addmethod<viewbox_candisplay, A_CANT>("candisplayview");
    b.addmethod<viewbox_getboxview, A_CANT>("getboxview");
    b.addmethod<viewbox_defaultsize, A_CANT>("boxview_getdefaultsize");
    b.addmethod<viewbox_presentation, A_CANT>("notify_presentation");
    b.addmethod<viewbox_bfixwidth>("bfixwidth");
    class_addattr(b.klass(), attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr, nullptr,
                                                   offsetof(ViewBox, nbg), offsetof(ViewBox, bg)));
    b.registerclass("box");
    return b.klass();
}

// The value of one of a box's attribute's settings as text, "(none)" when
// the attribute has no such setting.
std::string setting_text(t_object *x, const char *attr, const char *attrattr)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_attr_getvalueof(x, gensym(attr), gensym(attrattr), &ac, &av) != 0)
        return std::string("(none)");
    std::string out;
    for (long i = 0; i < ac; ++i) {
        char buf[64];
        if (atom_gettype(av + i) == A_SYM)
            out += atom_getsym(av + i)->s_name;
        else
            std::snprintf(buf, sizeof buf, "%g", atom_getfloat(av + i)), out += buf;
        out += i + 1 < ac ? " " : "";
    }
    sysmem_freeptr(av);
    return out;
}

void record_cursor(t_object *, t_object *, long type) { state().cursors.emplace_back(type, nullptr); }

class ContainedViews : public UndoDocuments {
protected:
    void SetUp() override
    {
        UndoDocuments::SetUp();
        viewbox_class();
        state() = ViewBoxState{};
        outer_ = hitview_new();
        patcher_set_cursor_hook(record_cursor);
    }
    void TearDown() override
    {
        patcher_set_cursor_hook(nullptr);
        UndoDocuments::TearDown();
        object_free(outer_);
    }
    t_object *load(const std::string &extra, double w = 60, double h = 30)
    {
        p_ = open("views.kivpat", undodocument({hitrecord("viewbox", "v", 100, 100, w, h, extra)}));
        EXPECT_NE(p_, nullptr);
        return p_ ? box(p_, "v") : nullptr;
    }
    // Shows the box's view in the outer view through a new contained view
    // of the patcher given.
    HitView *show(t_object *b, t_object *patcher)
    {
        HitView *contained = hitview_new();
        contained->patcher = patcher;
        state().next_view = &contained->ob;
        jboxview_internal_newpatcherview(b, &outer_->ob);
        return contained;
    }
    static t_rect rect(t_object *b) { return reinterpret_cast<t_jbox *>(b)->patching_rect; }
    HitView *outer_ = nullptr;
    t_object *p_ = nullptr;
};

TEST_F(ContainedViews, SettingsLoadGreyAndSave)
{
    t_object *b = load(", \"viewvisibility\" : 0, \"offset\" : [ 10.0, 20.0 ], \"bgmode\" : 2");
    ASSERT_NE(jbox_get_jboxview(reinterpret_cast<t_jbox *>(b)), nullptr);
    EXPECT_EQ(object_attr_getlong(b, gensym("bgmode")), 2);
    double offset[2] = {};
    jboxview_getoffset(b, offset);
    EXPECT_EQ(offset[0], 10);
    EXPECT_EQ(offset[1], 20);
    t_object *cached = nullptr;
    EXPECT_NE(object_obex_lookup(b, gensym("cached_jboxview_attributes"), &cached), 0) << "applied and dropped";
    EXPECT_EQ(object_attr_getdisabled(b, gensym("offset")), 1) << "greyed while the view is not shown";
    EXPECT_EQ(object_attr_getdisabled(b, gensym("viewvisibility")), 0);
    object_attr_setlong(b, gensym("viewvisibility"), 5);
    EXPECT_EQ(object_attr_getlong(b, gensym("viewvisibility")), 1);
    EXPECT_EQ(object_attr_getdisabled(b, gensym("offset")), 0);
    EXPECT_EQ(object_attr_getdisabled(b, gensym("border")), 0);
    EXPECT_EQ(object_attr_attr_getsym(b, gensym("viewvisibility"), gensym("label")), gensym("Show View in Patcher"));

    // One number leaves the offset; the box saves all nine settings.
    object_attr_setfloat(b, gensym("offset"), 99);
    jboxview_getoffset(b, offset);
    EXPECT_EQ(offset[0], 10);
    t_dictionary *d = dictionary_new();
    jboxview_dictionary_appendattributes(reinterpret_cast<t_jbox *>(b), d);
    EXPECT_EQ(dictionary_getentrycount(d), 9);
    t_atom_long mode = 0;
    dictionary_getlong(d, gensym("bgmode"), &mode);
    EXPECT_EQ(mode, 2);
    object_free(d);
}

// Every box that shows a view gets the nine settings with their own
// attributes (what the inspector shows and what is saved), each box its
// own: changing one box's leaves the other's as made.
TEST_F(ContainedViews, EachBoxGetsTheSettingsAttributesOfItsOwn)
{
    p_ = open("two.kivpat", undodocument({hitrecord("viewbox", "a", 10, 10, 60, 30),
                                          hitrecord("viewbox", "b", 100, 10, 60, 30)}));
    ASSERT_NE(p_, nullptr);
    t_object *a = box(p_, "a"), *b = box(p_, "b");
    ASSERT_TRUE(a && b);
    auto text = setting_text;
    struct Row {
        const char *attr, *attrattr, *value;
    };
    const Row rows[] = {
        {"viewvisibility", "label", "Show View in Patcher"},
        {"viewvisibility", "style", "onoff"},
        {"viewvisibility", "category", "Appearance"},
        {"viewvisibility", "save", "1"},
        {"viewvisibility", "invisible", "(none)"},
        {"offset", "default", "0 0"},
        {"offset", "label", "Offset"},
        {"clickthrough", "label", "Click-through"},
        {"clickthrough", "default", "0"},
        {"lockeddragscroll", "label", "Enable Drag-Scrolling when Locked"},
        {"enablehscroll", "category", "Behavior"},
        {"enablevscroll", "label", "Enable Vertical Scrollbar"},
        {"lockedsize", "label", "Disable resizing"},
        {"bgmode", "style", "enumindex"},
        {"bgmode", "enumvals", "Transparent Patcher Background Color Override Background Color"},
        {"bgmode", "default", "0"},
        {"bgmode", "label", "Background Mode"},
        {"border", "label", "Border"},
        {"border", "save", "1"},
    };
    for (const Row &r : rows)
        for (t_object *x : {a, b})
            EXPECT_EQ(text(x, r.attr, r.attrattr), r.value) << r.attr << " " << r.attrattr;

    t_atom other;
    atom_setsym(&other, gensym("Changed"));
    ASSERT_EQ(object_attr_attr_setvalueof(a, gensym("border"), gensym("label"), 1, &other), 0);
    EXPECT_EQ(text(a, "border", "label"), "Changed");
    EXPECT_EQ(text(b, "border", "label"), "Border");
    EXPECT_NE(object_attr_get(a, gensym("border")), object_attr_get(b, gensym("border")));
}

// The background mode's choices are in the interface language of the time
// the box is made: a box made under a translation lists them translated and
// keeps them so, one made once it is removed lists them in English.
TEST_F(ContainedViews, TheBackgroundChoicesFollowTheLanguage)
{
    const char *english = "Transparent Patcher Background Color Override Background Color";
    t_hashtab *table = hashtab_new(0);
    hashtab_storesym(table, gensym("Transparent"), gensym("Transparente"));
    hashtab_storesym(table, gensym("Override Background Color"), gensym("Couleur choisie"));
    translation_core_map(table);
    t_object *translated = open("translated.kivpat", undodocument({hitrecord("viewbox", "t", 10, 10, 60, 30)}));
    translation_core_map(nullptr);
    hashtab_chuck(table);
    t_object *plain = open("plain.kivpat", undodocument({hitrecord("viewbox", "e", 10, 10, 60, 30)}));
    ASSERT_TRUE(translated && plain);
    t_object *t = box(translated, "t"), *e = box(plain, "e");
    ASSERT_TRUE(t && e);
    EXPECT_EQ(setting_text(t, "bgmode", "enumvals"), "Transparente Patcher Background Color Couleur choisie");
    EXPECT_EQ(setting_text(e, "bgmode", "enumvals"), english);
    // The label of the choice list is the same for both.
    EXPECT_EQ(setting_text(t, "bgmode", "label"), setting_text(e, "bgmode", "label"));
}

// A box that cannot show a view keeps the view settings of its record as
// they were read and writes them back so; a record with none leaves the box
// with no cache at all.
TEST_F(ContainedViews, ABoxWithoutAViewKeepsOnlyTheSettingsItsRecordHeld)
{
    hitbox_class();
    struct Case {
        std::string extra;
        long saved;  // entries written back; 0: no cache kept
    };
    const Case cases[] = {
        {"", 0},
        {", \"offset\" : [ 10.0, 20.0 ]", 1},
        {", \"offset\" : [ 10.0, 20.0 ], \"bgmode\" : 2, \"border\" : 1", 3},
        {", \"border\" : 1", 1},
        {", \"viewvisibility\" : 0, \"lockedsize\" : 1", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extra);
        t_object *p = open("plain.kivpat", undodocument({hitrecord("hitbox", "h", 10, 10, 40, 20, c.extra)}));
        ASSERT_NE(p, nullptr);
        t_object *b = box(p, "h");
        ASSERT_NE(b, nullptr);
        t_object *cached = nullptr;
        EXPECT_EQ(object_obex_lookup(b, gensym("cached_jboxview_attributes"), &cached) == 0 && cached,
                  c.saved > 0);
        t_dictionary *d = dictionary_new();
        jboxview_dictionary_appendattributes(reinterpret_cast<t_jbox *>(b), d);
        EXPECT_EQ(dictionary_getentrycount(d), c.saved);
        if (c.saved > 0 && c.extra.find("offset") != std::string::npos) {
            long ac = 0;
            t_atom *av = nullptr;
            ASSERT_EQ(dictionary_getatoms(d, gensym("offset"), &ac, &av), 0);
            ASSERT_EQ(ac, 2);
            EXPECT_EQ(atom_getfloat(av + 1), 20.0);
        }
        object_free(d);
        close(p);
    }
}

TEST_F(ContainedViews, ShowingAndHidingSizeTheBox)
{
    t_object *b = load("");
    auto *jb = reinterpret_cast<t_jbox *>(b);
    // Hiding a view never shown, without a hidden size: the width stays,
    // the height goes to the box's minimum.
    jboxview_viewvisibilitychanged(jb);
    EXPECT_EQ(rect(b).width, 60);
    EXPECT_LT(rect(b).height, 30);
    jbox_setrect(jb, gensym("patching_rect"), 100, 100, 60, 30);
    jboxview_clearsizecache(b);

    object_attr_setlong(b, gensym("viewvisibility"), 1);
    jboxview_viewvisibilitychanged(jb);
    EXPECT_EQ(rect(b).width, 200) << "the object's default size the first time";
    EXPECT_EQ(rect(b).height, 150);
    jbox_setrect(jb, gensym("patching_rect"), 100, 100, 250, 170);
    object_attr_setlong(b, gensym("viewvisibility"), 0);
    jboxview_viewvisibilitychanged(jb);
    EXPECT_EQ(rect(b).width, 60) << "back to the size it had when hidden";
    EXPECT_EQ(rect(b).height, 30);
    EXPECT_EQ(rect(b).x, 100);
    object_attr_setlong(b, gensym("viewvisibility"), 1);
    jboxview_viewvisibilitychanged(jb);
    EXPECT_EQ(rect(b).width, 250) << "the size it had when last shown";
    EXPECT_EQ(rect(b).height, 170);
}

TEST_F(ContainedViews, ContainedViewsHitTestsAndDragging)
{
    t_object *b = load(", \"viewvisibility\" : 1, \"offset\" : [ 10.0, 20.0 ]", 200, 150);
    // No view to show: none, and the box fixes its width instead.
    jboxview_internal_newpatcherview(b, &outer_->ob);
    EXPECT_EQ(jboxview_find_containedview(b, &outer_->ob), nullptr);
    EXPECT_EQ(state().heard, std::vector<std::string>{"bfixwidth"});

    Patcher inner;
    t_object *deaf = ob(iobox_make(inner, R"({"id":"in-1","patching_rect":[30,40,20,10]})"));
    ASSERT_NE(deaf, nullptr);
    HitView *contained = show(b, inner);
    ASSERT_EQ(jboxview_find_containedview(b, &outer_->ob), &contained->ob);
    EXPECT_EQ(contained->locked, 1);
    EXPECT_EQ(*contained->heard, (std::vector<std::string>{"updateoffset 10 20", "vis"}));
    EXPECT_EQ(state().heard.back(), "notify_presentation 0");
    // The outer view's changes reach the contained view and the object.
    contained->heard->clear();
    object_attr_setfloat(&outer_->ob, gensym("zoomfactor"), 2);
    EXPECT_EQ(contained->zoomfactor, 2);
    EXPECT_EQ(*contained->heard, std::vector<std::string>{"updateoffset 10 20"});
    object_attr_setlong(&outer_->ob, gensym("presentation"), 1);
    EXPECT_EQ(state().heard.back(), "notify_presentation 1");
    object_attr_setlong(&outer_->ob, gensym("presentation"), 0);
    object_attr_setfloat(&outer_->ob, gensym("zoomfactor"), 1);

    // Through the contained view: its box at (30, 40) is at (40, 60) of the
    // outer box once the offset moves it.
    unsigned code = 9;
    t_object *hit = nullptr;
    long index = 0;
    jboxview_hittest(b, &outer_->ob, &code, &hit, &index, 45, 65);
    EXPECT_EQ(hit, deaf);
    EXPECT_EQ(code, 1u) << "the contained view is locked";
    outer_->autolockunselected = 1;
    jbox_hittest(b, &outer_->ob, 0, &code, nullptr, 100 + 45, 100 + 65);
    EXPECT_EQ(code, 1u) << "with autolock the click reaches the box inside";
    jbox_hittest(b, &outer_->ob, 0, &code, nullptr, 100 + 5, 100 + 25);
    EXPECT_EQ(code, 7u) << "an empty spot inside: the outer box";
    outer_->autolockunselected = 0;

    // Dragging the contents needs Command and Shift, and in a locked view
    // "lockeddragscroll" too.
    contained->heard->clear();
    jboxview_mousedown(b, &outer_->ob, 0x1, 0, 0);
    jboxview_mousedrag(b, &outer_->ob, 5, 5);
    EXPECT_TRUE(contained->heard->empty());
    outer_->locked = 1;
    jboxview_mousedown(b, &outer_->ob, 0x3, 0, 0);
    jboxview_mousedrag(b, &outer_->ob, 5, 5);
    EXPECT_TRUE(contained->heard->empty());
    object_attr_setlong(b, gensym("lockeddragscroll"), 1);
    jboxview_mousedown(b, &outer_->ob, 0x3, 0, 0);
    jboxview_mousedrag(b, &outer_->ob, 5, -4);
    jboxview_mouseup(b, &outer_->ob);
    EXPECT_EQ(*contained->heard, std::vector<std::string>{"updateoffset 15 16"});
    ASSERT_EQ(state().cursors.size(), 2u);
    EXPECT_EQ(state().cursors[0].first, 7);
    EXPECT_EQ(state().cursors[1].first, 1);

    jboxview_freepatcherview(b, &outer_->ob);
    EXPECT_EQ(jboxview_find_containedview(b, &outer_->ob), nullptr);
}

TEST_F(ContainedViews, TheShownPatchersBackground)
{
    t_object *b = load(", \"viewvisibility\" : 1");
    t_atom bg[4];
    atom_setfloat(bg, 0.5);
    atom_setfloat(bg + 1, 0.25);
    atom_setfloat(bg + 2, 0.125);
    atom_setfloat(bg + 3, 1);
    ASSERT_EQ(object_attr_setvalueof(b, gensym("bgcolor"), 4, bg), 0);
    Patcher inner;
    auto *ip = reinterpret_cast<t_jpatcher *>(inner.get());
    ip->box = b;
    struct {
        long mode;
        t_jrgba expected;
        long bgdisabled;
    } modes[] = {{0, {0.9, 0.9, 0.9, 0}, 1}, {1, {0.9, 0.9, 0.9, 1}, 1}, {2, {0.5, 0.25, 0.125, 1}, 0}};
    for (const auto &m : modes) {
        object_attr_setlong(b, gensym("bgmode"), m.mode);
        jboxview_notifybgcolor(reinterpret_cast<t_jbox *>(b));
        t_jrgba c{0.9, 0.9, 0.9, 1};
        jpatcher_bgcolor_override(inner, &c);
        EXPECT_EQ(c.red, m.expected.red) << m.mode;
        EXPECT_EQ(c.blue, m.expected.blue) << m.mode;
        EXPECT_EQ(c.alpha, m.expected.alpha) << m.mode;
        EXPECT_EQ(object_attr_getdisabled(b, gensym("bgcolor")), m.bgdisabled) << m.mode;
    }
    object_attr_setlong(b, gensym("viewvisibility"), 0);
    t_jrgba c{0.9, 0.9, 0.9, 1};
    object_attr_setlong(b, gensym("bgmode"), 0);
    jpatcher_bgcolor_override(inner, &c);
    EXPECT_EQ(c.alpha, 1) << "a hidden view leaves the colour";
    ip->box = nullptr;
}

// A box class made with the contained-view option answers the seven
// contained-view messages with the box-view handlers, keeping a message of
// its own; a class without the option gets none of them.
void ownmouseup(IoBox *) {}

t_kivclass *optionbox_class(const char *name, long flags, bool ownmouse)
{
    if (t_kivclass *c = class_getifloaded(sym("box"), sym(name)))
        return c;
    auto b = classbuild<IoBox>::make<iobox_new, iobox_free>(name);
    if (ownmouse)
        b.addmethod<ownmouseup, A_CANT>("mouseup");
    jbox_initclass(b.klass(), flags);
    b.registerclass("box");
    return b.klass();
}

TEST(ContainedViewOption, TheSevenMessagesReachTheBoxViewHandlers)
{
    using handler = void (*)();
    auto as = [](auto fn) { return reinterpret_cast<handler>(fn); };
    const std::pair<const char *, handler> messages[] = {
        {"internalnewpatcherview", as(jboxview_internal_newpatcherview)},
        {"freepatcherview", as(jboxview_freepatcherview)},
        {"displaycontainingview", as(jboxview_display_containingview)},
        {"mousedown", as(jboxview_mousedown)},
        {"mousedrag", as(jboxview_mousedrag)},
        {"mouseup", as(jboxview_mouseup)},
        {"clearsizecache", as(jboxview_clearsizecache)},
    };
    t_kivclass *with = optionbox_class("optionbox", JBOX_FLAG_BOXVIEW, false);
    t_kivclass *own = optionbox_class("ownoptionbox", JBOX_FLAG_BOXVIEW, true);
    t_kivclass *without = optionbox_class("plainoptionbox", 0, false);
    for (const auto &[name, fn] : messages) {
        EXPECT_EQ(reinterpret_cast<handler>(class_method(with, sym(name))), fn) << name;
        EXPECT_NE(reinterpret_cast<handler>(class_method(without, sym(name))), fn) << name;
        if (std::string(name) != "mouseup") {
            EXPECT_EQ(reinterpret_cast<handler>(class_method(own, sym(name))), fn) << name;
        }
    }
    EXPECT_EQ(reinterpret_cast<handler>(class_method(own, sym("mouseup"))), as(ownmouseup)) << "the class's own";
}

}  // namespace
