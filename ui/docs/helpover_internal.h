// Hover help's pieces, for tests: the help patcher of an operator, the
// popup's size and place, the document an operator's module opens, and a
// helpover's popup parts; and the popup view the help bubble and the
// lessons' panels show in. Main thread only.
#ifndef KIV_UI_DOCS_HELPOVER_INTERNAL_H
#define KIV_UI_DOCS_HELPOVER_INTERNAL_H

#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"

// Registers "helpover" and the bubble's box class "helpoverui"; once.
void helpover_initclass();
// The file-name form of an operator ("<=" gives "lte"; "+" "plus", ...).
t_symbol *map_objectname_to_filename(t_symbol *name);
// The operator's help patcher ("%s-%s.kivhelp" of the registry and the
// file-name form) loaded with "#0" to "#9" when it is on the search path;
// else null.
t_object *helpover_helppatcher(t_symbol *registry, t_symbol *name);
// The popup's height for the description: at least two lines at 184
// pixels wide, (lines + 1) line heights and 32.
double helpover_popupheight(const char *description);
// Where the popup of that width stands: centred 4 pixels under the box.
t_pt helpover_position(const t_rect &box, double width);
// The operators' document of a module.
t_symbol *helpover_document(t_symbol *module);
// A helpover's popup patcher, its details markup object and its button
// object; null for another object.
t_object *helpover_patcher(t_object *o);
t_object *helpover_details(t_object *o);
t_object *helpover_button(t_object *o);
// Shows the patcher in a popup holder's view at the screen rectangle, the
// view owned by `owner`; the holder's settings `d` (which may name the
// owner view) are taken and freed. The view, or null when none was made.
t_object *docs_popupview(t_object *owner, t_object *patcher, t_object *ownerview, t_dictionary *d, t_rect r);

#endif
