// Cross-file internals of the file-type registry: the rows (fileformat.cpp),
// the sniffers (filesniff.cpp) and the file kinds (filekind.cpp).
#ifndef KIV_KERNEL_FILES_FILEFORMAT_INTERNAL_H
#define KIV_KERNEL_FILES_FILEFORMAT_INTERNAL_H

#include <cstdint>
#include <string>
#include <vector>

#include "kiv/fileformat.h"

// ---- fileformat.cpp

// A count that moves whenever a row or a sniffer is added or the registry
// is made or forgotten, so that a type worked out earlier for a file can be
// known to be still what the registry would say. Any thread.
uint64_t fileformat_generation();
void fileformat_changed();
// True while the registry exists (between fileformat_init and
// fileformat_shutdown).
bool fileformat_exists();
// The rows with the suffix (compared without regard to case), in
// registration order. Row pointers stay valid until fileformat_shutdown.
// Out of memory reads as no row (never throws).
std::vector<t_fileformat *> fileformat_rows_forsuffix(const char *suffix);
// The first row with the suffix, or null (also out of memory).
t_fileformat *fileformat_firstrow(const char *suffix);
// The text with ASCII letters lowered; nothing else changes, whatever the
// locale. Throws std::bad_alloc.
std::string fileformat_lower(const char *text);
// The entry named in the folder (0: the default path), links followed;
// false for a collective volume, an empty name or no such entry.
bool fileformat_fileref(const char *name, short path, t_fileref *ref);
// fileformat_filetype for a file whose entry the caller has just found:
// `entry` is what fileformat_fileref(name, path) gives (links followed),
// or null to have it found.
short fileformat_filetype_ofentry(const char *name, short path, t_fileref *entry, t_fourcc *type,
                                  const t_fourcc *types, long count, long sniff);

// ---- filesniff.cpp

// Installs the built-in sniffers (fileformat_init; out of memory, those
// installed so far stay and the error is posted), and forgets every
// sniffer (fileformat_shutdown).
void filesniff_install_builtin();
void filesniff_forget();
// The sniffers' answer for the types, in order (count <= 0: every sniffer
// in installation order) over the named file. 1 and *type on a match.
short filesniff_file(const char *name, short path, t_fourcc *type, const t_fourcc *types, long count);

// ---- filekind.cpp

// Test-only: forgets every kind and the class's tables, so a test starts
// from the kinds the registry files.
extern "C" void filekind_test_reset(void);

#endif
