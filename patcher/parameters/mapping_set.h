// The mapping set's record and the helpers its files share.
#ifndef KIV_PATCHER_PARAMETERS_MAPPING_SET_H
#define KIV_PATCHER_PARAMETERS_MAPPING_SET_H

#include <atomic>
#include <climits>
#include <cstdint>
#include <new>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kiv/clock.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "patcher/parameters/mapping_internal.h"

// The set's tables take their nodes from the kernel's blocks rather than
// the heap: a set read back whole makes its nodes in bulk from the thread's
// arena with its records, and they go together at the next read, where
// some 30,000 heap blocks a file of 10,000 mappings made and freed cost
// more than reading the mappings.
template <typename T>
struct SysmemAllocator {
    using value_type = T;
    SysmemAllocator() = default;
    template <typename U>
    SysmemAllocator(const SysmemAllocator<U> &) noexcept
    {
    }
    T *allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T) || n * sizeof(T) > static_cast<size_t>(LONG_MAX))
            throw std::bad_array_new_length();
        auto *p = static_cast<T *>(static_cast<void *>(sysmem_newptr(static_cast<t_ptr_size>(n * sizeof(T)))));
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    void deallocate(T *p, size_t) noexcept { sysmem_freeptr(p); }
    template <typename U>
    bool operator==(const SysmemAllocator<U> &) const noexcept
    {
        return true;
    }
};

template <typename K, typename V>
using SysmemMap = std::unordered_map<K, V, std::hash<K>, std::equal_to<K>, SysmemAllocator<std::pair<const K, V>>>;
using RecordList = std::list<parameter_mapinfo *, SysmemAllocator<parameter_mapinfo *>>;

// The records one source name drives, with the type and name they are
// found by: an event's lookup compares both against one of these, so the
// set's cache is a single pointer that cannot pair one source's name with
// another's records.
struct SourceRefs {
    t_symbol *srctype = nullptr;
    t_symbol *srcname = nullptr;
    std::vector<parameter_mapinfo *, SysmemAllocator<parameter_mapinfo *>> records;
};

// One source type's mappings: the records it owns in table order, found by
// parameter name, and the index by source name, which refers to the same
// records without owning them. The index's nodes keep their addresses
// while they stand, so the cache may point at one.
struct TypeEntry {
    t_symbol *srctype;
    RecordList order;
    SysmemMap<t_symbol *, RecordList::iterator> byname;
    SysmemMap<t_symbol *, SourceRefs> sources;
};

struct t_parameter_map_outgoing;

struct t_parameter_map {
    t_object ob;
    t_object *patcher;            // the top patcher, not owned
    std::list<TypeEntry> types;   // in table order; under lock
    t_systhread_rwlock lock;
    t_qelem *update;              // runs the update pass on the main thread
    char mappingmode;
    t_symbol *mappingsrctype;
    // The source the last event or edit found: written whole under the
    // write lock by edits, and by events that hold only the read lock
    // (MIDI on the scheduler thread and keys on the main thread may both
    // be reading). Writers clear it before the entry it points at goes.
    std::atomic<const SourceRefs *> cached;
    // The MIDI feedback object of each parameter that has sent feedback;
    // under outgoing_lock (events and value changes schedule from any
    // thread).
    std::unordered_map<t_symbol *, t_parameter_map_outgoing *> *outgoing;
    std::mutex *outgoing_lock;
    // The names of parameters whose value changed while an edit held the
    // table: their feedback looks them up again from feedbackretry's tick.
    // Under outgoing_lock.
    std::vector<t_symbol *> *retrynames;
    t_clock *feedbackretry;
    // The parameter objects the set is attached to, to hear of their
    // renames, range changes and frees; under lock.
    std::unordered_set<t_object *> *attached;
    // The parameter name of the learning focus as the views last answered
    // on the main thread (the views are main-thread objects): what MIDI on
    // the scheduler thread learns for. Asked again every 100 ms while the
    // mapping mode is on (focusclock, run on the main thread).
    std::atomic<t_symbol *> focusname;
    t_clock *focusclock;
};

class MapWriteLock {
public:
    MapWriteLock(t_parameter_map *x, bool take) : x_(take ? x : nullptr)
    {
        if (x_)
            systhread_rwlock_wrlock(x_->lock);
    }
    ~MapWriteLock()
    {
        if (x_)
            systhread_rwlock_wrunlock(x_->lock);
    }
    MapWriteLock(const MapWriteLock &) = delete;
    MapWriteLock &operator=(const MapWriteLock &) = delete;

private:
    t_parameter_map *x_;
};

class MapReadLock {
public:
    explicit MapReadLock(t_parameter_map *x) : x_(x) { systhread_rwlock_rdlock(x_->lock); }
    ~MapReadLock() { systhread_rwlock_rdunlock(x_->lock); }
    MapReadLock(const MapReadLock &) = delete;
    MapReadLock &operator=(const MapReadLock &) = delete;

private:
    t_parameter_map *x_;
};

// Under the lock (held by the caller).
TypeEntry *parameter_map_typeentry(t_parameter_map *x, t_symbol *srctype, bool create);
parameter_mapinfo *parameter_map_find(t_parameter_map *x, t_symbol *srctype, t_symbol *dstname);
t_kiv_err parameter_map_docreate_direct_imp(t_parameter_map *x, const parameter_mapinfo *record, bool takelock);
t_kiv_err parameter_map_dodelete_direct_imp(t_parameter_map *x, t_symbol *srctype, t_symbol *dstname, bool takelock);
void parameter_map_clear_imp(t_parameter_map *x);
// Asks the views for the learning focus again (mappingevents.cpp); the
// focus clock's function. Main thread.
void parameter_map_focus_tick(t_parameter_map *x);
// Frees the set's feedback objects (mappingfeedback.cpp).
void parameter_map_outgoing_freeall(t_parameter_map *x);
void parameter_map_feedback_retry(t_parameter_map *x);
// parameter_map_lookup on the set itself without waiting for its lock:
// 1 found (copied to *out), 0 not mapped, -1 when an edit holds the table.
int parameter_map_trylookup(t_parameter_map *x, t_symbol *srctype, t_symbol *dstname, parameter_mapinfo *out);

#endif
