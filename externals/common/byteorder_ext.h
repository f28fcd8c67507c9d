// The rest of the byte-order family, exported by the plug-ins that compile
// it (the program exports only the three names of kiv/byteorder.h): swaps
// of 16-, 32- and 64-bit words in place, into a copy or into a float, and
// the reading of 80-bit extended floats. Pointers need not be aligned. Pure
// functions of their arguments: any thread.
#ifndef KIV_EXTERNALS_COMMON_BYTEORDER_EXT_H
#define KIV_EXTERNALS_COMMON_BYTEORDER_EXT_H

#include "kiv/byteorder.h"

KIV_BEGIN_C

/* The value whose bytes are reversed. */
KIV_EXPORT float byteorder_swapf32(float f) KIV_NOEXCEPT;
KIV_EXPORT double byteorder_swapf64(double d) KIV_NOEXCEPT;

/* Reverse 2 bytes at p in place. */
KIV_EXPORT void byteorder_swap_pointer_16(void *p) KIV_NOEXCEPT;

/* Write the 2 (4, 8) bytes at src reversed to dst. */
KIV_EXPORT void byteorder_swap_pointer_16_copy(const void *src, void *dst) KIV_NOEXCEPT;
KIV_EXPORT void byteorder_swap_pointer_32_copy(const void *src, void *dst) KIV_NOEXCEPT;
KIV_EXPORT void byteorder_swap_pointer_64_copy(const void *src, void *dst) KIV_NOEXCEPT;

/* The float (double) made of the 4 (8) bytes at p reversed. */
KIV_EXPORT float byteorder_swap_pointer_32_to_float32(const void *p) KIV_NOEXCEPT;
KIV_EXPORT double byteorder_swap_pointer_64_to_float64(const void *p) KIV_NOEXCEPT;

/* The value of the big-endian 80-bit extended float in the ten bytes at p:
 * (hi * 2^-31 + lo * 2^-63) * 2^(exponent - 16383), negated when the sign
 * bit is set; ten zero bytes give 0.0, the sign bit alone -0.0. Exponent
 * 32767 and denormals are not treated apart (the header reader of the
 * program has its own rule for 32767). */
KIV_EXPORT double ieee_80_to_double(const unsigned char *p) KIV_NOEXCEPT;

KIV_END_C

#endif
