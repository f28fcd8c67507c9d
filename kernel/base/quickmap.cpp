// Quickmaps: pairs of pointer-sized keys kept in two hash tables, one per
// direction, with a nearest-key lookup on the second key.
#include "kiv/quickmap.h"

#include <algorithm>
#include <cstdint>

#include "kernel/base/quickmap_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/class.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

struct QuickmapState {
    // Set once by quickmap_initclass on the main thread during start-up;
    // read afterwards from any thread.
    t_kivclass *klass = nullptr;
};

QuickmapState s_quickmap;

// Keys of either side ride in the tables' symbol-key slot: the tables hash
// and compare keys by address only and never read through them.
t_symbol *qm_key(void *k) { return static_cast<t_symbol *>(k); }

// A table of the default size that never releases a value.
t_hashtab *qm_table()
{
    t_hashtab *t = hashtab_new(HASHTAB_DEFAULT_SLOTS);
    if (t)
        hashtab_flags(t, HASHTAB_FLAG_DATA);
    return t;
}

t_kiv_err qm_lookup(t_hashtab *t, void *key, void **out)
{
    if (!out)
        return -1;
    *out = nullptr;
    return hashtab_lookup(t, qm_key(key), out);
}

// The smallest stored key2 picked by the walk from a virtual predecessor
// -1 (see quickmap.h); false when none is picked.
bool qm_nearest(t_hashtab *backward, t_ptr_int asked, void **found)
{
    long kc = 0;
    t_symbol **kv = nullptr;
    hashtab_getkeys(backward, &kc, &kv);
    if (!kv)
        return false;
    // Sorted where they are: the lookup allocates nothing of its own.
    auto value = [](const t_symbol *k) { return reinterpret_cast<t_ptr_int>(k); };
    std::sort(kv, kv + kc, [&](const t_symbol *a, const t_symbol *b) { return value(a) < value(b); });
    t_ptr_int previous = -1;
    bool picked = false;
    for (long i = 0; i < kc && !picked; ++i) {
        t_ptr_int k = value(kv[i]);
        if (k >= asked && previous <= asked) {
            *found = reinterpret_cast<void *>(k);
            picked = true;
        }
        previous = k;
    }
    sysmem_freeptr(kv);
    return picked;
}

}  // namespace

extern "C" void quickmap_initclass(void) noexcept
{
    if (s_quickmap.klass)
        return;
    auto b = classbuild<t_quickmap>::make<quickmap_new, quickmap_free>("quickmap");
    if (b.klass() && b.registerclass("nobox") == 0)
        s_quickmap.klass = b.klass();
}

extern "C" t_quickmap *quickmap_new(void) noexcept
{
    auto *x = static_cast<t_quickmap *>(object_alloc(s_quickmap.klass));
    if (!x)
        return nullptr;
    x->forward = qm_table();
    x->backward = qm_table();
    if (!x->forward || !x->backward) {
        object_free(x);
        return nullptr;
    }
    return x;
}

extern "C" void quickmap_free(t_quickmap *x) noexcept
{
    if (!x)
        return;
    object_free(x->forward);
    object_free(x->backward);
    x->forward = nullptr;
    x->backward = nullptr;
}

extern "C" t_kiv_err quickmap_add(t_quickmap *x, void *key1, void *key2) noexcept
{
    if (!x)
        return -1;
    hashtab_storeflags(x->forward, qm_key(key1), key2, 0);
    return hashtab_storeflags(x->backward, qm_key(key2), key1, 0);
}

extern "C" t_kiv_err quickmap_drop(t_quickmap *x, void *key1, void *key2) noexcept
{
    if (!x)
        return -1;
    hashtab_chuckkey(x->forward, qm_key(key1));
    return hashtab_chuckkey(x->backward, qm_key(key2));
}

extern "C" t_kiv_err quickmap_lookup_key1(t_quickmap *x, void *key1, void **key2) noexcept
{
    return x ? qm_lookup(x->forward, key1, key2) : -1;
}

extern "C" t_kiv_err quickmap_lookup_key2(t_quickmap *x, void *key2, void **key1) noexcept
{
    return x ? qm_lookup(x->backward, key2, key1) : -1;
}

extern "C" t_kiv_err quickmap_lookup_key2_approximate(t_quickmap *x, void *key2, void **key1,
                                                      void **key2found) noexcept
{
    if (!x || !key1 || !key2found)
        return -1;
    *key2found = key2;
    if (qm_lookup(x->backward, key2, key1) == 0)
        return 0;
    void *found = nullptr;
    if (!qm_nearest(x->backward, reinterpret_cast<t_ptr_int>(key2), &found))
        return -1;
    *key2found = found;
    return qm_lookup(x->backward, found, key1);
}

extern "C" void quickmap_readonly(t_quickmap *x, long readonly) noexcept
{
    if (!x)
        return;
    hashtab_readonly(x->forward, readonly);
    hashtab_readonly(x->backward, readonly);
}
