// Objects and messages written as box text, header-only so that tests,
// benchmarks and fuzz targets share them: an object made by name from the
// text of its arguments, as a box makes it, and a message sent as text.
#ifndef KIV_TESTS_SUPPORT_BOXTEXT_H
#define KIV_TESTS_SUPPORT_BOXTEXT_H

#include <cstdio>
#include <cstdlib>

#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kivtest {

// The object, or null when it cannot be made. The caller frees it.
inline t_object *make_box(const char *name, const char *args)
{
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, args);
    auto *x = static_cast<t_object *>(object_new_typed(gensym("box"), gensym(name), ac, av));
    if (av)
        sysmem_freeptr(av);
    return x;
}

// The same for programs that cannot go on without the object: says which
// and exits.
inline t_object *make_box_or_exit(const char *name, const char *args)
{
    t_object *x = make_box(name, args);
    if (!x) {
        std::fprintf(stderr, "cannot make %s %s\n", name, args);
        std::exit(1);
    }
    return x;
}

// The message whose selector is the text's first word ("port b",
// "enable 0"); nothing when the text begins with no word.
inline void send_text(t_object *x, const char *text)
{
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, text);
    if (ac > 0 && atom_gettype(av) == A_SYM)
        object_method_typed(x, atom_getsym(av), ac - 1, av + 1, nullptr);
    if (av)
        sysmem_freeptr(av);
}

}  // namespace kivtest

#endif
