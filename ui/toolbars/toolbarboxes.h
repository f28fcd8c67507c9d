// What the box classes of the toolbars share: the object a box of the class
// holds, and the making of such a box from its creation dictionary.
#ifndef KIV_UI_TOOLBARS_TOOLBARBOXES_H
#define KIV_UI_TOOLBARS_TOOLBARBOXES_H

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/object.h"

// Box flags of the toolbars' boxes: drawn first in, no border, grows both
// ways.
constexpr long kToolbarBoxFlags = 67;

// The object when it, or the object of the box, is of the class; else null.
t_object *toolbarboxes_objectof(t_object *o, t_kivclass *c);
// A new object of the class whose box record (first in it) is made from
// the arguments and is its own box object; null without a creation
// dictionary (*d then null) or when the box cannot be made. The caller
// applies the dictionary (*d) and declares the box ready.
t_object *toolbarboxes_new(t_kivclass *c, long ac, t_atom *av, t_dictionary **d);

#endif
