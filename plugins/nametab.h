// The class-name table for the parts above: object names to the files
// that define them and the help files that document them, and back.
// Filled while the application object's messages are handled and read on
// the main thread; the file lists lock themselves, the rest is unlocked.
#ifndef KIV_PLUGINS_NAMETAB_H
#define KIV_PLUGINS_NAMETAB_H

#include "kiv/linklist.h"
#include "kiv/nametab.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// One addition to the table; entries are never freed.
struct nametab_entry {
    t_symbol *objname;
    t_symbol *filename;
    t_symbol *helpname;  // the file name when none was given
    t_symbol *helptab;   // or null
};

// The file names entered under one help name, in order of addition. The
// names block grows as files are added, so every name is kept.
struct nametab_fileblock {
    long count;
    long capacity;
    t_symbol **names;
};

// The entry list of the file name less its suffix ('????', 'iLaF', 'kivb',
// 'TEXT', 'iLaX', 'kv64'; at most 255 characters looked at), or null; the
// stripped name goes to *stripped.
t_linklist *nametab_oblist(const char *filename, t_symbol **stripped);
// The first object name listed for the file (its suffix stripped as for
// nametab_oblist, and also 'ELFI', 'ELFX', 'ELFA') and 1; else the
// stripped file name and 0.
short nametab_objectname(const char *filename, t_symbol **objname);
// The files entered under the help name, or null. The block stays the
// table's.
nametab_fileblock *nametab_filenames_for_helpname(t_symbol *helpname);
// The general help of a box: the help file names and help item names of
// the categories listed for its object's class name, for the object's
// "generalhelpname", for the first word of an object box's text and for a
// patcher's "tags". Gives their number; when it is not 0, *files and
// *items (either may be null) get new memory blocks of them that the
// caller frees.
long nametab_generalhelpforbox(t_object *box, long *count, t_symbol ***files, t_symbol ***items);

#endif
