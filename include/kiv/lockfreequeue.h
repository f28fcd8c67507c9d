/*
 * lockfreequeue.h: a ring of fixed-size items for one producer and one
 * consumer thread.
 *
 * The queue is a memory block of 40 bytes. Each side advances its own
 * counter by 2 per item, once before and once after copying the item, so an
 * odd counter means "copy under way"; a counter value c addresses slot
 * (c / 2) mod capacity, and the queue is empty when the counters are equal.
 * Capacity and item size are powers of two. Nothing blocks, nothing is
 * allocated after creation: the scheduler's cross-thread queues and the
 * audio side of plug-ins put items into it.
 *
 * Threads: exactly one producing thread (lockfreequeue_push) and one
 * consuming thread (lockfreequeue_pop) at a time, each any thread.
 * lockfreequeue_new, lockfreequeue_resize and lockfreequeue_free need
 * both sides quiet.
 */
#ifndef KIV_LOCKFREEQUEUE_H
#define KIV_LOCKFREEQUEUE_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Results of lockfreequeue_push and lockfreequeue_pop. */
enum {
    LOCKFREEQUEUE_OK = 0,
    LOCKFREEQUEUE_FULL = 1,   /* push: no free slot */
    LOCKFREEQUEUE_EMPTY = 1,  /* pop: nothing to take */
    LOCKFREEQUEUE_BUSY = 2    /* the other side is still copying the slot: retry later */
};

typedef struct _lockfreequeue {
    uint32_t writecount;   /* changed by the producer only, atomically */
    uint32_t readcount;    /* changed by the consumer only, atomically */
    uint64_t capacity;     /* item slots, a power of two */
    uint64_t span;         /* 2 * capacity: the counter distance of a full queue */
    uint64_t itemsize;     /* bytes per item, a power of two */
    char *storage;         /* a zeroed memory block of 2 * capacity * itemsize bytes */
} t_lockfreequeue;

KIV_STATIC_ASSERT(sizeof(t_lockfreequeue) == 40, "the queue is 40 bytes");
KIV_STATIC_ASSERT(offsetof(t_lockfreequeue, capacity) == 8, "capacity after the counters");

/* A new empty queue: a capacity below 2 gives 32 slots, an item size of 0
 * or below gives 8 bytes; both are rounded up to powers of two. Null when
 * the memory cannot be had or the sizes are too large. Release it with
 * lockfreequeue_free, then the block with sysmem_freeptr. */
KIV_EXPORT t_lockfreequeue *lockfreequeue_new(long capacity, long itemsize) KIV_NOEXCEPT;
/* Rounds both up to powers of two; -1 and nothing changed when they equal
 * the current ones. Otherwise new zeroed storage replaces the old, 0. The
 * counters stay: resize only an empty queue. -1 for null, values of 0 or
 * below, sizes too large for the counters or the address space, or no
 * memory (the queue then has no slots: every push gives 1). */
KIV_EXPORT t_kiv_err lockfreequeue_resize(t_lockfreequeue *x, long capacity, long itemsize) KIV_NOEXCEPT;
/* Copies one item (itemsize bytes) in: 0; 1 when full (also after a
 * failed resize or lockfreequeue_free); 2 when the consumer is still
 * copying out the slot that would be reused. -1 for a null argument. */
KIV_EXPORT long lockfreequeue_push(t_lockfreequeue *x, const void *item) KIV_NOEXCEPT;
/* Copies the oldest item out: 0; 1 when empty (or without storage); 2 when
 * the producer is still copying in the only item. -1 for a null argument. */
KIV_EXPORT long lockfreequeue_pop(t_lockfreequeue *x, void *item) KIV_NOEXCEPT;
/* 1 when the counters are equal (also for null), else 0. */
KIV_EXPORT long lockfreequeue_isempty(t_lockfreequeue *x) KIV_NOEXCEPT;
/* Releases the storage and clears its pointer; the queue block itself
 * stays the caller's (sysmem_freeptr). */
KIV_EXPORT void lockfreequeue_free(t_lockfreequeue *x) KIV_NOEXCEPT;

KIV_END_C

#endif
