/*
 * preferences.h: preferences, the simple-preferences dictionary and the
 * explained alert.
 *
 * A preference is an attribute of the class of the application object (the
 * thing of the symbol "kiv"). Any part of the program, and any plug-in,
 * adds one with preferences_define or preferences_defineoption and reads
 * and writes it by name. Each preference carries attributes of its own:
 * "label", "category" and "style" for the preferences window, "invisible"
 * 1 when the window leaves it out, "save" 1 when it is written to the
 * preferences file "kivpreferences.kivpref" and watched: a change of a
 * saved preference rewrites that file once per burst of changes, on the
 * main thread.
 *
 * Define flags (the last argument of every define call): 0 visible and
 * saved; 1 invisible; 2 not saved (a preference whose value came from the
 * file keeps being saved).
 *
 * Option preferences hold their value in a one-byte variable of their
 * owner (the "optionpointer"); the owner reads it directly. After a change
 * the notifier, when given, is called as notifier(attribute, new value)
 * with the value as a long.
 *
 * Threads: definitions run on the main thread. Values may be set from any
 * thread; the file is still written on the main thread.
 */
#ifndef KIV_PREFERENCES_H
#define KIV_PREFERENCES_H

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* ---- Definition ---------------------------------------------------------
 * name: the attribute's name; type: its element type ("long", "float64",
 * "symbol", "atom", ...); label, style, category: shown by the preferences
 * window (null: none given); attrflags: the attribute's flags word; getter
 * and setter: its accessors (null: the attribute keeps the value itself).
 * Main thread. */

/* Adds the preference to the application object's class and gives the
 * attribute. When the class already has an attribute of that name (a key
 * read from the preferences file before the definition ran), none is
 * added: its presentation is set, the stored value is passed once through
 * the new setter, and the given accessors are installed on it. Null before
 * the application object exists or when the attribute cannot be made. */
KIV_EXPORT t_object *preferences_define(const char *name, const char *type, const char *label,
                                        const char *style, const char *category, long attrflags,
                                        method getter, method setter, long flags) KIV_NOEXCEPT;
/* An on/off preference of type "char" whose value lives in *flag (null:
 * the attribute keeps its own); an attribute of that name already there is
 * kept as it is and only given the presentation. The attribute, or null. */
KIV_EXPORT t_object *preferences_defineoption(const char *name, const char *label, const char *category,
                                              char *flag, method notify, long flags) KIV_NOEXCEPT;
/* The same on any class, always adding a new attribute: classes that keep
 * settings files of their own use them. */
KIV_EXPORT t_object *preferences_class_define(t_kivclass *c, const char *name, const char *type,
                                              const char *label, const char *style, const char *category,
                                              long attrflags, method getter, method setter, long flags) KIV_NOEXCEPT;
KIV_EXPORT t_object *preferences_class_defineoption(t_kivclass *c, const char *name, const char *label,
                                                    const char *category, char *flag,
                                                    method notify, long flags) KIV_NOEXCEPT;

/* ---- Values, by preference name on the application object ---------------
 * The attribute value calls of attr.h (object_attr_getlong and so on) with
 * their results; 0 or -1 when there is no application object. */

KIV_EXPORT t_atom_long preferences_getlong(const char *name) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err preferences_setlong(const char *name, t_atom_long value) KIV_NOEXCEPT;
/* The value as a signed byte; the setter stores the low byte. */
KIV_EXPORT char preferences_getchar(const char *name) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err preferences_setchar(const char *name, t_atom_long value) KIV_NOEXCEPT;
/* object_attr_getvalueof: the caller frees atoms the call allocated. */
KIV_EXPORT t_kiv_err preferences_getatoms(const char *name, long *ac, t_atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err preferences_setatoms(const char *name, long ac, t_atom *av) KIV_NOEXCEPT;
/* A symbol preference: object_attr_getsym (null without the application
 * object) and object_attr_setsym with its result. */
KIV_EXPORT struct symbol *preferences_getsym(const char *name) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err preferences_setsym(const char *name, struct symbol *value) KIV_NOEXCEPT;
/* The value the preferences file held for the key when it was read at
 * start-up (later changes are not seen): 0 and one atom; -1 when the key
 * was not in the file or no file was read. */
KIV_EXPORT t_kiv_err preferences_getatomforkey(const char *key, t_atom *value) KIV_NOEXCEPT;
/* Reads the JSON file of that name in the preferences folder into a new
 * dictionary the caller frees: 0, or the error of the folder lookup or of
 * the read (*d null). */
KIV_EXPORT t_kiv_err preferences_readdictionary(const char *name, t_dictionary **d) KIV_NOEXCEPT;
/* Writes the dictionary as the JSON file of that name in the preferences
 * folder (a new file renamed over the old one): 0, or the error of the
 * folder lookup or of the write. */
KIV_EXPORT t_kiv_err preferences_writedictionary(t_dictionary *d, const char *name) KIV_NOEXCEPT;

/* ---- Simple preferences ---------------------------------------------------
 * One dictionary of small pieces of state that any part keeps across runs
 * ("kivsimplepreferences.json" in the preferences folder). Storing an
 * entry rewrites the file once per burst of stores, on the main thread.
 * The keys belong to their writers. Null before start-up made it. */
KIV_EXPORT t_dictionary *simpleprefs_dictionary(void) KIV_NOEXCEPT;

/* ---- Alert ------------------------------------------------------------------
 * A native alert without an owner window showing the title, the
 * explanation and a button for each text given (null: no such button). The
 * number of the button chosen: 1 the first, 3 the second, 2 the third; 0
 * when no title is given (nothing is shown) or no alert can be shown.
 * Main thread. */
KIV_EXPORT long advise_explain(const char *title, const char *explanation, const char *button1,
                               const char *button2, const char *button3) KIV_NOEXCEPT;

KIV_END_C

#endif
