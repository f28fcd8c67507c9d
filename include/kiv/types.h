/*
 * types.h: the scalar types and result codes shared by every family of the
 * exported interface.
 */
#ifndef KIV_TYPES_H
#define KIV_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "kiv/kiv_export.h"

/* Every exported function is declared with KIV_NOEXCEPT: under C++ it is
 * noexcept, so no C++ exception ever leaves the kernel into a caller, which
 * may be C (a failure is reported by the function's documented result
 * instead). Empty in C. */
#ifdef __cplusplus
#define KIV_NOEXCEPT noexcept
#else
#define KIV_NOEXCEPT
#endif

typedef intptr_t t_ptr_int;    /* an integer as wide as a pointer */
typedef uintptr_t t_ptr_uint;
typedef uint64_t t_ptr_size;   /* a byte count of a memory block */
typedef int64_t t_atom_long;   /* the integer an atom holds */
typedef double t_atom_float;   /* the float an atom holds */
typedef char *t_ptr;           /* a memory block (see sysmem.h) */
typedef char **t_handle;       /* a relocatable handle (see sysmem.h) */
typedef long t_kiv_err;        /* a result code, below */
typedef void *(*method)(void *, ...);

/* Eight null words: appended by the macros of the variadic direct-call
 * functions (object_method, object_new), which always read eight words, so
 * a caller that passes fewer never makes them read past its arguments. */
#define KIV_EIGHT_NULL_WORDS \
    (void *)0, (void *)0, (void *)0, (void *)0, (void *)0, (void *)0, (void *)0, (void *)0

/* Result codes: 0 success, -1 failure, -2 a bad pointer or argument, -4 out
 * of memory. */
enum {
    KIV_ERR_NONE = 0,
    KIV_ERR_GENERIC = -1,
    KIV_ERR_INVALID_PTR = -2,
    KIV_ERR_OUT_OF_MEM = -4
};

KIV_STATIC_ASSERT(sizeof(t_atom_long) == 8, "64-bit atom integers");
KIV_STATIC_ASSERT(sizeof(void *) == 8, "Kiv is built for 64-bit targets");

#endif
