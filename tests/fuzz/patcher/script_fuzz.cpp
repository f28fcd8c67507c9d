// Fuzz target for scripting and name paths: each line of the input is
// either a name path (a first '/'), resolved from the top patcher and from
// its subpatcher as a name path, a box-id path and a patcher path, or
// message text sent as "script" to the top patcher or the subpatcher (a
// first '>'). The patchers: a top patcher with boxes a and b, a box sub
// holding the subpatcher (box x inside), a box plain without one, and a
// patcher with the global name g holding box osc. Creation messages are
// kept to those that make boxes, so the text cannot reach the patcher's
// file or window messages.
#include <cstdint>
#include <cstring>
#include <string>

#include "kiv/atomtext.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherscript.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

void script(t_object *p, long ac, t_atom *av) { object_method_typed(p, gensym("script"), ac, av, nullptr); }

void script_text(t_object *p, const char *text)
{
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, text);
    script(p, ac, av);
    sysmem_freeptr(av);
}

// "new" and "replace" send their creation message to the patcher: only
// the messages that make boxes may go.
bool allowed(long ac, t_atom *av)
{
    long i = 0;
    if (ac > 0 && atom_gettype(av) == A_SYM && std::strcmp(atom_getsym(av)->s_name, "hidden") == 0)
        ++i;
    if (i >= ac || atom_gettype(av + i) != A_SYM)
        return true;
    const char *cmd = atom_getsym(av + i)->s_name;
    if (std::strcmp(cmd, "new") != 0 && std::strcmp(cmd, "replace") != 0)
        return true;
    if (i + 2 >= ac || atom_gettype(av + i + 2) != A_SYM)
        return true;
    const char *msg = atom_getsym(av + i + 2)->s_name;
    for (const char *ok : {"newex", "newobj", "message", "comment", "button", "toggle", "slider", "number", "flonum",
                           "inlet", "outlet"})
        if (std::strcmp(msg, ok) == 0)
            return true;
    return false;
}

void resolve_all(t_object *p, t_symbol *path)
{
    t_symbol *attr = nullptr;
    t_object *reached = nullptr;
    t_object *box = jpatcher_resolvebox_ex(p, path, &attr, &reached);
    if (box && object_isnogood(box))
        kivfuzz::fail("script_fuzz", "a path resolved to a freed box", path->s_name);
    jpatcher_resolveobj(p, path, &attr);
    jpatcher_resolvepatcher(p, path);
    jpatcher_resolvebox_boxpath(p, path);
    t_symbol **parts = nullptr;
    long n = jpatcher_namepath_symarray_new(path, &parts);
    if (n > 255 || (n && parts[n]))
        kivfuzz::fail("script_fuzz", "a path split past its limits", path->s_name);
    sysmem_freeptr(parts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    adder_class("testclass");
    testbox_class("pathbox", 0);
    t_object *top = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    t_object *inner = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    t_object *global = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    script_text(top, "newdefault a 0 0 testclass 1");
    script_text(top, "newdefault b 0 50 testclass");
    TestBox *sub = testbox_new("pathbox", top);
    jbox_set_varname(ob(sub), gensym("sub"));
    sub->sub = inner;
    TestBox *plain = testbox_new("pathbox", top);
    jbox_set_varname(ob(plain), gensym("plain"));
    script_text(inner, "newdefault x 0 0 testclass");
    script_text(global, "newdefault osc 0 0 testclass");
    object_attr_setsym(global, gensym("globalpatchername"), gensym("g"));

    std::string input(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        std::string line = input.substr(start, end - start);
        start = end + 1;
        if (line.find('\0') != std::string::npos)
            continue;
        if (!line.empty() && line[0] == '/') {
            t_symbol *path = gensym(line.c_str() + 1);
            resolve_all(top, path);
            resolve_all(inner, path);
            continue;
        }
        bool toinner = !line.empty() && line[0] == '>';
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, line.c_str() + (toinner ? 1 : 0));
        if (allowed(ac, av))
            script(toinner ? inner : top, ac, av);
        sysmem_freeptr(av);
    }
    // The box "sub" only points at the subpatcher; it is freed here.
    object_free(top);
    object_free(inner);
    object_free(global);
    return 0;
}
