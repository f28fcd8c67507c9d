// Cross-file internals of dictionary files: writing a text into a file that
// replaces the named one, the "yaml" class that reads and writes YAML
// files, and the record of the Examples copy that the path layer keeps in
// "examples_info.json".
#ifndef KIV_KERNEL_DATA_DICTFILE_INTERNAL_H
#define KIV_KERNEL_DATA_DICTFILE_INTERNAL_H

#include "kernel/files/path_internal.h"
#include "kiv/types.h"

struct _dictionary;

// The whole text of the file as UTF-8 with line feeds, ending with a 0x00
// byte, in a new handle (*out, the caller's). 0, or the file layer's code
// (*out null).
t_kiv_err dictfile_readtext(const char *name, short path, t_handle *out);

// What every dictionary reader does first: -1 without an out pointer or a
// name (*out cleared when there is one), else dictfile_readtext's result
// with the text in *text.
t_kiv_err dictfile_beginread(const char *name, short path, struct _dictionary **out, t_handle *text);

// Writes the text of the handle (line ends made line feeds) into a new
// file beside the named one, which it then replaces; the earlier file
// stays whole on every failure. 0; a failure to make the new file sets
// *created to false and gives its code; a failed write or replacement
// gives its code.
t_kiv_err dictfile_writetext(const char *name, short path, t_handle text, bool *created);

// dictionary_write for a settings file: a file that already holds exactly
// the new text is kept as it is (nothing written, no wait for the disk).
t_kiv_err dictionary_write_settings(struct _dictionary *d, const char *name, short path);

// Makes and registers the nobox class "yaml" unless a class of that name
// is registered already; a later call does nothing. Any thread (made
// once).
void yaml_initclass();

// The path layer's seams for "examples_info.json" in the preferences
// folder: reading the record (false when there is none or it is not a
// dictionary) and writing it.
bool dictfile_examples_readrecord(short prefs, ExamplesRecord &record);
void dictfile_examples_writerecord(short prefs, const ExamplesRecord &record);

#endif
