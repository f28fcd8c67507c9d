// The About window: a locked patcher built in code, centred on the first
// display's usable area, and the one "sysabout" object that owns it and
// hears when it goes, so that the next "about" builds a fresh one.
#include <cstdio>

#include "app/appshell.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/classfactory.h"
#include "kiv/desktop.h"
#include "kiv/dictutil.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcheredit.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/subclass.h"
#include "kiv/symbol.h"

// Builds the About window on demand and keeps one object as its owner between showings.
// sysabout_show registers the class on first use, makes the shared instance, and has
// sysabout_makepatcher build and fill a patcher unless one is still alive. The owner attaches
// itself to that patcher, so the patcher's "free" notice clears the stored pointer and the next
// call builds a new window over the same owner. The class pointer and the instance are file-wide
// state, and sysabout_show asserts the main thread.
struct t_sysabout {
    // Must stay the first member: the public functions cast between t_object and t_sysabout.
    t_object ob;
    t_object *patcher;        // the window's patcher; null once it was freed
    t_object *updatechecker;  // never set in this build
};

namespace {

struct SysaboutState {
    // Null until registration has succeeded; sysabout_initclass uses it as its "already done"
    // test.
    t_kivclass *klass = nullptr;
    t_sysabout *instance = nullptr;  // at most one; main thread
};

SysaboutState s_sysabout;

// The svgcolor box in add_boxes repeats this size as text (492. 444.), so a change here needs the
// same change there.
constexpr double kWidth = 492;
constexpr double kHeight = 444;

const char *const kLegalNotice =
    "Copyright (c) 2026 the Kiv developers. All rights reserved. Kiv is provided as is, without warranty "
    "of any kind.";

t_symbol *nobox() { return gensym("nobox"); }

void *sysabout_new()
{
    auto *x = static_cast<t_sysabout *>(object_alloc(s_sysabout.klass));
    if (!x)
        return nullptr;
    x->patcher = nullptr;
    x->updatechecker = nullptr;
    return x;
}

void sysabout_free(t_sysabout *x)
{
    if (x->updatechecker)
        object_free(x->updatechecker);
    x->updatechecker = nullptr;
    // The field is cleared and the attachment dropped before the patcher is freed, so its "free"
    // notice cannot match a pointer in an object that is itself going away.
    if (t_object *p = x->patcher) {
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
    if (s_sysabout.instance == x)
        s_sysabout.instance = nullptr;
}

void *sysabout_notify(t_sysabout *x, t_symbol *, t_symbol *msg, void *sender, void *)
{
    // The sender is compared as well as the message, so a "free" from another object leaves the
    // window's pointer alone.
    if (msg == gensym("free") && sender && sender == x->patcher)
        x->patcher = nullptr;
    return nullptr;
}

t_atom_long sysabout_updatecommand(t_sysabout *x, t_symbol *command, long *checkable)
{
    if (checkable)
        *checkable = 1;
    return object_commandenabled(&x->ob, command);
}

bool sysabout_initclass()
{
    if (s_sysabout.klass)
        return true;
    auto b = classbuild<t_sysabout>::make<sysabout_new, sysabout_free>("sysabout");
    if (!b.klass())
        return false;
    b.addmethod<sysabout_notify, A_CANT>("notify");
    b.addmethod<sysabout_updatecommand, A_CANT>("updatecommand");
    if (b.registerclass("nobox") != 0)
        return false;
    // Stored last, so a failed registration leaves it null and the next call tries again.
    s_sysabout.klass = b.klass();
    return true;
}

// The window's patcher: locked, untitled, not editable, of fixed size.
t_object *new_window_patcher()
{
    t_rect display = {};
    jmonitor_getdisplayrect(1, 0, &display);
    // Half the window is taken off the display's centre: a usable area of 1920 by 1080 at 0, 0
    // gives left 960 - 246 = 714 and top 540 - 222 = 318.
    double left = display.x + display.width / 2 - kWidth / 2;
    double top = display.y + display.height / 2 - kHeight / 2;
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @presentation 0 @noedit 1 @toolbarid \"\"",
                                         left, top, kWidth, kHeight);
    if (!d)
        return nullptr;
    t_atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<t_object *>(object_new_typed(nobox(), gensym("jpatcher"), 1, &a));
    // The dictionary still belongs to this function after the call, so it is freed before the null
    // test, on success and failure alike.
    object_free(d);
    if (!p)
        return nullptr;
    object_attr_setlong(p, gensym("locked"), 1);
    object_attr_setsym(p, gensym("title"), gensym(""));
    object_attr_setlong(p, gensym("noedit"), 1);
    // Window settings reach the patcher once it has windows.
    t_symbol *window = gensym("window");
    if (zgetfn(p, window))
        for (const char *text : {"flags nozoom", "flags nominimize", "flags nogrow", "exec"})
            object_method_parse(p, window, text, nullptr);
    return p;
}

// The boxes, in the order that puts the picture made last behind the
// others.
void add_boxes(t_object *p)
{
    char version[1024] = {};
    sysabout_getversion(version);
    const char *font = systemfontname();
    newobject_sprintf(p,
                      "@kivclass comment @patching_rect 8 0 220 12 @fixwidth 1 @text \"%s\" @textcolor .8 .8 .8 1. "
                      "@fontsize 11 @bgcolor 1. 1. 1. 0. @fontname %s",
                      version, font);
    newobject_sprintf(p,
                      "@kivclass textbutton @varname about_tb @patching_rect 257. 0. 227. 20. @text \"Copy support "
                      "information to clipboard\"                      @selectioncolor 0.55 0.55 0.55 1. @bgcolor "
                      "0. 0. 0. 0. @textcolor 0.8 0.8 0.8 1.                     @color 0.96 0.82 .15 1. @bgcolor "
                      "0. 0. 0. 0. @fontname %s",
                      font);
    newobject_sprintf(p,
                      "@kivclass message @hidden 1 @varname about_mm @patching_rect 301. 239. 180. 32. @text "
                      "\";kiv copysupportinfotoclipboard\"");
    // A hidden cord, as the patcher's scripting "hidden connect" makes it.
    t_object *button = jpatcher_getnamedbox(p, gensym("about_tb"));
    t_object *message = jpatcher_getnamedbox(p, gensym("about_mm"));
    // The button reaches the copy command only through this cord, from its outlet 0 to inlet 0 of
    // the hidden message box. If either name is not found, the window is still built, without the
    // cord.
    if (button && message)
        jpatcher_connectobj(p, button, 0, message, 0, 0, 1);
    newobject_sprintf(p,
                      "@kivclass comment @patching_rect 24 364 464 60 @text \"%s\" @fontname %s @fontsize 11 "
                      "@textcolor .8 .8 .8 1.",
                      kLegalNotice, font);
    newobject_sprintf(p,
                      "@kivclass svgcolor @patching_rect 0. 0. 492. 444. @filename aboutbox.svg @draggable 0 "
                      "@freesize 1");
}

}  // namespace

// Call only while x->patcher is null: the pointer is overwritten without freeing an earlier
// patcher. It is stored last, so a failed attachment frees the new patcher and leaves the field as
// it was.
t_object *sysabout_makepatcher(t_object *about)
{
    auto *x = reinterpret_cast<t_sysabout *>(about);
    t_object *p = new_window_patcher();
    if (!p)
        return nullptr;
    if (object_attach_byptr_register(x, p, nobox()) != 0) {
        object_free(p);
        return nullptr;
    }
    add_boxes(p);
    x->patcher = p;
    return p;
}

t_object *sysabout_patcher(t_object *about)
{
    return about ? reinterpret_cast<t_sysabout *>(about)->patcher : nullptr;
}

t_object *sysabout_show(void)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!sysabout_initclass())
        return nullptr;
    if (!s_sysabout.instance)
        s_sysabout.instance = static_cast<t_sysabout *>(object_new(nobox(), gensym("sysabout")));
    t_sysabout *x = s_sysabout.instance;
    if (!x)
        return nullptr;
    t_object *p = x->patcher ? x->patcher : sysabout_makepatcher(&x->ob);
    // The owner is returned even without a window; a later call finds the patcher null and tries
    // again.
    if (!p)
        return &x->ob;
    if (zgetfn(p, gensym("vis")))
        object_method(p, gensym("vis"));
    // Looked up after "vis", and skipped when the patcher has no view.
    if (t_object *view = jpatcher_get_firstview(p))
        object_attr_setobj(view, gensym("owner"), x);
    return &x->ob;
}
