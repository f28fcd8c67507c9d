// Fuzz target for the message-text document loader: any bytes are read as
// message text and, when they make a patcher ("#N" first), evaluated with
// the ten arguments "#0" to "#9" as a document is. Messages may only go to
// the loader's own receivers ("#P", "#X", "#B", and "#N" for patchers),
// never to the application object, so the run cannot quit or write files;
// an object the maker made outside a patcher would be the text's own
// leak, not the loader's. What the text made is saved and freed.
#include <cstdint>
#include <string>

#include "kiv/binbuf.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/loader.h"
#include "kiv/sysmem.h"
#include "patcher/documents/jpatcherdoc_internal.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Every message of the text goes to a receiver of the loader's own.
bool receivers_allowed(void *b)
{
    t_atom_long p1 = 0, p2 = 0;
    t_atom a;
    bool first = true, maker = false, tomaker = false;
    while (binbuf_getatom(b, &p1, &p2, &a) == 0) {
        if (first) {
            if (atom_gettype(&a) != A_SYM)
                return false;
            const char *s = atom_getsym(&a)->s_name;
            if (s[0] != '#' || !s[1] || s[2] || (s[1] != 'N' && s[1] != 'P' && s[1] != 'X' && s[1] != 'B'))
                return false;
            maker = s[1] == 'N';
        } else if (maker) {
            if (atom_gettype(&a) != A_SYM || atom_getsym(&a) != gensym("vpatcher"))
                return false;
            maker = false;
        }
        // A comma gives "#N" another message of its own: only "vpatcher" may go there.
        if (atom_gettype(&a) == A_COMMA && tomaker)
            return false;
        if (first || atom_gettype(&a) == A_SEMI)
            tomaker = first && atom_gettype(&a) == A_SYM && atom_getsym(&a) == gensym("#N");
        first = atom_gettype(&a) == A_SEMI;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    if (size > 4096)
        return 0;
    std::string input(reinterpret_cast<const char *>(data), size);
    void *b = binbuf_new();
    if (!b)
        return 0;
    char *text = input.data();
    if (binbuf_text(b, &text, static_cast<t_atom_long>(input.size())) == 0 && receivers_allowed(b)) {
        t_object *made = loader_evaltext(b, 10, crosshatch());
        if (made && !object_isnogood(made)) {
            t_handle h = nullptr;
            jpatcher_savetohandle(made, &h);
            if (h)
                sysmem_freehandle(h);
            object_free(made);
        }
    }
    freeobject(static_cast<t_object *>(b));
    return 0;
}
