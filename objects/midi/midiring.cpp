// The input ring: incoming packets from the drivers' threads wait here, a
// 32-byte header and the payload each, until the scheduler's poll takes
// them one at a time. The ring shares the global scheduler's clock-list
// mutex, under which the timer thread decides to sleep: a writer that wakes
// it under the same mutex is never missed.
//
// The ring doubles when a packet does not fit and never shrinks, so steady
// traffic allocates nothing; it stops growing at 8 MB, and a packet that
// still does not fit is dropped rather than letting a flood take memory.
// Every packet in the ring has a length of at least 1 and is walked over
// whole, whether it is dispatched or not, so a header is always read at a
// header's place.
#include <algorithm>
#include <cstring>

#include "kernel/host.h"
#include "kernel/sched/sched_seams.h"
#include "kiv/clock.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kiv/systimer.h"
#include "objects/midi/sysmidi.h"
#include "objects/midi/sysmidi_internal.h"

namespace {

constexpr t_atom_long kFirstCapacity = 8192;
constexpr t_atom_long kMostCapacity = 8L * 1024 * 1024;
constexpr t_atom_long kHeaderBytes = sizeof(t_midipacketheader);
constexpr t_atom_long kStampNow = 0x80;

struct RingState {
    // The instance whose ring is in use: published and withdrawn under the
    // clock-list mutex, read by writers under it and by haspacket without.
    std::atomic<t_sysmidi *> instance{nullptr};
};

RingState s_ring;

t_atom_long ring_load(const t_atom_long &position)
{
    return std::atomic_ref<t_atom_long>(const_cast<t_atom_long &>(position)).load(std::memory_order_acquire);
}

void ring_store(t_atom_long &position, t_atom_long value)
{
    std::atomic_ref<t_atom_long>(position).store(value, std::memory_order_release);
}

t_atom_long ring_ready(const midiring &r)
{
    return (r.write - r.read + r.capacity) % r.capacity;
}

// Copies n bytes into the ring from position at (wrapping); the position
// after them.
t_atom_long ring_put(t_sysmidi *x, t_atom_long at, const void *from, t_atom_long n)
{
    const auto *bytes = static_cast<const unsigned char *>(from);
    t_atom_long first = std::min(n, x->ring.capacity - at);
    std::memcpy(x->ringbuffer + at, bytes, static_cast<size_t>(first));
    std::memcpy(x->ringbuffer, bytes + first, static_cast<size_t>(n - first));
    return (at + n) % x->ring.capacity;
}

// Copies n bytes out of the ring from position at (wrapping; to may be null
// to skip them); the position after them.
t_atom_long ring_get(const t_sysmidi *x, t_atom_long at, void *to, t_atom_long n)
{
    if (to) {
        auto *bytes = static_cast<unsigned char *>(to);
        t_atom_long first = std::min(n, x->ring.capacity - at);
        std::memcpy(bytes, x->ringbuffer + at, static_cast<size_t>(first));
        std::memcpy(bytes + first, x->ringbuffer, static_cast<size_t>(n - first));
    }
    return (at + n) % x->ring.capacity;
}

// Room for needed more bytes: the ring doubled as often as it takes, the
// waiting bytes copied over in order. False, with the ring unchanged, when
// that would pass the largest ring or memory runs out.
bool ring_makeroom(t_sysmidi *x, t_atom_long needed)
{
    t_atom_long ready = ring_ready(x->ring);
    t_atom_long capacity = x->ring.capacity;
    while (capacity - ready - 1 < needed) {
        if (capacity >= kMostCapacity)
            return false;
        capacity *= 2;
    }
    if (capacity == x->ring.capacity)
        return true;
    auto *storage = reinterpret_cast<unsigned char *>(sysmem_newptrclear(capacity));
    if (!storage)
        return false;
    ring_get(x, x->ring.read, storage, ready);
    sysmem_freeptr(x->ringbuffer);
    x->ringbuffer = storage;
    x->ring.capacity = capacity;
    ring_store(x->ring.read, 0);
    ring_store(x->ring.write, ready);
    return true;
}

void ring_debugwarn_dropped(t_atom_long length)
{
    if (g_kiv_debug)
        warn("MIDI input queue full: %ld bytes dropped", static_cast<long>(length));
}

// Reads the header at the read position and moves past the whole packet
// unless its payload is to be read: the payload's length, or -1 when the
// ring holds nothing trustworthy any more (it is then emptied).
t_atom_long ring_takeheader(t_sysmidi *x, t_midipacketheader *header)
{
    std::memset(header, 0, sizeof *header);
    t_atom_long at = ring_get(x, x->ring.read, header, kHeaderBytes);
    t_atom_long length = header->length;
    if (length < 1 || length > ring_ready(x->ring) - kHeaderBytes) {
        ring_store(x->ring.read, x->ring.write);
        return -1;
    }
    ring_store(x->ring.read, at);
    return length;
}

}  // namespace

t_sysmidi *sysmidi_object() { return s_ring.instance.load(std::memory_order_acquire); }

bool midiring_init(t_sysmidi *x)
{
    x->ringbuffer = reinterpret_cast<unsigned char *>(sysmem_newptrclear(kFirstCapacity));
    x->ring = midiring{x->ringbuffer ? kFirstCapacity : 0, 0, 0};
    return x->ringbuffer != nullptr;
}

void midiring_free(t_sysmidi *x)
{
    sysmem_freeptr(x->ringbuffer);
    x->ringbuffer = nullptr;
    x->ring = midiring{0, 0, 0};
}

void midiring_publish(t_sysmidi *x)
{
    sched_listmutex_lock();
    s_ring.instance.store(x, std::memory_order_release);
    sched_listmutex_unlock();
}

void midiring_forgetport(t_midiportinfo *port)
{
    sched_listmutex_lock();
    t_sysmidi *x = sysmidi_object();
    if (x && x->ringbuffer) {
        t_atom_long at = x->ring.read;
        while (at != x->ring.write) {
            t_midipacketheader header;
            t_atom_long payload = ring_get(x, at, &header, kHeaderBytes);
            if (header.port == port) {
                header.port = nullptr;
                ring_put(x, at, &header, kHeaderBytes);
            }
            at = ring_get(x, payload, nullptr, header.length);
        }
    }
    sched_listmutex_unlock();
}

long sysmidi_haspacket()
{
    t_sysmidi *x = sysmidi_object();
    return x && ring_load(x->ring.read) != ring_load(x->ring.write) ? 1 : 0;
}

extern "C" void sysmidi_enqbigpacket(t_midiportinfo *port, const unsigned char *bytes, t_atom_long length,
                                     long stampnow, double time) noexcept
{
    // A packet the dispatcher could not hand over whole never enters.
    if (!port || !bytes || length < 1 || !port->driver || !sysmidi_loadflag(port->enabled))
        return;
    t_midipacketheader header = {port, stampnow ? kStampNow : 0, length, time};
    bool dropped = false;
    sched_listmutex_lock();
    t_sysmidi *x = sysmidi_object();
    if (x && x->ringbuffer) {
        if (length <= kMostCapacity && ring_makeroom(x, kHeaderBytes + length)) {
            t_atom_long at = ring_put(x, x->ring.write, &header, kHeaderBytes);
            ring_store(x->ring.write, ring_put(x, at, bytes, length));
            systimer_signal();
        } else {
            dropped = true;
        }
    }
    sched_listmutex_unlock();
    if (dropped)
        ring_debugwarn_dropped(length);
}

long sysmidi_rcvpacket(t_midipacketheader *header, t_midipacketdata *data)
{
    if (!header || !data)
        return -1;
    // The scheduler's time is read before the mutex: reading it may take
    // the same mutex.
    double now = 0;
    clock_getftime(&now);
    std::memset(data, 0, sizeof *data);
    sched_listmutex_lock();
    t_sysmidi *x = sysmidi_object();
    if (!x || !x->ringbuffer || x->ring.read == x->ring.write) {
        sched_listmutex_unlock();
        return -1;
    }
    t_atom_long length = ring_takeheader(x, header);
    if (header->flags & kStampNow)
        header->time = now;
    bool bad = length < 0 || !header->port || !header->port->driver;
    unsigned char *to = data->bytes;
    if (!bad && length > static_cast<t_atom_long>(sizeof data->bytes)) {
        to = data->big = reinterpret_cast<unsigned char *>(sysmem_newptr(length));
        bad = !to;
    }
    if (length > 0)
        ring_store(x->ring.read, ring_get(x, x->ring.read, bad ? nullptr : to, length));
    sched_listmutex_unlock();
    if (bad) {
        if (g_kiv_debug && length < 0)
            warn("MIDI packet header contains bad length %ld", static_cast<long>(header->length));
        else if (g_kiv_debug)
            warn("MIDI packet header invalid");
        header->port = nullptr;
        return 0;
    }
    if (g_kiv_debug)
        post("got data %ld bytes port %ld", static_cast<long>(length),
             static_cast<long>(reinterpret_cast<t_ptr_int>(header->port)));
    return 0;
}
