// Key commands: a key in a named context ("patcher") bound to a message
// that the context's editor sends when the key is typed; instructions for
// display per binding; and which key inserts which object class.
#include "shell/menus/keycommands.h"

#include <map>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/sysmem.h"

namespace {

// Keeps key bindings in memory and answers queries about them. A definition builds a record and
// files it under context and key, and lookups hand out that record's address. The address is also
// the key of the instructions table, so instructions can only be attached once the binding exists,
// and a redefined binding starts without any. The insertobj table is filled as a side effect of
// definitions and maps a class to its key.
struct KeyCommandState {
    // context -> key -> binding record. Records are never freed while the
    // program runs (a patcher view may hold one), so a replaced record
    // stays in retired.
    std::map<t_symbol *, std::map<t_symbol *, t_atom *>> contexts;
    std::map<t_atom *, t_symbol *> instructions;
    std::map<t_symbol *, t_symbol *> insertobj;
    std::vector<t_atom *> retired;
};

KeyCommandState s_keys;

// The key's name: a symbol, or the text of a number.
t_symbol *key_name(const t_atom *a)
{
    if (atom_gettype(a) == A_SYM)
        return atom_getsym(a);
    // Numbers and symbols share one key space: the integer 5 and a symbol spelled 5 reach the same
    // entry.
    return gensym(atom_string(a));
}

t_atom *binding_lookup(const t_atom *context, const t_atom *key)
{
    // Uses find rather than indexing, so a failed lookup adds no empty context.
    auto c = s_keys.contexts.find(key_name(context));
    if (c == s_keys.contexts.end())
        return nullptr;
    auto k = c->second.find(key_name(key));
    return k == c->second.end() ? nullptr : k->second;
}

}  // namespace

void kivobj_definecommand(t_object *, t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    if (ac < 3 || !av)
        return;
    // With five atoms in, count is 2 and the record takes 3 + 2 = 5 atoms.
    long count = ac - 3;
    auto *record = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * (3 + count)));
    if (!record)
        return;
    atom_setlong(record, count);
    atom_setlong(record + 1, 0);
    atom_setsym(record + 2, atom_getsym(av + 2));
    for (long i = 0; i < count; ++i)
        record[3 + i] = av[3 + i];
    t_symbol *key = key_name(av);
    // The key comes first here and the context second, the reverse of the lookups. Indexing
    // creates a null slot for a new pair; the allocation has already succeeded, so a failure
    // leaves the old binding in place.
    t_atom *&slot = s_keys.contexts[key_name(av + 1)][key];
    if (slot)
        s_keys.retired.push_back(slot);
    slot = record;
    // Only the first argument names the class, and a later definition for the same class replaces
    // its key.
    if (atom_getsym(av + 2) == gensym("insertobj") && count > 0 && atom_gettype(av + 3) == A_SYM)
        s_keys.insertobj[atom_getsym(av + 3)] = key;
}

t_kiv_err kivobj_lookupcommand(t_object *, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (!rv)
        return -1;
    t_atom *record = ac >= 2 && av ? binding_lookup(av, av + 1) : nullptr;
    if (record)
        atom_setobj(rv, record);
    else
        atom_setsym(rv, gensym(""));
    // An unbound key is not an error: the result is 0 with the empty symbol in rv.
    return 0;
}

void kivobj_definecommandinstructions(t_object *, t_symbol *, long ac, t_atom *av)
{
    if (ac < 3 || !av)
        return;
    if (t_atom *record = binding_lookup(av, av + 1))
        s_keys.instructions[record] = atom_getsym(av + 2);
}

t_kiv_err kivobj_lookupcommandinstructions(t_object *, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (!rv)
        return -1;
    atom_setsym(rv, gensym(""));
    t_atom *record = ac >= 2 && av ? binding_lookup(av, av + 1) : nullptr;
    if (record) {
        auto found = s_keys.instructions.find(record);
        if (found != s_keys.instructions.end())
            atom_setsym(rv, found->second);
    }
    return 0;
}

t_symbol *interface_lookupinsertobj(t_symbol *classname)
{
    auto found = s_keys.insertobj.find(classname);
    return found == s_keys.insertobj.end() ? nullptr : found->second;
}

long interface_keycommand_enabled(const t_atom *record, t_symbol *classnamespace)
{
    if (!record)
        return 0;
    t_symbol *message = atom_getsym(record + 2);
    if (message == gensym("keycommandmenu") || message == gensym("zoomkey"))
        return 1;
    if (classnamespace == gensym("box"))
        return 1;
    // The count is tested first because a record without arguments ends after its third atom.
    if (message == gensym("insertobj") && atom_getlong(record) > 0 && atom_gettype(record + 3) == A_SYM)
        return class_findbyname(classnamespace, atom_getsym(record + 3)) != nullptr;
    return 0;
}

void keycommands_reset_for_tests(void)
{
    // A record sits either in a slot or in retired, so each is freed once.
    for (auto &c : s_keys.contexts)
        for (auto &k : c.second)
            sysmem_freeptr(k.second);
    for (t_atom *r : s_keys.retired)
        sysmem_freeptr(r);
    s_keys = KeyCommandState{};
}
