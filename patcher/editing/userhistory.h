// The typed-text history: per category, the texts a user typed, most
// recent first, each with the category's recency number when it was added
// (larger = more recent). The object box adds every class name entered
// (category "newobj"); its completion ranks suggestions by these numbers.
// The history is read from "userhistory.kivpref" in the preferences folder
// on first use and written back at shut-down when this run added to it.
// Main thread only, every function.
#ifndef KIV_PATCHER_EDITING_USERHISTORY_H
#define KIV_PATCHER_EDITING_USERHISTORY_H

#include "kiv/object.h"
#include "kiv/symbol.h"

// One remembered text; the texts of a category are unique by symbol.
struct t_historyentry {
    t_object ob;
    t_symbol *text;
    t_symbol *kind;       // "object" for object-box class names
    t_symbol *othertext;  // the empty symbol when none
    t_atom_long date;     // the category's recency number at the add
};

// Makes the tables and the class "historyentry" (nobox) when not done yet
// and, on the first call of the run, reads the file.
void userhistory_init();
// Puts the text first in the category, dropping the entry of the same text,
// with the category's next recency number. Null kind or othertext: the
// empty symbol. Nothing without a category or text.
void userhistory_add(t_symbol *category, t_symbol *text, t_symbol *kind, t_symbol *othertext);
// The entries of the category whose text holds the text (bytes, letter
// case counts), in list order: *count and a new array of copies that the
// caller frees (sysmem_freeptr); 0 and null for none.
void userhistory_search(t_symbol *category, const char *text, long *count, t_historyentry **records);
// Writes the file when this run added to the history (a damaged file that
// was never added to stays as it is); nothing otherwise.
void userhistory_save();
// Forgets the history and that it was read (test-only).
void userhistory_test_reset();

#endif
