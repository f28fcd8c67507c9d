// Fuzz target for old text-format patchers with the object maker's legacy
// words: any bytes read as message text that makes a patcher ("#N vpatcher"
// first) are evaluated as a document is, "#N" making patchers, inlet
// comments and the legacy objects (float, swap, select, unpack, stripnote,
// setclock, seq, opened), "#P" building boxes (inlet boxes, thispatcher) and
// "#Q" addressing the newest thispatcher. Words that would search the disk
// for a class or file (a name the maker has no word for, "picture",
// "vtable") and "#Q" messages other than its own ("end", "savewindow",
// which never reach the patcher's file commands) are left out. "#N" is
// bound, for the run, to a relay that hands every message to the maker
// and keeps what the text's own "#N" lines made outside a patcher (boxes
// make their objects through "#N" as well; those are the boxes'): they are
// freed after the evaluation with what the text made.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/binbuf.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/loader.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/oldclass.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "patcher/documents/jpatcherdoc_internal.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char *kWords[] = {"vpatcher", "vpreset", "comlet", "f",         "float",    "unpack", "swap",
                                  "fswap",    "select",  "sel",    "stripnote", "setclock", "opened", "seq"};

bool allowed_word(const t_atom &a)
{
    if (atom_gettype(&a) != A_SYM)
        return false;
    for (const char *w : kWords)
        if (atom_getsym(&a) == gensym(w))
            return true;
    return false;
}

// Every message goes to "#N" with a word of its own, "#P", "#X", "#B", or
// "#Q" with "end" or "savewindow".
bool receivers_allowed(void *b)
{
    t_atom_long p1 = 0, p2 = 0;
    t_atom a;
    enum { start, receiver, maker, hashq, rest } state = start;
    bool tomaker = false, toq = false;
    while (binbuf_getatom(b, &p1, &p2, &a) == 0) {
        if (atom_gettype(&a) == A_SEMI) {
            state = start;
            continue;
        }
        if (atom_gettype(&a) == A_COMMA) {
            state = tomaker ? maker : toq ? hashq : rest;
            continue;
        }
        switch (state) {
        case start: {
            if (atom_gettype(&a) != A_SYM)
                return false;
            const char *s = atom_getsym(&a)->s_name;
            if (s[0] != '#' || !s[1] || s[2])
                return false;
            tomaker = s[1] == 'N';
            toq = s[1] == 'Q';
            if (!tomaker && !toq && s[1] != 'P' && s[1] != 'X' && s[1] != 'B')
                return false;
            state = tomaker ? maker : toq ? hashq : rest;
            break;
        }
        case maker:
            if (!allowed_word(a))
                return false;
            state = rest;
            break;
        case hashq:
            if (atom_gettype(&a) != A_SYM ||
                (atom_getsym(&a) != gensym("end") && atom_getsym(&a) != gensym("savewindow")))
                return false;
            state = rest;
            break;
        case receiver:
        case rest:
            break;
        }
    }
    return true;
}

// The relay bound to "#N" during a run.
struct Relay {
    t_object ob;
};

t_object *relay();

std::vector<t_object *> &made_alone()
{
    static std::vector<t_object *> list;
    return list;
}

void *relay_anything(Relay *, t_symbol *s, long ac, t_atom *av)
{
    // Object boxes make their objects through "#N" too, with the box marked
    // as being made; those objects are the boxes'.
    bool forbox = gensym("##fresh_#B##")->s_thing != nullptr;
    auto *x = static_cast<t_object *>(typedmess(&g_kiv_qnewobj, s, static_cast<short>(ac), av));
    // Patchers belong to the evaluation (it completes or frees them).
    if (x && !forbox && s != gensym("vpatcher") && object_classname(x) != gensym("jpatcher") &&
        object_attach_byptr_register(relay(), x, gensym("nobox")) == 0)
        made_alone().push_back(x);
    return x;
}

// A later "#P newobj" line may adopt what an "#N" line made: it then goes
// with its patcher, and the relay hears of it.
void relay_notify(Relay *, t_symbol *, t_symbol *msg, void *sender, void *)
{
    if (msg != gensym("free"))
        return;
    std::vector<t_object *> &list = made_alone();
    list.erase(std::remove(list.begin(), list.end(), static_cast<t_object *>(sender)), list.end());
}

t_object *relay()
{
    static t_object *r = [] {
        auto b = classbuild<Relay>::make<nullptr, nullptr>("fuzz_maker_relay");
        b.addmethod<relay_anything>("anything");
        b.addmethod<relay_notify, A_CANT>("notify");
        b.registerclass("nobox");
        return static_cast<t_object *>(object_alloc(b.klass()));
    }();
    return r;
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
        t_symbol *N = gensym("#N");
        t_object *maker = N->s_thing;
        N->s_thing = relay();
        t_object *made = loader_evaltext(b, 10, crosshatch());
        N->s_thing = maker;
        if (made && !object_isnogood(made)) {
            t_handle h = nullptr;
            jpatcher_savetohandle(made, &h);
            if (h)
                sysmem_freehandle(h);
            object_free(made);
        }
        // Such an object outlives the patcher it was made in (the text may
        // have had that patcher freed): it names that patcher, and the
        // patcher's scheduler, no more before it goes.
        std::vector<t_object *> alone;
        alone.swap(made_alone());
        // All of them first: freeing one may wake another (a clock's heir).
        for (t_object *x : alone) {
            object_detach_byptr(relay(), x);
            object_obex_storeflags(x, gensym("#P"), nullptr, 0);
            object_obex_storeflags(x, gensym("#S"), nullptr, 0);
        }
        for (t_object *x : alone)
            object_free(x);
        gensym("#Q")->s_thing = nullptr;
    }
    freeobject(static_cast<t_object *>(b));
    return 0;
}
