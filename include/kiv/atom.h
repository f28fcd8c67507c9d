/*
 * atom.h: the one value type of the message system.
 */
#ifndef KIV_ATOM_H
#define KIV_ATOM_H

#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct object;

/* Type codes held by atoms, and (5 to 9, 14) argument codes of message
 * lists that share the numbering. */
enum {
    A_NOTHING = 0,
    A_LONG = 1,
    A_FLOAT = 2,
    A_SYM = 3,
    A_OBJ = 4,
    A_DEFLONG = 5,
    A_DEFFLOAT = 6,
    A_DEFSYM = 7,
    A_GIMME = 8,
    A_CANT = 9,
    A_SEMI = 10,
    A_COMMA = 11,
    A_DOLLAR = 12,
    A_DOLLSYM = 13,
    A_GIMMEBACK = 14
};

union word {
    t_atom_long w_long;
    t_atom_float w_float;
    struct symbol *w_sym;
    struct object *w_obj;
};

/* A 16-byte tagged value: a signed 16-bit type code, then one 8-byte word. */
typedef struct atom {
    short a_type;
    union word a_w;
} t_atom;

KIV_STATIC_ASSERT(sizeof(t_atom) == 16, "atom is 16 bytes");
KIV_STATIC_ASSERT(offsetof(t_atom, a_type) == 0, "type code at offset 0");
KIV_STATIC_ASSERT(sizeof(((t_atom *)0)->a_type) == 2, "type code is 16-bit");
KIV_STATIC_ASSERT(offsetof(t_atom, a_w) == 8, "value word at offset 8");

/*
 * Every function here runs on any thread and takes no lock; the atoms must
 * be the caller's own while the call runs. An atom never owns the object it
 * points at: copying an atom copies the pointer (cloneatoms is the one
 * exception).
 *
 * Reading a symbol as a number scans its text from the start as the C
 * library's "%lld" or "%f" conversion would (leading blanks skipped, text
 * after the number ignored, so "12abc" gives 12). A float read from a symbol
 * always passes through single precision ("0.1" gives 0.100000001490116...).
 * When nothing converts, "%s: bad number" with the text is posted as a
 * warning and the result is 0. A float converted to an integer is truncated
 * toward zero; NaN gives 0 and values beyond the 64-bit range give the
 * nearest end of that range.
 */

/* Setters: type code and value word, nothing else. 0, or -2 for a null
 * atom. */
KIV_EXPORT t_kiv_err atom_setlong(t_atom *a, t_atom_long b) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_setfloat(t_atom *a, double b) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_setsym(t_atom *a, struct symbol *b) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_setobj(t_atom *a, void *b) KIV_NOEXCEPT;

/* Getters. A null atom gives 0, 0.0, the empty symbol, null. */
/* Long: the value; a float truncated; a symbol read with "%lld"; else 0. */
KIV_EXPORT t_atom_long atom_getlong(const t_atom *a) KIV_NOEXCEPT;
/* Float: a long converted; the value; a symbol read with "%f" into a
 * single-precision float; else 0. */
KIV_EXPORT t_atom_float atom_getfloat(const t_atom *a) KIV_NOEXCEPT;
/* The symbol; for a string object gensym of its text; else the empty
 * symbol. */
KIV_EXPORT struct symbol *atom_getsym(const t_atom *a) KIV_NOEXCEPT;
/* The pointer of an object atom, else null. */
KIV_EXPORT void *atom_getobj(const t_atom *a) KIV_NOEXCEPT;
/* 0 to 255: a long clipped, a float times 255 truncated and clipped (0 or
 * below gives 0, above 254 gives 255); every other type 0. */
KIV_EXPORT long atom_getcharfix(const t_atom *a) KIV_NOEXCEPT;
/* The type code; 0 for a null atom. */
KIV_EXPORT long atom_gettype(const t_atom *a) KIV_NOEXCEPT;
/* Long or float values only, never read from symbols: the long, or the float
 * truncated (atom_toint) or widened (atom_tofloat); every other type, and a
 * null atom, gives 0. For the program itself. */
KIV_EXPORT t_atom_long atom_toint(const t_atom *a) KIV_NOEXCEPT;
KIV_EXPORT t_atom_float atom_tofloat(const t_atom *a) KIV_NOEXCEPT;

/* Argument getters: store the atom at index idx (from 0) converted as the
 * getters convert (atom_arg_getfloat narrowed to single precision) and give
 * 0. -1, the result untouched, when the result pointer or the atoms are
 * null, the count is 0 or the index is not within 0 to ac - 1. */
KIV_EXPORT t_kiv_err atom_arg_getlong(t_atom_long *c, long idx, long ac, const t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_arg_getfloat(float *c, long idx, long ac, const t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_arg_getdouble(double *c, long idx, long ac, const t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_arg_getsym(struct symbol **c, long idx, long ac, const t_atom *av) KIV_NOEXCEPT;

/*
 * Array setters and getters: (number of atoms, atoms, number of values,
 * values). The first min(ac, count) elements are written, and only when both
 * pointers are non-null and both numbers above 0. The setters give -1 when
 * ac < count (not every value was stored), the getters when count < ac (not
 * every atom was read), else 0; also when nothing was touched.
 */
/* Bytes become longs without sign. */
KIV_EXPORT t_kiv_err atom_setchar_array(long ac, t_atom *av, long count, const unsigned char *vals) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_setlong_array(long ac, t_atom *av, long count, const t_atom_long *vals) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_setfloat_array(long ac, t_atom *av, long count, const float *vals) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_setdouble_array(long ac, t_atom *av, long count, const double *vals) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_setsym_array(long ac, t_atom *av, long count, struct symbol *const *vals) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_setobj_array(long ac, t_atom *av, long count, void *const *vals) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_setatom_array(long ac, t_atom *av, long count, const t_atom *vals) KIV_NOEXCEPT;
/* As atom_getlong keeping the low 8 bits (no clipping: 300 gives 44). */
KIV_EXPORT t_kiv_err atom_getchar_array(long ac, const t_atom *av, long count, unsigned char *vals) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_getlong_array(long ac, const t_atom *av, long count, t_atom_long *vals) KIV_NOEXCEPT;
/* As atom_getfloat, narrowed to single precision. */
KIV_EXPORT t_kiv_err atom_getfloat_array(long ac, const t_atom *av, long count, float *vals) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_getdouble_array(long ac, const t_atom *av, long count, double *vals) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_getsym_array(long ac, const t_atom *av, long count, struct symbol **vals) KIV_NOEXCEPT;
/* The pointer of an object atom, else null. */
KIV_EXPORT t_kiv_err atom_getobj_array(long ac, const t_atom *av, long count, void **vals) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_getatom_array(long ac, const t_atom *av, long count, t_atom *vals) KIV_NOEXCEPT;

/*
 * Out-parameters: the caller passes a count and an atom pointer. When both
 * are set (count non-zero, pointer non-null) the caller's storage is used;
 * otherwise the callee allocates a memory block that the caller owns and
 * frees with sysmem_freeptr. The optional flag byte tells which happened
 * (1: allocated). Allocation failures are reported on the system log.
 */
/* Caller storage: flag 0, result 0, nothing else changed. Otherwise one
 * zeroed atom is allocated: count 1, flag 1, result 0; on failure the
 * pointer null, count 0, flag 0 and -4. -2 when ac or av is null. */
KIV_EXPORT t_kiv_err atom_alloc(long *ac, t_atom **av, char *alloc) KIV_NOEXCEPT;
/* Caller storage: flag 0; -1 (nothing else changed) when it holds fewer
 * than minsize atoms, else the count becomes minsize and 0. Otherwise
 * minsize zeroed atoms are allocated: count minsize, flag 1, result 0; a
 * minsize of 0 or below, or a failure, gives a null pointer, count 0, flag 0
 * and -4. -2 when ac or av is null. */
KIV_EXPORT t_kiv_err atom_alloc_array(long minsize, long *ac, t_atom **av, char *alloc) KIV_NOEXCEPT;
/* Copies srcac atoms out. -1 when dstac or dstav is null. Caller storage:
 * min(srcac, *dstac) atoms copied, that number stored as the count, 0.
 * Otherwise a block of srcac atoms holding the copy, count srcac, 0; when
 * there is nothing to copy (srcac 0 or below, or srcav null) or no memory:
 * a null pointer, count 0 and -1. For the program itself. */
KIV_EXPORT t_kiv_err copyatoms(long srcac, const t_atom *srcav, long *dstac, t_atom **dstav) KIV_NOEXCEPT;
/* As copyatoms, then every object atom of the copy with a non-null pointer
 * is replaced by a clone of its object, which the caller owns. An object
 * that cannot be cloned stays shared and "cloneatoms: non-clonable object;
 * class is %s" is written to the system log. For the program itself. */
KIV_EXPORT t_kiv_err cloneatoms(long srcac, const t_atom *srcav, long *dstac, t_atom **dstav) KIV_NOEXCEPT;
/* Copies argc1 atoms from argv1 to argv2; the two may overlap. For the
 * program itself. */
KIV_EXPORT void atom_copy(long argc1, const t_atom *argv1, t_atom *argv2) KIV_NOEXCEPT;

/* A work array of bufsize atoms: local_buf when bufsize is 0 or below or
 * not above local_max, else a new memory block (null on failure). Pair each
 * call with atom_dynamic_end, which frees the array when it is not
 * local_buf. */
KIV_EXPORT t_atom *atom_dynamic_start(t_atom *local_buf, long local_max, long bufsize) KIV_NOEXCEPT;
KIV_EXPORT void atom_dynamic_end(const t_atom *local_buf, t_atom *dynamic_buf) KIV_NOEXCEPT;

/* 1 or 0. Longs and floats compare by value (NaN equals nothing); a long and
 * a float are equal when the float truncated is the long and its fraction
 * is below 0.001 (3 equals 3.0005, not 2.9999); symbols by address;
 * everything else, objects included, is never equal. */
KIV_EXPORT long atom_equal(const t_atom *a, const t_atom *b) KIV_NOEXCEPT;
/* 1 when the atom holds a valid object (magic word present) of class
 * "string". */
KIV_EXPORT long atomisstring(const t_atom *a) KIV_NOEXCEPT;
/* 1 when the atom holds a non-null object of class "atomarray" or
 * "dictionary". */
KIV_EXPORT long atomisatomarray(const t_atom *a) KIV_NOEXCEPT;
KIV_EXPORT long atomisdictionary(const t_atom *a) KIV_NOEXCEPT;
/* The object when the atom holds a valid object whose class name is cls,
 * else null. For the program itself. */
KIV_EXPORT void *atom_getobjclass(const t_atom *a, struct symbol *cls) KIV_NOEXCEPT;
/* 1 when ac >= 4 and each of the first four atoms is a long or a float
 * whose value lies within 0 to 1; else 0. For the program itself. */
KIV_EXPORT long atoms_could_be_rgba(long ac, const t_atom *av) KIV_NOEXCEPT;

KIV_END_C

#endif
