/*
 * sysmem.h: memory blocks and relocatable handles.
 *
 * A memory block is a heap allocation with a 16-byte header (the requested
 * size, then the magic word 0x474f4f44) in front of the caller's bytes.
 * Every block that crosses families or reaches a plug-in is one of these,
 * so whoever frees it can check it. Any thread may call the block routines.
 * Failures are written to the system log (cpost), never to the console.
 */
#ifndef KIV_SYSMEM_H
#define KIV_SYSMEM_H

#include "kiv/types.h"

KIV_BEGIN_C

#define SYSMEM_MAGIC 0x474f4f44UL

/* A new block of size uninitialised bytes; null for size 0 (silently) or
 * when the heap refuses ("sysmem_newptr: unable to allocate block of size
 * %d!\n" in the system log). The caller frees it with sysmem_freeptr. */
KIV_EXPORT t_ptr sysmem_newptr(t_ptr_size size) KIV_NOEXCEPT;
/* As sysmem_newptr, the bytes zeroed. */
KIV_EXPORT t_ptr sysmem_newptrclear(t_ptr_size size) KIV_NOEXCEPT;
/* Always a fresh block holding the first min(old, new) bytes; the old block
 * is always released, also when the result is null (size 0 or no memory).
 * A null block counts as size 0. */
KIV_EXPORT t_ptr sysmem_resizeptr(void *ptr, t_ptr_size newsize) KIV_NOEXCEPT;
/* As sysmem_resizeptr; bytes beyond the old size are zeroed when it grew. */
KIV_EXPORT t_ptr sysmem_resizeptrclear(void *ptr, t_ptr_size newsize) KIV_NOEXCEPT;
/* Null: nothing. A pointer without the magic word is refused with
 * "sysmem_freeptr: trying to free bad ptr %p\n" in the system log and
 * leaked; otherwise the magic word is cleared and the block released. */
KIV_EXPORT void sysmem_freeptr(void *ptr) KIV_NOEXCEPT;
/* Copies bytes from src to dst; the two may overlap. */
KIV_EXPORT void sysmem_copyptr(const void *src, void *dst, t_ptr_size bytes) KIV_NOEXCEPT;
/* The size word of a block (unchecked); 0 for null. */
KIV_EXPORT t_ptr_size sysmem_ptrsize(void *ptr) KIV_NOEXCEPT;
/* Stored only: blocks keep their layout whatever the flag says. */
KIV_EXPORT void sysmem_setmempagealign(char alignflag) KIV_NOEXCEPT;
/* getbytes/freebytes: the same as sysmem_newptr/sysmem_freeptr. */
KIV_EXPORT t_ptr getbytes(t_ptr_size size) KIV_NOEXCEPT;
KIV_EXPORT void freebytes(void *ptr, t_ptr_size size) KIV_NOEXCEPT;

/* Handles: a pointer to a stable master pointer that points at the data,
 * which may move when resized. Results of type short/long are a platform
 * memory error code, 0 on success. A handle must not be resized while
 * another thread reads through it. */
KIV_EXPORT t_handle sysmem_newhandle(t_ptr_size size) KIV_NOEXCEPT;
KIV_EXPORT t_handle sysmem_newhandleclear(t_ptr_size size) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err sysmem_resizehandle(t_handle handle, t_ptr_size newsize) KIV_NOEXCEPT;
KIV_EXPORT t_ptr_size sysmem_handlesize(t_handle handle) KIV_NOEXCEPT;
/* Locks (lock != 0) or unlocks; gives 0x80 when it was locked before. */
KIV_EXPORT long sysmem_lockhandle(t_handle handle, long lock) KIV_NOEXCEPT;
KIV_EXPORT void sysmem_hlock(t_handle handle) KIV_NOEXCEPT;
KIV_EXPORT void sysmem_hunlock(t_handle handle) KIV_NOEXCEPT;
KIV_EXPORT void sysmem_freehandle(t_handle handle) KIV_NOEXCEPT;
/* Appends bytes to the handle: -1 for null arguments or a zero count,
 * else the memory error code, 0 on success. Leaves the handle unlocked. */
KIV_EXPORT t_kiv_err sysmem_ptrandhand(void *src, t_handle handle, t_ptr_size size) KIV_NOEXCEPT;
/* As sysmem_ptrandhand, the bytes put in front of the old contents. */
KIV_EXPORT t_kiv_err sysmem_ptrbeforehand(void *src, t_handle handle, t_ptr_size size) KIV_NOEXCEPT;
/* Appends a text so that the handle ends with exactly one zero byte. */
KIV_EXPORT t_kiv_err sysmem_appendtextptrtohand(const char *text, t_handle handle) KIV_NOEXCEPT;
/* Makes the handle end with a zero byte; -1 for null or when it could not
 * grow. */
KIV_EXPORT t_kiv_err sysmem_nullterminatehandle(t_handle handle) KIV_NOEXCEPT;

KIV_END_C

#endif
