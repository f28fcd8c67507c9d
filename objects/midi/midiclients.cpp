// The objects that use ports, as the registry knows them: every MIDI object
// lists itself while it lives, so that a port that changes or goes reaches
// each of them once, wherever it sits. An object that kept a port the
// registry had freed would send through freed memory.
//
// The list is guarded by the global poll lock, which a dispatch holds too:
// while objects change their ports no packet reaches them.
#include <new>
#include <vector>

#include "kiv/message.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "objects/midi/sysmidi.h"
#include "objects/midi/sysmidi_internal.h"

namespace {

// Under the global poll lock.
struct ClientState {
    std::vector<t_object *> live;
    // Broadcasts under way on the lock's thread: an object that leaves
    // meanwhile leaves a hole, closed when the last one ends.
    long walking = 0;
    bool holes = false;
};

ClientState s_clients;

struct PollLock {
    PollLock() { critical_enter(nullptr); }
    ~PollLock() { critical_exit(nullptr); }
    PollLock(const PollLock &) = delete;
    PollLock &operator=(const PollLock &) = delete;
};

void clients_close_holes()
{
    std::vector<t_object *> &live = s_clients.live;
    std::erase(live, nullptr);
    s_clients.holes = false;
}

t_symbol *clients_message(long isinput, long deleted)
{
    static t_symbol *const names[2][2] = {{gensym("outportupdate"), gensym("outportdeleted")},
                                          {gensym("inportupdate"), gensym("inportdeleted")}};
    return names[isinput ? 1 : 0][deleted ? 1 : 0];
}

}  // namespace

bool sysmidi_attachobject(t_object *x)
{
    if (!x)
        return false;
    PollLock hold;
    try {
        s_clients.live.push_back(x);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void sysmidi_detachobject(t_object *x)
{
    PollLock hold;
    for (t_object *&o : s_clients.live) {
        if (o == x) {
            o = nullptr;
            s_clients.holes = true;
        }
    }
    if (!s_clients.walking && s_clients.holes)
        clients_close_holes();
}

void sysmidi_tellobjects(t_midiportinfo *port, long isinput, long deleted)
{
    if (!port)
        return;
    t_symbol *msg = clients_message(isinput, deleted);
    void *direction = reinterpret_cast<void *>(isinput ? 1L : 0L);
    PollLock hold;
    ++s_clients.walking;
    // Objects listed during the walk are not told: they chose their port
    // after the change.
    size_t count = s_clients.live.size();
    for (size_t i = 0; i < count; ++i) {
        t_object *o = s_clients.live[i];
        if (o && zgetfn(o, msg))
            object_method(o, msg, port, direction);
    }
    if (--s_clients.walking == 0 && s_clients.holes)
        clients_close_holes();
}
