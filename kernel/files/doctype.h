// The document types: one table of the four-character types that the
// program opens as documents, to which each part adds the rows of the
// types it owns at its start-up, so that a new type is one row in its own
// part. Everything that dispatches on a document's type reads this table:
// opening a file as the user asks for it (dropped on the application or
// named on its command line), the patcher loader's reading of a file, and
// the type lists of typelist_make.
//
// A part adds its rows with a static registration beside its code
// (doctype_register), as it adds its host start-up steps, so they stand
// before any start-up step may open or read a document. A row is plain
// data the part keeps for the run (a static table); the table keeps the
// row's address. Rows are ordered by their place, not by when they were
// added, so the order of every list made from the table is the same
// whatever order the parts are linked in. The file formats learn the
// rows' suffixes and sniffers when their registry is made (fileformat_init)
// and those of a row added later at once.
//
// Threads: rows are added during static initialisation or on the main
// thread (a later part, a test); the table is read on any thread, under
// its lock.
#ifndef KIV_KERNEL_FILES_DOCTYPE_H
#define KIV_KERNEL_FILES_DOCTYPE_H

#include <cstddef>

#include "kiv/atom.h"
#include "kiv/fileformat.h"
#include "kiv/object.h"
#include "kiv/types.h"

// What opening a file did (a row's open function).
enum : long {
    // Not taken: the open handlers registered for the type get the file.
    DOCTYPE_PASSED = 0,
    // Opened as a document the user may want again (the recent files).
    DOCTYPE_OPENED = 1,
    // Taken, with nothing to remember (a plug-in loaded).
    DOCTYPE_LOADED = 2,
    // A document that could not be opened: the open handlers get the file,
    // and a command line that named it failed.
    DOCTYPE_FAILED = 3
};

struct doctype {
    t_fourcc type;
    // Ascending place in the table; one row per place.
    long place;
    // The suffixes of the type's files, each with its dot, separated by
    // blanks (".kivpat .kivhelp"); each not yet known for the type is added
    // to the file formats (fileformat_add) when the row is added. Null: none.
    const char *suffixes;
    // The typelist_make bit (TYPELIST_*) that lists the type; 0: none.
    long typelist;
    // Tells a file of the type by its first bytes; installed for the type
    // with snifflength bytes (fileformat_installsniffer). Null: none.
    t_fileformat_sniffer sniff;
    long snifflength;
    // Opens a file of the type as the user asks for it: DOCTYPE_*, the
    // document made or shown through *document when there is one. Main
    // thread. Null: files of the type are not opened this way (nor typed
    // for it).
    long (*open)(const char *name, short path, t_fourcc type, t_object **document);
    // Reads a file of the type into the object it describes, for the
    // patcher loader (its arguments and edit flag as lowload_type takes
    // them): the object, or null. Null: the loader does not read the type.
    t_object *(*load)(const char *name, short path, t_fourcc type, short argc, t_atom *argv, short edit);
};

// Adds the row, or puts it in the place of the row of the same type (a
// later part taking over a stand-in, a test standing in for a part): the
// row it replaced, or null. A row at a place another type holds is refused
// with the system log line "doctype_add: place %ld of %s is taken\n" and
// nothing changes (null).
const doctype *doctype_add(const doctype *row);
// A part's static registration of its rows:
//     [[maybe_unused]] const bool s_documents = doctype_register(kRows);
template <std::size_t N>
bool doctype_register(const doctype (&rows)[N])
{
    for (const doctype &row : rows)
        doctype_add(&row);
    return true;
}
// Puts back a row that doctype_add gave back, or takes the row of the
// type out when previous is null (tests). Main thread.
void doctype_restore(t_fourcc type, const doctype *previous);
// The row of the type, or null. Any thread.
const doctype *doctype_find(t_fourcc type);
// The types of the rows that open files (open set), in place order, at
// most max of them; the number written. Any thread.
short doctype_opentypes(t_fourcc *types, short max);
// The open function of a type whose files the open handlers take (those
// the program lists among its documents without opening them itself):
// DOCTYPE_PASSED.
long doctype_open_passed(const char *name, short path, t_fourcc type, t_object **document);
// Hands the file formats every row's suffixes and sniffer; from then on a
// row added is handed over at once. fileformat_init calls it once its
// registry is made, fileformat_shutdown calls doctype_forget_formats.
// Main thread.
void doctype_register_formats(void);
void doctype_forget_formats(void);
// The types typelist_make lists for the bits: the bits in their fixed
// order, each bit's rows in place order, at most max types; the number
// written. Any thread.
short doctype_typelist(long flags, t_fourcc *types, short max);

#endif
