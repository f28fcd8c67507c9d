/*
 * savedattr.h: which attribute values are still their defaults, and the
 * attributes of attributes that survive saving.
 *
 * Records hold only what differs from the defaults. Some attributes of an
 * attribute (its label, range, ...) can be changed per object; an attribute
 * with a non-zero "attr_attr_save" offers them for saving, and those of its
 * own attributes that carry "save" 1 are written under the record key
 * "saved_attribute_attributes": a dictionary from attribute name to a
 * dictionary of attribute-attribute name to value, both levels sorted by
 * the byte order of the names, defaults left out, and nothing written when
 * nothing remains.
 *
 * Threads: the thread that owns the object (main or its scheduler).
 */
#ifndef KIV_SAVEDATTR_H
#define KIV_SAVEDATTR_H

#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* 1 when the object's attribute holds its default: an inherited style
 * value (also through "stylealias"); with "defaultname", the answer of the
 * object defaults; else its value equals its non-empty "default" atom by
 * atom. 0 otherwise, also when the object has no such attribute. */
KIV_EXPORT long object_isdefaultattribute(void *x, struct symbol *name) KIV_NOEXCEPT;
/* Removes from the dictionary every entry whose attribute is at its
 * default; for a sub-dictionary named after an attribute, the entries
 * whose attribute-attribute of the attribute is at its default (the entry
 * goes when nothing remains). */
KIV_EXPORT void object_removedefaultattributes(void *x, t_dictionary *d) KIV_NOEXCEPT;
/* Appends under the key a sorted dictionary of the object's attributes
 * whose attribute of the flag name is non-zero (their frozen values with a
 * non-zero frozen flag), defaults removed; nothing when none remains. */
KIV_EXPORT void object_appendobjectattributes(void *x, t_dictionary *d, struct symbol *flagname, long frozen,
                                              struct symbol *key) KIV_NOEXCEPT;
/* Writes / reads the saved record ("saved_attribute_attributes"). An
 * attribute the object does not have is skipped without a word. */
KIV_EXPORT void object_append_saved_attr_attributes(void *x, t_dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT void object_process_saved_attr_attributes(void *x, t_dictionary *d) KIV_NOEXCEPT;
/* The sort order of dictionary entries: non-zero when entry a's key comes
 * before or with entry b's in byte order (a linklist_sort comparison). */
KIV_EXPORT long object_sortdictionary_bykeys_cmpfn(void *a, void *b) KIV_NOEXCEPT;

KIV_END_C

#endif
