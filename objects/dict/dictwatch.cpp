// What a watchpoint on a patch cord posts for a "dictionary" message: the
// text of the registered dictionary the message names, in dictionary
// syntax on one line, as the console shows a message. The patcher layer
// posts the watchpoints but the registry is here, so this layer hands the
// patcher its text at start-up.
#include "kernel/host.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/dictobj.h"
#include "kiv/jpatchline.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Any thread: the registry and the dictionary keep their own locks, and
// the reference held keeps the dictionary while it is read.
char *dictwatch_text(t_symbol *name)
{
    t_dictionary *d = name ? dictobj_findregistered_retain(name) : nullptr;
    if (!d)
        return nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    long size = 0;
    char *text = nullptr;
    if (dictobj_dictionarytoatoms(d, &ac, &av) == 0 && ac > 0 && atom_gettext(ac, av, &size, &text, 0) != 0) {
        sysmem_freeptr(text);
        text = nullptr;
    }
    sysmem_freeptr(av);
    dictobj_release(d);
    return text;
}

void dictwatch_install() { wiretap_set_dictionary_hook(dictwatch_text); }

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_OBJECTS + 85, dictwatch_install);
