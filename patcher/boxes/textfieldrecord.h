// Reads of a text field's own record for the accessors, while none of the
// field's attributes is one of its own (it reads as its class's, in
// place): false otherwise, and the accessor asks by name. Main thread.
#ifndef KIV_PATCHER_BOXES_TEXTFIELDRECORD_H
#define KIV_PATCHER_BOXES_TEXTFIELDRECORD_H

#include "kiv/object.h"

struct symbol;

bool textfield_plain_owner(t_object *x, t_object **owner);
// One of the field's one-character options, by its attribute's name; false
// too for a name that is none of them.
bool textfield_plain_flag(t_object *x, symbol *name, char *value);

#endif
