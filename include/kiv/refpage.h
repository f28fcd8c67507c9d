/*
 * refpage.h: reference-page names and class information.
 *
 * Every class has a reference page ("%s.kivref.xml") named after the
 * class or after another name the class chooses; these calls turn object
 * and class names into page names and say whether a method or attribute
 * is documented. Class information (the documentation dictionary of a
 * class) comes from a documentation source outside the program: every
 * lookup here gives none, and callers take their path for a class without
 * information. Main thread.
 */
#ifndef KIV_REFPAGE_H
#define KIV_REFPAGE_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct kivclass;
struct _dictionary;

/* The reference-page name of an object name: the name itself when the
 * class-name table has no entry ("patcher" for "jpatcher"), else from its
 * help name. Null gives the empty symbol. */
KIV_EXPORT struct symbol *object_refpage_objname2objname(struct symbol *name) KIV_NOEXCEPT;
/* When the object's class has a "refpagename" method: empties the buffer
 * and lets the method write the page name into it; otherwise leaves the
 * buffer as it was. The _ext form takes a registry name, which changes
 * nothing. */
KIV_EXPORT void object_getrefpagefilename(t_object *x, char *name) KIV_NOEXCEPT;
KIV_EXPORT void object_getrefpagefilename_ext(t_object *x, struct symbol *name_space, char *name) KIV_NOEXCEPT;
/* Nothing; the empty symbol. */
KIV_EXPORT void object_gethelpfilename(t_object *x) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *object_gethelpfiletab(t_object *x) KIV_NOEXCEPT;

/* 1 when the method's (or attribute's) "groupreference" is not 0. */
KIV_EXPORT long object_refpage_method_is_groupreference(struct kivclass *c, t_object *method) KIV_NOEXCEPT;
/* 1 when the method is "undocumented" or "obsolete"; or, unless flags hold
 * 0x200, a "mcwrappermethod"; or, unless flags hold 0x400, a "snapshot";
 * or when its "undocumentedfor" (up to 32 symbols) holds the help name
 * the object's "helpname" method gives. Else 0. */
KIV_EXPORT long object_refpage_method_is_undocumented(t_object *x, t_object *method, long flags) KIV_NOEXCEPT;

/* The documentation dictionary of a class or object: none (null) here. */
KIV_EXPORT struct _dictionary *object_refpage_get_class_info_fromclassname_ex(struct symbol *name_space,
                                                                              struct symbol *classname) KIV_NOEXCEPT;
KIV_EXPORT struct _dictionary *object_refpage_get_class_info_fromclassname(struct symbol *classname) KIV_NOEXCEPT;
KIV_EXPORT struct _dictionary *object_refpage_get_class_info(t_object *x) KIV_NOEXCEPT;
KIV_EXPORT struct _dictionary *object_refpage_get_fallback_dictionary_item(t_object *x, struct symbol *item) KIV_NOEXCEPT;

KIV_END_C

#endif
