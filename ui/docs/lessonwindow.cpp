// The lesson window: a small locked patcher in the drawer of the work
// patcher's window showing the lesson's description, the step counter,
// the step's text, the time and the scrub bar, laid out as the playback
// model says. The video player, the web view and the range bar are boxes
// of classes other parts bring; while they are missing the window shows
// the rest and the lesson counts as a video of no length (100 ms).
// Main thread only.
#include "ui/docs/lessonwindow.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/classfactory.h"
#include "kiv/dictutil.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "ui/docs/lessonplayback.h"
#include "ui/docs/scrubber.h"

// The drawer's controller a work patcher's view is given when it has
// none: it keeps the width the drawer opens at, and the view it shows.
// The view frees it with itself.
struct t_lessondrawer {
    t_object ob;
    t_atom_long drawerwidth;
    t_object *activeview;
    t_symbol *activeviewname;
};

struct t_lessonwindow {
    t_object ob;
    t_lesson *lesson;
    t_object *patcher;  // owned
    t_object *view;
    t_object *ownerview;
    t_object *workpatcher;
    t_object *description, *counter, *steptext, *time, *scrub;
    LessonPlayback *playback;
};

namespace {

t_kivclass *s_class = nullptr;
t_kivclass *s_drawer = nullptr;

void drawer_class()
{
    if (s_drawer)
        return;
    auto b = classbuild<t_lessondrawer>::make<nullptr, nullptr>("lessondrawer");
    class_addattr(b.klass(), attr_offset_new("drawerwidth", gensym("long"), 0, nullptr, nullptr,
                                             offsetof(t_lessondrawer, drawerwidth)));
    class_addattr(b.klass(), attr_offset_new("activeview", gensym("object"), 0, nullptr, nullptr,
                                             offsetof(t_lessondrawer, activeview)));
    class_addattr(b.klass(), attr_offset_new("activeviewname", gensym("symbol"), 0, nullptr, nullptr,
                                             offsetof(t_lessondrawer, activeviewname)));
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_drawer = b.klass();
}

// The view's drawer controller opening at the width: its own, else one made.
void drawer_width(t_object *view, double width)
{
    t_object *controller = object_attr_getobj(view, KIV_SYM("drawercontroller"));
    if (!controller && s_drawer) {
        controller = static_cast<t_object *>(object_alloc(s_drawer));
        if (controller)
            object_attr_setobj(view, KIV_SYM("drawercontroller"), controller);
    }
    if (controller)
        object_attr_setlong(controller, KIV_SYM("drawerwidth"), static_cast<t_atom_long>(width));
}

t_symbol *empty() { return KIV_SYM(""); }

std::string font()
{
    const char *f = systemfontname();
    return f ? f : "Arial";
}

t_object *comment(t_object *patcher, double size)
{
    t_object *box = newobject_sprintf(patcher, "@kivclass comment @patching_rect -100 -100 1 1 @fontsize %.1f @fontname \"%s\"",
                                      size, font().c_str());
    return box ? jbox_get_object(box) : nullptr;
}

void set_text(t_object *box, const std::string &text)
{
    if (!box)
        return;
    t_atom a;
    atom_setsym(&a, gensym(text.c_str()));
    object_method_typed(box, KIV_SYM("set"), 1, &a, nullptr);
}

t_object *box_of(t_object *patcher, t_object *object)
{
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        if (jbox_get_object(b) == object)
            return b;
    return nullptr;
}

void layout(t_lessonwindow *x)
{
    t_rect r{600, 100, 250, 600};
    if (x->view)
        patcherview_get_rect(x->view, &r);
    const LessonLayout l = lessonplayback_layout(r.width, r.height, 0, 0, false);
    const struct {
        t_object *o;
        t_rect rect;
    } places[] = {{x->description, l.description}, {x->counter, l.counter}, {x->time, l.time},
                  {x->scrub, l.range},             {x->steptext, l.steptext}};
    for (const auto &p : places)
        if (t_object *box = p.o ? box_of(x->patcher, p.o) : nullptr) {
            double rect[4] = {p.rect.x, p.rect.y, p.rect.width, p.rect.height};
            object_attr_setdouble_array(box, KIV_SYM("patching_rect"), 4, rect);
        }
}

void update_for_step(t_lessonwindow *x)
{
    LessonPlayback &p = *x->playback;
    set_text(x->counter, p.counterText());
    set_text(x->steptext, p.stepText());
    set_text(x->time, lessonplayback_timetext(p.time, p.duration));
    if (p.takeCompletion()) {
        lesson_addevent(x->lesson, KIV_SYM("completed_lesson"));
        lesson_statuschanged(x->lesson);
    }
}

void make_boxes(t_lessonwindow *x)
{
    x->description = comment(x->patcher, 14);
    x->counter = comment(x->patcher, 12);
    x->steptext = comment(x->patcher, 12);
    x->time = comment(x->patcher, 12);
    scrubber_initclass();
    if (t_object *b = newobject_sprintf(x->patcher, "@kivclass scrubber @patching_rect -100 -100 10 10"))
        x->scrub = jbox_get_object(b);
    set_text(x->description, lesson_info(x->lesson).description);
}

t_object *make_patcher()
{
    t_dictionary *d = dictionary_sprintf(
        "@defrect 600. 100. 250. 600. @title Lesson @presentation 0 @noedit 1 @toolbarid lessonwindow");
    if (!d)
        return nullptr;
    t_atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<t_object *>(object_new_typed(KIV_SYM("nobox"), KIV_SYM("jpatcher"), 1, &a));
    object_free(d);
    if (!p)
        return nullptr;
    object_attr_setlong(p, KIV_SYM("locked"), 1);
    object_attr_setlong(p, KIV_SYM("enablehscroll"), 0);
    object_attr_setlong(p, KIV_SYM("enablevscroll"), 0);
    return p;
}

t_object *lessonwindow_makepatcherview(t_lessonwindow *x, long embedded)
{
    if (!x->patcher)
        return nullptr;
    if (t_object *old = x->view) {
        x->view = nullptr;
        object_detach_byptr(x, old);
        object_free(old);
    }
    t_atom av[2];
    atom_setobj(av, x->patcher);
    atom_setsym(av + 1, empty());
    x->view = static_cast<t_object *>(object_new_typed(KIV_SYM("nobox"), KIV_SYM("patcherview"), embedded ? 2 : 1, av));
    if (!x->view)
        return nullptr;
    object_attach_byptr_register(x, x->view, KIV_SYM("nobox"));
    object_attr_setobj(x->view, KIV_SYM("owner"), &x->ob);
    return x->view;
}

t_kiv_err lessonwindow_notify(t_lessonwindow *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (msg == KIV_SYM("free") && sender == x->workpatcher) {
        // This window and its view go now, before the work patcher's own
        // views: a drawer's controller showing the view must forget it, or
        // the work view leaving its drawer reads the freed view.
        for (t_object *v = jpatcher_get_firstview(x->workpatcher); v; v = patcherview_get_nextview(v))
            if (t_object *controller = object_attr_getobj(v, KIV_SYM("drawercontroller")))
                if (object_attr_getobj(controller, KIV_SYM("activeview")) == x->view)
                    object_attr_setobj(controller, KIV_SYM("activeview"), nullptr);
        object_detach_byptr(x, x->workpatcher);
        x->workpatcher = nullptr;
        // The lesson may have heard first: its status changes once.
        const bool open = lesson_info(x->lesson).workpatcher != nullptr;
        lesson_forgetworkpatcher(x->lesson);
        if (open)
            lesson_statuschanged(x->lesson);
        object_free(x);
    } else if (msg == KIV_SYM("attr_modified") && sender == x->view && data) {
        t_symbol *name = attr_getname(static_cast<t_object *>(data));
        if (name == KIV_SYM("rect") || name == KIV_SYM("visible"))
            layout(x);
    } else if ((msg == KIV_SYM("mousedown") || msg == KIV_SYM("mousedrag") || msg == KIV_SYM("mouseup")) &&
               sender == x->scrub) {
        x->playback->scrub(msg->s_name, scrubber_valueof(x->scrub));
        update_for_step(x);
    }
    return KIV_ERR_NONE;
}

void lessonwindow_free(t_lessonwindow *x)
{
    if (x->scrub)
        object_detach_byptr(x, x->scrub);
    if (x->workpatcher)
        object_detach_byptr(x, x->workpatcher);
    // The view goes with the work patcher's window (its drawer shows it).
    if (x->view)
        object_detach_byptr(x, x->view);
    x->view = nullptr;
    if (t_object *p = x->patcher) {
        x->patcher = nullptr;
        object_free(p);
    }
    delete x->playback;
    x->playback = nullptr;
}

}  // namespace

void lessonwindow_initclass()
{
    if (s_class)
        return;
    drawer_class();
    auto b = classbuild<t_lessonwindow>::make<nullptr, lessonwindow_free>("lessonwindow");
    b.addmethod<lessonwindow_notify, A_CANT>("notify");
    b.addmethod<lessonwindow_makepatcherview, A_CANT>("makepatcherview");
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_class = b.klass();
}

t_object *lessonwindow_new(t_lesson *lesson, t_object *ownerview, double panelwidth)
{
    KIV_ASSERT_MAIN_THREAD();
    lessonwindow_initclass();
    if (!s_class || !lesson || !ownerview)
        return nullptr;
    auto *x = static_cast<t_lessonwindow *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    const LessonInfo info = lesson_info(lesson);
    x->lesson = lesson;
    x->ownerview = ownerview;
    x->workpatcher = patcherview_get_patcher(ownerview);
    x->playback = new LessonPlayback(info.steps, 0, info.hasvideo);
    x->patcher = make_patcher();
    if (!x->patcher) {
        object_free(x);
        return nullptr;
    }
    if (x->workpatcher)
        object_attach_byptr_register(x, x->workpatcher, KIV_SYM("nobox"));
    make_boxes(x);
    if (x->scrub)
        object_attach_byptr_register(x, x->scrub, KIV_SYM("box"));
    if (lessonwindow_makepatcherview(x, 1)) {
        object_attr_setlong(ownerview, KIV_SYM("drawerwidth"), static_cast<long>(panelwidth));
        drawer_width(ownerview, panelwidth);
        object_method(ownerview, KIV_SYM("opendrawerwithpatcherview"), x->view);
    }
    layout(x);
    update_for_step(x);
    return &x->ob;
}

LessonWindowState lessonwindow_state(t_object *o)
{
    LessonWindowState s;
    if (!o || !s_class || object_class(o) != s_class)
        return s;
    auto *x = reinterpret_cast<t_lessonwindow *>(o);
    s.patcher = x->patcher;
    s.view = x->view;
    s.counter = x->counter;
    s.scrub = x->scrub;
    s.playback = x->playback;
    return s;
}
