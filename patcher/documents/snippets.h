// Snippet files: the patcher's snippets are documents of their own type
// that the file database can know by id.
#ifndef KIV_PATCHER_DOCUMENTS_SNIPPETS_H
#define KIV_PATCHER_DOCUMENTS_SNIPPETS_H

#include "kiv/types.h"

// The file database's id of the snippet file, 0 when it has none (there is
// no file database yet: always 0). Main thread.
t_atom_long snippet_file_to_dbid(const char *name, short path);

#endif
