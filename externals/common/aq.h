// aq: a byte ring carrying sound-file samples between a real-time thread
// and a file thread.
//
// One thread writes at the tail (the recorder's audio thread, or a file
// reader filling the ring for a player) and one reads from the head. Readable
// bytes run from the head forward to the tail, writable ones from the tail
// forward to the head less the reserve; an empty ring has head == tail. The
// head is fractional: a player that moves through frames at any speed keeps
// its sub-frame phase in it. A second write position, the reverse tail,
// lets a ring be filled from the top down for a player going backwards.
//
// Threads: no lock anywhere. Each side stores its own position with release
// order and loads the other's with acquire order, so the bytes written
// before a tail (head) move are seen by the side that sees the move. The
// tail adjustments of aq_incrtail and aq_incrtail_rev write the other tail
// and assume the two tails are not moved at the same time. Only aq_new and
// aq_free allocate; nothing blocks.
//
// Sizes: a writer that interleaves frames needs the ring to hold a whole
// number of frames; sf_verify_framechunk gives chunk sizes that do.
#ifndef KIV_EXTERNALS_COMMON_AQ_H
#define KIV_EXTERNALS_COMMON_AQ_H

#include <atomic>
#include <cstdint>

#include "kiv/types.h"

struct aq {
    char *buffer;                    // the ring's bytes (sysmem_newptr), owned
    int32_t size;                    // ring length in bytes
    int32_t reserve;                 // bytes the writer leaves free before the head
    std::atomic<double> head;        // read position, 0 <= head < size, may be fractional
    std::atomic<int32_t> tail;       // forward write position, 0 <= tail < size
    std::atomic<int32_t> tail_rev;   // write position for filling downwards, 0 < tail_rev <= size
};

static_assert(sizeof(std::atomic<double>) == sizeof(double) && sizeof(std::atomic<int32_t>) == 4,
              "the positions keep the widths of plain fields");

KIV_BEGIN_C

/* A new ring of size bytes (zeroed) with head and both tails 0; null when
 * size is not positive, the reserve is negative, or memory fails (nothing
 * stays allocated then). */
KIV_EXPORT aq *aq_new(long size, long reserve) KIV_NOEXCEPT;
/* Head and both tails 0. */
KIV_EXPORT void aq_init(aq *x) KIV_NOEXCEPT;
/* Frees the buffer, then the record; null does nothing. */
KIV_EXPORT void aq_free(aq *x) KIV_NOEXCEPT;

/* Free and filled bytes, truncated to whole bytes; the write space may be
 * negative when the reserve exceeds the free bytes. Comparisons between the
 * head and the integer positions are made in double precision. */
KIV_EXPORT long aq_spacetowrite(aq *x) KIV_NOEXCEPT;
KIV_EXPORT long aq_spacetoread(aq *x) KIV_NOEXCEPT;
KIV_EXPORT long aq_spacetowrite_rev(aq *x) KIV_NOEXCEPT;
KIV_EXPORT long aq_spacetoread_rev(aq *x) KIV_NOEXCEPT;

/* *p = the bytes at the head (whole bytes); the readable bytes up to the
 * ring's end. */
KIV_EXPORT long aq_gethead(aq *x, char **p) KIV_NOEXCEPT;
/* *p = the bytes at the tail; the writable bytes up to the ring's end. */
KIV_EXPORT long aq_gettail(aq *x, char **p) KIV_NOEXCEPT;
/* *p = the bytes at the reverse tail; the writable bytes below it. */
KIV_EXPORT long aq_gettail_rev(aq *x, char **p) KIV_NOEXCEPT;

/* The tail moves forward by n bytes, wrapping at the ring's end; a reverse
 * tail left strictly between the head and the new tail is pulled to it. */
KIV_EXPORT void aq_incrtail(aq *x, long n) KIV_NOEXCEPT;
/* The reverse tail moves down by n bytes (0 or below becomes size less the
 * rest); a tail left strictly between the new reverse tail and the head is
 * pulled to it. */
KIV_EXPORT void aq_incrtail_rev(aq *x, long n) KIV_NOEXCEPT;
/* The head moves forward by n bytes, wrapping at the ring's end. */
KIV_EXPORT void aq_incrhead(aq *x, double n) KIV_NOEXCEPT;
/* Moves the head by n frames of c channels of b bytes at the given rate,
 * keeping the sub-frame phase in the head, and never leaving it less than a
 * frame from the tail; gives the whole frames moved (n * rate truncated).
 * c or b below 1 move nothing and give 0. */
KIV_EXPORT long aq_incrhead_ex(aq *x, long n, long c, long b, double rate) KIV_NOEXCEPT;

/* Fills the ring from src at position p: tail and head become p, the n
 * bytes are copied to buffer + p, then the tail moves on by n. Copies do
 * not wrap: unless 0 <= p < size, 0 <= n and p + n <= size, nothing is
 * copied and nothing changes. */
KIV_EXPORT void aq_copyfrom(aq *x, const void *src, long n, long p) KIV_NOEXCEPT;
/* Fills the ring from the top down: the head becomes p + n (0 when that is
 * the ring's end), the reverse tail p (size when p is 0), a tail strictly
 * between them is pulled to the reverse tail, and the n bytes are copied to
 * buffer + p. The same bounds as aq_copyfrom. */
KIV_EXPORT void aq_copyfrom_rev(aq *x, const void *src, long n, long p) KIV_NOEXCEPT;

/* The recorder's chunk rule: 483,840 (24 x 20,160) for 0; otherwise the
 * request rounded to the nearest multiple of 20,160 (halves upwards), at
 * least 20,160. */
KIV_EXPORT long sf_verify_buffersize(long requested) KIV_NOEXCEPT;
/* A chunk for a ring of `chunks` chunks of interleaved frames of `channels`
 * samples of `samplebytes` bytes: sf_verify_buffersize(requested) cut down
 * to a whole number of frames (at least one frame), and small enough that
 * `chunks` of them fit a ring's 32-bit size. A ring of whole chunks then
 * holds whole frames, so an interleaving writer never splits a frame at the
 * ring's end. 0 when channels, samplebytes or chunks is below 1. */
KIV_EXPORT long sf_verify_framechunk(long requested, long channels, long samplebytes, long chunks) KIV_NOEXCEPT;

KIV_END_C

#endif
