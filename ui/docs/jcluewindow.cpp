// The clue window: a small floating patcher with a bold headline and a
// text below it that explain whatever lies under the mouse. Writers write
// through jclue_writetext whether the window exists or not; the window,
// while it exists, installs itself there to show every text.
#include <algorithm>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/classfactory.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/registry.h"
#include "kiv/subclass.h"
#include "kiv/jcolor.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jwindow.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/translate.h"
#include "patcher/attrdecl.h"
#include "shell/menus/jmenu.h"
#include "shell/shell.h"
#include "ui/console/jclue.h"
#include "ui/docs/jclue_internal.h"

// Shows the current headline and text in one floating patcher window and remembers its place and
// whether it was open. jclue_showwindow makes the window on first use, finds its view and installs
// show_texts as the hook that receives written texts. The view's notifications drive the layout
// and, when it is hidden, store its rectangle and the start-up flag. Whichever goes first, window
// object or patcher, takes the other along and removes the hook. Colours, rectangle and flag live
// in s_g and outlast the window.
struct t_jclue {
    t_object ob;
    t_object *patcher;
    t_object *headline;  // the headline box
    t_object *text;      // the text box
    t_object *view;      // the patcher's first view, once attached
    // Null until the first write; the getter then answers with the empty symbol.
    t_symbol *shownheadline;
    t_symbol *showntext;
    // Set at the first showing, so that the patcher gets its "imbed" notification once per window.
    char imbedsent;
    // Says whether x is registered with the view, so that attaching and detaching stay paired.
    char attached;
    char usertext;
};

void jclue_forgettable();

namespace {

// Process-wide, main thread only.
struct ClueWindowModule {
    // Set only after registration succeeds; while it is null no window can be made.
    t_kivclass *klass = nullptr;
    t_jclue *window = nullptr;  // at most one
    // x, y, width and height for the next window. While a window has a view, rect_get answers with
    // the view's rectangle instead.
    double rect[4] = {200, 200, 140, 300};
    char startup = 0;  // the "cluewindow_startup" preference
    // These three colours are defaults, kept where read_colours finds no theme colour.
    t_jrgba systembg = {0.93, 0.93, 0.93, 1};
    t_jrgba userbg = {1.0, 0.98, 0.84, 1};
    t_jrgba text = {0.1, 0.1, 0.1, 1};
};
ClueWindowModule s_g;

constexpr double kHeadlineHeight = 18;
constexpr double kFontSize = 12.76;
// Attribute flags: set by no one but the window.
constexpr long kReadOnly = 0x202;

t_object *app_object() { return KIV_SYM("kiv")->s_thing; }

// Through the preference, so it is saved; without the application object
// (a test) the flag alone.
void set_startup(char on)
{
    // The preference is defined on s_g.startup itself. If setting it fails or leaves the flag
    // unchanged, the flag is written directly.
    if (preferences_setchar("cluewindow_startup", on) != KIV_ERR_NONE || s_g.startup != on)
        s_g.startup = on;
}

// The view's size (its rectangle's width and height), or the patcher's.
void view_size(t_jclue *x, double &w, double &h)
{
    // Starts from the stored size, which stands when there is no view to ask.
    t_rect r = {0, 0, s_g.rect[2], s_g.rect[3]};
    if (x->view)
        patcherview_get_rect(x->view, &r);
    w = r.width;
    h = r.height;
}

// The headline takes the top 18 pixels and the text starts at 20, a gap of 2. In a view of 140 by
// 300 the text box is placed at (0, 20) with the size 140 by 300.
void layout(t_jclue *x)
{
    double w = 0, h = 0;
    view_size(x, w, h);
    t_rect head = {0, 0, w, kHeadlineHeight};
    if (x->headline)
        jbox_set_patching_rect(x->headline, &head);
    t_rect text = {0, head.y + 20, w, h};
    if (x->text)
        jbox_set_patching_rect(x->text, &text);
}

void set_box_text(t_object *box, t_symbol *s)
{
    // There is no box when the comment class was missing as the window was made.
    if (!box)
        return;
    t_atom a;
    atom_setsym(&a, s);
    t_object *o = jbox_get_object(box);
    // The box's object is sent "set" when it has such a method; otherwise the text is set as an
    // attribute of the box.
    if (o && zgetfn(o, KIV_SYM("set")))
        object_method_typed(o, KIV_SYM("set"), 1, &a, nullptr);
    else
        object_attr_setvalueof(box, KIV_SYM("text"), 1, &a);
}

// Shows the texts as the window's own; told of every write.
void show_texts(const ClueText &texts)
{
    t_jclue *x = s_g.window;
    if (!x || !x->patcher)
        return;
    x->usertext = static_cast<char>(texts.usertext);
    // The background tells a user's text from one of the program's own.
    t_jrgba bg = texts.usertext ? s_g.userbg : s_g.systembg;
    object_attr_setjrgba(x->patcher, KIV_SYM("bgcolor"), &bg);
    // Kept as symbols besides the boxes, so the window's attributes answer even when there are no
    // boxes.
    x->shownheadline = gensym(texts.headline.c_str());
    x->showntext = gensym(texts.text.c_str());
    set_box_text(x->headline, x->shownheadline);
    set_box_text(x->text, x->showntext);
    // Sent once both texts are in place, so whoever reads the attributes on this message gets the
    // new pair.
    object_notify(x, KIV_SYM("attr_modified"), object_attr_get(x, KIV_SYM("headline")));
    object_notify(x, KIV_SYM("attr_modified"), object_attr_get(x, KIV_SYM("text")));
    if (x->view)
        layout(x);
}

t_object *make_comment(t_object *p, double y, double w, double h, bool bold)
{
    // Without the comment box the window keeps its texts (its attributes)
    // and shows an empty patcher.
    if (!class_findbyname(KIV_SYM("box"), KIV_SYM("comment")))
        return nullptr;
    const char *font = systemfontname();
    // Quoted because a font name may contain spaces and would otherwise fall apart in the
    // attribute text.
    const std::string quoted = std::string("\"") + (font ? font : "Arial") + "\"";
    return newobject_sprintf(p,
                             "@kivclass comment @patching_rect 0 %.6f %.6f %.6f @fontname %s @fontsize %.2f "
                             "@fontface %d @bgcolor 1. 1. 1. 0. @textcolor %.6f %.6f %.6f %.6f",
                             y, w, h, quoted.c_str(), kFontSize, bold ? 1 : 0, s_g.text.red, s_g.text.green,
                             s_g.text.blue, s_g.text.alpha);
}

t_object *make_patcher()
{
    t_dictionary *d = dictionary_sprintf(
        "@defrect %.6f %.6f %.6f %.6f @title \"%s\" @bgcolor %.6f %.6f %.6f %.6f @presentation 0 @noedit 1 "
        "@toolbarid \"\"",
        s_g.rect[0], s_g.rect[1], s_g.rect[2], s_g.rect[3], str_tr("Clue"), s_g.systembg.red, s_g.systembg.green,
        s_g.systembg.blue, s_g.systembg.alpha);
    if (!d)
        return nullptr;
    t_atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<t_object *>(object_new_typed(KIV_SYM("nobox"), KIV_SYM("jpatcher"), 1, &a));
    // Freed whether or not a patcher was made; the settings stay ours after the call.
    object_free(d);
    return p;
}

// Sends one atom or two: "exec" goes alone, "flags" with its value.
void send_window(t_object *p, const char *what, const char *arg)
{
    t_atom av[2];
    atom_setsym(av, gensym(what));
    if (arg)
        atom_setsym(av + 1, gensym(arg));
    object_method_typed(p, KIV_SYM("window"), arg ? 2 : 1, av, nullptr);
}

t_jclue *jclue_new_window()
{
    if (!s_g.klass)
        return nullptr;
    auto *x = static_cast<t_jclue *>(object_alloc(s_g.klass));
    if (!x)
        return nullptr;
    t_object *p = make_patcher();
    if (!p) {
        object_free(x);
        return nullptr;
    }
    x->patcher = p;
    object_attr_setlong(p, KIV_SYM("locked"), 1);
    object_attr_setlong(p, KIV_SYM("enablehscroll"), 0);
    object_attr_setlong(p, KIV_SYM("enablevscroll"), 0);
    // Lets jclue_notify hear of the patcher's end, for instance when something else frees it.
    object_attach_byptr_register(x, p, KIV_SYM("nobox"));
    send_window(p, "flags", "float");
    send_window(p, "exec", nullptr);
    object_method(p, KIV_SYM("noedit"));
    x->headline = make_comment(p, 0, s_g.rect[2], kHeadlineHeight, true);
    // With the default height of 300 the text box starts out 282 high; layout gives it the view's
    // size later.
    x->text = make_comment(p, 20, s_g.rect[2], s_g.rect[3] - kHeadlineHeight, false);
    return x;
}

void attach_view(t_jclue *x)
{
    // Each showing comes through here, so the flag keeps x from registering with the same view
    // twice.
    if (!x->view || x->attached)
        return;
    object_attach_byptr_register(x, x->view, KIV_SYM("nobox"));
    x->attached = 1;
}

void forget_window(t_jclue *x)
{
    // Runs from jclue_notify and again from jclue_free; the second time the window is already
    // forgotten and nothing happens. Without the hook, later writes no longer reach show_texts.
    if (s_g.window == x) {
        s_g.window = nullptr;
        jclue_setwindowhook(nullptr);
    }
}

// Compares addresses and never looks into w, so it can be asked about a window that may have
// closed meanwhile.
bool is_window(t_object *w)
{
    for (long i = 0, n = jwind_getcount(); i < n; ++i)
        if (jwind_getat(i) == w)
            return true;
    return false;
}

// ---- The class -----------------------------------------------------------------------------

t_kiv_err jclue_notify(t_jclue *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (msg == KIV_SYM("free") && sender && sender == x->patcher) {
        object_detach_byptr(x, x->patcher);
        // The view goes after its patcher and asks its owner on the way.
        if (x->view)
            object_attr_setobj(x->view, KIV_SYM("owner"), nullptr);
        if (x->view && x->attached)
            object_detach_byptr(x, x->view);
        // Cleared before object_free below, or jclue_free would free the patcher a second time.
        x->patcher = nullptr;
        x->view = nullptr;
        x->headline = x->text = nullptr;
        forget_window(x);
        // x is gone after this, hence the return straight away.
        object_free(x);
        return KIV_ERR_NONE;
    }
    // From here on only attribute changes of the window's own view matter; data is the attribute
    // that changed.
    if (msg != KIV_SYM("attr_modified") || !sender || sender != x->view || !data)
        return KIV_ERR_NONE;
    t_symbol *name = attr_getname(static_cast<t_object *>(data));
    if (name == KIV_SYM("rect")) {
        // The view was moved or resized, so the boxes are fitted to its width again.
        layout(x);
    } else if (name == KIV_SYM("visible")) {
        if (object_attr_getlong(x->view, KIV_SYM("visible"))) {
            set_startup(1);
        } else {
            // The view is hidden: its last rectangle is stored so that the next window opens in
            // the same place.
            t_rect r = {};
            if (patcherview_get_rect(x->view, &r) == KIV_ERR_NONE) {
                const double rect[4] = {r.x, r.y, r.width, r.height};
                jclue_setrect(rect);
            }
            // A close by hand turns the window off for the next start;
            // quitting with it open keeps it on.
            if (!preferences_getchar("quitting"))
                set_startup(0);
        }
    }
    return KIV_ERR_NONE;
}

void jclue_updatelookandfeel(t_jclue *x)
{
    const char *font = systemfontname();
    for (t_object *box : {x->headline, x->text})
        if (box && font)
            object_attr_setsym(box, KIV_SYM("fontname"), gensym(font));
}

long jclue_updatecommand(t_jclue *x, t_symbol *cmd) { return object_commandenabled(&x->ob, cmd); }

t_kiv_err headline_get(t_jclue *x, t_object *, long *ac, t_atom **av)
{
    if (t_kiv_err err = attrdecl_answer(ac, av, 1))
        return err;
    atom_setsym(*av, x->shownheadline ? x->shownheadline : KIV_SYM(""));
    return KIV_ERR_NONE;
}

t_kiv_err text_get(t_jclue *x, t_object *, long *ac, t_atom **av)
{
    if (t_kiv_err err = attrdecl_answer(ac, av, 1))
        return err;
    atom_setsym(*av, x->showntext ? x->showntext : KIV_SYM(""));
    return KIV_ERR_NONE;
}

void *jclue_alloc() { return s_g.klass ? object_alloc(s_g.klass) : nullptr; }

void jclue_free(t_jclue *x)
{
    // Comes first, so no write can reach the window while it is taken apart.
    forget_window(x);
    if (x->view && x->attached)
        object_detach_byptr(x, x->view);
    x->view = nullptr;
    if (t_object *p = x->patcher) {
        // Cleared and detached before the free, so the patcher's "free" message does not come back
        // and free x again.
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
}

// ---- Preferences ---------------------------------------------------------------------------

t_kiv_err rect_get(t_object *, t_object *, long *ac, t_atom **av)
{
    double r[4];
    // The stored rectangle is the answer unless an open view replaces it with its own.
    std::copy(s_g.rect, s_g.rect + 4, r);
    if (s_g.window && s_g.window->view)
        object_attr_getdouble_array(s_g.window->view, KIV_SYM("rect"), 4, r);
    if (t_kiv_err err = attrdecl_answer(ac, av, 4))
        return err;
    for (int i = 0; i < 4; ++i)
        atom_setfloat(*av + i, r[i]);
    return KIV_ERR_NONE;
}

t_kiv_err rect_set(t_object *, t_object *, long ac, t_atom *av)
{
    if (ac < 4 || !av)
        return KIV_ERR_GENERIC;
    double r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = atom_getfloat(av + i);
    // Changes only the stored rectangle: a window that is already open is not moved.
    jclue_setrect(r);
    return KIV_ERR_NONE;
}

void read_colours()
{
    const struct {
        const char *id;
        t_jrgba *into;
    } colours[] = {{"clue_system_background", &s_g.systembg},
                   {"clue_user_background", &s_g.userbg},
                   {"clue_text", &s_g.text}};
    for (const auto &c : colours) {
        // Works on a copy and takes it over on success, so a failed lookup cannot disturb the
        // default.
        t_jrgba on = *c.into;
        if (jcolor_getcolor(gensym(c.id), &on, nullptr) == KIV_ERR_NONE)
            *c.into = on;
    }
}

void quit_task(void *)
{
    // jclue_free detaches from the view before it frees the patcher, so this close does not reach
    // jclue_notify and the start-up flag stays as it was.
    if (s_g.window)
        object_free(s_g.window);
}

// The start-up shows the window when it was open at the last quit.
void jclue_startup()
{
    if (preferences_getchar("cluewindow_startup"))
        jclue_showwindow();
}

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI_CLUE, jclue_startup);

void jclue_initclass()
{
    KIV_ASSERT_MAIN_THREAD();
    // Set only at the end of a successful registration, so the preferences and the quit task are
    // installed once.
    if (s_g.klass)
        return;
    auto b = classbuild<t_jclue>::make<jclue_alloc, jclue_free>("jclue");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<jclue_notify, A_CANT>("notify");
    b.addmethod<jclue_updatelookandfeel, A_CANT>("updatelookandfeel");
    b.addmethod<jclue_updatecommand, A_CANT>("updatecommand");
    class_addattr(c, attribute_new("headline", KIV_SYM("symbol"), kReadOnly,
                                   classbuild<t_jclue>::getter<headline_get>(), nullptr));
    class_addattr(c, attribute_new("text", KIV_SYM("symbol"), kReadOnly,
                                   classbuild<t_jclue>::getter<text_get>(), nullptr));
    if (b.registerclass("nobox") != KIV_ERR_NONE)
        return;
    s_g.klass = c;
    jclue_loadtable();
    preferences_define("cluewindow_rect", "float64", "Clue Window Location", "rect", "Clue", 0,
                       attr_getter_typed<rect_get>(), attr_setter_typed<rect_set>(), 0);
    preferences_defineoption("cluewindow_startup", "Clue Window at Startup", "Clue", &s_g.startup, nullptr, 0);
    // Read once, here; jclue_showwindow calls this function before it makes a window, so the first
    // window already has the theme's colours.
    read_colours();
    quittask_install_typed<quit_task>(nullptr);
}

void jclue_showwindow()
{
    KIV_ASSERT_MAIN_THREAD();
    jclue_initclass();
    if (!s_g.window) {
        s_g.window = jclue_new_window();
        if (!s_g.window)
            return;
    }
    t_jclue *x = s_g.window;
    t_object *app = app_object();
    // Asked before the window is shown, since showing it may change which window is active.
    t_object *before = app ? object_attr_getobj(app, KIV_SYM("activewindow")) : nullptr;
    object_method(x->patcher, KIV_SYM("vis"));
    if (!x->imbedsent) {
        x->imbedsent = 1;
        jpatcher_patchernotify(x->patcher, KIV_SYM("imbed"));
    }
    // Looked up after "vis" and kept, so a later showing uses the same view.
    if (!x->view)
        x->view = jpatcher_getfirstview(x->patcher);
    if (x->view) {
        object_attr_setobj(x->view, KIV_SYM("owner"), &x->ob);
        object_attr_setlong(x->view, KIV_SYM("listwindow"), 0);
        attach_view(x);
    }
    // The clue window, a floating panel, is shown without taking the focus;
    // the window that had it comes to the front again (itself, when shown
    // again while it has it, is no such window).
    if (before && !is_window(before))
        before = nullptr;
    // Holds what the formerly active window belongs to. When that is the clue window's own view,
    // there is no other window to bring back.
    t_object *assoc = nullptr;
    if (before && zgetfn(before, KIV_SYM("getassoc")))
        object_method(before, KIV_SYM("getassoc"), &assoc);
    if (before && assoc != x->view && zgetfn(before, KIV_SYM("bringtofront")))
        object_method(before, KIV_SYM("bringtofront"));
    // Installed once patcher and view are set up; from now on written texts go to show_texts.
    jclue_setwindowhook(show_texts);
    set_startup(1);
}

t_object *jclue_object() { return s_g.window ? &s_g.window->ob : nullptr; }
t_object *jclue_patcher() { return s_g.window ? s_g.window->patcher : nullptr; }
t_object *jclue_view() { return s_g.window ? s_g.window->view : nullptr; }
char jclue_startupflag() { return s_g.startup; }

void jclue_getrect(double rect[4]) { std::copy(s_g.rect, s_g.rect + 4, rect); }

void jclue_setrect(const double rect[4])
{
    std::copy(rect, rect + 4, s_g.rect);
    // Keeps the stored size at 50 by 50 or more: a width of 20 becomes 50. The position is taken
    // as given.
    s_g.rect[2] = std::max(50.0, s_g.rect[2]);
    s_g.rect[3] = std::max(50.0, s_g.rect[3]);
}

void jclue_reset_for_tests()
{
    // Freeing the window also clears s_g.window and removes the hook, so the write below touches
    // no window.
    if (s_g.window)
        object_free(s_g.window);
    jclue_forgettable();
    // The same values s_g starts with.
    const double rect[4] = {200, 200, 140, 300};
    jclue_setrect(rect);
    jclue_writetext(0, "", "");
}

namespace {

// Highlighted menu items show their command's clue, or clear the window
// when their command has none; a closing menu clears it.
void menu_clue(t_symbol *classname, t_symbol *element)
{
    // Start as null because a lookup that finds nothing leaves them alone; that is how a missing
    // clue is told from an empty one.
    t_symbol *headline = nullptr, *text = nullptr;
    jclue_getmessage(classname, element, &headline, &text);
    if (headline && text)
        jclue_writetext(0, headline->s_name, text->s_name);
    else
        jclue_clear();
}

void jclue_register()
{
    // The menus reach the clues through these two hooks, set at start-up whether or not a clue
    // window exists.
    jmenu_setcluehook(menu_clue);
    jmenu_setclueclearhook(jclue_clear);
}

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI + 43, jclue_register);
