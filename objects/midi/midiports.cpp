// The port registry: port records made by the drivers, found by name,
// letter, id, channel offset, driver word or index; the records that wait
// for absent ports named in a driver's preferences; deletion; the posted
// port tables and the MIDI objects' port arguments.
//
// Each list has its own reader-writer lock; a lookup walks a list under
// it. "Index" counts the ports of a direction not marked for deletion.
#include <atomic>
#include <cstring>

#include "kiv/atom.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "objects/midi/sysmidi.h"
#include "objects/midi/sysmidi_internal.h"

namespace {

constexpr long kChannelsPerPort = 16;

struct PortState {
    // Ids are handed out from any thread (drivers make ports on theirs).
    std::atomic<t_atom_long> nextid{1};
};

PortState s_ports;

// The first port of the list for which pred answers true, or null.
template <typename Pred>
t_midiportinfo *ports_first(t_linklist *list, Pred pred)
{
    if (!list)
        return nullptr;
    void *found = nullptr;
    // The list takes a plain function and one argument, so the predicate travels by address
    // through a lambda without captures. It lives on this stack frame, which outlasts the walk.
    linklist_findfirst(
        list, &found,
        [](void *item, void *arg) -> long {
            return (*static_cast<Pred *>(arg))(static_cast<t_midiportinfo *>(item)) ? 1 : 0;
        },
        &pred);
    return static_cast<t_midiportinfo *>(found);
}

t_midiportinfo *ports_unmarked_at(t_linklist *list, long index)
{
    if (index < 0)
        return nullptr;
    long n = 0;
    // The short circuit advances n on unmarked ports only. With A, a marked B and C, index 1 gives
    // C.
    return ports_first(list, [&](t_midiportinfo *p) { return !p->deletemarked && n++ == index; });
}

// The record is in no list yet: the caller must append it or hand it on. Fields not set here start
// at zero, so a new port is disabled, unmarked, without a letter and at channel offset 0. Inputs
// start with mapping on, outputs with it off.
t_midiportinfo *ports_newrecord(t_atom_long id, t_atom_long refnum, t_symbol *name, t_object *driver, long isinput)
{
    auto *p = reinterpret_cast<t_midiportinfo *>(sysmem_newptrclear(sizeof(t_midiportinfo)));
    if (!p)
        return nullptr;
    p->name = name;
    p->driver = driver;
    p->refnum = refnum;
    p->id = id;
    p->mapping = isinput ? 1 : 0;
    return p;
}

// A waiting record of the name takes its settings to the new port and
// goes.
void ports_adopt(t_midiportinfo *port, long isinput)
{
    t_linklist *missing = sysmidi_missinglist(isinput);
    // Names are symbols, one per spelling, so comparing pointers compares names.
    t_midiportinfo *waiting = ports_first(missing, [&](t_midiportinfo *p) { return p->name == port->name; });
    if (!waiting)
        return;
    // Only these four settings move over. The port keeps the id, refnum and saved flag it was
    // created with.
    port->abbrev = waiting->abbrev;
    port->chanoffset = waiting->chanoffset;
    sysmidi_storeflag(port->enabled, waiting->enabled);
    port->mapping = waiting->mapping;
    // Unlinked before it is freed, so no later walk can reach a freed record.
    linklist_chuckobject(missing, waiting);
    sysmidi_freeport(waiting);
}

// The waiting record of the name made by the driver whose preferences are
// being read (made when absent): saved, disabled, with a fresh id.
t_midiportinfo *ports_waitingrecord(t_symbol *name, long isinput)
{
    // Outside the reading of a driver's preferences there is no such driver, and an unknown name
    // then gives null instead of a new record.
    t_object *driver = sysmidi_prefsdriver();
    t_linklist *missing = sysmidi_missinglist(isinput);
    if (!driver || !missing)
        return nullptr;
    // The preferences hold several lines for one port; reusing the record gathers all their
    // settings in one place.
    if (t_midiportinfo *p = ports_first(missing, [&](t_midiportinfo *q) { return q->name == name; }))
        return p;
    t_midiportinfo *p = ports_newrecord(sysmidi_uniqueid(), 0, name, driver, isinput);
    if (!p)
        return nullptr;
    // The preferences writer skips records that are not saved, so this carries an absent port's
    // settings through the next quit.
    p->saved = 1;
    linklist_append(missing, p);
    return p;
}

long ports_count(long isinput)
{
    t_linklist *list = sysmidi_portlist(isinput);
    return list ? static_cast<long>(linklist_getsize(list)) : 0;
}

// 1 gives 'a' and 26 gives 'z'; anything else, such as the 0 of a port without a letter, gives
// '-'.
char ports_letter(short abbrev)
{
    return abbrev >= 1 && abbrev <= 26 ? static_cast<char>('a' + abbrev - 1) : '-';
}

void ports_listdirection(long isinput)
{
    post(isinput ? "input ports" : "output ports");
    t_linklist *list = sysmidi_portlist(isinput);
    long position = 0;
    ports_first(list, [&](t_midiportinfo *p) {
        t_symbol *driver = sysmidi_drivername(p->driver);
        post(" %ld -- %s (%s) %c %ld %ld %ld", ++position, p->name->s_name, driver ? driver->s_name : "",
             ports_letter(p->abbrev), static_cast<long>(p->refnum), static_cast<long>(p->id),
             static_cast<long>(p->chanoffset));
        // Answering false keeps the walk going to the end of the list.
        return false;
    });
}

// Takes every record out of the list and frees it.
void ports_freeall(t_linklist *list)
{
    // Index 0 is taken again and again because each removal moves the next record to the front. A
    // null list ends the loop at once.
    while (void *p = list ? linklist_getindex(list, 0) : nullptr) {
        linklist_chuckindex(list, 0);
        sysmidi_freeport(static_cast<t_midiportinfo *>(p));
    }
}

}  // namespace

// The port must already be out of its list, or belong to none. The critical region keeps the
// scheduler's poll out while the ring drops its references and the memory goes.
void sysmidi_freeport(t_midiportinfo *port)
{
    if (!port)
        return;
    critical_enter(nullptr);
    midiring_forgetport(port);
    sysmem_freeptr(port);
    critical_exit(nullptr);
}

void sysmidi_clearports(t_sysmidi *x)
{
    // The objects let every port go first. The registry is withdrawn by
    // now, so they find no other port and are left with none.
    for (long isinput : {1L, 0L}) {
        t_linklist *list = isinput ? x->inports : x->outports;
        for (long i = 0; list && i < static_cast<long>(linklist_getsize(list)); ++i)
            sysmidi_tellobjects(static_cast<t_midiportinfo *>(linklist_getindex(list, i)), isinput, 1);
    }
    // Freeing starts after the objects have been told about both directions. Waiting records go
    // without notice.
    for (t_linklist *list : {x->inports, x->outports, x->missinginports, x->missingoutports})
        ports_freeall(list);
}

// The first id is 1, which leaves 0 free as sysmidi_parseport's answer when no port is asked for.
extern "C" t_atom_long sysmidi_uniqueid(void) noexcept { return s_ports.nextid.fetch_add(1); }

extern "C" t_midiportinfo *sysmidi_createport(t_atom_long id, t_atom_long refnum, t_symbol *name, t_object *driver,
                                              long isinput, long flags) noexcept
{
    t_linklist *list = sysmidi_portlist(isinput);
    // An unregistered port needs no list, so it can be made while there is no registry.
    if (!name || !driver || (!list && !(flags & SYSMIDI_PORT_UNREGISTERED)))
        return nullptr;
    t_midiportinfo *p = ports_newrecord(id, refnum, name, driver, isinput);
    if (!p)
        return nullptr;
    p->enabled = (flags & SYSMIDI_PORT_ENABLED) ? 1 : 0;
    p->dynamic = (flags & SYSMIDI_PORT_DYNAMIC) ? 1 : 0;
    p->saved = (flags & SYSMIDI_PORT_SAVED) ? 1 : 0;
    // The caller owns this record: it is in no list, and a waiting record of its name stays
    // untouched.
    if (flags & SYSMIDI_PORT_UNREGISTERED)
        return p;
    // Settings are adopted before the port is listed, so a lookup does not meet it with its
    // defaults. They override the flags: a port created enabled ends up disabled if its waiting
    // record was.
    ports_adopt(p, isinput);
    linklist_append(list, p);
    return p;
}

extern "C" void sysmidi_deletemarked(long isinput) noexcept
{
    t_linklist *list = sysmidi_portlist(isinput);
    // Each pass searches again from the head, so the walk is over before the list is changed and
    // the message sent.
    while (t_midiportinfo *p = ports_first(list, [](t_midiportinfo *q) { return q->deletemarked != 0; })) {
        linklist_chuckobject(list, p);
        // The port is already unlisted, so objects looking for a replacement cannot find it again,
        // but its record must still exist because the message carries its pointer.
        object_method(sysmidi_object(), gensym("reassignobjects"), p, reinterpret_cast<void *>(isinput ? 1L : 0L));
        sysmidi_freeport(p);
    }
}

extern "C" t_midiportinfo *sysmidi_idtoport(t_atom_long id, long isinput) noexcept
{
    return ports_first(sysmidi_portlist(isinput), [&](t_midiportinfo *p) { return p->id == id; });
}

// While a driver's preferences are being read, an unknown name makes a waiting record instead of
// failing.
extern "C" t_midiportinfo *sysmidi_nametoport(t_symbol *name, long isinput) noexcept
{
    return sysmidi_nametoport_flags(name, isinput, 0);
}

t_midiportinfo *sysmidi_nametoport_flags(t_symbol *name, long isinput, long partial)
{
    if (!name)
        return nullptr;
    t_linklist *list = sysmidi_portlist(isinput);
    // A partial name matches anywhere in a port's name, skips marked ports and makes no waiting
    // record: "Synth" finds "My Synth 2".
    if (partial) {
        return ports_first(list, [&](t_midiportinfo *p) {
            return !p->deletemarked && std::strstr(p->name->s_name, name->s_name) != nullptr;
        });
    }
    if (t_midiportinfo *p = sysmidi_findport(name, isinput))
        return p;
    return ports_waitingrecord(name, isinput);
}

// Unlike sysmidi_nametoport, this has no side effect: an unknown name gives null and leaves no
// waiting record.
t_midiportinfo *sysmidi_findport(t_symbol *name, long isinput)
{
    return ports_first(sysmidi_portlist(isinput), [&](t_midiportinfo *p) { return p->name == name; });
}

extern "C" t_midiportinfo *sysmidi_data1toport(t_atom_long value, long isinput) noexcept
{
    return ports_first(sysmidi_portlist(isinput), [&](t_midiportinfo *p) { return p->data1 == value; });
}

extern "C" t_symbol *sysmidi_indextoname(long index, long isinput) noexcept
{
    t_linklist *list = sysmidi_portlist(isinput);
    auto *p = list && index >= 0 ? static_cast<t_midiportinfo *>(linklist_getindex(list, index)) : nullptr;
    return p ? p->name : nullptr;
}

// The callback runs inside the walk, so it must not add or delete ports of this direction.
extern "C" void sysmidi_iterate(void (*fn)(t_midiportinfo *port, void *arg), void *arg, long isinput) noexcept
{
    if (!fn)
        return;
    ports_first(sysmidi_portlist(isinput), [&](t_midiportinfo *p) {
        fn(p, arg);
        return false;
    });
}

extern "C" long sysmidi_numinports(void) noexcept
{
    long n = ports_count(1);
    return n ? n : 1;
}

extern "C" long sysmidi_numoutports(void) noexcept
{
    long n = ports_count(0);
    return n ? n : 1;
}

// The port count is at least 1, so this is at least 16; three ports give 48.
long sysmidi_inchans() { return kChannelsPerPort * sysmidi_numinports(); }
long sysmidi_outchans() { return kChannelsPerPort * sysmidi_numoutports(); }

t_midiportinfo *sysmidi_abbrevtoport(long abbrev, long isinput)
{
    return ports_first(sysmidi_portlist(isinput), [&](t_midiportinfo *p) { return p->abbrev == abbrev; });
}

// The offset must match exactly: 17 does not find the port at 16.
t_midiportinfo *sysmidi_offsettoport(long offset, long isinput)
{
    return ports_first(sysmidi_portlist(isinput), [&](t_midiportinfo *p) { return p->chanoffset == offset; });
}

long sysmidi_idtooffset(t_atom_long id, long isinput)
{
    t_midiportinfo *p = sysmidi_idtoport(id, isinput);
    // An unknown id gives 0, the same answer as a port at offset 0.
    return p ? p->chanoffset : 0;
}

t_midiportinfo *sysmidi_indextoport(long index, long isinput)
{
    return ports_unmarked_at(sysmidi_portlist(isinput), index);
}

// The inverse of sysmidi_indextoport. With A, a marked B and C, C gives 1 and B gives -1.
long sysmidi_porttoindex(t_midiportinfo *port, long isinput)
{
    long n = 0;
    bool found = ports_first(sysmidi_portlist(isinput), [&](t_midiportinfo *p) {
        if (p == port)
            return true;
        n += p->deletemarked ? 0 : 1;
        return false;
    }) != nullptr;
    // The port is read only once it was found in the list, so a null or unlisted pointer gives -1
    // without being followed.
    return found && !port->deletemarked ? n : -1;
}

// On success the caller owns the block, to be freed with sysmem_freeptr, but not the port records
// it points to. On failure the block is null and the count 0.
long sysmidi_getindexedports(long isinput, t_midiportinfo ***ports)
{
    if (ports)
        *ports = nullptr;
    t_linklist *list = sysmidi_portlist(isinput);
    if (!list || !ports)
        return 0;
    // The list may change between counting and filling: the block has room
    // for what was counted and takes no more.
    long room = ports_count(isinput);
    // The extra cleared slot leaves a null after the last port and keeps the size above zero when
    // there are none.
    auto **block = reinterpret_cast<t_midiportinfo **>(sysmem_newptrclear((room + 1) * sizeof(t_midiportinfo *)));
    if (!block)
        return 0;
    long n = 0;
    ports_first(list, [&](t_midiportinfo *p) {
        if (!p->deletemarked && n < room)
            block[n++] = p;
        return false;
    });
    *ports = block;
    return n;
}

// A port that is found gives its id. An unmatched name gives the first port's id, or -1 if there
// are no ports, with found at 0. A null symbol, "none", "all" or a missing list gives 0.
t_atom_long sysmidi_parseport(t_symbol *s, long isinput, long *abbrev, long *found)
{
    long letter = 0, named = 0;
    t_atom_long id = 0;
    t_linklist *list = sysmidi_portlist(isinput);
    if (list && s && s != gensym("none") && s != gensym("all")) {
        // The full name is tried first, so a port named "b" wins over the port whose letter is b.
        t_midiportinfo *p = sysmidi_findport(s, isinput);
        if (p) {
            letter = p->abbrev;
        } else if (s->s_name[0] && !s->s_name[1]) {
            // Only a to z are letters: "`" must not find a port without one.
            long wanted = static_cast<unsigned char>(s->s_name[0]) - 96;
            // 'c' is 99, so wanted is 3. Out of range, p stays null and the name falls through to
            // the first port.
            if (wanted >= 1 && wanted <= 26 && (p = sysmidi_abbrevtoport(wanted, isinput)))
                letter = wanted;
        }
        if (p) {
            named = 1;
            id = p->id;
        } else {
            auto *first = static_cast<t_midiportinfo *>(linklist_getindex(list, 0));
            id = first ? first->id : -1;
        }
    }
    if (abbrev)
        *abbrev = letter;
    if (found)
        *found = named;
    return id;
}

// Output ports start with mapping off, so this answers 1 only once some output has had it turned
// on.
long sysmidi_has_outgoing_mapping()
{
    return ports_first(sysmidi_portlist(0), [](t_midiportinfo *p) { return p->mapping != 0; }) ? 1 : 0;
}

void sysmidi_listinfo()
{
    if (!sysmidi_object())
        return;
    ports_listdirection(1);
    ports_listdirection(0);
}

// Ports of these names that appear later have nothing to adopt, and their settings are missing
// from the next preferences written.
void sysmidi_purge_missing()
{
    ports_freeall(sysmidi_missinglist(1));
    ports_freeall(sysmidi_missinglist(0));
}

// Ids repeat from 1 afterwards, so ports made before the reset could share an id with new ones.
void sysmidi_ports_test_reset() { s_ports.nextid.store(1); }
