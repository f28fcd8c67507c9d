/* Colour attributes that follow a theme colour.
 *
 * A class marks a colour attribute with the attribute-attribute
 * "dynamiccolor_default": the id of the theme colour the attribute follows
 * by default, or the empty symbol for none. Each object keeps, per marked
 * attribute, an entry: whether the attribute follows a theme colour, which
 * one (its id), and its regular (fixed) colour. A following attribute is
 * set anew at every change of its theme colour.
 *
 * A name given to a setter is resolved: the label of a theme colour stands
 * for that colour's id; any other symbol is taken as the id itself.
 *
 * Main thread (the thread that sets the object's attributes). */
#ifndef KIV_DYNAMICCOLOR_H
#define KIV_DYNAMICCOLOR_H

#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct atom;
struct kivclass;
struct object;
struct symbol;

/* The flags of class_attr_dynamiccolor_init. */
typedef enum {
    DYNAMICCOLOR_FLAGS_NONE = 0,
    /* Entries are made for every marked attribute when an object's table
     * is first built. */
    DYNAMICCOLOR_FLAGS_ALWAYS = 1,
    /* The attribute's default applies only inside the partner host. */
    DYNAMICCOLOR_FLAGS_VELLONLY = 2
} t_dynamiccolor_flags;

/* Readies the class attribute for theme colours ("get_ext", "set_ext",
 * "attr_attr_save" 1). The class flags are set even when the class has no
 * such attribute. 0; -1 when there is none or it is an alias. */
KIV_EXPORT t_kiv_err class_attr_dynamiccolor_init(struct kivclass *c, struct symbol *attrname, long flags) KIV_NOEXCEPT;
/* 1 when the class attribute carries "dynamiccolor_default", else 0. */
KIV_EXPORT long object_attr_dynamiccolor_supported(struct object *x, struct symbol *attrname) KIV_NOEXCEPT;
/* The entry's theme colour id; null for an unmarked attribute or when the
 * object has no entry. */
KIV_EXPORT struct symbol *object_attr_dynamiccolor_getname(struct object *x, struct symbol *attrname) KIV_NOEXCEPT;
/* Stores the resolved name in the entry (made when needed); neither
 * changes the follows flag nor applies. 0, or -1 without an entry. */
KIV_EXPORT t_kiv_err object_attr_dynamiccolor_setname(struct object *x, struct symbol *attrname,
                                                      struct symbol *name) KIV_NOEXCEPT;
/* The follows flag; 0 without an entry. */
KIV_EXPORT long object_attr_dynamiccolor_geton(struct object *x, struct symbol *attrname) KIV_NOEXCEPT;
/* Sets the follows flag (entry made when needed), without applying. 0, or
 * -1 without an entry. */
KIV_EXPORT t_kiv_err object_attr_dynamiccolor_seton(struct object *x, struct symbol *attrname, long on) KIV_NOEXCEPT;
/* The regular colour as four float atoms (in the caller's array when it
 * has room for four, else in a new block the caller frees). 0, -1 without
 * an entry, -4 without memory. */
KIV_EXPORT t_kiv_err object_attr_dynamiccolor_getregular(struct object *x, struct symbol *attrname, long *ac,
                                                         struct atom **av) KIV_NOEXCEPT;
/* Reads up to four atoms into the regular colour (entry made when needed;
 * missing green and blue 0, alpha 1). 0, or -1 without an entry. */
KIV_EXPORT t_kiv_err object_attr_dynamiccolor_setregular(struct object *x, struct symbol *attrname, long ac,
                                                         struct atom *av) KIV_NOEXCEPT;
/* The regular colour; opaque black when the object has no entry. */
KIV_EXPORT t_jrgba object_attr_dynamiccolor_getregularrgba(struct object *x, struct symbol *attrname) KIV_NOEXCEPT;
/* Stores the regular colour (entry made when needed) and marks the value
 * as the object's own rather than its style's. 0, or -1 without an entry. */
KIV_EXPORT t_kiv_err object_attr_dynamiccolor_setregularrgba(struct object *x, struct symbol *attrname,
                                                             const t_jrgba *color) KIV_NOEXCEPT;
/* The label of the entry's theme colour (its id when the label is empty);
 * null without an entry or for an id without a record. */
KIV_EXPORT struct symbol *object_attr_dynamiccolor_gethumanname(struct object *x, struct symbol *attrname) KIV_NOEXCEPT;
/* Brings the attribute's value in line with its entry: a following entry
 * links the attribute to its theme colour, any other sets the regular
 * colour. Nothing without an entry. */
KIV_EXPORT void object_attr_dynamiccolor_apply(struct object *x, struct symbol *attrname) KIV_NOEXCEPT;
/* Asked first by colour attribute setters: 1 when it took the value
 * (exactly one symbol for a marked attribute not yet readied in this
 * object, which now follows that theme colour), else 0 and nothing
 * happens. */
KIV_EXPORT long object_attr_dynamiccolor_setsym_setup(struct object *x, struct symbol *attrname, long ac,
                                                      struct atom *av) KIV_NOEXCEPT;

KIV_END_C

#endif
