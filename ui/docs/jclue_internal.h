// The clue window's insides, for its own files and its tests: the clue
// table read from the clue file, the window's class and its state. Main
// thread only.
#ifndef KIV_UI_DOCS_JCLUE_INTERNAL_H
#define KIV_UI_DOCS_JCLUE_INTERNAL_H

#include "kiv/dictionary.h"
#include "kiv/object.h"

// Registers "jclue", defines its two preferences, reads the clue file and
// its theme colours, once; later calls do nothing.
void jclue_initclass();
// Makes the clue table from a clue file's dictionary (replacing the one
// there was): every element with an id of every class; entries that are
// not dictionaries are skipped. Null leaves an empty table.
void jclue_readtable(t_dictionary *clues);
// Reads "kivclues.json" from the "interfaces" folder into the table, when
// there is no table yet.
void jclue_loadtable();
// Shows the clue window, making it when there is none, without taking the
// focus from the window that had it.
void jclue_showwindow();
// The clue window's object, or null while there is none.
t_object *jclue_object();
// Its patcher and its view, or null.
t_object *jclue_patcher();
t_object *jclue_view();

// The start-up flag ("cluewindow_startup").
char jclue_startupflag();

// The stored window rectangle (x, y, width, height).
void jclue_getrect(double rect[4]);
void jclue_setrect(const double rect[4]);

// Frees the window and forgets the table and the last texts: tests start
// from a program that never showed a clue.
void jclue_reset_for_tests();

#endif
