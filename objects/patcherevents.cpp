// active, closebang, freebang and savebang: the patcher and its views call
// these objects' methods by name when the window becomes active or not, is
// closed, and when the patcher is freed or saved; the objects only answer.
#include "kernel/object/classbuild.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "objects/stdobj.h"

namespace {

struct EventsState {
    t_kivclass *active = nullptr;
    t_kivclass *closebang = nullptr;
    t_kivclass *freebang = nullptr;
    t_kivclass *savebang = nullptr;
};

EventsState s_events;

// The one help text of inlet 0 and outlet 0 alike.
void assist_first(long kind, long index, char *text, const char *help)
{
    if ((kind == STDOBJ_ASSIST_INLET || kind == STDOBJ_ASSIST_OUTLET) && index == 0)
        stdobj_assist(text, "%s", help);
}

// ---- active ------------------------------------------------------------------------

struct t_active {
    t_object ob;
    void *out;
};

void *active_new()
{
    auto *x = static_cast<t_active *>(object_alloc(s_events.active));
    if (x && !(x->out = intout(x))) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void active_int(t_active *x, t_atom_long n) { outlet_int(x->out, n != 0); }

void active_assist(t_active *, void *, long kind, long index, char *text)
{
    // The capital O is the help text's own.
    assist_first(kind, index, text, " 1 When Window Active, O When Window Inactive");
}

// ---- closebang, freebang, savebang ------------------------------------------------------

struct t_eventbang {
    t_object ob;
    void *out;
    char closed;  // closebang: the window has closed once
};

t_eventbang *eventbang_new(t_kivclass *c)
{
    auto *x = static_cast<t_eventbang *>(object_alloc(c));
    if (x && !(x->out = bangout(x))) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void *closebang_new() { return eventbang_new(s_events.closebang); }
void *freebang_new() { return eventbang_new(s_events.freebang); }
void *savebang_new() { return eventbang_new(s_events.savebang); }

void eventbang_bang(t_eventbang *x) { outlet_bang(x->out); }

// The first close of the window in the object's life.
void closebang_closebang(t_eventbang *x)
{
    if (x->closed)
        return;
    x->closed = 1;
    outlet_bang(x->out);
}

void closebang_assist(t_eventbang *, void *, long kind, long index, char *text)
{
    assist_first(kind, index, text, " Sends bang When Patcher Window Is Closed");
}

void freebang_assist(t_eventbang *, void *, long kind, long index, char *text)
{
    assist_first(kind, index, text, " Sends bang When Patcher Is Freed");
}

void savebang_assist(t_eventbang *, void *, long kind, long index, char *text)
{
    assist_first(kind, index, text, " Sends bang When Patcher Is Saved");
}

// The event's own direct method, "bang" and the retriggering "dblclick".
template <auto New, auto Event, auto Assist>
t_kivclass *eventbang_class(const char *name)
{
    auto b = classbuild<t_eventbang>::make<New, nullptr>(name);
    b.template addmethod<Event, A_CANT>(name);
    b.template addmethod<eventbang_bang>("bang");
    stdobj_addmarked(b.klass(), classbuild<t_eventbang>::entry<eventbang_bang, A_CANT>(), "dblclick",
                     {{"label", "symbol", "Retrigger"}});
    b.template addmethod<Assist, A_CANT>("assist");
    b.registerclass("box");
    return b.klass();
}

}  // namespace

void active_initclass()
{
    auto b = classbuild<t_active>::make<active_new, nullptr>("active");
    b.addmethod<active_int>("int");
    b.addmethod<active_assist, A_CANT>("assist");
    b.registerclass("box");
    s_events.active = b.klass();
}

void closebang_initclass()
{
    s_events.closebang = eventbang_class<closebang_new, closebang_closebang, closebang_assist>("closebang");
}

void freebang_initclass()
{
    s_events.freebang = eventbang_class<freebang_new, eventbang_bang, freebang_assist>("freebang");
}

void savebang_initclass()
{
    s_events.savebang = eventbang_class<savebang_new, eventbang_bang, savebang_assist>("savebang");
}

// ---- The families in the built-in table ---------------------------------------------------

namespace {

constexpr class_deferred_name kActiveNames[] = {{"box", "active"}};
constexpr class_deferred_name kClosebangNames[] = {{"box", "closebang"}};
constexpr class_deferred_name kFreebangNames[] = {{"box", "freebang"}};
constexpr class_deferred_name kSavebangNames[] = {{"box", "savebang"}};

}  // namespace

KIV_BUILTIN_FAMILY("active", 30, active_initclass, kActiveNames);
KIV_BUILTIN_FAMILY("closebang", 70, closebang_initclass, kClosebangNames);
KIV_BUILTIN_FAMILY("freebang", 110, freebang_initclass, kFreebangNames);
KIV_BUILTIN_FAMILY("savebang", 230, savebang_initclass, kSavebangNames);
