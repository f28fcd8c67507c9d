// The reference-page family's own calls: the start-up and shut-down steps
// of the class-information provider, and a page name with an object to
// ask. Main thread only.
#ifndef KIV_UI_DOCS_REFPAGE_INTERNAL_H
#define KIV_UI_DOCS_REFPAGE_INTERNAL_H

#include "kiv/object.h"

// Registers "classinfo_provider", makes its one instance and interns the
// documentation symbols; once.
void object_refpage_init();
// Frees the provider, then sends the application object "killjargon".
void object_refpage_free();
// Empties the provider's table.
void classinfo_provider_invalidate();
// The provider, or null before the start-up or after the shut-down.
t_object *classinfo_provider();
// The reference-page name of the name, asking the object (may be null)
// for its own ("refpagename") where the name's kind lets it.
t_symbol *object_refpage_pagename(t_object *x, t_symbol *name);

#endif
