// Patcher defaults: atoms kept per key and per patcher, looked up along the
// chain of parent patchers with a fallback kept for every patcher.
//
// The table is two levels of hash maps (key, then patcher address) holding
// atom buffers. A lookup walks the parents of the patcher asked about, so
// it stays a handful of hash probes however deep the patcher sits.
#include <new>
#include <unordered_map>

#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/atombuf.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/patcherdefaults.h"
#include "kiv/symbol.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/documents/templates.h"

namespace {

using PerPatcher = std::unordered_map<t_object *, t_atombuf *>;

// Main thread only: no lock. Made on first use, kept for the whole run.
struct PatcherDefaultsState {
    std::unordered_map<t_symbol *, PerPatcher> keys;
};

PatcherDefaultsState s_defaults;

// A cycle of parents would never end the walk; no real nesting is this deep.
constexpr int kMaxChain = 4096;

t_object *parent_of(t_object *x)
{
    // A patcher answers its parent directly; anything else through its
    // attribute (null when it has none).
    if (jpatcher_if(x))
        return jpatcher_get_parentpatcher(x);
    return object_attr_getobj(x, gensym("parentpatcher"));
}

const t_atombuf *find_default(const PerPatcher &table, t_object *patcher)
{
    int steps = 0;
    for (t_object *p = patcher; p && p != PATCHERDEFAULT_ANY && steps < kMaxChain; p = parent_of(p), ++steps) {
        auto found = table.find(p);
        if (found != table.end())
            return found->second;
    }
    auto any = table.find(PATCHERDEFAULT_ANY);
    return any == table.end() ? nullptr : any->second;
}

// Hands the atoms out: into the caller's array when it is large enough,
// else into a new block the caller frees.
t_kiv_err give_atoms(const t_atombuf *b, long *ac, t_atom **av)
{
    long n = static_cast<long>(atombuf_count(b));
    if (n <= 0) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    long have = *ac;
    t_atom *out = *av;
    if (!out || have < n) {
        have = 0;
        out = nullptr;
    }
    char alloc = 0;
    t_kiv_err err = atom_alloc_array(n, &have, &out, &alloc);
    if (err != KIV_ERR_NONE)
        return err;
    for (long i = 0; i < n; ++i)
        out[i] = b->a_argv[i];
    *ac = n;
    *av = out;
    return KIV_ERR_NONE;
}

}  // namespace

extern "C" t_kiv_err patcher_setdefault(t_object *patcher, t_symbol *key, long ac, t_atom *av) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!key || (ac > 0 && !av))
        return KIV_ERR_INVALID_PTR;
    t_atombuf *b = atombuf_new(ac > 0 ? ac : 0, ac > 0 ? av : nullptr);
    if (!b)
        return KIV_ERR_OUT_OF_MEM;
    try {
        t_atombuf *&slot = s_defaults.keys[key][patcher];
        atombuf_free(slot);
        slot = b;
    } catch (const std::bad_alloc &) {
        atombuf_free(b);
        return KIV_ERR_OUT_OF_MEM;
    }
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err patcher_getdefault(t_object *patcher, t_symbol *key, long *ac, t_atom **av) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    auto table = s_defaults.keys.find(key);
    if (table == s_defaults.keys.end())
        return KIV_ERR_GENERIC;
    const t_atombuf *b = find_default(table->second, patcher);
    if (!b)
        return KIV_ERR_GENERIC;
    return give_atoms(b, ac, av);
}

extern "C" t_kiv_err patcher_removedefault(t_object *patcher, t_symbol *key) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    auto table = s_defaults.keys.find(key);
    if (table == s_defaults.keys.end())
        return KIV_ERR_GENERIC;
    auto found = table->second.find(patcher);
    if (found == table->second.end())
        return KIV_ERR_GENERIC;
    atombuf_free(found->second);
    table->second.erase(found);
    return KIV_ERR_NONE;
}

void patcherdefaults_forget(t_object *patcher)
{
    for (auto &key : s_defaults.keys) {
        auto found = key.second.find(patcher);
        if (found != key.second.end()) {
            atombuf_free(found->second);
            key.second.erase(found);
        }
    }
}

void patcherdefaults_test_reset()
{
    for (auto &key : s_defaults.keys)
        for (auto &entry : key.second)
            atombuf_free(entry.second);
    s_defaults.keys.clear();
}
