/*
 * classlookup.h: finding classes by the names that box text gives them, and
 * the lists of file types by which plug-ins, patchers and other documents
 * are searched for.
 *
 * Box text names a class exactly, with the plug-in suffix (".kvo"), or in
 * any letter case; a name that is not loaded is located on the search path
 * through the class-name table (nametab.h) and, when the file found is a
 * plug-in, handed to the plug-in loader. Lookups post nothing. Main thread,
 * or the thread that creates the objects.
 */
#ifndef KIV_CLASSLOOKUP_H
#define KIV_CLASSLOOKUP_H

#include "kiv/class.h"
#include "kiv/path.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* Flag bits of typelist_make, in the order their types are appended. */
enum {
    TYPELIST_DOCUMENTS = 0x1,       /* 'JSON' 'kivb' 'TEXT' 'TyxX' 'kPrj' 'kZip' 'mLsn' 'mPak' */
    TYPELIST_EXTERNS = 0x2,         /* 'iLaX' (appended first) */
    TYPELIST_COLLECTIVES = 0x4,     /* 'kv@c' */
    TYPELIST_PARTNERDEVICES = 0x8,  /* 'hkvd' */
    TYPELIST_SNAPSHOTS = 0x10,      /* 'kv@s' */
    TYPELIST_GENPATCHERS = 0x20,    /* 'tDSP' 'gZIN' */
    TYPELIST_SNIPPETS = 0x40        /* 'mSnp' */
};
/* The room typelist_make needs when every bit is set. */
#define TYPELIST_MAXTYPES 15

/* The class of the name (null registry: "nobox"): exactly, then without its
 * plug-in suffix, then ignoring letter case (the registry's slots and
 * entries in order, the first match), then the name less its suffix
 * ignoring case; null when none. Never loads. */
KIV_EXPORT t_kivclass *class_getifloaded_casefree(struct symbol *name_space, struct symbol *classname) KIV_NOEXCEPT;
/* The same, loading the file that defines the name when none is loaded.
 * In "box" (or a null registry) the names "patcher", "p" and the legacy
 * creation object's message names give null without any file lookup. */
KIV_EXPORT t_kivclass *class_findbyname_casefree(struct symbol *name_space, struct symbol *classname) KIV_NOEXCEPT;
/* The name under which the box class found or loaded case-free for the
 * name is registered, or null. */
KIV_EXPORT struct symbol *auxtable_checksym(struct symbol *name) KIV_NOEXCEPT;
/* Fills the caller's array (TYPELIST_MAXTYPES types when every bit is set)
 * with the types of the flag bits, in the order of the bits above, and
 * *count with their number (0 for no bits). */
KIV_EXPORT void typelist_make(t_fourcc *types, long flags, short *count) KIV_NOEXCEPT;

KIV_END_C

#endif
