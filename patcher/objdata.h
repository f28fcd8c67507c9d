// The object list: every object class with its categories, digest and
// palette entry, read from "obj-qlookup.json" of the "interfaces" folder at
// start-up and kept for the run, indexed by category for the palette and
// the object browser, which filter it for a search. The application adds
// objects to categories and sets categories' badges while running. Main
// thread.
#ifndef KIV_PATCHER_OBJDATA_H
#define KIV_PATCHER_OBJDATA_H

#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/symbol.h"

// Flags every object dictionary gets under "flags".
enum : long {
    OBJDATA_FLAG_PALETTE = 0x1,  // it has a palette entry
    OBJDATA_FLAG_AUDIO = 0x8,    // a category holds "Orv" or "Audio"
    OBJDATA_FLAG_ZINDLE = 0x10   // a category holds "Zindle"
};

// A category: its name and its object dictionaries (not owned), sorted by
// "name" ignoring case.
struct t_objdata_category {
    t_symbol *name;
    t_linklist *objects;
};

// Accepts an object for a search: filter data, name, digest (may be null),
// flags, kind ("object", or an item's role name). Non-zero accepts.
typedef long (*t_objdata_filterfn)(void *data, t_symbol *name, t_symbol *digest, long flags, t_symbol *kind);

// Reads the object list and indexes it: 0; -1, with "no obj-qlookup.json in
// your interfaces folder" in the system log, when it cannot be read. A
// second call reads the list again.
long objdata_init();
// The same from a list already read (taken over, freed with the index).
long objdata_init_from(t_dictionary *list);
// Adds the entries of a further list (a package's) whose names the object
// list lacks; a name present keeps its first definition. Before indexing.
void objdata_merge(t_dictionary *list, t_dictionary *more);
// Forgets the list, its index and the badges (tests; the process's end).
void objdata_reset();
// The start-up's step: says at once when the list is missing, and leaves
// the list to be read by the first call below that needs it.
void objdata_startup_step();

// 1 when the category exists and holds the object, else 0.
long objdata_ismemberofcategory(t_symbol *objectname, t_symbol *category);
// The category's badge, or null.
void *objdata_getcategorybadge(t_symbol *category);
// Stores the badge (plain data, not owned).
void objdata_setcategorybadge(t_symbol *category, void *badge);
// Nothing unless both the object and the category are known: then the
// object joins the category in name order, and its palette entry lists it.
void objdata_addobjecttocategory(t_symbol *objectname, t_symbol *category);
// The categories of the objects the filter accepts, "Unlisted" skipped: a
// new table of category name -> new category record; null without an
// object list. With option 0x2 also, under each item's label ("getlabel"),
// the names it gives ("execute": count, names, role names; freed here) that
// the filter accepts with flags 2 and the role name as kind. Free the
// table with objdata_freefilter.
t_hashtab *objdata_performfilter(t_objdata_filterfn fn, void *data, long options, long count, t_object **items);
void objdata_freefilter(t_hashtab *result);
// The category list, in order (tests, the palette).
t_linklist *objdata_categories();
// 1 when a goes before b: "Basic" first, then byte order.
long objdata_categoryname_sort(t_objdata_category *a, t_objdata_category *b);

#endif
