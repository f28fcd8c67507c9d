// What the object box remembers of the texts entered into it, and what it
// answers the patcher view's completion while the user types: the class
// names that fit the typed text, the part of the text being typed, and the
// class information shown beside each suggestion.
#include <cstring>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kiv/objectcollection.h"
#include "kiv/symbol.h"
#include "patcher/boxes/jnewobj_internal.h"
#include "patcher/editing/userhistory.h"
#include "patcher/psyms.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

}  // namespace

// ---- Texts entered ------------------------------------------------------------------------------

// The class name goes to the typed-text history (which ranks completion)
// and the whole text to the recent list of the patcher's name space.
void patcher_object_typed(t_jpatcher *p, t_symbol *word, const char *text)
{
    KIV_ASSERT_MAIN_THREAD();
    if (word && word != psyms().empty)
        userhistory_add(psyms().newobj, word, sym("object"), nullptr);
    t_symbol *name_space = p && p->classnamespace && p->classnamespace != psyms().empty ? p->classnamespace
                                                                                        : psyms().box;
    if (text && *text)
        objectcollection_addtext(name_space, psyms().newobj, sym("recent"), gensym(text));
}
