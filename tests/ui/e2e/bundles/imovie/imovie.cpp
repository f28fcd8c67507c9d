// A stand-in video player ("imovie") for the lesson window in the program:
// a video of two minutes, 640 x 360, that plays forty times faster than
// real time (step one of a lesson, 40 seconds, plays in one), or in real
// time when its file is named "slow.mov", answering
// only what the lesson window asks of a player. It posts what it is told:
// "imovie: resume", "imovie: pause", "imovie: pos <proportion>", and when
// a pause stops it past a third of the video "imovie: paused past a
// third".
//
// It also tells the program test what the lesson window beside it shows,
// from the window's own boxes: each transport button's centre on the
// screen ("imovie: Play / Pause at X Y", by the button's hint), the scrub
// bar's left end and width ("imovie: scrubber at X Y W"), the step
// counter's text ("imovie: counter Step 1 / 3") and the time's ("imovie:
// time 00:00 / 02:00"), whenever they change, read every 100 ms.
#include <cstdio>
#include <cstring>

#include "kiv/kiv.h"
#include "tests/ui/e2e/bundles/common/shownat.h"

#define IMOVIE_EXPORT extern "C" __attribute__((visibility("default")))
#define IMOVIE_METHOD(f) ((method)(void (*)(void))(f))

namespace {

constexpr double kDuration = 120000;

struct t_imovie {
    t_jbox box;
    t_symbol *name;
    long border, autofit;
    long dimcount;
    double moviedim[2];
    long playing;
    double position;  // 0 .. 1, when last started or set
    double since;     // the time of that, ms
    t_clock *clock;
    t_qelem *qelem;
    double speed;         // times real time
    char shown[6][64];    // the buttons' centres last told
    char scrubber[64];    // the scrub bar's place last told
    char counter[256];    // the counter's text last told
    char time[64];        // the time's text last told
};

t_kivclass *s_class;

double now() { return systimer_gettime(); }

double position_of(t_imovie *x)
{
    double p = x->position;
    if (x->playing)
        p += (now() - x->since) * x->speed / kDuration;
    return p < 0 ? 0 : p > 1 ? 1 : p;
}

void imovie_getplaystate(t_imovie *x, long *playing, double *position)
{
    if (playing)
        *playing = x->playing;
    if (position)
        *position = position_of(x);
}

void imovie_getdurationms(t_imovie *, double *ms)
{
    if (ms)
        *ms = kDuration;
}

void imovie_pos(t_imovie *x, double v)
{
    x->position = v < 0 ? 0 : v > 1 ? 1 : v;
    x->since = now();
    post("imovie: pos %.4f", x->position);
}

void imovie_pause(t_imovie *x)
{
    x->position = position_of(x);
    x->playing = 0;
    post("imovie: pause");
    if (x->position > 1.0 / 3)
        post("imovie: paused past a third");
}

void imovie_resume(t_imovie *x)
{
    x->position = position_of(x);
    x->since = now();
    x->playing = 1;
    post("imovie: resume");
}

// The scrub bar's left end (its middle row) and width on the screen.
void tell_scrubber(t_imovie *x, t_object *box)
{
    t_object *patcher = jbox_get_patcher(box);
    t_object *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    t_rect r;
    if (!view || jbox_get_rect_for_view(box, view, &r) != 0)
        return;
    long left = -1, y = -1, right = -1, y2 = -1;
    patcherview_canvas_to_screen(view, r.x, r.y + r.height / 2, &left, &y);
    patcherview_canvas_to_screen(view, r.x + r.width, r.y + r.height / 2, &right, &y2);
    char now[64];
    std::snprintf(now, sizeof now, "%ld %ld %ld", left, y, right - left);
    if (!std::strcmp(now, x->scrubber))
        return;
    std::snprintf(x->scrubber, sizeof x->scrubber, "%s", now);
    post("imovie: scrubber at %s", now);
}

// The window's boxes read on the main thread: the buttons (its boxes with
// a hint, in order) and the counter (its comment counting steps).
void imovie_look(t_imovie *x)
{
    t_object *patcher = jbox_get_patcher((t_object *)x);
    int button = 0;
    for (t_object *b = patcher ? jpatcher_get_firstobject(patcher) : nullptr; b; b = jbox_get_nextobject(b)) {
        t_object *o = jbox_get_object(b);
        t_symbol *hint = object_attr_getsym(b, gensym("hint"));
        if (o != (t_object *)x && hint && hint->s_name[0] && button < 6) {
            char what[128];
            std::snprintf(what, sizeof what, "imovie: %s", hint->s_name);
            shownat_tell(b, what, x->shown[button++]);
        }
        if (object_classname(o) == gensym("scrubber"))
            tell_scrubber(x, b);
        t_symbol *text = object_classname(o) == gensym("comment") ? object_attr_getsym(o, gensym("text")) : nullptr;
        if (text && (!std::strncmp(text->s_name, "Step ", 5) || !std::strncmp(text->s_name, "Click ", 6)) &&
            std::strcmp(text->s_name, x->counter)) {
            std::snprintf(x->counter, sizeof x->counter, "%s", text->s_name);
            post("imovie: counter %s", x->counter);
        }
        int m1, s1, m2, s2;
        char slash;
        if (text && std::sscanf(text->s_name, "%d:%d %c %d:%d", &m1, &s1, &slash, &m2, &s2) == 5 && slash == '/' &&
            std::strcmp(text->s_name, x->time)) {
            std::snprintf(x->time, sizeof x->time, "%s", text->s_name);
            post("imovie: time %s", x->time);
        }
    }
}

void imovie_tick(t_imovie *x)
{
    qelem_set(x->qelem);
    clock_delay(x->clock, 100);
}

void imovie_paint(t_imovie *x, t_object *view)
{
    t_jgraphics *g = (t_jgraphics *)patcherview_get_jgraphics(view);
    t_rect r;
    if (!g || jbox_get_rect_for_view((t_object *)x, view, &r) != 0)
        return;
    jgraphics_set_source_rgba(g, 0.05, 0.05, 0.08, 1);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
}

void *imovie_new(t_symbol *, long ac, t_atom *av)
{
    // Made by its patcher with (patcher, box dictionary).
    t_dictionary *d = ac > 1 && atomisdictionary(av + 1) ? (t_dictionary *)atom_getobj(av + 1) : nullptr;
    if (!d)
        return nullptr;
    auto *x = (t_imovie *)object_alloc(s_class);
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, JBOX_FLAG_NOBORDER, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = (t_object *)x;
    x->moviedim[0] = 640;
    x->moviedim[1] = 360;
    x->dimcount = 2;
    x->since = now();
    attr_dictionary_process(x, d);
    x->speed = x->name && !std::strcmp(x->name->s_name, "slow.mov") ? 1 : 40;
    jbox_ready(&x->box);
    x->qelem = qelem_new(x, IMOVIE_METHOD(imovie_look));
    x->clock = clock_new(x, IMOVIE_METHOD(imovie_tick));
    if (x->clock)
        clock_delay(x->clock, 100);
    return x;
}

void imovie_free(t_imovie *x)
{
    if (x->clock)
        object_free(x->clock);
    if (x->qelem)
        qelem_free(x->qelem);
    jbox_free(&x->box);
}

}  // namespace

IMOVIE_EXPORT void ext_main(void *)
{
    t_kivclass *c = class_new("imovie", IMOVIE_METHOD(imovie_new), IMOVIE_METHOD(imovie_free), sizeof(t_imovie),
                              nullptr, A_GIMME, 0);
    jbox_initclass(c, JBOX_FLAG_NOBORDER);
    class_addmethod(c, IMOVIE_METHOD(imovie_getplaystate), "getplaystate", A_CANT, 0);
    class_addmethod(c, IMOVIE_METHOD(imovie_getdurationms), "getdurationms", A_CANT, 0);
    class_addmethod(c, IMOVIE_METHOD(imovie_pos), "pos", A_FLOAT, 0);
    class_addmethod(c, IMOVIE_METHOD(imovie_pause), "pause", 0);
    class_addmethod(c, IMOVIE_METHOD(imovie_resume), "resume", 0);
    class_addmethod(c, IMOVIE_METHOD(imovie_paint), "paint", A_CANT, 0);
    class_addattr(c, attr_offset_new("name", gensym("symbol"), 0, nullptr, nullptr, offsetof(t_imovie, name)));
    class_addattr(c, attr_offset_new("border", gensym("long"), 0, nullptr, nullptr, offsetof(t_imovie, border)));
    class_addattr(c, attr_offset_new("autofit", gensym("long"), 0, nullptr, nullptr, offsetof(t_imovie, autofit)));
    class_addattr(c, attr_offset_array_new("moviedim", gensym("float64"), 2, 0, nullptr, nullptr,
                                           offsetof(t_imovie, dimcount), offsetof(t_imovie, moviedim)));
    class_register(gensym("box"), c);
    s_class = c;
}
