// The MIDI objects' port layer (see midicommon.h): creation arguments, the
// common setup, the port messages and attributes, following port changes,
// and the tests every input message and every sent value pass.
#include "objects/midi/midicommon.h"

#include <cctype>
#include <initializer_list>
#include <cstring>
#include <vector>

#include "kernel/host.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/dictionary.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/strutil.h"
#include "kiv/systhread.h"
#include "kiv/translate.h"
#include "objects/midi/sysmidi.h"
#include "objects/stdobj.h"

namespace {

constexpr long kChannelsPerPort = 16;
// The run-mode bits under which incoming MIDI stays on the dispatching
// scheduler.
constexpr long kTargetStay = 0x8;

// What the argument parser hands the setup across the class's constructor:
// set just before the call and cleared just after it, on the creating
// thread, so that two threads making objects never read each other's.
struct Handover {
    long match = 0;
    t_symbol *name = nullptr;
    long abbrev = 0;
};

thread_local Handover t_handover;

struct HandoverScope {
    HandoverScope(long match, t_symbol *name, long abbrev) { t_handover = Handover{match, name, abbrev}; }
    ~HandoverScope() { t_handover = Handover{}; }
    HandoverScope(const HandoverScope &) = delete;
    HandoverScope &operator=(const HandoverScope &) = delete;
};

// A change of the port choice, kept whole from a dispatch that reads it.
struct PortChange {
    PortChange() { critical_enter(nullptr); }
    ~PortChange() { critical_exit(nullptr); }
    PortChange(const PortChange &) = delete;
    PortChange &operator=(const PortChange &) = delete;
};

struct CommonSymbols {
    t_symbol *none = gensym("none");
    t_symbol *all = gensym("all");
    t_symbol *patcher = gensym("#P");
    t_symbol *pluginterface = gensym("##pluginterface##");
    t_symbol *plugcontext = gensym("plugcontext");
    t_symbol *matchport = gensym("matchport");
};

const CommonSymbols &syms()
{
    static const CommonSymbols s;
    return s;
}

// A placeholder of patcher arguments: "#" and a digit.
bool is_pound(const t_atom *a)
{
    if (atom_gettype(a) != A_SYM)
        return false;
    const char *t = atom_getsym(a)->s_name;
    return t[0] == '#' && std::isdigit(static_cast<unsigned char>(t[1]));
}

// The letter a single-character port argument names, 1 to 26, else 0.
long letter_of(t_symbol *s)
{
    const char *t = s->s_name;
    return t[0] >= 'a' && t[0] <= 'z' && !t[1] ? t[0] - 'a' + 1 : 0;
}

// Whether the attribute arguments set "matchport" to a non-zero long.
long matchport_argument(short ac, t_atom *av, long plain)
{
    if (plain >= ac)
        return 0;
    t_dictionary *d = dictionary_new();
    if (!d)
        return 0;
    attr_args_dictionary(d, ac, av);
    t_atom a;
    long match = dictionary_getatom(d, syms().matchport, &a) == 0 && atom_gettype(&a) == A_LONG &&
                         atom_getlong(&a) != 0
                     ? 1
                     : 0;
    object_free(d);
    return match;
}

// ---- The plug-in host ----------------------------------------------------------------------

// The interface a plug-in host stored in the object's patcher, when it runs
// the patcher itself (its "plugcontext" is not 2).
t_object *host_of(t_midicommon *x)
{
    t_object *patcher = nullptr;
    t_object *host = nullptr;
    if (object_obex_lookup(x, syms().patcher, &patcher) != 0 || !patcher)
        return nullptr;
    if (object_obex_lookup(patcher, syms().pluginterface, &host) != 0 || !host)
        return nullptr;
    return object_attr_getlong(host, syms().plugcontext) != 2 ? host : nullptr;
}

// An object with a host interface and no port asks the host for one.
void host_askport(t_midicommon *x)
{
    if (!x->host || x->port)
        return;
    void *port = nullptr;
    if (!x->direction)
        port = object_method(x->host, gensym("midioutport"));
    else if (object_attr_getlong(x->host, syms().plugcontext) != 2)
        port = object_method(x->host, gensym("midiinport"));
    x->port = static_cast<t_midiportinfo *>(port);
}

// ---- The port choice -----------------------------------------------------------------------

// The port of a found port argument, with the channel made absolute on it.
void setup_foundport(t_midicommon *x, t_atom_long portid, t_atom_long *channel)
{
    t_midiportinfo *p = sysmidi_idtoport(portid, x->direction);
    if (!p)
        return;
    x->port = p;
    x->portnumber = p->id + 1;
    t_atom_long ch = *channel;
    if (ch >= 1 && ch <= sysmidi_inchans())
        *channel = (ch - 1) % kChannelsPerPort + p->chanoffset + 1;
    else
        *channel = 0;
}

// midiin and the outputs without a port take the port whose offset is 16
// times their number; the other inputs listen to every port.
void setup_defaultport(t_midicommon *x)
{
    if (x->direction && !x->rawclass) {
        x->portmode = MIDI_PORTMODE_ALL;
        return;
    }
    // No port has an offset beyond a 16-bit word.
    t_atom_long ch = x->channel;
    if (ch >= 0 && ch <= 32767 / kChannelsPerPort)
        x->port = sysmidi_offsettoport(static_cast<long>(ch * kChannelsPerPort), x->direction);
}

// "none" or "all": no port; every port for "all", except for midiin and
// midiout, which take nothing without a port.
void choose_noneorall(t_midicommon *x, t_symbol *s)
{
    x->port = nullptr;
    x->portnumber = 0;
    x->abbrev = 0;
    x->portmode = s == syms().all && !x->rawclass ? MIDI_PORTMODE_ALL : MIDI_PORTMODE_ONE;
}

void midicommon_port(t_midicommon *x, t_symbol *s)
{
    if (x->host || !s)
        return;
    long abbrev = 0, found = 0;
    t_atom_long id = sysmidi_parseport(s, x->direction, &abbrev, &found);
    PortChange change;
    if (found) {
        x->port = sysmidi_idtoport(id, x->direction);
        x->portnumber = x->port ? x->port->id + 1 : 0;
        x->abbrev = x->port ? static_cast<short>(abbrev) : 0;
        x->portmode = MIDI_PORTMODE_ONE;
    } else if (s == syms().none || s == syms().all) {
        choose_noneorall(x, s);
    }
}

void midicommon_anything(t_midicommon *x, t_symbol *s, long, t_atom *) { midicommon_port(x, s); }

void midicommon_enable(t_midicommon *x, t_atom_long n) { x->enabled = n ? 1 : 0; }

// The letter an object follows when its port changes: its own, or, when
// it chose no port, the one of its port argument.
short key_of(const t_midicommon *x)
{
    if (x->abbrev)
        return x->abbrev;
    return x->portnumber == 0 ? x->savedabbrev : 0;
}

// A port of the object's direction changed (updated) or goes (deleted).
// An object that used it, or whose letter it has, takes the port of its
// letter, else the first visible one.
void portchanged(t_midicommon *x, t_midiportinfo *port, bool deleted)
{
    if (!port)
        return;
    short key = key_of(x);
    if (port != x->port && !(key && key == port->abbrev))
        return;
    PortChange change;
    t_midiportinfo *was = x->port;
    x->port = nullptr;
    if (x->host)
        return;
    short letter = x->abbrev ? x->abbrev : x->savedabbrev;
    t_midiportinfo *p = letter ? sysmidi_abbrevtoport(letter, x->direction) : nullptr;
    if (p) {
        x->port = p;
        x->abbrev = letter;
    } else if (!letter && !deleted && was == port) {
        // A port without a letter that was only updated is still the
        // object's choice.
        x->port = port;
    } else {
        x->port = sysmidi_indextoport(0, x->direction);
    }
}

void midicommon_portupdate(t_midicommon *x, t_midiportinfo *port, void *) { portchanged(x, port, false); }
void midicommon_portdeleted(t_midicommon *x, t_midiportinfo *port) { portchanged(x, port, true); }

// Without the application's port menus (midicommon_setclasshook),
// double-click and the context items do nothing.
void midicommon_dblclick(t_midicommon *) {}
void midicommon_objectspecific_enumerate(t_midicommon *, long *count, t_symbol ***items)
{
    if (count)
        *count = 0;
    if (items)
        *items = nullptr;
}
void midicommon_objectspecific_itemchosen(t_midicommon *, long) {}

// ---- The attributes ------------------------------------------------------------------------

t_kiv_err midicommon_getnameattr(t_midicommon *x, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    t_kiv_err err = atom_alloc(ac, av, &alloc);
    if (err != KIV_ERR_NONE)
        return err;
    t_symbol *name = nullptr;
    if (x->port)
        name = x->port->name;
    else if (x->rawclass || x->portmode == MIDI_PORTMODE_ONE)
        name = syms().none;
    else
        name = syms().all;
    atom_setsym(*av, name);
    return KIV_ERR_NONE;
}

// "none" and "all" as the port message takes them; any other text picks the
// first visible port whose name holds it. The port mode stays.
t_kiv_err midicommon_setnameattr(t_midicommon *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return KIV_ERR_NONE;
    t_symbol *s = atom_getsym(av);
    if (s == syms().none || s == syms().all) {
        PortChange change;
        choose_noneorall(x, s);
        return KIV_ERR_NONE;
    }
    t_midiportinfo *p = sysmidi_nametoport_flags(s, x->direction, 1);
    if (!p)
        return KIV_ERR_NONE;
    PortChange change;
    x->port = p;
    x->abbrev = p->abbrev;
    x->portnumber = p->id + 1;
    return KIV_ERR_NONE;
}

t_kiv_err midicommon_getmatchport(t_midicommon *x, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    t_kiv_err err = atom_alloc(ac, av, &alloc);
    if (err == KIV_ERR_NONE)
        atom_setlong(*av, x->matchport ? 1 : 0);
    return err;
}

t_kiv_err midicommon_setmatchport(t_midicommon *x, t_object *, long ac, t_atom *av)
{
    if (ac >= 1 && av)
        x->matchport = atom_getlong(av) != 0 ? 1 : 0;
    return KIV_ERR_NONE;
}

void addattrs(t_kivclass *c)
{
    t_symbol *sym = gensym("symbol");
    stdobj_addattr(c, attr_offset_new("name", sym, 0, classbuild<t_midicommon>::getter<midicommon_getnameattr>(),
                                      classbuild<t_midicommon>::setter<midicommon_setnameattr>(), 0));
    class_attr_addattr_parse(c, "name", "style", sym, 0, "text_onesymbol");
    class_attr_addattr_format(c, "name", "label", sym, 0, "s", gensym_tr("Port Name"));
    class_attr_addattr_parse(c, "name", "basic", gensym("long"), 0, "1");
    class_attr_addattr_format(c, "name", "category", sym, 0, "s", gensym_tr("Behavior"));
    stdobj_addattr(c, attr_offset_new("matchport", gensym("long"), 0,
                                      classbuild<t_midicommon>::getter<midicommon_getmatchport>(),
                                      classbuild<t_midicommon>::setter<midicommon_setmatchport>(), 0));
    class_attr_addattr_parse(c, "matchport", "style", sym, 0, "onoff");
    class_attr_addattr_format(c, "matchport", "label", sym, 0, "s",
                              gensym_tr("Enable MIDI for exact port match only"));
    class_attr_addattr_parse(c, "matchport", "default", gensym("long"), 0, "0");
    class_attr_addattr_format(c, "matchport", "category", sym, 0, "s", gensym_tr("Behavior"));
}

// ---- The relay ---------------------------------------------------------------------------------

void relay_attach(t_midicommon *x);

// The main thread tries once more to connect an object that found its
// relay busy.
void relay_retry(t_midicommon *x, t_symbol *, long, t_atom *)
{
    if (x->relay && !x->attached)
        relay_attach(x);
}

void relay_attach(t_midicommon *x)
{
    if (through_add(x->relay, x->scheduler, x) == 0)
        x->attached = 1;
    else
        defer_low(x, stdobj_fn(relay_retry), nullptr, 0, nullptr);
}

}  // namespace

// ---- Creation ------------------------------------------------------------------------------------

void *getmidiargs(midicommon_ctor ctor, long direction, const char *classname, long ac, t_atom *av)
{
    if (ac <= 0 || !av)
        return ctor(0, 0, 0, 0, 0, 0);
    auto n = static_cast<short>(ac > 32767 ? 32767 : ac);
    long plain = attr_args_offset(n, av);
    long at = 0, abbrev = 0, found = 0, savedabbrev = 0;
    t_atom_long portid = 0;
    t_symbol *savedname = nullptr;
    if (plain > 0 && atom_gettype(av) == A_SYM) {
        if (!is_pound(av)) {
            savedname = atom_getsym(av);
            portid = sysmidi_parseport(savedname, direction, &abbrev, &found);
            savedabbrev = letter_of(savedname);
            at = 1;
        } else if (plain > 2) {
            portid = 1;
            at = 1;
        }
    }
    t_atom_long numbers[2] = {0, 0};
    for (long i = at, k = 0; i < plain && k < 2; ++i, ++k) {
        if (atom_gettype(av + i) == A_LONG) {
            numbers[k] = atom_getlong(av + i);
        } else if (is_pound(av + i)) {
            numbers[k] = 1;
        } else {
            error("%s: bad argument", classname);
            return nullptr;
        }
    }
    long match = matchport_argument(n, av, plain);
    void *x = nullptr;
    {
        HandoverScope handover(match, savedname, savedabbrev);
        x = ctor(portid, numbers[0], numbers[1], plain - at, abbrev, found);
    }
    if (x)
        attr_args_process(x, n, av);
    return x;
}

t_symbol *midicommon_getsymbol(const char *classname)
{
    bool raw = std::strcmp(classname, "midiin") == 0 || std::strcmp(classname, "xmidiin") == 0 ||
               std::strcmp(classname, "rtin") == 0 || std::strcmp(classname, "sysexin") == 0;
    const char *name = std::strcmp(classname, "xmidiin") == 0 ? "midiin" : classname;
    // "##<kind>_<name>##", cut to the buffer: put together piece by piece,
    // which the relays made at start-up ask for by the dozen.
    char text[512];
    size_t n = 0;
    for (const char *piece : {"##", raw ? "midiin_" : "stdin_", name, "##"})
        for (const char *c = piece; *c && n < sizeof text - 1; ++c)
            text[n++] = *c;
    text[n] = 0;
    return gensym(text);
}

bool midicommon_setup(t_midicommon *x, t_atom_long portid, t_atom_long channel, long abbrev, long found,
                      long direction)
{
    const Handover given = t_handover;
    const bool noneorall = given.name == syms().none || given.name == syms().all;
    const char *classname = object_classname(x)->s_name;
    x->host = nullptr;
    x->port = nullptr;
    x->direction = direction ? 1 : 0;
    x->matchport = given.match ? 1 : 0;
    x->savedabbrev = static_cast<short>(given.abbrev);
    x->host = host_of(x);
    if (x->host)
        object_method(x->host, gensym(x->direction ? "announcemidiin" : "announcemidiout"));
    sysmidi_openports(x->host);
    x->rawclass = std::strcmp(classname, "midiin") == 0 || std::strcmp(classname, "midiout") == 0 ? 1 : 0;
    x->portmode = x->rawclass || x->matchport ? MIDI_PORTMODE_ONE : MIDI_PORTMODE_CHANNEL;
    if (noneorall)
        x->portmode = given.name == syms().all ? MIDI_PORTMODE_ALL : MIDI_PORTMODE_ONE;
    if (x->host)
        host_askport(x);
    else if (found)
        setup_foundport(x, portid, &channel);
    x->channel = channel;
    x->abbrev = static_cast<short>(abbrev);
    x->scheduler = scheduler_fromobject(&x->ob);
    if (x->direction) {
        x->relay = through_new(midicommon_getsymbol(classname));
        if (x->relay)
            relay_attach(x);
    }
    x->enabled = 1;
    if (!x->host && !x->port && !noneorall && !x->matchport)
        setup_defaultport(x);
    if (sysmidi_attachobject(&x->ob))
        return true;
    x->port = nullptr;
    return false;
}

void midicommon_free(t_midicommon *x)
{
    sysmidi_detachobject(&x->ob);
    if (!x->relay)
        return;
    if (x->attached)
        through_rm(x->relay, x->scheduler, x);
    through_detach(x->relay);
    x->relay = nullptr;
}

namespace {

// The port-using classes set up so far, and the application's hook that
// gives each its port menus. Main thread (class set-up).
struct ClassHook {
    std::vector<t_kivclass *> classes;
    void (*hook)(t_kivclass *) = nullptr;
};

ClassHook &classhook()
{
    static ClassHook h;
    return h;
}

}  // namespace

void midicommon_setclasshook(void (*hook)(t_kivclass *))
{
    classhook().hook = hook;
    if (hook)
        for (t_kivclass *c : classhook().classes)
            hook(c);
}

void midicommon_addmethods(t_kivclass *c, long direction)
{
    classbuild<t_midicommon> b(c);
    b.addmethod<midicommon_enable>("enable");
    b.addmethod<midicommon_port>("port");
    b.addmethod<midicommon_anything>("anything");
    b.addmethod<midicommon_portupdate, A_CANT>(direction ? "inportupdate" : "outportupdate");
    b.addmethod<midicommon_portdeleted, A_CANT>(direction ? "inportdeleted" : "outportdeleted");
    b.addmethod<midicommon_dblclick, A_CANT>("dblclick");
    b.addmethod<midicommon_objectspecific_enumerate, A_CANT>("objectspecific_enumerate");
    b.addmethod<midicommon_objectspecific_itemchosen, A_CANT>("objectspecific_itemchosen");
    addattrs(c);
    classhook().classes.push_back(c);
    if (classhook().hook)
        classhook().hook(c);
}

// ---- Input and output -------------------------------------------------------------------------

bool midicommon_takeport(t_midicommon *x, t_midiportinfo *from)
{
    if (!x->enabled)
        return false;
    host_askport(x);
    if (x->port)
        return from == x->port;
    return x->portmode == MIDI_PORTMODE_ALL;
}

bool midicommon_take(t_midicommon *x, t_midiportinfo *from, t_atom_long *channel)
{
    if (!midicommon_takeport(x, from))
        return false;
    if (x->port)
        *channel -= x->port->chanoffset;
    return true;
}

t_midiportinfo *midicommon_channelport(t_atom_long channel)
{
    return sysmidi_offsettoport(static_cast<long>((channel - 1) & ~static_cast<t_atom_long>(15)), 0);
}

bool midicommon_followschannel(const t_midicommon *x)
{
    return x->portnumber == 0 && !x->host && !x->matchport && x->portmode == MIDI_PORTMODE_CHANNEL;
}

t_midiportinfo *midicommon_sendport(t_midicommon *x, bool bychannel)
{
    if (!x->enabled)
        return nullptr;
    host_askport(x);
    if (x->port || !bychannel)
        return x->port;
    if (x->host || x->matchport || x->portmode != MIDI_PORTMODE_CHANNEL)
        return nullptr;
    x->port = midicommon_channelport(x->channel);
    return x->port;
}

long midicommon_stayflags()
{
    return (g_kiv_target_flags & kTargetStay) ? static_cast<long>(THROUGH_STAY) : 0L;
}
