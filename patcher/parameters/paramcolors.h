// The partner host's colour set ("param_global", one for the run) and the
// calls of the parameter layer around it. The exported lookups are in
// kiv/parameter.h.
#ifndef KIV_PATCHER_PARAMETERS_PARAMCOLORS_H
#define KIV_PATCHER_PARAMETERS_PARAMCOLORS_H

#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"

struct t_param_global {
    t_object ob;
    t_hashtab *current;      // colour name -> t_jrgba (owned); bound to "vell_current_colors"
    t_hashtab *bindings;     // style bindings; none registered yet
    t_object *defaults;      // the drawing layer's defaults object, when there is one
    t_object *styleoverride; // null unless a caller sets it
};

// Registers the class and makes the instance (start-up, main thread).
void param_global_init();
// The instance, made on first use; a second new gives the first.
t_param_global *param_global_new();
t_param_global *param_global_getinstance();
void param_global_free(t_param_global *x);
// Lookups fall back to the defaults (shut-down).
void param_global_reset_current_colors();
// The default rgba of the named row, null for none.
const double *param_global_get_legacy_rgba(t_param_global *x, t_symbol *name);
// Replaces the current colours by the dictionary's (name -> 3 or 4
// numbers; anything else reads as opaque black). Main thread.
t_kiv_err param_global_colors_changed(t_param_global *x, t_dictionary *d);
// The same from a remote request's content (a serialised dictionary, the
// server hands it over): 0.
t_kiv_err param_global_colors_changed_remote(t_param_global *x, long length, const char *content);
// "vell_" and the name.
extern "C" t_symbol *vell_default_generate_dynamic_color_string(t_symbol *name) noexcept;
// Whether the object's top patcher holds a partner-host device, and
// whether it runs in the partner host (a patcher answers for itself).
long object_is_in_device(t_object *x);
long object_is_in_Vell(t_object *x);

#endif
