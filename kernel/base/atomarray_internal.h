// Cross-file internals of atom arrays: the class set-up that obex_init
// runs, and the seams through which atom arrays reach the JSON reader and
// writer, dictionaries and the string-to-symbol conversion of atom text,
// all of which come later.
#ifndef KIV_KERNEL_BASE_ATOMARRAY_INTERNAL_H
#define KIV_KERNEL_BASE_ATOMARRAY_INTERNAL_H

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

extern "C" {
// Makes and registers the nobox class "atomarray". Called once by
// obex_init, on the main thread; a later call does nothing.
KIV_EXPORT void atomarray_init(void) KIV_NOEXCEPT;
}

// The class made by atomarray_init; null before it ran. Any thread.
t_kivclass *atomarray_class();

// ---- Seams ------------------------------------------------------------------
//
// Each default is the safe "nothing there yet" answer noted beside it.
// Install on the main thread at start-up (a null member keeps its default;
// null restores all); tests restore the defaults after.
struct atomarray_seams {
    // -- JSON writer: writes the array with a new writer ("writeatomarray"),
    // takes the output handle and detaches it for the caller. The writer's
    // result. Default: -1, *out null.
    t_kiv_err (*json_write)(t_atomarray *x, t_handle *out);
    // -- JSON reader: parses the whole text into one atom ("parse"); the
    // caller owns an object it gives. Default: -1, *out untouched.
    t_kiv_err (*json_read)(const char *text, t_atom *out);
    // -- dictionaries: dictionary_appendatomarray (the dictionary owns the
    // array on success). Default: -1, nothing stored.
    t_kiv_err (*dictionary_appendatomarray)(t_object *d, t_symbol *key, t_object *array);
    // -- atom text: string_toatom (a string-object atom becomes the symbol
    // of its text and the string object is freed). Default: the atom is
    // left as it is.
    void (*string_toatom)(t_atom *a);
};

void atomarray_set_seams(const atomarray_seams *seams);

#endif
