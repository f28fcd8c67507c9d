// Cross-file internals of the object box ("newobj"): its record and the
// steps its creation and its text editing share.
#ifndef KIV_PATCHER_JNEWOBJ_INTERNAL_H
#define KIV_PATCHER_JNEWOBJ_INTERNAL_H

#include <string>
#include <vector>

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

// True for the object box's class.
bool jnewobj_isclass(const t_kivclass *c);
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
// The completion and class-information messages (jnewobj_complete.cpp).
void jnewobj_class_addcompletionmethods(t_kivclass *c);
// The transform "transform_changedattrs" (transform_changedattrs.cpp):
// registered on the class; applied, a new {"kivclass": "newobj", "text"}
// description in *out (left alone without an object or text).
void jnewobj_class_addtransform(t_kivclass *c);
void object_transform_changedattrs(t_jnewobj *x, void *ignored, t_dictionary **out);
// The 3-D family's rotation rule: "rotate" and "quat" give way to
// "rotatexyz", taken from the object when the dictionary has none.
void ob3d_consolodate_rotation_attributes(t_object *o, t_dictionary *d);
// The file database's queries of a completion of the type for the text
// (escaped for the database), run as alternatives.
std::vector<std::string> jnewobj_completion_queries(const char *escaped, long type);

#endif
