// The markup box's insides, for the documentation panes that fill markup
// boxes and for tests. Main thread only.
#ifndef KIV_UI_DOCS_MARKUP_INTERNAL_H
#define KIV_UI_DOCS_MARKUP_INTERNAL_H

#include <string>

#include "kiv/object.h"

struct t_markup;
class MarkupComponent;

// Registers the box class "markup" and the "nobox" class "layout", once.
void markup_initclass();
// The markup box of the object (a markup box itself), or null.
t_markup *markup_of(t_object *o);
// The component of its latest view, null once that view deleted it.
MarkupComponent *markup_component(t_markup *x);
// Its current text.
std::string markup_text(t_markup *x);

#endif
