/*
 * jpatchereditor.h: what the editor keeps of a patcher beside its model:
 * the explicit dependency list and the dependency summary of saved top
 * patchers, the toolbar changes, a new default patcher, the per-patcher
 * animator, the developer debug values and the start-up of the patcher
 * interface library.
 *
 * Threads: main thread only, unless a function says otherwise.
 */
#ifndef KIV_JPATCHEREDITOR_H
#define KIV_JPATCHEREDITOR_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _dictionary;
struct _linklist;

/* ---- Dependencies ------------------------------------------------------- */

/* One explicit dependency: a 16-byte block the list owns. */
typedef struct _jpatcher_dependency {
    struct symbol *name;
    t_fourcc type; /* 0: none */
} t_jpatcher_dependency;
KIV_STATIC_ASSERT(sizeof(t_jpatcher_dependency) == 16, "dependency entries are 16 bytes");

/* 0 when added; -1 when an entry of the name matches (same name, and the
 * given type 0 or equal to the entry's), for a null patcher or name, or
 * when memory ran out. The patcher's dependencies editor (its obex entry
 * "dependencies_editor"), if any, is told "updatedependencies". */
KIV_EXPORT t_kiv_err jpatcher_adddependency(t_object *patcher, struct symbol *name, t_fourcc type) KIV_NOEXCEPT;
/* The first entry matching the name and type (type 0 matches any), or
 * null. */
KIV_EXPORT t_jpatcher_dependency *jpatcher_finddependency(t_object *patcher, struct symbol *name,
                                                          t_fourcc type) KIV_NOEXCEPT;
/* The number of explicit entries (0 without a list or patcher). */
KIV_EXPORT long jpatcher_getnumdependencies(t_object *patcher) KIV_NOEXCEPT;
/* 0 and the entry's name and type; -1 (name null, type 0) when the
 * patcher, its list or the entry is missing. */
KIV_EXPORT t_kiv_err jpatcher_getdependencyat(t_object *patcher, long index, struct symbol **name,
                                              t_fourcc *type) KIV_NOEXCEPT;
/* The gathered dependency list of the patcher's tree, made when missing.
 * Null while no dependency-list class is registered. */
KIV_EXPORT t_object *jpatcher_getdependencylist(t_object *patcher) KIV_NOEXCEPT;
/* A patcher-tree walk function: appends to the list the first object of
 * every class loaded from a file that is not a factory class nor excluded
 * from collectives. 0. */
KIV_EXPORT long jpatcher_unique3rdpartyexternslist(struct _linklist *list, t_object *obj) KIV_NOEXCEPT;

/* ---- New patchers --------------------------------------------------------- */

/* A new shown untitled patcher (the default template's when one is set),
 * its load bangs sent; null when none could be made. */
KIV_EXPORT t_object *jpatcher_newdefault(void) KIV_NOEXCEPT;

/* ---- The animator ----------------------------------------------------------- */

/* The patcher's animator (made on first use), or null. The target's
 * "animate" method gets (target, data, long finished, double progress)
 * about every 33 ms until the duration (ms) has passed. */
KIV_EXPORT t_object *jpatcheranimator_get(t_object *patcher) KIV_NOEXCEPT;
/* 0. */
KIV_EXPORT t_kiv_err jpatcheranimator_addtask(t_object *animator, t_object *target, void *data,
                                              double duration) KIV_NOEXCEPT;
/* Drops the target's tasks without calling them again. */
KIV_EXPORT void jpatcheranimator_canceltasks(t_object *animator, t_object *target) KIV_NOEXCEPT;

/* ---- Developer debug values --------------------------------------------------- */

/* The process-wide debug object, made (and bound to "kivdebug"), or null. */
KIV_EXPORT t_object *kivdebug_new(void) KIV_NOEXCEPT;
/* Its "enabledebug"; 0 without one. Any thread. */
KIV_EXPORT long kivdebug_isenabled(void) KIV_NOEXCEPT;
/* Records the atoms under the name: 0; -1 when nothing is recorded (the
 * class never made, no object, debugging off); else the attribute's error. */
KIV_EXPORT t_kiv_err kivdebug_setatoms(struct symbol *name, long ac, t_atom *av) KIV_NOEXCEPT;
/* The same from a format of atom_setformat; 0 when nothing is recorded. */
KIV_EXPORT t_kiv_err kivdebug_setformat(struct symbol *name, const char *fmt, ...) KIV_NOEXCEPT;

/* ---- Start-up ----------------------------------------------------------------- */

/* Runs the patcher interface library's class initialisers once, in their
 * order, each timed in the start-up log when that is on; later calls do
 * nothing. */
KIV_EXPORT void jpatcher_api_init(void) KIV_NOEXCEPT;

KIV_END_C

#endif
