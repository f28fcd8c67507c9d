// send and receive: the boxes that pass messages by name through the
// name's relay (see through.h), and what they offer the user: help texts,
// a context item that places the matching box beside them, and the search
// behind the menu of every sender and receiver of a name.
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/message.h"
#include "kiv/nametab.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/sysmem.h"
#include "kiv/strutil.h"
#include "kiv/translate.h"
#include "objects/stdobj.h"
#include "objects/through.h"

namespace {

struct SendReceiveState {
    t_kivclass *send = nullptr;
    t_kivclass *receive = nullptr;
    t_symbol *intsym = nullptr;  // made with the class
    t_symbol *floatsym = nullptr;
};

SendReceiveState s_sr;

// The context item's offset of the new box from the old one's corner.
constexpr double kPlaceOffset = 25.0;

// ---- The context item -------------------------------------------------------------

// One menu item, text formatted through the translation table, in a block
// the caller frees.
void enumerate_one(const char *fmt, t_symbol *name, long *count, t_symbol ***items)
{
    if (!count || !items)
        return;
    *count = 0;
    *items = nullptr;
    auto *block = reinterpret_cast<t_symbol **>(sysmem_newptr(sizeof(t_symbol *)));
    if (!block)
        return;
    std::vector<char> text(SPRINTF_TR_MAX);
    sprintf_tr(text.data(), fmt, name->s_name);
    block[0] = gensym(text.data());
    *items = block;
    *count = 1;
}

// Places a box of the text beside the object's box, in the first view of
// its patcher.
void place_beside(t_object *x, const std::string &text)
{
    t_object *patcher = nullptr;
    t_object *box = nullptr;
    object_obex_lookup(x, gensym("#P"), &patcher);
    object_obex_lookup(x, gensym("#B"), &box);
    t_object *view = patcher ? object_attr_getobj(patcher, gensym("firstview")) : nullptr;
    if (!view || !box)
        return;
    method fn = object_method_direct_getmethod(view, gensym("insertobj"));
    void *target = object_method_direct_getobject(view, gensym("insertobj"));
    if (!fn || fn == reinterpret_cast<method>(nullfn))
        return;
    t_atom av[3];
    atom_setsym(av, gensym("newobj"));
    atom_setsym(av + 1, gensym("@text"));
    atom_setsym(av + 2, gensym(text.c_str()));
    const t_rect &r = reinterpret_cast<t_jbox *>(box)->patching_rect;
    // A view's "insertobj" is called directly at its own type.
    using insertobj_fn = void *(*)(void *, long, t_atom *, double, double);
    auto insert = reinterpret_cast<insertobj_fn>(reinterpret_cast<void (*)()>(fn));
    insert(target, 3, av, r.x + kPlaceOffset, r.y + kPlaceOffset);
}

// ---- send -------------------------------------------------------------------------

struct t_send {
    t_object ob;
    t_through *relay;  // one reference held; null when the name is held by another kind of object
    t_object *scheduler;
    t_object *handler;  // the host device of the patcher, or null
    t_symbol *name;
};

void send_free(t_send *x) { through_detach(x->relay); }

// A name that another kind of object holds (the signal engine's "dsp",
// say) is not a relay's: the send then passes each message to whatever
// object holds the name when it is sent, as a message naming a receiver
// does, and nothing when none does.
[[gnu::noinline]] void *send_direct(t_send *x, t_symbol *s, long ac, t_atom *av)
{
    if (t_object *target = stdobj_bound(x->name))
        typedmess(target, s, static_cast<short>(ac), av);
    if (x->handler)
        object_method(x->handler, gensym("handlesend"), x->name, s, reinterpret_cast<void *>(ac), av);
    return nullptr;
}

void *send_new(t_symbol *name)
{
    auto *x = static_cast<t_send *>(object_alloc(s_sr.send));
    if (!x)
        return nullptr;
    t_object *patcher = nullptr;
    object_obex_lookup(x, gensym("#P"), &patcher);
    if (patcher)
        object_obex_lookup(patcher, gensym("##plugdevice##"), &x->handler);
    x->scheduler = scheduler_fromobject(&x->ob);
    x->name = name;
    t_object *other = nullptr;
    x->relay = through_new_unless_held(name, &other);
    if (!x->relay && !other) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void send_message(t_send *x, t_symbol *s, long ac, t_atom *av)
{
    if (!x->relay)
        send_direct(x, s, ac, av);
    else
        through_scheduler_sendit_extended(x->relay, x->scheduler, x->handler, 0, s, ac, av, nullptr, nullptr);
}

// The commonest messages go their own short way unless the patcher's
// host device hears them too or the name is another object's. They hand
// back the relay's answer as their result, so that they are called as they
// are (no adapter) and a send to one receive ends in that receive's own
// send.
[[gnu::noinline]] void *send_handled_bang(t_send *x)
{
    send_message(x, stdobj_syms().bang, 0, nullptr);
    return nullptr;
}

[[gnu::noinline]] void *send_handled_int(t_send *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    send_message(x, s_sr.intsym, 1, &a);
    return nullptr;
}

[[gnu::noinline]] void *send_handled_float(t_send *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    send_message(x, s_sr.floatsym, 1, &a);
    return nullptr;
}

void *send_bang(t_send *x)
{
    if (x->handler || !x->relay)
        return send_handled_bang(x);
    return through_send_bang(x->relay, x->scheduler);
}

void *send_int(t_send *x, t_atom_long n)
{
    if (x->handler || !x->relay)
        return send_handled_int(x, n);
    return through_send_int(x->relay, x->scheduler, n);
}

void *send_float(t_send *x, double f)
{
    if (x->handler || !x->relay)
        return send_handled_float(x, f);
    return through_send_float(x->relay, x->scheduler, f);
}

// The messages the receivers wrote into the collection binbuf now address
// this send: the writer becomes the send, its class name "send".
void preset_copy(t_send *x, void *from, void *to)
{
    std::vector<t_atom> message;
    message.reserve(256);
    t_atom_long p1 = 0, p2 = 0;
    t_atom a;
    auto flush = [&] {
        if (!message.empty())
            binbuf_insert(to, nullptr, static_cast<long>(message.size()), message.data());
        message.clear();
    };
    while (binbuf_getatom(from, &p1, &p2, &a) == 0) {
        if (atom_gettype(&a) == A_SEMI) {
            flush();
            continue;
        }
        if (message.empty())
            atom_setobj(&a, x);
        else if (message.size() == 1)
            atom_setsym(&a, gensym("send"));
        message.push_back(a);
    }
    flush();
}

// The preset layer collects the state of objects into the binbuf bound to
// "_preset": every receiver on this scheduler writes its messages, which
// are then kept as messages to this send.
void send_preset(t_send *x)
{
    // An object that holds the name by itself has no receivers to ask.
    if (!x->relay)
        return;
    t_symbol *preset = gensym("_preset");
    void *collected = binbuf_new();
    if (!collected)
        return;
    t_object *before = preset->s_thing;
    preset->s_thing = static_cast<t_object *>(collected);
    through_scheduler_sendit_extended(x->relay, x->scheduler, x->handler, THROUGH_STAY, gensym("preset"), 0,
                                      nullptr, nullptr, nullptr);
    if (before)
        preset_copy(x, collected, before);
    preset->s_thing = before;
    object_free(collected);
}

void send_assist(t_send *x, void *, long, long, char *text)
{
    stdobj_assist(text, "Message to Send to receive %s", x->name->s_name);
}

// Any message type may be patched into a send.
long send_checkin(t_send *, t_symbol *) { return 0; }

void ui_nothing(t_object *) {}

void send_enumerate(t_send *x, long *count, t_symbol ***items)
{
    enumerate_one("Create receive %s", x->name, count, items);
}

void send_itemchosen(t_send *x, long)
{
    place_beside(&x->ob, std::string("receive ") + x->name->s_name);
}

// ---- receive ----------------------------------------------------------------------

struct t_receive {
    t_object ob;
    t_through *relay;      // one reference held, or null
    t_object *scheduler;   // kept from creation with a name; else none for life
    void *out;
    bool attached;         // the outlet is connected to the relay
};

void receive_attach(t_receive *x);

// The main thread tries once more to attach an outlet that found the relay
// busy.
void receive_retry(t_receive *x, t_symbol *, long, t_atom *)
{
    if (!x->relay || x->attached)
        return;
    if (through_add(x->relay, x->scheduler, x->out) == 0)
        x->attached = true;
    else
        object_error(&x->ob, "can't connect receive (probably busy)");
}

void receive_attach(t_receive *x)
{
    if (through_add(x->relay, x->scheduler, x->out) == 0)
        x->attached = true;
    else
        defer_low(x, stdobj_fn(receive_retry), nullptr, 0, nullptr);
}

void receive_detach(t_receive *x)
{
    if (x->attached)
        through_rm(x->relay, x->scheduler, x->out);
    x->attached = false;
    through_detach(x->relay);
    x->relay = nullptr;
}

void receive_free(t_receive *x)
{
    if (x->relay)
        receive_detach(x);
}

void *receive_new(t_symbol *name)
{
    auto *x = static_cast<t_receive *>(object_alloc(s_sr.receive));
    if (!x)
        return nullptr;
    bool named = name && name != stdobj_syms().empty;
    if (named) {
        x->relay = through_new(name);
        if (!x->relay) {
            object_free(x);
            return nullptr;
        }
    }
    // Read by the box right after creation: a named receive has no inlet,
    // an unnamed one has one for "set".
    s_sr.receive->c_noinlet = named ? 1 : 0;
    x->out = outlet_new(x, nullptr);
    if (!x->out) {
        object_free(x);
        return nullptr;
    }
    if (x->relay) {
        x->scheduler = scheduler_fromobject(&x->ob);
        receive_attach(x);
    }
    return x;
}

void receive_doset(t_receive *x, t_symbol *name, long, t_atom *)
{
    if (!name)
        name = stdobj_syms().empty;
    if (x->relay && through_name(x->relay) == name)
        return;
    if (name == stdobj_syms().empty) {
        if (x->relay)
            receive_detach(x);
        return;
    }
    t_through *next = through_new(name);
    if (!next)
        return;
    if (x->relay)
        receive_detach(x);
    x->relay = next;
    receive_attach(x);
}

// Names change on the main thread only.
void receive_set(t_receive *x, t_symbol *name) { defer(x, stdobj_fn(receive_doset), name, 0, nullptr); }

void receive_assist(t_receive *x, void *, long kind, long, char *text)
{
    t_symbol *name = x->relay ? through_name(x->relay) : nullptr;
    if (kind == STDOBJ_ASSIST_INLET)
        stdobj_assist(text, "set Changes Receive Source (currently %s)", name ? name->s_name : "not assigned");
    else if (kind == STDOBJ_ASSIST_OUTLET && name)
        stdobj_assist(text, "Message Received from send %s", name->s_name);
    else if (kind == STDOBJ_ASSIST_OUTLET)
        stdobj_assist(text, "%s", "");
}

void receive_enumerate(t_receive *x, long *count, t_symbol ***items)
{
    if (!x->relay) {
        if (count)
            *count = 0;
        if (items)
            *items = nullptr;
        return;
    }
    enumerate_one("Create send %s", through_name(x->relay), count, items);
}

void receive_itemchosen(t_receive *x, long)
{
    if (x->relay)
        place_beside(&x->ob, std::string("send ") + through_name(x->relay)->s_name);
}

}  // namespace

// ---- The search behind the menu -------------------------------------------------------

void through_search_patcher(t_through *x, t_object *patcher, through_found *found, long *count)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x || !patcher || !found || !count)
        return;
    t_symbol *next = gensym("nextobject");
    for (t_object *box = object_attr_getobj(patcher, gensym("firstobject")); box && *count < kThroughSearchMax;
         box = object_attr_getobj(box, next)) {
        if (!isnewex(box))
            continue;
        t_object *o = jbox_get_object(box);
        if (!o || o == box || through_of(o) != x)
            continue;
        t_object *home = object_attr_getobj(box, gensym("patcher"));
        if (!home)
            continue;
        t_symbol *title = object_attr_getsym(home, gensym("fulltitle"));
        through_found &f = found[(*count)++];
        f.object = o;
        snprintf_zero(f.text, sizeof f.text, "%s %s (%s)", object_classname(o)->s_name, through_name(x)->s_name,
                      title ? title->s_name : "");
    }
}

void send_initclass()
{
    auto b = classbuild<t_send>::make<send_new, send_free, A_SYM>("send");
    b.addmethod<send_bang>("bang");
    b.addmethod<send_int>("int");
    b.addmethod<send_float>("float");
    b.addmethod<send_message>("list");
    b.addmethod<send_preset>("preset");
    b.addmethod<send_message>("anything");
    b.addmethod<send_assist, A_CANT>("assist");
    b.addmethod<send_checkin, A_CANT>("checkin");
    stdobj_addmarked(b.klass(), classbuild<t_object>::entry<ui_nothing, A_CANT>(), "dblclick",
                     {{"label", "symbol", "Show Others"}});
    b.addmethod<send_enumerate, A_CANT>("objectspecific_enumerate");
    b.addmethod<send_itemchosen, A_CANT>("objectspecific_itemchosen");
    b.registerclass("box");
    class_alias(b.klass(), gensym("s"));
    s_sr.send = b.klass();
    s_sr.intsym = gensym("int");
    s_sr.floatsym = gensym("float");
}

void receive_initclass()
{
    auto b = classbuild<t_receive>::make<receive_new, receive_free, A_DEFSYM>("receive");
    stdobj_addmarked(b.klass(), classbuild<t_object>::entry<ui_nothing, A_CANT>(), "dblclick",
                     {{"label", "symbol", "Show Others"}});
    b.addmethod<receive_set, A_DEFSYM>("set");
    b.addmethod<receive_assist, A_CANT>("assist");
    b.addmethod<receive_enumerate, A_CANT>("objectspecific_enumerate");
    b.addmethod<receive_itemchosen, A_CANT>("objectspecific_itemchosen");
    b.registerclass("box");
    class_alias(b.klass(), gensym("r"));
    s_sr.receive = b.klass();
}

// ---- The families in the built-in table ---------------------------------------------------

namespace {

constexpr class_deferred_name kReceiveNames[] = {{"box", "receive"}, {"box", "r"}};
constexpr class_deferred_name kSendNames[] = {{"box", "send"}, {"box", "s"}};

}  // namespace

KIV_BUILTIN_FAMILY("receive", 210, receive_initclass, kReceiveNames);
KIV_BUILTIN_FAMILY("send", 250, send_initclass, kSendNames);
