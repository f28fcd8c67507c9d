/*
 * byteorder.h: byte swapping of sound-file words and the 80-bit extended
 * float of AIFF sample rates.
 *
 * These three are the byte-order routines that every binary carries: the
 * program exports them, and each plug-in that needs them compiles the same
 * source into itself (hidden, bound inside the plug-in), so a plug-in never
 * depends on which copy a loader binds first. Pure functions of their
 * arguments: any thread.
 */
#ifndef KIV_BYTEORDER_H
#define KIV_BYTEORDER_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Reverse the 4 (8) bytes at p in place. p need not be aligned. */
KIV_EXPORT void byteorder_swap_pointer_32(void *p) KIV_NOEXCEPT;
KIV_EXPORT void byteorder_swap_pointer_64(void *p) KIV_NOEXCEPT;

/* Writes value as a big-endian 80-bit IEEE extended number into the ten
 * bytes at out: sign, 15-bit exponent (bias 16383), 64-bit mantissa with
 * its integer bit explicit. The mantissa is truncated, never rounded, so
 * 44100.0 gives 40 0E AC 44 00 00 00 00 00 00. Zero keeps its sign bit;
 * an infinity gives exponent 0x7FFF with mantissa 0x8000000000000000, a
 * NaN exponent 0x7FFF with mantissa 0xC000000000000000. */
KIV_EXPORT void double_to_ieee_80(unsigned char *out, double value) KIV_NOEXCEPT;

KIV_END_C

#endif
