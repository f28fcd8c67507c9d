// gate, switch and grab: objects that steer messages without looking at
// them. gate and switch never copy a message: a pass-through inlet (one
// with no method of the owner) is pointed at an outlet, or at nothing, so
// every kind of message passes unchanged and nothing is done per message.
// grab sends a message to another object and takes what that object
// outputs meanwhile as its own output.
#include <cstdint>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/scheduler.h"
#include "objects/stdobj.h"
#include "objects/through.h"

namespace {

// Upper limit on gate outlets and switch inputs, applied through clamp before the arrays are
// allocated. The number of grab outlets is not held to it.
constexpr t_atom_long kMaxWays = 100;

// The class pointers that the init functions fill in after registration and the new functions hand
// to object_alloc, so each class has to be registered before an instance is made.
struct GateState {
    t_kivclass *gate = nullptr;
    t_kivclass *switchclass = nullptr;
    t_kivclass *grab = nullptr;
};

GateState s_gate;

// Expects lo <= hi; the lower bound is tested first.
t_atom_long clamp(t_atom_long n, t_atom_long lo, t_atom_long hi) { return n < lo ? lo : n > hi ? hi : n; }

// The control inlet alone is cold: what arrives at the others passes on.
void leftcold_inletinfo(t_object *, void *, long index, char *cold)
{
    if (index == 0 && cold)
        *cold = 1;
}

const char *open_text(bool open) { return open ? "Open" : "Closed"; }

// ---- gate ------------------------------------------------------------------------

struct t_gate {
    t_object ob;
    void **outlets;  // outlet 1 (the leftmost) first
    // The pass-through inlet, which gate_open points at one of the outlets or at nothing.
    void *right;
    int32_t count;
    // 0 when closed, otherwise the open outlet's number, 1 to count. It has to agree with where
    // the inlet points, since bang and the assist text report from it alone.
    t_atom_long state;
};

// Redirects the inlet first and then records the state. With 4 outlets, 3 selects outlets[2], 9 is
// clamped to outlet 4, and any negative number selects outlet 1.
void gate_open(t_gate *x, t_atom_long k)
{
    if (k == 0) {
        inlet_to(static_cast<t_inlet *>(x->right), nullptr);
        x->state = 0;
        return;
    }
    k = k < 0 ? 1 : clamp(k, 1, x->count);
    inlet_to(static_cast<t_inlet *>(x->right), x->outlets[k - 1]);
    x->state = k;
}

void gate_free(t_gate *x)
{
    stdobj_freearray(x->outlets);
}

void *gate_new(t_atom_long count, t_atom_long state)
{
    auto *x = static_cast<t_gate *>(object_alloc(s_gate.gate));
    if (!x)
        return nullptr;
    // At least one outlet is made, so gate_bang and gate_open can index the array without checking
    // the count.
    x->count = static_cast<int32_t>(clamp(count, 1, kMaxWays));
    x->outlets = stdobj_newarray<void *>(x->count);
    x->right = inlet4(x, nullptr, nullptr, nullptr);
    if (!x->outlets || !x->right) {
        object_free(x);
        return nullptr;
    }
    // Made from the highest number down, so that outlet 1 ends up leftmost, while the array stays
    // in numerical order.
    for (int32_t i = x->count; i >= 1; --i)
        x->outlets[i - 1] = outlet_new(x, nullptr);
    // Runs only once the outlets exist, because gate_open reads them from the array. A negative
    // argument is skipped here, although a negative number sent later opens outlet 1.
    if (state > 0)
        gate_open(x, state);
    return x;
}

void gate_int(t_gate *x, t_atom_long k) { gate_open(x, k); }
// Reports through the leftmost outlet, whichever outlet is open; a closed gate reports 0.
void gate_bang(t_gate *x) { outlet_int(x->outlets[0], x->state); }

void gate_assist(t_gate *x, void *, long kind, long index, char *text)
{
    if (kind == STDOBJ_ASSIST_INLET)
        stdobj_assist_pick(text, kind, index, {" 0 Closes gate, Non-zero Opens Gate Outlet", " Incoming Gated Messages"},
                           {});
    else if (kind == STDOBJ_ASSIST_OUTLET)
        stdobj_assist(text, "Gate Output %ld (Currently %s)", index + 1, open_text(x->state == index + 1));
}

// ---- switch --------------------------------------------------------------------------

struct t_switch {
    t_object ob;
    void **inlets;  // inlet 1 first
    // 0 when off, otherwise the number of the one input connected to the outlet.
    t_atom_long state;
    t_atom_long count;
    void *out;
};

void switch_free(t_switch *x)
{
    stdobj_freearray(x->inlets);
}

void *switch_new(t_atom_long count, t_atom_long state)
{
    auto *x = static_cast<t_switch *>(object_alloc(s_gate.switchclass));
    if (!x)
        return nullptr;
    x->count = clamp(count, 2, kMaxWays);
    // Relies on the count already being clamped. A negative argument becomes 0 here, whereas
    // switch_int takes a negative number by its magnitude.
    x->state = clamp(state, 0, x->count);
    x->inlets = stdobj_newarray<void *>(x->count);
    x->out = outlet_new(x, nullptr);
    if (!x->inlets || !x->out) {
        object_free(x);
        return nullptr;
    }
    // Made from the last input to the first, so input 1 lands nearest the control inlet. That
    // inlet has index 0, which is why switch_assist can use the inlet index as the input number.
    for (t_atom_long i = x->count; i >= 1; --i) {
        x->inlets[i - 1] = inlet4(x, nullptr, nullptr, nullptr);
        if (!x->inlets[i - 1]) {
            object_free(x);
            return nullptr;
        }
    }
    if (x->state > 0)
        inlet_to(static_cast<t_inlet *>(x->inlets[x->state - 1]), x->out);
    return x;
}

void switch_int(t_switch *x, t_atom_long k)
{
    // A negative number counts by its magnitude: with 3 inputs, -2 selects input 2 and -8 is
    // clamped to 3. INT64_MIN has no positive counterpart, so negating it would overflow; it goes
    // straight to the last input.
    t_atom_long want = k < 0 ? (k == INT64_MIN ? x->count : -k) : k;
    want = clamp(want, 0, x->count);
    if (want == x->state)
        return;
    // The old input is disconnected before the new one is connected, so two inputs never feed the
    // outlet at once. State 0 has no array entry, hence the check on either side.
    if (x->state > 0)
        inlet_to(static_cast<t_inlet *>(x->inlets[x->state - 1]), nullptr);
    if (want > 0)
        inlet_to(static_cast<t_inlet *>(x->inlets[want - 1]), x->out);
    x->state = want;
}

void switch_bang(t_switch *x) { outlet_int(x->out, x->state); }

void switch_assist(t_switch *x, void *, long kind, long index, char *text)
{
    if (kind == STDOBJ_ASSIST_OUTLET)
        stdobj_assist(text, "Output if Open Input Receives Anything");
    else if (kind == STDOBJ_ASSIST_INLET && index == 0)
        stdobj_assist(text, "0 Turns switch Off, Non-zero Selects Input");
    else if (kind == STDOBJ_ASSIST_INLET)
        stdobj_assist(text, "Switch Input %ld (Currently %s)", index, open_text(x->state == index));
}

// ---- grab ------------------------------------------------------------------------------

struct t_grab {
    t_object ob;
    t_symbol *name;
    void *connection;  // the rightmost outlet, or null when a name is used
    // The number of result outlets, at least 1, not counting the connection outlet.
    t_atom_long count;
    // Looked up once at creation and used by grab_send to choose a relay's outlet.
    t_object *scheduler;
};

void *grab_new(t_atom_long count, t_symbol *name)
{
    auto *x = static_cast<t_grab *>(object_alloc(s_gate.grab));
    if (!x)
        return nullptr;
    x->count = count < 1 ? 1 : count;
    x->scheduler = scheduler_fromobject(&x->ob);
    // The connection outlet has to be made before the result outlets to be the rightmost. It also
    // decides the mode: grab_send looks at the name only when there is no connection.
    if (name == stdobj_syms().empty)
        x->connection = outlet_new(x, nullptr);
    else
        x->name = name;
    for (t_atom_long i = 0; i < x->count; ++i)
        outlet_new(x, nullptr);
    return x;
}

// The message goes to the connected objects, or to the object bound to the
// name, whose outlets are meanwhile the grab's result outlets. A name
// bound to a named relay reaches the relay's receivers under the grab's
// scheduler (or, without a group of that scheduler, the relay's own).
void grab_send(t_grab *x, t_symbol *s, long ac, t_atom *av)
{
    // The count travels as a short, so longer messages are cut to their first 32767 atoms; a plain
    // cast would turn 40000 into -25536.
    short n = static_cast<short>(ac > 32767 ? 32767 : ac);
    void *first = x->ob.o_outlet;
    if (x->connection) {
        outlet_substmess(x->connection, first, s, n, av);
        return;
    }
    // Resolved on every send, so a change of binding is followed; with nothing bound the message
    // is dropped.
    t_object *target = stdobj_bound(x->name);
    if (!target)
        return;
    // A relay is handled completely here: even when it yields no outlet, the function returns and
    // does not send the message to the relay object itself.
    if (t_through *relay = through_relay(target)) {
        if (void *out = through_outlet(relay, x->scheduler))
            outlet_fanmess(out, first, s, n, av);
        return;
    }
    substmess(target, nullptr, first, s, n, av);
}

void grab_bang(t_grab *x) { grab_send(x, stdobj_syms().bang, 0, nullptr); }

void grab_int(t_grab *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    grab_send(x, stdobj_syms().intsym, 1, &a);
}

void grab_float(t_grab *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    grab_send(x, stdobj_syms().floatsym, 1, &a);
}

void grab_anything(t_grab *x, t_symbol *s, long ac, t_atom *av) { grab_send(x, s, ac, av); }

// Changes the target of later sends only in a grab made with a name, since a connection takes
// precedence in grab_send.
void grab_set(t_grab *x, t_symbol *s) { x->name = s; }

void grab_assist(t_grab *x, void *, long kind, long index, char *text)
{
    if (kind == STDOBJ_ASSIST_INLET)
        stdobj_assist(text, "Message to Send to Object");
    else if (kind == STDOBJ_ASSIST_OUTLET && index < x->count)
        stdobj_assist(text, "Result of Remote Message");
    else if (kind == STDOBJ_ASSIST_OUTLET)
        stdobj_assist(text, "Connect to Object That Will Receive Message");
}

}  // namespace

void gate_initclass()
{
    auto b = classbuild<t_gate>::make<gate_new, gate_free, A_DEFLONG, A_DEFLONG>("gate");
    b.addmethod<gate_int>("int");
    b.addmethod<stdfloat>("float");
    b.addmethod<gate_bang>("bang");
    b.addmethod<leftcold_inletinfo, A_CANT>("inletinfo");
    b.addmethod<gate_assist, A_CANT>("assist");
    b.registerclass("box");
    s_gate.gate = b.klass();
}

void switch_initclass()
{
    auto b = classbuild<t_switch>::make<switch_new, switch_free, A_DEFLONG, A_DEFLONG>("switch");
    b.addmethod<switch_int>("int");
    b.addmethod<stdfloat>("float");
    b.addmethod<switch_bang>("bang");
    b.addmethod<leftcold_inletinfo, A_CANT>("inletinfo");
    b.addmethod<switch_assist, A_CANT>("assist");
    b.registerclass("box");
    s_gate.switchclass = b.klass();
}

void grab_initclass()
{
    auto b = classbuild<t_grab>::make<grab_new, nullptr, A_DEFLONG, A_DEFSYM>("grab");
    b.addmethod<grab_bang>("bang");
    b.addmethod<grab_int>("int");
    b.addmethod<grab_float>("float");
    // Lists share the handler of other messages because it passes the selector on unchanged.
    b.addmethod<grab_anything>("list");
    b.addmethod<grab_anything>("anything");
    // Having its own method, "set" is consumed by the grab and is not forwarded to the target.
    b.addmethod<grab_set>("set");
    b.addmethod<grab_assist, A_CANT>("assist");
    b.registerclass("box");
    s_gate.grab = b.klass();
}

// ---- The families in the built-in table ---------------------------------------------------

namespace {

// Because each family supplies a name list, kiv_internals_init defers its init function instead of
// running it at start-up.
constexpr class_deferred_name kGateNames[] = {{"box", "gate"}};
constexpr class_deferred_name kGrabNames[] = {{"box", "grab"}};
constexpr class_deferred_name kSwitchNames[] = {{"box", "switch"}};

}  // namespace

KIV_BUILTIN_FAMILY("gate", 120, gate_initclass, kGateNames);
KIV_BUILTIN_FAMILY("grab", 130, grab_initclass, kGrabNames);
KIV_BUILTIN_FAMILY("switch", 270, switch_initclass, kSwitchNames);
