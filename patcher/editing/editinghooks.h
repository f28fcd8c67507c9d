// What the editor needs of the application, which stands above the patcher
// layer: the application installs its answers at start-up (main thread),
// tests install their own. A null member, or no table, answers nothing.
#ifndef KIV_PATCHER_EDITING_EDITINGHOOKS_H
#define KIV_PATCHER_EDITING_EDITINGHOOKS_H

#include "kiv/dictionary.h"

struct _jsurface;

struct patcher_editing_hooks {
    // The simple preferences' dictionary (storing into it saves it); null
    // before it is made.
    t_dictionary *(*simpleprefs)();
    // The system clipboard: its text (length through size; a given handle
    // receives the text and a 0 byte; 0 on success), a put of text (0),
    // its change number and its image (0 and a new image, else -1).
    long (*clip_gettext)(t_ptr_size *size, t_handle handle);
    long (*clip_puttext)(const char *text, t_ptr_size length);
    long (*clip_changenumber)();
    long (*clip_getimage)(struct _jsurface **image);
    // The keyboard's modifier word as of the last event.
    long (*modifiers)();
};

void patcher_set_editing_hooks(const patcher_editing_hooks *hooks);
const patcher_editing_hooks &patcher_editing();

// Shows the cursor of the type (the desktop's cursor types) over the box in
// the view; the application installs the desktop's, null: none.
using patcher_cursor_hook = void (*)(t_object *view, t_object *box, long type);
void patcher_set_cursor_hook(patcher_cursor_hook hook);
patcher_cursor_hook patcher_cursor();

#endif
