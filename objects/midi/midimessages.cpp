// The messages of the sysmidi object: the registry's settings (letters,
// channel offsets, enabling, mappings), ports made and deleted on request,
// messages passed on to the drivers, and the port information a patch can
// ask for. The preferences files are read back through these same
// messages. Unless a message says otherwise it does nothing while no driver
// is loaded. Main thread.
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"
#include "objects/midi/sysmidi.h"
#include "objects/midi/sysmidi_internal.h"

namespace {

// Turns messages sent to the sysmidi object into changes on port records or calls into drivers. A
// handler first checks that a driver is loaded, finds the port by index or name within one
// direction, then changes its field or forwards the message to a driver that has a method for it.
// Changes to letters and offsets then go out through the updateobjects message. Opening ports is
// latched by the object's portsopen flag, which the driver message and sysmidi_openports share. A
// direction word other than innum counts as output.
long direction_of(t_symbol *direction) { return direction == gensym("innum") ? 1 : 0; }

// Whether the registry messages act: some driver is loaded.
bool active() { return sysmidi_hasdriver() != 0; }

// A null driver answers nothing, so callers may pass a port's driver field without checking it
// first.
bool driver_answers(t_object *driver, t_symbol *msg)
{
    return driver && zgetfn(driver, msg) != nullptr;
}

// The abbreviation rule: 0 clears; a letter another port of the direction
// (or this one) has already is refused without a word.
void set_abbrev(t_midiportinfo *port, t_atom_long value, long isinput)
{
    // Narrowed before the test, so that the value looked up is exactly the value stored.
    short abbrev = static_cast<short>(value);
    if (!port || (abbrev != 0 && sysmidi_abbrevtoport(abbrev, isinput)))
        return;
    port->abbrev = abbrev;
    // Runs after the store, so the objects told of the change read the new letter.
    sysmidi_updateobjects(port, isinput);
}

// The dispatcher adds this offset to the channel nibble of each status byte: with offset 16,
// status 0x93 gives 3 + 16 = channel 19. Whoever holds a channel number computed from the old
// offset must therefore be told, which the update does.
void set_offset(t_midiportinfo *port, t_atom_long value, long isinput)
{
    if (!port)
        return;
    port->chanoffset = static_cast<short>(value);
    sysmidi_updateobjects(port, isinput);
}

// The name argument of createinport and its kin: the symbol, or null after
// the error.
t_symbol *name_argument(t_symbol *s, long ac, t_atom *av)
{
    // The selector s is quoted in the errors, so one helper serves the create and delete messages
    // of both directions.
    if (ac < 1 || !av) {
        error("sysmidi: %s: missing arguments", s->s_name);
        return nullptr;
    }
    if (atom_gettype(av) != A_SYM) {
        error("sysmidi: %s: bad arguments", s->s_name);
        return nullptr;
    }
    return atom_getsym(av);
}

// Passes a driver's change on under the object's own notification name; other notifications are
// ignored.
t_kiv_err sysmidi_notify(t_sysmidi *x, t_symbol *, t_symbol *msg, void *, void *)
{
    if (msg == gensym("driverchanged"))
        object_notify(&x->ob, gensym("sysmidi_changed"), nullptr);
    return 0;
}

// Numbers the ports of one direction in list order. The lambda captures nothing and reaches the
// counter through arg, so n must outlive the iteration. The first port gets abbrev 1 and offset 0,
// the second 2 and 16, the third 3 and 32, so their 16-channel ranges do not overlap.
void autosetup_direction(long isinput)
{
    long n = 0;
    sysmidi_iterate(
        [](t_midiportinfo *port, void *arg) {
            long k = ++*static_cast<long *>(arg);
            // Written directly, without set_abbrev's refusal of taken letters: a port not yet
            // reached may still hold the number being given out.
            port->abbrev = static_cast<short>(k);
            port->chanoffset = static_cast<short>(16 * (k - 1));
        },
        &n, isinput);
}

void sysmidi_autosetup(t_sysmidi *x)
{
    autosetup_direction(1);
    autosetup_direction(0);
    // The MIDI Setup window's redraw, when the program has the window.
    if (zgetfn(&x->ob, gensym("midisetup_invalidate")))
        object_method(&x->ob, gensym("midisetup_invalidate"));
}

void sysmidi_revert(t_sysmidi *)
{
    if (active())
        post("sysmidi: revert");
}

void sysmidi_systemsetup(t_sysmidi *)
{
    if (active())
        sysmidi_senddrivers(gensym("setupdialog"));
}

// An index that finds no port needs no test here, since set_abbrev returns on null.
void sysmidi_abbrev(t_sysmidi *, t_symbol *direction, t_atom_long index, t_atom_long abbrev)
{
    long isinput = direction_of(direction);
    if (active())
        set_abbrev(sysmidi_indextoport(static_cast<long>(index), isinput), abbrev, isinput);
}

void sysmidi_offset(t_sysmidi *, t_symbol *direction, t_atom_long index, t_atom_long offset)
{
    long isinput = direction_of(direction);
    if (active())
        set_offset(sysmidi_indextoport(static_cast<long>(index), isinput), offset, isinput);
}

void sysmidi_portabbrev(t_sysmidi *, t_symbol *direction, t_symbol *name, t_atom_long abbrev)
{
    long isinput = direction_of(direction);
    if (active())
        set_abbrev(sysmidi_nametoport_flags(name, isinput, 0), abbrev, isinput);
}

void sysmidi_portoffset(t_sysmidi *, t_symbol *direction, t_symbol *name, t_atom_long offset)
{
    long isinput = direction_of(direction);
    if (active())
        set_offset(sysmidi_nametoport_flags(name, isinput, 0), offset, isinput);
}

// Output counts as false when it is left out, so a name and a flag alone address an input port.
// This is the reverse sense of isinput, hence the inversion.
void sysmidi_portenable(t_sysmidi *, t_symbol *name, t_atom_long flag, t_atom_long output)
{
    long isinput = output ? 0 : 1;
    t_midiportinfo *port = active() ? sysmidi_nametoport_flags(name, isinput, 0) : nullptr;
    if (!port)
        return;
    sysmidi_doportenable(port, static_cast<long>(flag));
    sysmidi_updateobjects(port, isinput);
}

void sysmidi_mappingenable(t_sysmidi *, t_symbol *name, t_atom_long flag, t_atom_long output)
{
    long isinput = output ? 0 : 1;
    t_midiportinfo *port = active() ? sysmidi_nametoport_flags(name, isinput, 0) : nullptr;
    if (!port)
        return;
    sysmidi_domappingenable(port, static_cast<long>(flag), isinput);
    sysmidi_updateobjects(port, isinput);
}

void enable_indexed(t_atom_long index, t_atom_long flag, long isinput)
{
    if (!active())
        return;
    if (t_midiportinfo *port = sysmidi_indextoport(static_cast<long>(index), isinput))
        sysmidi_doportenable(port, static_cast<long>(flag));
}

void sysmidi_enable(t_sysmidi *, t_atom_long index, t_atom_long flag) { enable_indexed(index, flag, 1); }
void sysmidi_outenable(t_sysmidi *, t_atom_long index, t_atom_long flag) { enable_indexed(index, flag, 0); }

void sysmidi_driverselect(t_sysmidi *, t_symbol *) {}

void sysmidi_createports(t_sysmidi *, t_symbol *s, long ac, t_atom *av)
{
    // The selector alone carries the direction, and the same symbol is later sent to the driver as
    // its message.
    long isinput = s == gensym("createinport") ? 1 : 0;
    // The arguments are examined only while a driver is loaded, so without one even a malformed
    // message raises no error.
    t_symbol *name = active() ? name_argument(s, ac, av) : nullptr;
    if (!name)
        return;
    // Tested before the driver is chosen: a name is unique within its direction whichever driver
    // owns the port, while an input and an output may share one.
    if (sysmidi_findport(name, isinput)) {
        error("sysmidi: %s: port %s already exists", s->s_name, name->s_name);
        return;
    }
    // A missing second argument, or one that is not a symbol, selects the default driver.
    t_symbol *drivername = ac >= 2 && atom_gettype(av + 1) == A_SYM ? atom_getsym(av + 1) : gensym("coremidi");
    t_object *driver = sysmidi_finddriver(drivername);
    if (!driver) {
        error("sysmidi: %s: no driver %s", s->s_name, drivername->s_name);
        return;
    }
    if (!driver_answers(driver, s)) {
        t_symbol *shown = sysmidi_drivername(driver);
        error("sysmidi: %s: %s does not support dynamic port creation", s->s_name, shown->s_name);
        return;
    }
    // The whole argument list goes on, port name first and the driver's name included when it was
    // given.
    object_method_typed(driver, s, ac, av, nullptr);
}

void sysmidi_deleteports(t_sysmidi *, t_symbol *s, long ac, t_atom *av)
{
    long isinput = s == gensym("deleteinport") ? 1 : 0;
    t_symbol *name = active() ? name_argument(s, ac, av) : nullptr;
    if (!name)
        return;
    t_midiportinfo *port = sysmidi_findport(name, isinput);
    if (!port) {
        error("sysmidi: %s: no port %s", s->s_name, name->s_name);
        return;
    }
    if (!driver_answers(port->driver, s)) {
        error("sysmidi: %s: driver doesn't delete ports", s->s_name);
        return;
    }
    // Starts as a refusal: a driver that returns without writing here keeps its port.
    short agreed = 0;
    object_method(port->driver, s, port, reinterpret_cast<void *>(isinput), &agreed);
    if (!agreed) {
        error("sysmidi: %s: port %s cannot be deleted", s->s_name, name->s_name);
        return;
    }
    // Deletion takes two steps: the port is marked, then the sweep of its direction removes what
    // is marked. The port pointer must not be used after the sweep.
    port->deletemarked = 1;
    sysmidi_deletemarked(isinput);
}

// Runs later, from the deferred call, and drops the driver's result.
void driver_forward(t_object *driver, t_symbol *s, short ac, t_atom *av)
{
    object_method_typed(driver, s, ac, av, nullptr);
}

// The first atom names the driver's message and the rest are its arguments: three atoms "foo 1 2"
// send foo with 2 arguments. Each driver with such a method receives it.
void sysmidi_driver(t_sysmidi *x, t_symbol *, long ac, t_atom *av)
{
    if (!active() || ac < 1 || !av)
        return;
    if (atom_gettype(av) != A_SYM) {
        error("sysmidi_driver: bad message");
        return;
    }
    // The ports are opened before the message is queued, so a driver does not get it with its
    // ports still closed. The flag keeps a later message or sysmidi_openports from opening them
    // again.
    if (!x->portsopen) {
        sysmidi_senddrivers(gensym("openports"));
        x->portsopen = 1;
    }
    t_symbol *msg = atom_getsym(av);
    // The deferred call counts its arguments in a short, so the count is capped at 32767 instead
    // of wrapping to a negative number.
    short rest = static_cast<short>(ac - 1 > 32767 ? 32767 : ac - 1);
    sysmidi_eachdriver([&](t_object *driver) {
        if (driver_answers(driver, msg))
            defer_typed<driver_forward>(driver, msg, rest, av + 1);
    });
}

// Answers by sending infolist to the object bound to the receiver symbol. The port is looked up
// first, so an unknown port is reported even when nobody is there to receive the answer.
void sysmidi_portinfo(t_sysmidi *, t_symbol *s, t_symbol *name, t_symbol *receiver)
{
    long isinput = s == gensym("inportinfo") ? 1 : 0;
    if (!active())
        return;
    t_midiportinfo *port = sysmidi_findport(name, isinput);
    if (!port) {
        error(isinput ? "sysmidi: inportinfo: no port %s" : "sysmidi: outportinfo: no port %s", name->s_name);
        return;
    }
    t_object *to = symbol_object(receiver);
    if (!to || object_isnogood(to))
        return;
    t_symbol *driver = sysmidi_drivername(port->driver);
    // The receiver reads these eight atoms by position, so their order is part of the message:
    // name, driver, id, letter, channel offset, enabled, dynamic, mapping.
    t_atom info[8];
    atom_setsym(info, port->name);
    atom_setsym(info + 1, driver ? driver : gensym(""));
    atom_setlong(info + 2, port->id);
    atom_setlong(info + 3, port->abbrev);
    atom_setlong(info + 4, port->chanoffset);
    atom_setlong(info + 5, sysmidi_loadflag(port->enabled));
    atom_setlong(info + 6, port->dynamic);
    atom_setlong(info + 7, port->mapping);
    object_method_typed(to, gensym("infolist"), 8, info, nullptr);
}

// Supplies the selector by hand, because sysmidi_portinfo reads the direction from it.
void sysmidi_inportinfo(t_sysmidi *x, t_symbol *name, t_symbol *receiver)
{
    sysmidi_portinfo(x, gensym("inportinfo"), name, receiver);
}

void sysmidi_outportinfo(t_sysmidi *x, t_symbol *name, t_symbol *receiver)
{
    sysmidi_portinfo(x, gensym("outportinfo"), name, receiver);
}

// Hands out the object's own list, not a copy, so changes made through it are changes to the
// registry.
t_linklist *sysmidi_getinports_method(t_sysmidi *x) { return x->inports; }
t_linklist *sysmidi_getoutports_method(t_sysmidi *x) { return x->outports; }

void sysmidi_adddriver_method(t_sysmidi *, t_symbol *, t_object *driver) { sysmidi_adddriver(driver); }

// The preferences file's line for a dynamic port names no message of its
// own: while a driver's file is read, that driver is asked to make the
// port again, unless it has made it already.
void sysmidi_createport_line(t_sysmidi *, t_symbol *, long ac, t_atom *av)
{
    // Null here means the line is ignored.
    t_object *driver = sysmidi_prefsdriver();
    if (!driver || ac < 2 || atom_gettype(av + 1) != A_SYM)
        return;
    long isinput = atom_gettype(av) == A_SYM && atom_getsym(av) == gensym("innum") ? 1 : 0;
    t_symbol *msg = gensym(isinput ? "createinport" : "createoutport");
    // Only the name is passed on, and the driver is asked directly: going through
    // sysmidi_createports would report an error for a port that already exists.
    if (!sysmidi_findport(atom_getsym(av + 1), isinput) && driver_answers(driver, msg))
        object_method_typed(driver, msg, 1, av + 1, nullptr);
}

// A port changed or goes: every MIDI object hears it once.
void sysmidi_updateobjects_method(t_sysmidi *, t_midiportinfo *port, t_atom_long isinput)
{
    sysmidi_tellobjects(port, static_cast<long>(isinput), 0);
}

// Differs from the updateobjects method in the last argument alone, which marks a reassignment.
void sysmidi_reassignobjects(t_sysmidi *, t_midiportinfo *port, t_atom_long isinput)
{
    sysmidi_tellobjects(port, static_cast<long>(isinput), 1);
}

// The program's MIDI Setup window adds "open" and "midisetup_invalidate".
void sysmidi_nothing(t_sysmidi *) {}
void sysmidi_pclose(t_sysmidi *) {}

}  // namespace

void sysmidi_senddrivers(t_symbol *msg)
{
    sysmidi_eachdriver([&](t_object *driver) {
        if (driver_answers(driver, msg))
            object_method(driver, msg);
    });
}

// With a null x the ports open unconditionally; otherwise x must have a plugcontext of 2. Once
// open, further calls do nothing.
void sysmidi_openports(t_object *x)
{
    t_sysmidi *sm = sysmidi_object();
    if (!sm || sm->portsopen)
        return;
    if (x && object_attr_getlong(x, gensym("plugcontext")) != 2)
        return;
    sysmidi_senddrivers(gensym("openports"));
    sm->portsopen = 1;
}

// The new flag is stored before the driver is told, and the old one travels with the message so
// the driver can compare the two. It is sent even when the flag did not change.
void sysmidi_doportenable(t_midiportinfo *port, long flag)
{
    if (!port)
        return;
    char previous = sysmidi_loadflag(port->enabled);
    sysmidi_storeflag(port->enabled, flag ? 1 : 0);
    if (driver_answers(port->driver, gensym("portenable")))
        object_method(port->driver, gensym("portenable"), port, reinterpret_cast<void *>(static_cast<long>(previous)));
}

void sysmidi_domappingenable(t_midiportinfo *port, long flag, long)
{
    if (port)
        port->mapping = flag ? 1 : 0;
}

// Goes through the object's message, not straight to sysmidi_tellobjects. The direction is
// normalised to a pointer-sized 1 or 0, because object_method passes its arguments untyped.
void sysmidi_updateobjects(t_midiportinfo *port, long isinput)
{
    if (t_sysmidi *x = sysmidi_object())
        object_method(&x->ob, gensym("updateobjects"), port, reinterpret_cast<void *>(isinput ? 1L : 0L));
}

t_linklist *sysmidi_getinports(t_object *x)
{
    return x ? static_cast<t_linklist *>(object_method(x, gensym("getinports"))) : nullptr;
}

t_linklist *sysmidi_getoutports(t_object *x)
{
    return x ? static_cast<t_linklist *>(object_method(x, gensym("getoutports"))) : nullptr;
}

// Methods registered under several names tell them apart by the selector they receive, so a name
// added here must also be handled in the method. Those with A_CANT are called from C++ with raw
// pointers.
void sysmidi_addmessages(classbuild<t_sysmidi> &b)
{
    b.addmethod<sysmidi_notify, A_CANT>("notify");
    b.addmethod<sysmidi_autosetup>("autosetup");
    b.addmethod<sysmidi_revert>("revert");
    b.addmethod<sysmidi_systemsetup>("systemsetup");
    b.addmethod<sysmidi_pclose, A_CANT>("pclose");
    b.addmethod<sysmidi_abbrev>("abbrev");
    b.addmethod<sysmidi_offset>("offset");
    b.addmethod<sysmidi_portabbrev>("portabbrev");
    b.addmethod<sysmidi_portoffset>("portoffset");
    // A_DEFLONG fills a missing third argument with 0, which the method reads as the input
    // direction.
    b.addmethod<sysmidi_portenable, A_SYM, A_LONG, A_DEFLONG>("portenable");
    b.addmethod<sysmidi_mappingenable, A_SYM, A_LONG, A_DEFLONG>("mappingenable");
    b.addmethod<sysmidi_enable>("enable");
    b.addmethod<sysmidi_outenable>("outenable");
    b.addmethod<sysmidi_driverselect, A_DEFSYM>("driverselect");
    b.addmethod<sysmidi_createports>("createinport");
    b.addmethod<sysmidi_createports>("createoutport");
    b.addmethod<sysmidi_deleteports>("deleteinport");
    b.addmethod<sysmidi_deleteports>("deleteoutport");
    b.addmethod<sysmidi_driver>("driver");
    b.addmethod<sysmidi_inportinfo>("inportinfo");
    b.addmethod<sysmidi_outportinfo>("outportinfo");
    b.addmethod<sysmidi_getinports_method, A_CANT>("getinports");
    b.addmethod<sysmidi_getoutports_method, A_CANT>("getoutports");
    b.addmethod<sysmidi_adddriver_method, A_CANT>("adddriver");
    b.addmethod<sysmidi_createport_line>("createport");
    for (const char *m : {"init", "uninit"})
        b.addmethod<sysmidi_nothing, A_CANT>(m);
    b.addmethod<sysmidi_updateobjects_method, A_CANT>("updateobjects");
    b.addmethod<sysmidi_reassignobjects, A_CANT>("reassignobjects");
}
