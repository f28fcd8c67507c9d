/*
 * linklist.h: the kernel's doubly linked list of untyped pointers.
 *
 * A list is itself a kernel object (nobox class "linklist"). It holds
 * "things": object pointers as a rule, or memory blocks, or plain data.
 * Each list chooses its lock when it is made (a plain mutex, a
 * reader-writer lock, or none) and says how the things it holds are
 * released when they leave it:
 *   flags 0x1 or 0x2: never released by the list;
 *   else 0x4: released as memory blocks (sysmem_freeptr);
 *   else (0, the default): released as objects (freeobject).
 * An element's own flags 0x1 or 0x2 keep that element's thing alone.
 *
 * Walks (linklist_funall and its kin) release the lock around each
 * callback, so a callback may add to, remove from or walk the list it is
 * walking. An element removed while a walk may still reach it stays linked
 * with a null thing until the last walk ends; removal of the element being
 * visited takes it out at once.
 *
 * Indices count from 0 over all elements, including those with a null
 * thing. Every operation accepts a null list and then does nothing and
 * gives -1, 0 or null, except linklist_chuckptr and linklist_isiterating.
 * Null things may be held; searches skip them and walks never call back
 * for them.
 *
 * Threads: any thread, when the list has a lock. A list of kind 0 has a
 * non-recursive mutex: a function that the list calls while it holds its
 * lock (the match and compare functions of linklist_findfirst,
 * linklist_findall, linklist_issorted, linklist_insert_sorted and
 * linklist_sort, and the free methods of things released by
 * linklist_clear) must not use the same list. Walk callbacks may.
 */
#ifndef KIV_LINKLIST_H
#define KIV_LINKLIST_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* Release flags of a list, and of one element. */
enum {
    LINKLIST_FLAG_KEEP = 0x1,       /* things are never released */
    LINKLIST_FLAG_DATA = 0x2,       /* things are plain data: never released */
    LINKLIST_FLAG_MEMORY = 0x4      /* things are memory blocks */
};

/* Kinds of lock. */
enum {
    LINKLIST_LOCK_MUTEX = 0,        /* a plain, non-recursive mutex */
    LINKLIST_LOCK_RWLOCK = 1        /* a reader-writer lock of the system kind */
};

/* One element: a memory block of 40 bytes. */
typedef struct linklistelem {
    void *thing;                    /* the held pointer; null once released */
    struct linklistelem *next;
    struct linklistelem *prev;
    t_ptr_uint flags;               /* 0x1 or 0x2: keep the thing when the element goes */
    t_ptr_uint deferred;            /* removed while a walk could reach it */
} t_llelem;

KIV_STATIC_ASSERT(sizeof(t_llelem) == 40, "an element is five words");
KIV_STATIC_ASSERT(offsetof(t_llelem, flags) == 24, "element flags fourth");

/* The list. The fields are the list's own; read them only through the
 * functions below. */
typedef struct _linklist {
    t_object l_ob;
    t_atom_long l_count;            /* number of elements */
    t_llelem *l_head;
    t_llelem *l_tail;
    t_ptr_int l_readonly;           /* non-zero: a plain mutex is never taken */
    void *l_lock;                   /* the mutex (kind 0) or reader-writer lock (kind 1) */
    t_llelem *l_cursor;             /* last element reached by next/prev/last; a hint */
    t_ptr_int l_flags;              /* release flags */
    t_llelem *l_current;            /* the element the innermost walk is visiting */
    int32_t l_walkcount;            /* walks under way; changed atomically */
    t_ptr_int l_pending;            /* some element's release waits for the walks to end */
    t_ptr_int l_lockkind;           /* LINKLIST_LOCK_MUTEX, LINKLIST_LOCK_RWLOCK, other: none */
    t_llelem *l_limbo;              /* unlinked elements waiting for the walks to end */
} t_linklist;

KIV_STATIC_ASSERT(offsetof(t_linklist, l_count) == 32, "fields follow the object header");
KIV_STATIC_ASSERT(offsetof(t_linklist, l_walkcount) == 96, "walk count");
KIV_STATIC_ASSERT(offsetof(t_linklist, l_lockkind) == 112, "lock kind");

/* A comparison or match: called with two things (nulls included) or with
 * a thing and the caller's argument; answers non-zero for "in order" or
 * "matches". */
typedef long (*t_cmpfn)(void *, void *);

/* ---- Creation and release --------------------------------------------- */

/* A new empty list with flags 0 and a lock of the kind (kind 0: a plain
 * mutex; kind 1: a reader-writer lock; any other kind: no lock). Null when
 * the object cannot be allocated. linklist_new is kind 0. */
KIV_EXPORT t_linklist *linklist_new(void) KIV_NOEXCEPT;
KIV_EXPORT t_linklist *linklist_new_locktype(long kind) KIV_NOEXCEPT;
/* A new empty list of kind 0 with the read-only flag as given; the mutex is
 * made only when the flag is 0. */
KIV_EXPORT t_linklist *linklist_new_readonly(long readonly) KIV_NOEXCEPT;
/* The class's free method (reached through freeobject): clears the list,
 * then destroys its lock. */
KIV_EXPORT void linklist_free(t_linklist *x) KIV_NOEXCEPT;
/* Empties the list without releasing any thing and frees the list object. */
KIV_EXPORT void linklist_chuck(t_linklist *x) KIV_NOEXCEPT;
/* Sets the read-only flag; a list that ends up writable without a lock gets
 * the lock of its kind now. */
KIV_EXPORT void linklist_readonly(t_linklist *x, long readonly) KIV_NOEXCEPT;
/* Set and read the release flags. */
KIV_EXPORT void linklist_flags(t_linklist *x, long flags) KIV_NOEXCEPT;
KIV_EXPORT t_atom_long linklist_getflags(t_linklist *x) KIV_NOEXCEPT;
/* The count, read without lock; 0 for null. */
KIV_EXPORT t_atom_long linklist_getsize(t_linklist *x) KIV_NOEXCEPT;
/* The number of walks under way, read without lock. x must not be null. */
KIV_EXPORT long linklist_isiterating(t_linklist *x) KIV_NOEXCEPT;

/* ---- Adding ------------------------------------------------------------
 * An element that cannot be allocated writes the sysmem_newptr message
 * (size 40) to the system log; the operation gives -1 (or null) and the
 * list is unchanged. */

/* The new count; -1. */
KIV_EXPORT t_atom_long linklist_append(t_linklist *x, void *o) KIV_NOEXCEPT;
/* Inserts in front of the element at the index and gives the index (0 or a
 * negative index: the head, 0). At or past the end the thing is appended
 * and the result is the index of the former last element (count - 1 before
 * the insertion); an empty list gives 0. */
KIV_EXPORT t_atom_long linklist_insertindex(t_linklist *x, void *o, long index) KIV_NOEXCEPT;
/* Inserts before the first element e with cmp(o, e's thing) non-zero, else
 * at the tail; its index. */
KIV_EXPORT t_atom_long linklist_insert_sorted(t_linklist *x, void *o, t_cmpfn cmp) KIV_NOEXCEPT;
/* Appends unless the list already holds o (a null o is always appended). */
KIV_EXPORT void linklist_append_unique(t_linklist *x, void *o) KIV_NOEXCEPT;
/* Insert right behind (in front of) the element holding objptr; the new
 * element, or null when objptr is null or absent. */
KIV_EXPORT t_llelem *linklist_insertafterobjptr(t_linklist *x, void *o, void *objptr) KIV_NOEXCEPT;
KIV_EXPORT t_llelem *linklist_insertbeforeobjptr(t_linklist *x, void *o, void *objptr) KIV_NOEXCEPT;

/* ---- Finding and reading ---------------------------------------------- */

/* The thing at the index; null for an index out of range. */
KIV_EXPORT void *linklist_getindex(t_linklist *x, long index) KIV_NOEXCEPT;
/* The index of the first element holding p; -1 when absent or p is null. */
KIV_EXPORT t_atom_long linklist_objptr2index(t_linklist *x, void *p) KIV_NOEXCEPT;
/* The element holding p, or null. */
KIV_EXPORT t_llelem *linklist_objptr2nodeptr(t_linklist *x, void *p) KIV_NOEXCEPT;
/* Clears *o, then calls match(thing, arg) for each non-null thing in order;
 * the first non-zero answer stores the thing and gives its index; -1 when
 * none matches. */
KIV_EXPORT t_atom_long linklist_findfirst(t_linklist *x, void **o, t_cmpfn match, void *arg) KIV_NOEXCEPT;
/* Clears *out; every matching thing is appended to a new list (kind 0,
 * flags 0) made on the first match and stored in *out. The caller owns that
 * list; free it with linklist_chuck unless its things should go too. */
KIV_EXPORT void linklist_findall(t_linklist *x, t_linklist **out, t_cmpfn match, void *arg) KIV_NOEXCEPT;
/* Copies up to max things (nulls included) from the head; the number
 * copied; -1 for a null array or an empty list. */
KIV_EXPORT t_atom_long linklist_makearray(t_linklist *x, void **a, long max) KIV_NOEXCEPT;
/* The same into object atoms. */
KIV_EXPORT t_atom_long linklist_makeatomarray(t_linklist *x, long max, t_atom *a) KIV_NOEXCEPT;
/* Store the thing after (before) p, or null at the ends or when p is
 * absent; the cursor moves to the element stored. 0. */
KIV_EXPORT t_kiv_err linklist_next(t_linklist *x, void *p, void **next) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err linklist_prev(t_linklist *x, void *p, void **prev) KIV_NOEXCEPT;
/* Stores the tail's thing (null when empty); the cursor moves there. 0. */
KIV_EXPORT t_kiv_err linklist_last(t_linklist *x, void **item) KIV_NOEXCEPT;
/* The element flags of the element holding o; 0 when absent. */
KIV_EXPORT t_atom_long linklist_getobjptrflags(t_linklist *x, void *o) KIV_NOEXCEPT;
/* 1 when cmp(a, b) is non-zero for every pair of neighbours; 1 for a null
 * or short list; else 0. */
KIV_EXPORT long linklist_issorted(t_linklist *x, t_cmpfn cmp) KIV_NOEXCEPT;
/* 1 when a == b: a ready-made match function. */
KIV_EXPORT long linklist_match(void *a, void *b) KIV_NOEXCEPT;

/* ---- Removing ----------------------------------------------------------- */

/* Takes the element at the index out without releasing its thing; the
 * index, or -1 when there is none. While a walk is under way an element
 * other than the one being visited loses its thing at once but stays
 * linked until the walk ends, and the result is -1. */
KIV_EXPORT t_atom_long linklist_chuckindex(t_linklist *x, long index) KIV_NOEXCEPT;
/* As linklist_chuckindex, releasing the thing as the flags say (outside the
 * list's lock). */
KIV_EXPORT t_atom_long linklist_deleteindex(t_linklist *x, long index) KIV_NOEXCEPT;
/* The same for the first element holding o: 0 when found, -1 otherwise.
 * linklist_chuckobject never releases o. */
KIV_EXPORT long linklist_chuckobject(t_linklist *x, void *o) KIV_NOEXCEPT;
KIV_EXPORT long linklist_deleteobject(t_linklist *x, void *o) KIV_NOEXCEPT;
/* Unlinks the element without releasing anything; the new count; -1 for a
 * null element or an empty list. The element must belong to the list. */
KIV_EXPORT t_atom_long linklist_removenode(t_linklist *x, t_llelem *e) KIV_NOEXCEPT;
/* Takes the element out (not while a walk is under way, unless it is the
 * element being visited: -1, the element is dealt with when the walk ends)
 * and releases it without its thing. x must not be null. */
KIV_EXPORT long linklist_chuckptr(t_linklist *x, t_llelem *e) KIV_NOEXCEPT;
/* Releases every element with its thing as the flags say (the things'
 * free methods run while the list's lock is held) and empties the list. */
KIV_EXPORT void linklist_clear(t_linklist *x) KIV_NOEXCEPT;
/* A walk that calls fun(thing, arg) for each non-null thing and removes the
 * element when the answer is non-zero: with bit 0x1 of mode the element
 * alone, else its thing too as the flags say. 0. */
KIV_EXPORT t_kiv_err linklist_prune(t_linklist *x, method fun, void *arg, long mode) KIV_NOEXCEPT;

/* ---- Reordering ------------------------------------------------------- */

KIV_EXPORT void linklist_reverse(t_linklist *x) KIV_NOEXCEPT;
/* n > 0 moves the tail to the head n times; n < 0 moves the head to the
 * tail -n times; lists shorter than 2 are unchanged. */
KIV_EXPORT void linklist_rotate(t_linklist *x, long n) KIV_NOEXCEPT;
/* Exchanges the things at two indices (elements and their flags stay);
 * nothing when either index is out of range. */
KIV_EXPORT void linklist_swap(t_linklist *x, long a, long b) KIV_NOEXCEPT;
/* Swaps each index i with rerand() mod count. */
KIV_EXPORT void linklist_shuffle(t_linklist *x) KIV_NOEXCEPT;
/* A stable merge sort: cmp(a, b) answers non-zero when a may stay in front
 * of b; elements are relinked, never copied. */
KIV_EXPORT void linklist_sort(t_linklist *x, t_cmpfn cmp) KIV_NOEXCEPT;
/* Move the element holding o right behind (in front of) the element holding
 * objptr; the moved element, or null when either is absent. */
KIV_EXPORT t_llelem *linklist_moveafterobjptr(t_linklist *x, void *o, void *objptr) KIV_NOEXCEPT;
KIV_EXPORT t_llelem *linklist_movebeforeobjptr(t_linklist *x, void *o, void *objptr) KIV_NOEXCEPT;
/* Stores newp in the element holding p; nothing is released. 0. */
KIV_EXPORT t_kiv_err linklist_substitute(t_linklist *x, void *p, void *newp) KIV_NOEXCEPT;
/* Sets the element flags of the element holding o. 0. */
KIV_EXPORT t_kiv_err linklist_objptrflags(t_linklist *x, void *o, t_ptr_uint flags) KIV_NOEXCEPT;

/* ---- Walks -------------------------------------------------------------
 * fun is called as fun(thing, arg) (a function of two pointer arguments),
 * head to tail, for every non-null thing, with the list unlocked. */

/* 0. */
KIV_EXPORT t_kiv_err linklist_funall(t_linklist *x, method fun, void *arg) KIV_NOEXCEPT;
/* Stops at the first non-zero answer: 1 when stopped, else 0. */
KIV_EXPORT t_atom_long linklist_funall_break(t_linklist *x, method fun, void *arg) KIV_NOEXCEPT;
/* Sends the message with up to 8 words (object_method_imp) to every
 * non-null thing; nothing when the flags say the things are not objects
 * (0x2 or 0x4). 0. */
KIV_EXPORT t_kiv_err linklist_methodall(t_linklist *x, struct symbol *s, ...) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err linklist_methodall_imp(t_linklist *x, void *s, void *p1, void *p2, void *p3,
                                            void *p4, void *p5, void *p6, void *p7, void *p8) KIV_NOEXCEPT;
/* Sends the message to the thing at the index (no lock held during the
 * send); the method's result; 0 when there is no thing or the flags have
 * 0x2 or 0x4. */
KIV_EXPORT void *linklist_methodindex(t_linklist *x, t_atom_long i, struct symbol *s, ...) KIV_NOEXCEPT;
KIV_EXPORT void *linklist_methodindex_imp(t_linklist *x, t_atom_long i, void *s, void *p1, void *p2,
                                          void *p3, void *p4, void *p5, void *p6, void *p7,
                                          void *p8) KIV_NOEXCEPT;
/* fun(thing at the index, arg) without lock; its result; 0 when there is
 * no thing. */
KIV_EXPORT void *linklist_funindex(t_linklist *x, long i, method fun, void *arg) KIV_NOEXCEPT;

KIV_END_C

#endif
