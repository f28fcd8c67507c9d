// Snippet files and the file database.
#include "patcher/documents/snippets.h"

t_atom_long snippet_file_to_dbid(const char *, short) { return 0; }
