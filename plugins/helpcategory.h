// Help categories: which categories of general help a class, a box text, a
// patcher tag or a general-help name belongs to, and the help files and
// items of each category. Filled by the application object's messages,
// read when a box's general help is built; main thread, unlocked.
#ifndef KIV_PLUGINS_HELPCATEGORY_H
#define KIV_PLUGINS_HELPCATEGORY_H

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/symbol.h"

// The tables of keys to categories, one per message that fills it.
enum helpcategory_table {
    HELPCATEGORY_CLASSNAME,  // "classnamehelpcategory": class name
    HELPCATEGORY_TEXT,       // "texthelpcategory": first word of an object box's text
    HELPCATEGORY_TAG,        // "taghelpcategory": a patcher's "tags"
    HELPCATEGORY_GENERAL     // "generalhelpcategory": an object's "generalhelpname"
};

// Appends the category (a symbol, a string object read as its text, else
// the empty symbol) to the key's categories in the table.
void helpcategory_add(helpcategory_table table, t_symbol *key, const t_atom *category);
// The key's categories, or null. The array stays the table's.
t_atomarray *helpcategory_get(helpcategory_table table, t_symbol *key);
// "categoryhelp": appends the help file name and the help item name (read
// as categories are) to the category's two lists.
void helpcategory_addhelp(t_symbol *category, const t_atom *file, const t_atom *item);
// The category's help file names and help item names (null when it has
// none). The arrays stay the table's.
void helpcategory_gethelp(t_symbol *category, t_atomarray **files, t_atomarray **items);
// A category atom as a symbol: the symbol, a string object's text, else the
// empty symbol.
t_symbol *helpcategory_atomsym(const t_atom *a);

#endif
