// The lesson window: a small locked patcher in the drawer of the work
// patcher's window showing the lesson's description, the step counter,
// the step's text and either a video player with its transport buttons,
// scrub and range bars and time, or a web view with previous and next,
// laid out and driven as the playback model says. The player, the web
// view and the range bar are boxes of classes other parts bring: while
// one is missing the window shows the rest and a video counts as one of
// no length (100 ms). Main thread only, but for the clock, which only
// sets the queue element.
#include "ui/docs/lessonwindow.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/classfactory.h"
#include "kiv/clock.h"
#include "kiv/dictutil.h"
#include "kiv/jbox.h"
#include "kiv/textfield.h"
#include "kiv/jcolor.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcherapi.h"
#include "kiv/loader.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "ui/docs/lessondesc.h"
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
    t_object *holder;
    t_rect rect;  // the view's last known size
    t_rect counterplace, timeplace;  // the step counter's and the time's, as laid out
    t_object *description, *counter, *steptext, *time, *scrub, *range;
    t_object *player;  // the video player, or the web view
    t_object *prev, *next, *play, *replay;
    unsigned char shownplay;  // 255 before the first update
    double showntime;         // -1 before the first update
    t_clock *clock;
    t_qelem *qelem;
    t_object *panel;  // the description panel, or null
    LessonPlayback *playback;
};

namespace {

t_kivclass *s_class = nullptr;
t_kivclass *s_drawer = nullptr;
const char *const kCommands[] = {"autostop", "lesson_related", "showanswer"};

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

t_jrgba theme(const char *name)
{
    t_jrgba c{0, 0, 0, 1}, off{};
    jcolor_getcolor(gensym(name), &c, &off);
    return c;
}

t_object *object_of(t_object *box) { return box ? jbox_get_object(box) : nullptr; }

// Whether the box class is here: the player, the web view and the range
// bar are other parts' (or a bundle's), and a box of a missing class would
// stand in the window as a placeholder.
bool have(const char *kivclass) { return class_findbyname(KIV_SYM("box"), gensym(kivclass)) != nullptr; }

t_object *comment(t_object *patcher, double size, const char *colour)
{
    t_object *o = object_of(newobject_sprintf(
        patcher, "@kivclass comment @patching_rect -100 -100 1 1 @fontsize %.1f @fontname \"%s\"", size, font().c_str()));
    if (o && colour) {
        const t_jrgba c = theme(colour);
        object_attr_setjrgba(o, KIV_SYM("textcolor"), &c);
    }
    return o;
}

// A button of the transport: an SVG icon that cannot be dragged.
t_object *button(t_object *patcher, const char *file, const char *hint)
{
    return object_of(newobject_sprintf(patcher,
                                       "@kivclass svgcolor @patching_rect -100 -100 1 1 @draggable 0 @filename %s "
                                       "@hint \"%s\"",
                                       file, str_tr(hint)));
}

void set_text(t_object *box, const std::string &text)
{
    if (!box)
        return;
    t_atom a;
    atom_setsym(&a, gensym(text.c_str()));
    object_method_typed(box, KIV_SYM("set"), 1, &a, nullptr);
}

// The button's SVG black (or white, for the white-source form) drawn in
// the theme colour.
void remap(t_object *button, const char *colour, bool whitesource)
{
    if (!button)
        return;
    const t_jrgba c = theme(colour);
    const double v = whitesource ? 1 : 0;
    const double f[8] = {v, v, v, 1, c.red, c.green, c.blue, c.alpha};
    t_atom av[8];
    for (int i = 0; i < 8; ++i)
        atom_setfloat(av + i, f[i]);
    object_method_typed(button, KIV_SYM("remap_off"), 8, av, nullptr);
}

void usable(t_object *button, bool on)
{
    if (!button)
        return;
    object_attr_setlong(button, KIV_SYM("ignoreclick"), on ? 0 : 1);
    remap(button, on ? "patcherbrowser_results_textcolor" : "patcherbrowser_results_lightrowbg", false);
}

t_object *box_of(t_object *patcher, t_object *object)
{
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        if (jbox_get_object(b) == object)
            return b;
    return nullptr;
}

void place(t_lessonwindow *x, t_object *o, const t_rect &r)
{
    if (t_object *box = o ? box_of(x->patcher, o) : nullptr) {
        double rect[4] = {r.x, r.y, r.width, r.height};
        object_attr_setdouble_array(box, KIV_SYM("patching_rect"), 4, rect);
    }
}

bool is_video(t_lessonwindow *x) { return x->playback->video; }

// ---- The player -----------------------------------------------------------------------------

// What the playback model told the player, passed on in order.
void flush(t_lessonwindow *x)
{
    LessonPlayback &p = *x->playback;
    for (const PlayerCommand &c : p.sent) {
        if (!x->player || !is_video(x))
            continue;
        if (c.message == "pos") {
            t_atom a;
            atom_setfloat(&a, c.value);
            object_method_typed(x->player, KIV_SYM("pos"), 1, &a, nullptr);
        } else {
            object_method_typed(x->player, gensym(c.message.c_str()), 0, nullptr, nullptr);
        }
    }
    p.sent.clear();
}

void read_playstate(t_lessonwindow *x)
{
    long playing = 0;
    double position = 0;
    if (is_video(x) && x->player && zgetfn(x->player, KIV_SYM("getplaystate")))
        object_method(x->player, KIV_SYM("getplaystate"), &playing, &position);
    x->playback->playState(playing != 0, position);
}

double read_duration(t_lessonwindow *x)
{
    double ms = 0;
    if (is_video(x) && x->player && zgetfn(x->player, KIV_SYM("getdurationms")))
        object_method(x->player, KIV_SYM("getdurationms"), &ms);
    return is_video(x) ? ms : 100;
}

// The folder of the lesson's web pages, found once: the one its "html"
// names beside the lesson file.
short web_folder(t_lessonwindow *x)
{
    const LessonInfo l = lesson_info(x->lesson);
    short folder = 0;
    if (l.html && l.html != empty() && path_getpath(l.path, l.html->s_name, &folder) == 0)
        return folder;
    return l.path;
}

void load_url(t_lessonwindow *x, t_symbol *page)
{
    if (!x->player || !page || page == empty())
        return;
    t_atom a;
    if (!std::strncmp(page->s_name, "http", 4)) {
        atom_setsym(&a, page);
        object_method_typed(x->player, KIV_SYM("url"), 1, &a, nullptr);
        return;
    }
    char full[KIV_PATH_CHARS] = "";
    if (path_toabsolutesystempath(web_folder(x), page->s_name, full) != 0)
        return;
    atom_setsym(&a, gensym(full));
    object_method_typed(x->player, KIV_SYM("readfile"), 1, &a, nullptr);
}

t_symbol *step_page(t_lessonwindow *x)
{
    const LessonPlayback &p = *x->playback;
    return p.steps.empty() ? nullptr : p.steps[size_t(p.step)].name;
}

// ---- What the window shows ----------------------------------------------------------------------

void update_playstate(t_lessonwindow *x)
{
    LessonPlayback &p = *x->playback;
    if (x->shownplay == static_cast<unsigned char>(p.playing))
        return;
    x->shownplay = static_cast<unsigned char>(p.playing);
    if (x->play)
        object_attr_setsym(x->play, KIV_SYM("filename"), p.playing ? KIV_SYM("roundpause.svg") : KIV_SYM("roundplay.svg"));
    // The patcher's sound is muted while the video speaks.
    if (x->ownerview)
        object_method(x->ownerview, KIV_SYM("audiomute"), reinterpret_cast<void *>(static_cast<t_ptr_int>(p.playing)));
    bool invite = false;
    if (!p.playing && !p.steps.empty()) {
        const LessonStep &s = p.steps[size_t(p.step)];
        const bool last = p.step + 1 == static_cast<long>(p.steps.size());
        invite = (p.step == 0 && p.time == s.start) || (!last && p.time >= s.stop);
    }
    remap(x->play, invite ? "lesson_play" : "patcherbrowser_results_textcolor", true);
    if (x->play)
        object_method_long(x->play, KIV_SYM("pulsate"), p.notstarted ? 1 : 0, nullptr);
}

void update_time(t_lessonwindow *x)
{
    LessonPlayback &p = *x->playback;
    if (x->showntime == p.time)
        return;
    x->showntime = p.time;
    set_text(x->time, lessonplayback_timetext(p.time, p.duration));
    if (x->scrub)
        object_method_float(x->scrub, KIV_SYM("set"), p.time / p.duration, nullptr);
}

t_kiv_err lessonwindow_notify(t_lessonwindow *x, t_symbol *, t_symbol *msg, void *sender, void *data);

void update_panel(t_lessonwindow *x)
{
    LessonPlayback &p = *x->playback;
    if (!is_video(x) || !x->ownerview)
        return;
    const long wanted = p.panelNumber();
    if (x->panel && object_attr_getlong(x->panel, KIV_SYM("step")) == wanted)
        return;
    if (t_object *old = x->panel) {
        x->panel = nullptr;
        object_detach_byptr(x, old);
        object_free(old);
    }
    double defrect[4] = {0, 0, 0, 0};
    if (x->workpatcher)
        object_attr_getdouble_array(x->workpatcher, KIV_SYM("defrect"), 4, defrect);
    t_atom_long drawer = 0;
    object_method(x->ownerview, KIV_SYM("getdrawerwidth"), &drawer);
    const std::string text =
        p.steps.empty() || wanted < 1 || wanted > static_cast<long>(p.steps.size()) ? "" : p.steps[size_t(wanted - 1)].description;
    // The panel's buttons are found from the lesson's own folder first,
    // as the window's boxes are.
    const short before = path_getdefault();
    if (const short folder = lesson_info(x->lesson).path)
        path_setdefault(folder, 0);
    x->panel = lessondesc_new(x->ownerview, &x->ob, wanted, text.c_str(), defrect[2] - static_cast<double>(drawer));
    path_setdefault(before, 0);
    if (x->panel)
        object_attach_byptr_register(x, x->panel, KIV_SYM("nobox"));
}

void fit_counter(t_lessonwindow *x);

void update_for_step(t_lessonwindow *x)
{
    LessonPlayback &p = *x->playback;
    set_text(x->counter, p.counterText());
    fit_counter(x);
    update_panel(x);
    if (p.takeCompletion()) {
        lesson_addevent(x->lesson, KIV_SYM("completed_lesson"));
        lesson_statuschanged(x->lesson);
    }
    set_text(x->steptext, p.stepText());
    usable(x->prev, p.prevEnabled());
    usable(x->next, p.nextEnabled());
    if (x->range && !p.steps.empty()) {
        const LessonStep &s = p.steps[size_t(p.step)];
        t_atom av[2];
        atom_setfloat(av, s.start / p.duration * 200);
        atom_setfloat(av + 1, s.stop / p.duration * 200);
        object_method_typed(x->range, KIV_SYM("list"), 2, av, nullptr);
    }
    update_playstate(x);
    update_time(x);
}

// The step the video is in, and the video paused at the step's end.
void check_autostop(t_lessonwindow *x)
{
    LessonPlayback &p = *x->playback;
    const long step = p.step;
    const bool playing = p.playing;
    p.checkAutostop();
    if (p.sent.empty() && step == p.step && playing == p.playing)
        return;
    flush(x);
    read_playstate(x);
    update_playstate(x);
    update_time(x);
    update_for_step(x);
}

void lessonwindow_qfn(t_lessonwindow *x)
{
    read_playstate(x);
    update_playstate(x);
    update_time(x);
    check_autostop(x);
}

void lessonwindow_tick(t_lessonwindow *x)
{
    clock_fdelay(x->clock, 100);
    qelem_set(x->qelem);
}

// The width the comment's text takes on one line; 0 when unknown.
double line_width(t_object *o, t_object *patcher)
{
    auto *box = reinterpret_cast<t_jbox *>(o ? box_of(patcher, o) : nullptr);
    if (!box || !box->textfield)
        return 0;
    double width = 100000, height = 100, minwidth = 0, minheight = 0;
    long lines = 0;
    textfield_getlayoutinfo(reinterpret_cast<t_textfield *>(box->textfield), 0, &width, &height, &lines, &minwidth,
                            &minheight);
    return std::isfinite(width) && width > 0 && width < 100000 ? std::ceil(width) : 0;
}

// The counter's sentence before the start ("Click the ... Button to Start
// the Lesson") is longer than the half of the view the layout gives it
// beside the time, and its box has no room for a second line: it takes
// the width its one line needs, as far as the time's text leaves free
// (the time stands right-aligned in its half).
void fit_counter(t_lessonwindow *x)
{
    const t_rect c = x->counterplace, t = x->timeplace;
    if (!x->counter || !(c.width > 0))
        return;
    const double room = t.x + t.width - line_width(x->time, x->patcher) - c.x;
    const double width = std::max(c.width, std::min(line_width(x->counter, x->patcher), room));
    place(x, x->counter, {c.x, c.y, width, c.height});
}

void layout(t_lessonwindow *x)
{
    if (x->view)
        patcherview_get_rect(x->view, &x->rect);
    double dim[2] = {0, 0};
    if (is_video(x) && x->player)
        object_attr_getdouble_array(x->player, KIV_SYM("moviedim"), 2, dim);
    const LessonLayout l = lessonplayback_layout(x->rect.width, x->rect.height, dim[0], dim[1], is_video(x));
    const struct {
        t_object *o;
        t_rect rect;
    } places[] = {{x->description, l.description}, {x->player, l.player}, {x->counter, l.counter},
                  {x->time, l.time},               {x->range, l.range},   {x->scrub, l.range},
                  {x->prev, l.prev},               {x->next, l.next},     {x->replay, l.replay},
                  {x->play, l.play},               {x->steptext, l.steptext}};
    for (const auto &p : places)
        place(x, p.o, p.rect);
    x->counterplace = l.counter;
    x->timeplace = l.time;
    fit_counter(x);
}

void make_video_boxes(t_lessonwindow *x, const LessonInfo &l)
{
    scrubber_initclass();
    x->scrub = object_of(newobject_sprintf(x->patcher, "@kivclass scrubber @patching_rect -100 -100 10 10"));
    const t_jrgba range = theme("lesson_range");
    if (have("rslider"))
        x->range = object_of(newobject_sprintf(x->patcher,
                                           "@kivclass rslider @patching_rect -100 -100 1 1 @bgcolor 0 0 0 0 "
                                           "@color %.6f %.6f %.6f %.6f @ignoreclick 1 @min 0 @size 200 @hint \"%s\"",
                                           range.red, range.green, range.blue, range.alpha, str_tr("Scrub Video")));
    x->prev = button(x->patcher, "rewind.svg", "Previous Step");
    x->next = button(x->patcher, "ffwd.svg", "Next Step");
    x->play = button(x->patcher, "roundplay.svg", "Play / Pause");
    x->replay = button(x->patcher, "replay.svg", "Replay");
    // The movie's name is one atom of the text, quoted as it needs.
    t_atom name;
    atom_setsym(&name, l.movie ? l.movie : empty());
    char *quoted = nullptr;
    long size = 0;
    atom_gettext(1, &name, &size, &quoted, ATOMTEXT_QUOTEALL);
    if (have("imovie"))
        x->player = object_of(newobject_sprintf(x->patcher, "@kivclass imovie @patching_rect -100 -100 10 10 @name %s "
                                                        "@border 0 @autofit 1",
                                            quoted ? quoted : "\"\""));
    if (quoted)
        sysmem_freeptr(quoted);
    x->time = comment(x->patcher, 12, nullptr);
    if (x->time) {
        const t_jrgba white{1, 1, 1, 1};
        object_attr_setjrgba(x->time, KIV_SYM("textcolor"), &white);
        object_attr_setlong(x->time, KIV_SYM("textjustification"), 2);
    }
}

void make_web_boxes(t_lessonwindow *x, const LessonInfo &l)
{
    x->prev = button(x->patcher, "backarrow.svg", "Previous Step");
    x->next = button(x->patcher, "fwdarrow.svg", "Next Step");
    if (have("jweb"))
        x->player = object_of(newobject_sprintf(x->patcher, "@kivclass jweb @patching_rect -100 -100 10 10"));
    load_url(x, l.htmlintro);
}

void make_boxes(t_lessonwindow *x)
{
    const LessonInfo l = lesson_info(x->lesson);
    // The lesson's own folder is searched first for the boxes' classes, as
    // a document's is for its own.
    const short before = path_getdefault();
    if (l.path)
        path_setdefault(l.path, 0);
    x->description = comment(x->patcher, 14, "kivwindow_posttext");
    x->counter = comment(x->patcher, 12, "kivwindow_posttext");
    x->steptext = comment(x->patcher, 12, "toolbar_enabled_off");
    if (l.hasvideo)
        make_video_boxes(x, l);
    else
        make_web_boxes(x, l);
    path_setdefault(before, 0);
    for (t_object *o : {x->prev, x->next, x->play, x->replay, x->scrub})
        if (o)
            object_attach_byptr_register(x, o, KIV_SYM("box"));
}

void update_later(t_lessonwindow *x, t_symbol *, long, t_atom *) { update_for_step(x); }

void fill(t_lessonwindow *x)
{
    set_text(x->description, lesson_info(x->lesson).description);
    remap(x->replay, "patcherbrowser_results_textcolor", false);
    remap(x->play, "lesson_button_background", false);
    x->playback->step = 0;
    defer_low_typed<update_later>(x, nullptr, 0, nullptr);
}

void start(t_lessonwindow *x)
{
    clock_fdelay(x->clock, 0);
    // The last step without an end ends 1 ms before the video now known.
    LessonPlayback &p = *x->playback;
    p = LessonPlayback(lesson_info(x->lesson).steps, read_duration(x), p.video);
    x->shownplay = 255;
    x->showntime = -1;
    read_playstate(x);
    update_playstate(x);
    update_time(x);
}

t_object *make_patcher()
{
    const t_jrgba bg = theme("browser_background");
    t_dictionary *d = dictionary_sprintf(
        "@defrect 600. 100. 250. 600. @title Lesson @bgcolor %.6f %.6f %.6f %.6f @presentation 0 @noedit 1 "
        "@toolbarid lessonwindow",
        bg.red, bg.green, bg.blue, bg.alpha);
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

// ---- The controls ---------------------------------------------------------------------------

void load_step_page(t_lessonwindow *x)
{
    if (!is_video(x))
        load_url(x, step_page(x));
}

void control(t_lessonwindow *x, t_object *sender)
{
    LessonPlayback &p = *x->playback;
    if (sender == x->prev) {
        p.prev();
    } else if (sender == x->next) {
        const bool starting = !is_video(x) && p.notstarted;
        p.next();
        if (starting) {
            update_for_step(x);
            load_step_page(x);
            return;
        }
    } else if (sender == x->play) {
        p.playPause();
    } else if (sender == x->replay) {
        if (p.steps.empty())
            return;
        p.replay();
    } else {
        return;
    }
    flush(x);
    update_for_step(x);
    load_step_page(x);
}

void scrub(t_lessonwindow *x, t_symbol *msg)
{
    x->playback->scrub(msg->s_name, scrubber_valueof(x->scrub));
    flush(x);
    update_for_step(x);
}

void forget_workpatcher(t_lessonwindow *x)
{
    // This window and its view go now, before the work patcher's own
    // views: a drawer's controller showing the view must forget it, or
    // the work view leaving its drawer reads the freed view.
    for (t_object *v = jpatcher_get_firstview(x->workpatcher); v; v = patcherview_get_nextview(v))
        if (t_object *controller = object_attr_getobj(v, KIV_SYM("drawercontroller")))
            if (object_attr_getobj(controller, KIV_SYM("activeview")) == x->view)
                object_attr_setobj(controller, KIV_SYM("activeview"), nullptr);
    object_detach_byptr(x, x->workpatcher);
    x->workpatcher = nullptr;
    x->ownerview = nullptr;
    // The lesson may have heard first: its status changes once.
    const bool open = lesson_info(x->lesson).workpatcher != nullptr;
    lesson_forgetworkpatcher(x->lesson);
    if (open)
        lesson_statuschanged(x->lesson);
    object_free(x);
}

t_kiv_err lessonwindow_notify(t_lessonwindow *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (msg == KIV_SYM("free") && sender == x->workpatcher) {
        forget_workpatcher(x);
    } else if (msg == KIV_SYM("free") && sender && sender == x->panel) {
        x->panel = nullptr;
    } else if (msg == KIV_SYM("attr_modified") && sender == x->view && data) {
        t_symbol *name = attr_getname(static_cast<t_object *>(data));
        if (name == KIV_SYM("rect") || name == KIV_SYM("visible"))
            layout(x);
    } else if ((msg == KIV_SYM("mousedown") || msg == KIV_SYM("mousedrag") || msg == KIV_SYM("mouseup")) &&
               sender && sender == x->scrub) {
        scrub(x, msg);
    } else if (msg == KIV_SYM("mouseup") && sender) {
        control(x, static_cast<t_object *>(sender));
    }
    return KIV_ERR_NONE;
}

// ---- Commands -------------------------------------------------------------------------------

t_kiv_err lessonwindow_command(t_lessonwindow *x, t_symbol *s, long, t_atom *, t_atom *)
{
    if (s == KIV_SYM("autostop")) {
        x->playback->autostop = !x->playback->autostop;
    } else if (s == KIV_SYM("showanswer")) {
        const LessonInfo l = lesson_info(x->lesson);
        if (l.endpatcher && l.endpatcher != empty()) {
            // A separate instance beside the work, found from the lesson's
            // own folder first as the work patcher is.
            const short before = path_getdefault();
            if (l.path)
                path_setdefault(l.path, 0);
            nameload(l.endpatcher->s_name, 0, nullptr, 0);
            path_setdefault(before, 0);
        }
    }
    return KIV_ERR_NONE;
}

long lessonwindow_enabler(t_lessonwindow *x, t_symbol *s)
{
    if (s == KIV_SYM("autostop")) {
        jmenu_command_setstate(s, x->playback->autostop ? 1 : 0);
        return 1;
    }
    if (s == KIV_SYM("showanswer")) {
        const LessonInfo l = lesson_info(x->lesson);
        return l.endpatcher && l.endpatcher != empty() ? 1 : 0;
    }
    return 0;
}

long lessonwindow_updatecommand(t_lessonwindow *x, t_symbol *command, long *handled)
{
    if (handled)
        *handled = 1;
    return object_commandenabled(&x->ob, command);
}

void lessonwindow_caption(t_lessonwindow *, t_symbol *name, void *shown, char **out)
{
    if (out && name == KIV_SYM("lessonbrowser"))
        *out = const_cast<char *>(str_tr(shown ? "Hide Lesson" : "Show Lesson"));
}

void lessonwindow_free(t_lessonwindow *x)
{
    if (x->clock) {
        clock_unset(x->clock);
        freeobject(reinterpret_cast<t_object *>(x->clock));
        x->clock = nullptr;
    }
    if (x->qelem) {
        qelem_free(x->qelem);
        x->qelem = nullptr;
    }
    if (t_object *panel = x->panel) {
        x->panel = nullptr;
        object_detach_byptr(x, panel);
        object_free(panel);
    }
    for (t_object *o : {x->prev, x->next, x->play, x->replay, x->scrub})
        if (o)
            object_detach_byptr(x, o);
    if (x->workpatcher)
        object_detach_byptr(x, x->workpatcher);
    if (x->ownerview && object_attr_getobj(x->ownerview, KIV_SYM("captionowner")) == &x->ob)
        object_attr_setobj(x->ownerview, KIV_SYM("captionowner"), nullptr);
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
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<lessonwindow_notify, A_CANT>("notify");
    b.addmethod<lessonwindow_makepatcherview, A_CANT>("makepatcherview");
    b.addmethod<lessonwindow_updatecommand, A_CANT>("updatecommand");
    b.addmethod<lessonwindow_caption, A_CANT>("caption");
    class_addattr(c, attr_offset_new("view", gensym("object"), 0, nullptr, nullptr,
                                     offsetof(t_lessonwindow, view)));
    class_addattr(c, attr_offset_new("ownerpatcherview", gensym("object"), 0, nullptr, nullptr,
                                     offsetof(t_lessonwindow, ownerview)));
    for (const char *name : kCommands)
        class_addcommand(
            c, classbuild_callback<lessonwindow_command, t_kiv_err, void *, t_symbol *, long, t_atom *, t_atom *>(),
            classbuild_callback<lessonwindow_enabler, long, void *, t_symbol *>(), nullptr, name);
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_class = c;
    lessondesc_initclass();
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
    x->rect = {600, 100, 250, 600};
    x->shownplay = 255;
    x->showntime = -1;
    x->ownerview = ownerview;
    x->workpatcher = patcherview_get_patcher(ownerview);
    x->playback = new LessonPlayback(info.steps, 0, info.hasvideo);
    x->clock = clock_new_typed<lessonwindow_tick>(x);
    x->qelem = qelem_new_typed<lessonwindow_qfn>(x);
    x->patcher = make_patcher();
    if (!x->patcher || !x->clock || !x->qelem) {
        object_free(x);
        return nullptr;
    }
    if (x->workpatcher)
        object_attach_byptr_register(x, x->workpatcher, KIV_SYM("nobox"));
    make_boxes(x);
    if (lessonwindow_makepatcherview(x, 1)) {
        object_attr_setlong(ownerview, KIV_SYM("drawerwidth"), static_cast<long>(panelwidth));
        drawer_width(ownerview, panelwidth);
        object_method(ownerview, KIV_SYM("opendrawerwithpatcherview"), x->view);
    }
    object_method(ownerview, KIV_SYM("getholder"), &x->holder);
    object_attr_setobj(ownerview, KIV_SYM("captionowner"), &x->ob);
    layout(x);
    start(x);
    fill(x);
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
    s.player = x->player;
    s.range = x->range;
    s.time = x->time;
    s.steptext = x->steptext;
    s.prev = x->prev;
    s.next = x->next;
    s.play = x->play;
    s.replay = x->replay;
    s.panel = x->panel;
    return s;
}

namespace {

t_lessonwindow *window_of(t_object *o)
{
    return o && s_class && object_class(o) == s_class ? reinterpret_cast<t_lessonwindow *>(o) : nullptr;
}

}  // namespace

void lessonwindow_saveworkpatcher(t_object *o)
{
    if (t_lessonwindow *x = window_of(o); x && x->ownerview)
        object_method(x->ownerview, KIV_SYM("windsaveas"));
}

void lessonwindow_closeworkpatcher(t_object *o)
{
    t_lessonwindow *x = window_of(o);
    if (!x || !x->workpatcher)
        return;
    // Closed without the save question: the lesson's work is the user's
    // to save, with the panel's Save. A patcher is changed while its
    // history stands elsewhere than where it was saved, which no setting
    // of "dirty" moves, so its window's close (which asks) is passed by:
    // the view closes as the window closes it once told not to save. The
    // work patcher goes with its last window's view, and this window with
    // it.
    t_object *view = x->ownerview;
    if (!view) {
        object_method(x->workpatcher, KIV_SYM("wclose"));
        return;
    }
    object_method(view, KIV_SYM("close"));
}

void lessonwindow_replaylessonvideo(t_object *o)
{
    t_lessonwindow *x = window_of(o);
    if (!x)
        return;
    LessonPlayback &p = *x->playback;
    p.step = 0;
    p.step = p.stepAt(0);
    p.time = 0;
    p.replay();
    flush(x);
    update_for_step(x);
}
