/*
 * nametab.h: the class-name table, which maps object names to the files
 * that define them and to the help files that document them.
 *
 * One plug-in file may define several classes and a class may be
 * documented under another name; the table is filled by the application
 * object's "objectfile" message ("kiv objectfile <object> <file> [<help
 * name> [<help tab>]]"). Lookups of names that are not in the table answer
 * "not found" (0, null or the name itself) and post nothing. Main thread.
 */
#ifndef KIV_NAMETAB_H
#define KIV_NAMETAB_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* Adds an entry: object name, file name, help name (null or the empty
 * symbol: the file name, and nothing is entered under a help name), help
 * tab (null or the empty symbol: none). A second addition for an object
 * name replaces the table's entry; the first stays in its file's list.
 * Nothing happens without an object or file name. Entries are never
 * freed. */
KIV_EXPORT void nametab_add(struct symbol *objname, struct symbol *filename, struct symbol *helpname,
                            struct symbol *helptab) KIV_NOEXCEPT;
/* Copies the file name listed for the object name (at most 511 characters)
 * into the caller's buffer of 512 bytes and gives 1; without an entry
 * copies the object name and gives 0; a null buffer or name gives 0. */
KIV_EXPORT short nametab_filename(char *filename, struct symbol *objname) KIV_NOEXCEPT;
/* The object names of the table that match the text (at least 2
 * characters), in the table's order: mode 1 names beginning with it (letter
 * case counts), mode 0 names holding it anywhere, other modes names holding
 * it but not at their start. *count is the number and *names a new memory
 * block of them (null for none) that the caller frees (sysmem_freeptr). A
 * shorter text or an empty table leaves both untouched. */
KIV_EXPORT void nametab_getmatches(const char *text, long *count, struct symbol ***names, long mode) KIV_NOEXCEPT;
/* Copies the help name listed for the object name (at most 255
 * characters) into the caller's buffer of 256 bytes and gives 1; without an
 * entry empties the buffer and gives 0; a null buffer gives 0. */
KIV_EXPORT short nametab_helpname(char *helpname, struct symbol *objname) KIV_NOEXCEPT;
/* The help tab listed for the object name, or null (none, or no entry). */
KIV_EXPORT struct symbol *nametab_helptab(struct symbol *objname) KIV_NOEXCEPT;
/* The number of entries listed for the file name (its suffix stripped)
 * plus one; 1 when there are none. */
KIV_EXPORT long nametab_objectcount(const char *filename) KIV_NOEXCEPT;
/* True for an object box (an object of the class "newobj"). It compares
 * a class name only: any thread (the kernel asks it when a message or
 * attribute an object lacks may belong to the object its box holds). */
KIV_EXPORT short isnewex(t_object *x) KIV_NOEXCEPT;

KIV_END_C

#endif
