// Cross-file internals of string objects: the class set-up that obex_init
// runs, and the seams through which string objects reach message text,
// atom text and text substitution, which come later.
#ifndef KIV_KERNEL_BASE_KIVSTRING_INTERNAL_H
#define KIV_KERNEL_BASE_KIVSTRING_INTERNAL_H

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/kivstring.h"

extern "C" {
// Makes and registers the nobox class "string". Called once by obex_init,
// on the main thread; a later call does nothing.
KIV_EXPORT void string_initclass(void) KIV_NOEXCEPT;
}

// The class made by string_initclass; null before it ran. Any thread.
t_kivclass *string_class();

// A new string object holding text, a block of length + 1 bytes (zero at
// text[length]) that it takes over: what string_new_fromcstring(text,
// length) makes, without copying the text. The block is freed when no
// object can be had (null then).
t_string *string_new_taking(char *text, t_atom_long length);

// ---- Seams ------------------------------------------------------------------
//
// Each default is the safe "nothing there yet" answer noted beside it.
// Install on the main thread at start-up (a null member keeps its default;
// null restores all); tests restore the defaults after.
struct string_seams {
    // atom_setparse: the text's atoms under the count-and-pointer
    // convention. Default: no atoms (count 0, nothing allocated), 0.
    t_kiv_err (*setparse)(long *ac, t_atom **av, const char *text);
    // atom_gettext with precision -1: the atoms as one line of text in a
    // new block (the caller's) when *size is 0 or *text null. Default: no
    // text, -1.
    t_kiv_err (*gettext)(long ac, t_atom *av, long *size, char **text, long flags);
    // stringutils_substitute: a new block (the caller's) with every
    // occurrence of find replaced, ignoring case when the flag is non-zero.
    // Default: stringutils_substitute itself.
    char *(*substitute)(const char *text, const char *find, const char *replacement, long ignorecase);
};

void string_set_seams(const string_seams *seams);

#endif
