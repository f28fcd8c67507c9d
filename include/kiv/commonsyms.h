/*
 * commonsyms.h: the table of common symbols that plug-ins read by position.
 *
 * The table is made once, when the symbol table is built, and never changes
 * or goes away. Its order is part of the plug-in interface: a plug-in reads
 * the symbol of a name from its word, so a name never moves and new names
 * are only ever appended together with a new version number. A text that
 * stands at several words has the same record at each; word 921 holds the
 * empty symbol.
 */
#ifndef KIV_COMMONSYMS_H
#define KIV_COMMONSYMS_H

#include "kiv/symbol.h"
#include "kiv/types.h"

KIV_BEGIN_C

#define COMMON_SYMBOLS_VERSION 500
#define COMMON_SYMBOLS_COUNT 1454

/* Word 0 is the version; word i (1 to 1,454) is sym[i - 1], at byte offset
 * 8 * i. */
typedef struct _common_symbols_table {
    t_atom_long version;
    t_symbol *sym[COMMON_SYMBOLS_COUNT];
} t_common_symbols_table;

KIV_STATIC_ASSERT(offsetof(t_common_symbols_table, version) == 0, "word 0 is the version");
KIV_STATIC_ASSERT(offsetof(t_common_symbols_table, sym) == 8, "word 1 at byte 8");
KIV_STATIC_ASSERT(sizeof(t_common_symbols_table) == 8 * (COMMON_SYMBOLS_COUNT + 1),
                  "word i at byte 8 * i, 1,455 words");

/* The table, built first when it does not exist yet; null only when it
 * could not be built for want of memory (a later call tries again). The
 * table belongs to the kernel; callers keep the pointer for the whole run.
 * Any thread; takes no lock. */
KIV_EXPORT t_common_symbols_table *common_symbols_gettable(void) KIV_NOEXCEPT;

/* Each binary's own pointer to the table, and the call that sets it from
 * common_symbols_gettable. The program's pointer is set at the end of
 * mess_init; a plug-in that compiles the same source keeps a pointer of its
 * own (hidden, bound inside it) and calls common_symbols_init when it
 * loads. Main thread. */
KIV_EXPORT void common_symbols_init(void) KIV_NOEXCEPT;
KIV_EXPORT extern t_common_symbols_table *common_symbols;

/* The patcher's own symbols, made once at its start-up. */
KIV_EXPORT void jpatcher_syms_init(void) KIV_NOEXCEPT;

KIV_END_C

#endif
