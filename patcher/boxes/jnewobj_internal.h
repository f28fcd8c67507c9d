// Cross-file internals of the object box ("newobj"): its record and the
// steps its creation and its text editing share.
#ifndef KIV_PATCHER_JNEWOBJ_INTERNAL_H
#define KIV_PATCHER_JNEWOBJ_INTERNAL_H

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"
#include "patcher/jpatcher_internal.h"

// The object box: the box record, then its background colour.
struct t_jnewobj {
    t_jbox box;
    t_jrgba bgcolor;
};

inline t_jbox *jnewobj_box(t_jnewobj *x) { return &x->box; }
inline t_object *jnewobj_obj(t_jnewobj *x) { return reinterpret_cast<t_object *>(x); }

// The object the box holds, or null (never the box itself).
t_object *jnewobj_held(t_jnewobj *x);
// The first word of the box's text when it is a symbol, else null.
t_symbol *jnewobj_firstword(t_jnewobj *x);
// True when the word makes a subpatcher ("p" or "patcher").
bool jnewobj_is_subpatcher_word(t_symbol *word);
// The class of the word in the name space, ignoring case, when it is a
// user-interface class; else null.
t_kivclass *jnewobj_uiclass(t_symbol *name_space, t_symbol *word);
// The text field's margins for the patcher: 4, or 6 at top and bottom with
// "tallnewobj".
void jnewobj_updatetextmargins(t_jnewobj *x, t_object *patcher);
// The messages of the object box's text, saving and forwarding
// (jnewobj_text.cpp).
void jnewobj_class_addtextmethods(t_kivclass *c);

#endif
