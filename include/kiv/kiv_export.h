/*
 * kiv_export.h: linkage and visibility of Kiv's exported C interface.
 *
 * Every function of the interface is declared between KIV_BEGIN_C and
 * KIV_END_C and marked KIV_EXPORT. The kernel is built with hidden
 * visibility, so KIV_EXPORT is the only way a name reaches the dynamic
 * symbol table that plug-ins bind to when they are loaded.
 */
#ifndef KIV_KIV_EXPORT_H
#define KIV_KIV_EXPORT_H

#ifdef __cplusplus
#define KIV_BEGIN_C extern "C" {
#define KIV_END_C }
#else
#define KIV_BEGIN_C
#define KIV_END_C
#endif

#define KIV_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define KIV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KIV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(__GNUC__)
#define KIV_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define KIV_PRINTF(fmt_index, first_arg)
#endif

#endif
