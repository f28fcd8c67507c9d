// The inheritance table of an object with styles: which attributes hold a
// value of the object's own (flag bit 0) and the object's own fill
// dictionaries. It lives in the object's obex under "inheritab" (a fast
// slot of the obex, which frees it with the object); an object has style
// inheritance exactly when it has one.
#include "graphics/style/style.h"

#include <cstdint>
#include <cstring>

#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"

namespace {

// One attribute's flag word. An object with styles holds a few of them,
// every box of a patch its own: a short array costs a box a small block
// where a table cost it the table, a slot list and an entry per attribute.
struct InheritFlag {
    t_symbol *attr;
    t_atom_long word;
};

// The flags a record holds in itself before it needs a block for them: a
// box read from a document holds three (the font's name, size and face).
constexpr int32_t kInlineFlags = 3;

// A record of the small object header: it has no inlets, outlets or obex,
// and every box with styles has one.
struct t_inheritab {
    t_messlist *o_messlist;
    t_ptr_int o_magic;
    InheritFlag *flags;  // attribute -> flag word (never 0), in no order: inline, or a block
    int32_t flagcount;
    int32_t flagroom;
    t_hashtab *fills;  // attribute -> the object's own fill dictionary, owned
    InheritFlag inline_flags[kInlineFlags];
};

t_object *ob(t_inheritab *x) { return reinterpret_cast<t_object *>(x); }

// Main thread.
struct InheritabModule {
    t_kivclass *klass = nullptr;
};

InheritabModule s_inheritab;

t_symbol *ps_inheritab() { return KIV_SYM("inheritab"); }

void inheritab_free(t_inheritab *x)
{
    // Its owner is being freed: a read remembered for it must not be found
    // by a later object at the same address.
    style_cache_invalidate();
    if (x->fills)
        object_free(x->fills);
    if (x->flags != x->inline_flags)
        sysmem_freeptr(x->flags);
}

t_inheritab *inheritab_of(t_object *x)
{
    t_object *found = nullptr;
    if (!x || object_obex_lookup(x, ps_inheritab(), &found) != 0)
        return nullptr;
    return reinterpret_cast<t_inheritab *>(found);
}

t_hashtab *table(t_hashtab *&slot, long flags)
{
    if (!slot) {
        slot = hashtab_new(3);
        if (slot && flags)
            hashtab_flags(slot, flags);
    }
    return slot;
}

InheritFlag *flag_of(t_inheritab *t, t_symbol *attr)
{
    for (int32_t i = 0; i < t->flagcount; ++i)
        if (t->flags[i].attr == attr)
            return &t->flags[i];
    return nullptr;
}

// Sets the attribute's word, dropping it when 0; false when there was no
// memory for a new one.
bool flag_store(t_inheritab *t, t_symbol *attr, t_atom_long word)
{
    if (InheritFlag *f = flag_of(t, attr)) {
        if (word)
            f->word = word;
        else
            *f = t->flags[--t->flagcount];
        return true;
    }
    if (!word)
        return true;
    if (t->flagcount == t->flagroom) {
        const int32_t room = t->flagroom * 2;
        // A new block, the old one freed after: a resize that fails would
        // take the old block with it.
        auto *grown = reinterpret_cast<InheritFlag *>(sysmem_newptr(static_cast<t_ptr_size>(room * sizeof(InheritFlag))));
        if (!grown)
            return false;
        if (t->flagcount)
            std::memcpy(grown, t->flags, static_cast<size_t>(t->flagcount) * sizeof(InheritFlag));
        if (t->flags != t->inline_flags)
            sysmem_freeptr(t->flags);
        t->flags = grown;
        t->flagroom = room;
    }
    t->flags[t->flagcount++] = InheritFlag{attr, word};
    return true;
}

bool has_attrattr(t_object *x, t_symbol *attr, t_symbol *attrattr)
{
    long ac = 0;
    t_atom *av = nullptr;
    const bool has = object_attr_attr_getvalueof(x, attr, attrattr, &ac, &av) == 0 && ac > 0;
    sysmem_freeptr(av);
    return has;
}

bool has_defaultattr(t_object *x, t_symbol *attr) { return has_attrattr(x, attr, KIV_SYM("defaultattr")); }

}  // namespace

void inheritab_initclass()
{
    if (s_inheritab.klass)
        return;
    auto b = classbuild<t_inheritab>::make<nullptr, inheritab_free>("inheritab");
    if (b.klass())
        b.klass()->c_tiny = 1;
    b.registerclass("nobox");
    s_inheritab.klass = b.klass();
}

t_atom_long inheritab_getflags(t_object *x, t_symbol *attr)
{
    if (t_inheritab *t = inheritab_of(x)) {
        const InheritFlag *f = flag_of(t, attr);
        return f ? f->word : 0;
    }
    if (x && attr && has_defaultattr(x, attr))
        return object_method(x, KIV_SYM("defaultattr"), attr) ? 0 : 1;
    return 0;
}

void inheritab_setflag(t_object *x, t_symbol *attr, t_atom_long bits, long set, long notify)
{
    if (!x || !attr)
        return;
    if (t_inheritab *t = inheritab_of(x)) {
        const InheritFlag *f = flag_of(t, attr);
        t_atom_long word = f ? f->word : 0;
        word = set ? (word | bits) : (word & ~bits);
        flag_store(t, attr, word);
        style_cache_invalidate();
        return;
    }
    if ((bits & 1) && has_defaultattr(x, attr)) {
        object_method(x, KIV_SYM("setdefaultattr"), attr, reinterpret_cast<void *>(set ? 0 : 1),
                      reinterpret_cast<void *>(notify));
        style_cache_invalidate();
    }
}

long object_attr_getinherited(t_object *x, t_symbol *attr) { return (inheritab_getflags(x, attr) & 1) ? 0 : 1; }

void object_attr_setinherited(t_object *x, t_symbol *attr, long inherited, long notify)
{
    inheritab_setflag(x, attr, 1, inherited ? 0 : 1, notify);
    if (notify)
        object_notify(x, KIV_SYM("attr_modified"), attr);
}

long object_hasstyle(t_object *x) { return inheritab_of(x) != nullptr; }

void object_style_init(t_object *x)
{
    inheritab_initclass();
    if (!x || inheritab_of(x) || !object_attr_get(x, KIV_SYM("style")))
        return;
    auto *t = static_cast<t_inheritab *>(object_alloc(s_inheritab.klass));
    if (t) {
        t->flags = t->inline_flags;
        t->flagroom = kInlineFlags;
    }
    if (t && object_obex_store(x, ps_inheritab(), ob(t)) != 0)
        object_free(t);
    style_cache_invalidate();
}

t_hashtab *inheritab_filltable(t_object *x, long create)
{
    t_inheritab *t = inheritab_of(x);
    if (!t)
        return nullptr;
    return create ? table(t->fills, 0) : t->fills;
}
