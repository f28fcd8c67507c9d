// Cross-file internals of memory blocks and handles.
#ifndef KIV_KERNEL_BASE_SYSMEM_INTERNAL_H
#define KIV_KERNEL_BASE_SYSMEM_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "kernel/unexported.h"

extern "C" {
// Sets the heap's policy for a real-time program (freed memory kept, no
// fast bins); kernel start-up calls it first. True when glibc took every
// setting.
bool sysmem_setpolicy(void);

// Test-only: the n-th allocation from now (blocks and handles; 1 is the
// next one) fails as if the heap refused it. 0 switches the hook off.
void sysmem_test_failnth(int64_t n);
// Test-only: counts an allocation made outside this family (the tests'
// replacement of the global operator new) against the same countdown; true
// when it is the one that must fail.
bool sysmem_test_shouldfail(void);
// Test-only: what is left of the countdown: 0 once the failing allocation
// came (or with the hook off), more when fewer allocations were made.
int64_t sysmem_test_failpending(void);

// A block at a new size (not 0) holding the first min(old, new) bytes,
// for the kernel's own growing buffers: a heap block is resized where it
// lies when the heap can, and a large one is moved by remapping its pages,
// so nothing is copied and no page of it costs a fault again. Null, the
// old block untouched, when the size cannot be had (or the block is not
// one of ours). Unlike sysmem_resizeptr the result may be the same block.
t_ptr sysmem_growptr(void *ptr, t_ptr_size newsize) noexcept;

// A record of the kernel's own whose size its owner knows (a list's
// element): made without the 16-byte header of a block, so a 40-byte
// record takes a 48-byte heap chunk instead of 64. Inside an arena it is
// bumped from the thread's chunk as a block is; the test failure hook and
// the failure's console line are a block's. Freed only by
// sysmem_record_free (null does nothing), never by sysmem_freeptr. Any
// thread.
void *sysmem_record_new(size_t size) noexcept;
void sysmem_record_free(void *record) noexcept;

// sysmem_arena_begin and sysmem_arena_end: kernel/unexported.h.
// Test-only: the arena chunks on all threads not yet given back (always 0
// in sanitizer builds, which use no arenas).
int64_t sysmem_test_arenachunks(void);

// Room for `bytes` more of bulk-arena blocks, ready before it is needed:
// whole slabs mapped and made present on the calling thread and kept as
// spares (up to the spares the pool keeps), so that the thread that fills
// them later takes no page faults for them. Nothing when there is room
// already, or in sanitizer builds. Any thread.
void sysmem_arena_reserve(size_t bytes) noexcept;
// Up to `bytes` of the open slabs' chunks not yet handed out, made present
// now, in one call per run of neighbouring chunks, so that the threads that
// take them later need not. Maps nothing new. Nothing in sanitizer builds.
// Any thread.
void sysmem_arena_prepare(size_t bytes) noexcept;
// Gives the whole pages inside the bytes back to the system; they read as
// zeros afterwards. For a large block whose front its owner has read for
// the last time while the rest is still being read. Any thread.
void sysmem_pages_discard(void *from, size_t bytes) noexcept;
}

// Memory error codes of handle operations (0 success).
enum : short {
    kSysmemMemFull = -108,    // the heap refused
    kSysmemNilHandle = -109   // the handle was null
};

#endif
