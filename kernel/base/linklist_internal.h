// Cross-file internals of the linked list.
#ifndef KIV_KERNEL_BASE_LINKLIST_INTERNAL_H
#define KIV_KERNEL_BASE_LINKLIST_INTERNAL_H

#include "kiv/class.h"
#include "kiv/linklist.h"
#include "kiv/systhread.h"

extern "C" {
// Makes the nobox class "linklist" (instance body not zeroed, every method
// a direct call, code 9). Called once by obex_init, before the hash-table
// classes; registering the class is obex_init's step. Main thread.
KIV_EXPORT void linklist_initclass(void) KIV_NOEXCEPT;
}

// The class made by linklist_initclass; null before it ran. Any thread.
t_kivclass *linklist_class(void);

// Calls a walk function as fun(a, b): the one place where a function
// handed over as a `method` is called at its two-pointer type.
void *linklist_callfun(method fun, void *a, void *b);

// Calls fn(thing, index, context) for every non-null thing, head to tail
// (the index counts every element), while holding the list's read lock the
// whole time: fn must not use the list. Stops when fn answers true. Nothing
// for a null list.
typedef bool (*linklist_visit_fn)(void *thing, t_atom_long index, void *context);
void linklist_each_locked(t_linklist *x, linklist_visit_fn fn, void *context);

// One hold of a list's lock: the write side, or the read side of a
// reader-writer list. It remembers what it took, so a read-only switch
// between taking and releasing cannot unbalance the lock. A writable
// mutex list is locked; a read-only one never is. The hash table walks
// its slot lists under one of these instead of through a callback.
class linklist_hold {
public:
    linklist_hold(t_linklist *x, bool write) : x_(x), write_(write) { take(); }
    ~linklist_hold() { give(); }
    linklist_hold(const linklist_hold &) = delete;
    linklist_hold &operator=(const linklist_hold &) = delete;

    void take()
    {
        if (held_)
            return;
        lock_ = x_->l_lock;
        if (!lock_) {
            kind_ = -1;
        } else if (x_->l_lockkind == LINKLIST_LOCK_RWLOCK) {
            kind_ = LINKLIST_LOCK_RWLOCK;
            write_ ? systhread_rwlock_wrlock(lock_) : systhread_rwlock_rdlock(lock_);
        } else if (x_->l_lockkind == LINKLIST_LOCK_MUTEX && !x_->l_readonly) {
            kind_ = LINKLIST_LOCK_MUTEX;
            systhread_mutex_lock(lock_);
        } else {
            kind_ = -1;
        }
        held_ = true;
    }

    void give()
    {
        if (!held_)
            return;
        if (kind_ == LINKLIST_LOCK_RWLOCK)
            write_ ? systhread_rwlock_wrunlock(lock_) : systhread_rwlock_rdunlock(lock_);
        else if (kind_ == LINKLIST_LOCK_MUTEX)
            systhread_mutex_unlock(lock_);
        held_ = false;
    }

private:
    t_linklist *x_;
    bool write_;
    bool held_ = false;
    long kind_ = -1;
    void *lock_ = nullptr;
};

// Appends o at the tail while the caller holds the list's write side (a
// linklist_hold made with write true); the new count, or -1 when the
// element cannot be allocated (the list is then unchanged).
t_atom_long linklist_append_held(t_linklist *x, void *o);

#endif
