/*
 * bitwrap.h: resampling images of 8-bit channels to another size by
 * separable filtering (a horizontal pass into a float buffer, then a
 * vertical one), with a choice of reconstruction kernels.
 *
 * Channels are filtered independently (no premultiplication); results are
 * rounded and limited to 0..255. Indexes beyond the source's edges are
 * reflected back into it. Any thread, once the start-up has built the
 * kernel tables.
 */
#ifndef KIV_BITWRAP_H
#define KIV_BITWRAP_H

#include "kiv/types.h"

KIV_BEGIN_C

/* One pixel buffer: data is the first byte of the top row. */
typedef struct _bitwrap_image {
    unsigned char *data;
    int width;
    int height;
    int rowbytes;
    int planes;   /* bytes per pixel: only 4 is accepted */
    int bits;     /* bits per plane: 8 */
    int reserved1;
    long long reserved2;
} t_bitwrap_image;

KIV_STATIC_ASSERT(sizeof(t_bitwrap_image) == 40, "pointer, six ints and a 64-bit value");

/* A kernel: the weight at a distance from the sample centre. */
typedef double (*t_bitwrap_filter)(double x);

/* Resamples src into dst (dst's pixels are overwritten). 0; -1 (nothing
 * written) when the images differ in planes or bits, the planes are not 4,
 * the kernel is null, or a standard kernel's table is not built. The
 * seven standard kernels use their own support; any other kernel the
 * support given. */
KIV_EXPORT long bitwrap_interp(t_bitwrap_image *src, t_bitwrap_image *dst, t_bitwrap_filter filter,
                               double support) KIV_NOEXCEPT;
/* bitwrap_mitchell_filter. */
KIV_EXPORT t_bitwrap_filter bitwrap_filter_default(void) KIV_NOEXCEPT;
/* Supports: Hermite 1, box 0.5, triangle 1, bell 1.5, B-spline 2,
 * Mitchell (B = C = 1/3) 2, Lanczos-3 3. */
KIV_EXPORT double bitwrap_filter_filter(double x) KIV_NOEXCEPT;
KIV_EXPORT double bitwrap_box_filter(double x) KIV_NOEXCEPT;
KIV_EXPORT double bitwrap_triangle_filter(double x) KIV_NOEXCEPT;
KIV_EXPORT double bitwrap_bell_filter(double x) KIV_NOEXCEPT;
KIV_EXPORT double bitwrap_bspline_filter(double x) KIV_NOEXCEPT;
KIV_EXPORT double bitwrap_mitchell_filter(double x) KIV_NOEXCEPT;
KIV_EXPORT double bitwrap_lanczos3_filter(double x) KIV_NOEXCEPT;
/* Posts "bitwrap_wrap_gworld: no longer supported" as an internal fault;
 * 1. */
KIV_EXPORT long bitwrap_wrap_gworld(void) KIV_NOEXCEPT;

KIV_END_C

#endif
