// The mapping set's record and the helpers its files share.
#ifndef KIV_PATCHER_PARAMETERS_MAPPING_SET_H
#define KIV_PATCHER_PARAMETERS_MAPPING_SET_H

#include <list>
#include <unordered_map>
#include <vector>

#include "kiv/qelem.h"
#include "kiv/systhread.h"
#include "patcher/parameters/mapping_internal.h"

// One source type's mappings: the records it owns in table order, found by
// parameter name, and the index by source name, which refers to the same
// records without owning them.
struct TypeEntry {
    t_symbol *srctype;
    std::list<parameter_mapinfo *> order;
    std::unordered_map<t_symbol *, std::list<parameter_mapinfo *>::iterator> byname;
    std::unordered_map<t_symbol *, std::vector<parameter_mapinfo *>> sources;
};

struct t_parameter_map {
    t_object ob;
    t_object *patcher;            // the top patcher, not owned
    std::list<TypeEntry> types;   // in table order; under lock
    t_systhread_rwlock lock;
    t_qelem *update;              // runs the update pass on the main thread
    char mappingmode;
    t_symbol *mappingsrctype;
    // The source the last event or edit found; under lock.
    t_symbol *cached_srctype;
    t_symbol *cached_srcname;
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

#endif
