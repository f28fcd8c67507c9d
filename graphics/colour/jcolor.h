// Theme colour records, their tables and their dictionaries, beside the
// exported calls of kiv/jcolor.h. Main thread.
#ifndef KIV_GRAPHICS_COLOUR_JCOLOR_H
#define KIV_GRAPHICS_COLOUR_JCOLOR_H

#include <juce_graphics/juce_graphics.h>

#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jcolor.h"
#include "kiv/linklist.h"
#include "kiv/symbol.h"
#include "kiv/object.h"

// Flag bit 0: the record has no off colour (it is never returned, stored
// or written). Other bits are kept as given.
constexpr t_atom_long JCOLOR_FLAG_SINGLE = 1;

struct t_jcolor {
    t_object ob;
    t_symbol *id;
    t_jrgba on;
    t_jrgba off;  // meaningless for a single record
    t_atom_long flags;
    const char *label;       // interned text, or null
    const char *category;    // interned text, or null ("Kiv Window" kept as "Kiv Console")
    const char *visibility;  // "essential", "hidden", other or null
};

// Makes the class and both tables and binds the id table to
// "jcolor_id2color"; nothing once done.
void jcolor_initclass();
void jcolorlistener_initclass();
// A new record filed under its id (a record already there is freed, its
// label forgotten) and under its label. No notification / "color_modified".
t_jcolor *jcolor_new(t_symbol *id, const t_jrgba *on, const t_jrgba *off, t_atom_long flags, const char *label,
                     const char *category, const char *visibility);
t_jcolor *jcolor_newnotify(t_symbol *id, const t_jrgba *on, const t_jrgba *off, t_atom_long flags,
                           const char *label, const char *category, const char *visibility);
t_jcolor *jcolor_lookup(t_symbol *id);
t_jcolor *jcolor_lookup_label(t_symbol *label);
// Stores the on colour (when given) and the off colour (when given and the
// record is not single), then notifies. 0, or -1 for an unknown id.
t_kiv_err jcolor_setcolor(t_symbol *id, const t_jrgba *on, const t_jrgba *off);
// The same link as jcolor_linkcolor, made by the dynamic colours, and its
// removal (the set of the id stays, even empty).
void jcolor_linkcolor_fromdynamic(t_object *x, t_symbol *id, t_symbol *attrname);
void jcolor_unlinkcolor_fromdynamic(t_object *x, t_symbol *id, t_symbol *attrname);
// Reads one theme colour dictionary: create makes a record (replacing one
// of the same id); otherwise an existing record takes the colours and
// keeps the rest, a missing one is made ("hidden" without a visibility).
// Without "id" nothing happens.
void jcolor_fromdictionary(t_dictionary *d, long create);
// The ids of all records in a new block (sysmem_freeptr); the result code
// of reading the table's keys.
t_kiv_err jcolor_getnames(long *count, t_symbol ***names);
// A new dictionary category -> (label -> id text), sorted by name with
// "Kiv Theme Colors" last; null when there are no records.
t_dictionary *jcolor_get_categorized_labels(long essential_only);
// The themes list's names joined by blanks (new block), null when empty.
char *jcolor_theme_getenumstring();
// The themes list (entries made by the theme service) and the current theme.
t_linklist *jcolor_themes();
t_symbol *jcolor_currenttheme();
void jcolor_setcurrenttheme(t_symbol *name);
// Getter of the "colortheme" preference.
t_kiv_err jcolor_attr_gettheme(t_object *x, t_object *attr, long *ac, t_atom **av);
// The record's colours as toolkit colours (components × 255 truncated,
// alpha as a float); nothing for an unknown id, off left for a single one.
void jcolor_getjucecolors(t_symbol *id, juce::Colour &on, juce::Colour &off);
// The id table (the sender of "color_modified"), made when needed.
t_hashtab *jcolor_id2color();
// Makes sure the table is registered, then attaches the client to it.
t_kiv_err jcolor_attach(t_object *client);
void jcolor_detach(t_object *client);

// The themecolor box class.
void themecolor_initclass();

#endif
