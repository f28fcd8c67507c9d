// The forms of a preset slot's messages and their conversions: from a
// capture's buffer, to and from the saved form (box ids), from old-format
// lines; the "preset_data" entries; sending a slot's messages; and the
// old-format holder "vpreset".
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/editing/preset_internal.h"

namespace {

constexpr long kRecordHead = 4;

struct FormSyms {
    t_symbol *invalid = gensym("<invalid>");
    t_symbol *semicolon = gensym(";");
    t_symbol *number = gensym("number");
    t_symbol *data = gensym("data");
    t_symbol *realclass = gensym("realclass");
    t_symbol *hashX = gensym("#X");
};

const FormSyms &formsyms()
{
    static const FormSyms s;
    return s;
}

// The length of the record at b, or 0 when it breaks the layout (shorter
// than a record's head or running past the end): the walk ends there.
long record_length(long ac, const t_atom *av, long b)
{
    if (b >= ac || atom_gettype(av + b) != A_LONG)
        return 0;
    t_atom_long n = atom_getlong(av + b);
    return n >= kRecordHead && n <= ac - b ? static_cast<long>(n) : 0;
}

// The id a record saves for its object.
t_symbol *saved_id(const PresetLive &live, const t_atom *a)
{
    t_object *box = atom_gettype(a) == A_OBJ ? live.box_of(static_cast<t_object *>(atom_getobj(a))) : nullptr;
    t_symbol *id = box ? jbox_get_id(box) : nullptr;
    return id && id->s_name[0] ? id : formsyms().invalid;
}

// True when the record's class is still the object's.
bool same_class(t_object *o, t_symbol *classname)
{
    if (classname == object_classname(o))
        return true;
    return object_attr_get(o, formsyms().realclass) && object_attr_getsym(o, formsyms().realclass) == classname;
}

}  // namespace

// ---- From a capture's buffer ------------------------------------------------------------

void jpreset_convertbinbuf(void *buffer, long *ac, t_atom **av, long single)
{
    if (!buffer || !ac || !av)
        return;
    std::vector<t_atom> out;
    std::vector<t_atom> message;
    t_atom_long p1 = 0, p2 = 0;
    t_atom a;
    while (binbuf_getatom(buffer, &p1, &p2, &a) == 0) {
        if (atom_gettype(&a) != A_SEMI) {
            message.push_back(a);
            continue;
        }
        // An empty message makes no record; atoms after the last semicolon
        // are no whole message and are left out.
        if (!message.empty()) {
            t_atom length;
            atom_setlong(&length, static_cast<t_atom_long>(message.size()) + 1);
            out.push_back(length);
            out.insert(out.end(), message.begin(), message.end());
            message.clear();
            if (single)
                break;
        }
    }
    if (out.empty())
        return;
    auto *block = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(out.size() * sizeof(t_atom))));
    if (!block)
        return;
    std::copy(out.begin(), out.end(), block);
    *ac = static_cast<long>(out.size());
    *av = block;
}

// ---- Saved form ----------------------------------------------------------------------------

void jpreset_tosaveformat(const PresetLive &live, long ac, t_atom *av)
{
    for (long b = 0, n = 0; b < ac && (n = record_length(ac, av, b)) > 0; b += n)
        atom_setsym(av + b + 1, saved_id(live, av + b + 1));
}

void jpreset_fromsaveformat(t_object *patcher, t_atomarray *data)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!data || atomarray_getatoms(data, &ac, &av) != 0)
        return;
    for (long b = 0, n = 0; b < ac && (n = record_length(ac, av, b)) > 0; b += n) {
        t_atom *a = av + b + 1;
        // A record still in object form (captured before a file was read)
        // keeps its object.
        if (atom_gettype(a) != A_SYM)
            continue;
        t_symbol *id = atom_getsym(a);
        t_object *box = id == formsyms().invalid || !patcher ? nullptr : jpatcher_getboxfromid(patcher, id);
        atom_setobj(a, box ? jbox_get_object(box) : nullptr);
    }
}

// ---- Old-format records ------------------------------------------------------------------

// Each old record: the box index, three atoms no longer used, the selector
// and its arguments, then ";". A record without a selector ends the
// conversion: what follows it cannot be trusted to line up.
void jpreset_convert_cb(t_preobj *r, t_object *patcher)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!r || !r->stored || atomarray_getatoms(r->data, &ac, &av) != 0 || ac <= 0)
        return;
    std::vector<t_atom> out;
    for (long i = 0, start = 0; i < ac; ++i) {
        bool separator = atom_gettype(av + i) == A_SEMI ||
                         (atom_gettype(av + i) == A_SYM && atom_getsym(av + i) == formsyms().semicolon);
        if (!separator)
            continue;
        long length = i - start - 1;
        if (length < kRecordHead)
            break;
        t_object *box = patcher ? jpatcher_getnthobject(patcher, static_cast<long>(atom_getlong(av + start))) : nullptr;
        t_object *o = box ? jbox_get_object(box) : nullptr;
        t_atom head[3];
        atom_setlong(head, length);
        atom_setobj(head + 1, o);
        atom_setsym(head + 2, o ? object_classname(o) : formsyms().invalid);
        out.insert(out.end(), head, head + 3);
        out.insert(out.end(), av + start + 4, av + i);
        start = i + 1;
    }
    if (!out.empty())
        atomarray_setatoms(r->data, static_cast<long>(out.size()), out.data());
}

// ---- "preset_data" ---------------------------------------------------------------------------

bool jpreset_appendfromdictionary(t_presetslots *s, t_dictionary *entry)
{
    t_atom_long number = 0;
    long ac = 0;
    t_atom *av = nullptr;
    if (!entry || dictionary_getlong(entry, formsyms().number, &number) != 0 || number < 1 ||
        number > kPresetMaxSlot)
        return false;
    if (dictionary_getatoms(entry, formsyms().data, &ac, &av) != 0 || ac <= 0)
        return false;
    t_preobj *r = presetslots_expand(s, static_cast<long>(number));
    if (!r || atomarray_setatoms(r->data, ac, av) != 0)
        return false;
    r->stored = 1;
    return true;
}

t_atomarray *jpreset_datafor(t_object *patcher, const t_presetslots *s, long onlyslot)
{
    long held = 0;
    for (long k = 1; k <= s->count; ++k)
        held += presetslots_get(s, k)->stored ? 1 : 0;
    if (held == 0)
        return nullptr;
    t_atomarray *entries = atomarray_new(0, nullptr);
    if (!entries)
        return nullptr;
    // The slots' dictionaries go with the array (and with the document's
    // dictionary that takes it).
    atomarray_flags(entries, ATOMARRAY_FLAG_FREECHILDREN);
    PresetLive live(patcher);
    for (long k = onlyslot > 0 ? onlyslot : 1; k <= (onlyslot > 0 ? onlyslot : s->count); ++k) {
        t_preobj *r = presetslots_get(s, k);
        long ac = 0;
        t_atom *av = nullptr;
        if (!r || !r->stored || atomarray_copyatoms(r->data, &ac, &av) != 0 || ac < 1) {
            sysmem_freeptr(av);
            continue;
        }
        jpreset_tosaveformat(live, ac, av);
        t_dictionary *d = dictionary_new();
        if (d) {
            dictionary_appendlong(d, formsyms().number, k);
            dictionary_appendatoms(d, formsyms().data, ac, av);
            t_atom entry;
            atom_setobj(&entry, d);
            atomarray_appendatom(entries, &entry);
        }
        sysmem_freeptr(av);
    }
    return entries;
}

// ---- Recalling ------------------------------------------------------------------------------

void jpreset_recallatoms(const PresetLive &live, long ac, const t_atom *av)
{
    std::vector<t_atom> args;
    for (long b = 0, n = 0; b < ac && (n = record_length(ac, av, b)) > 0; b += n) {
        if (atom_gettype(av + b + 1) != A_OBJ || atom_gettype(av + b + 3) != A_SYM)
            continue;
        auto *o = static_cast<t_object *>(atom_getobj(av + b + 1));
        if (!live.box_of(o) || !same_class(o, atom_getsym(av + b + 2)))
            continue;
        // The receiver may change its arguments: it gets a copy.
        args.assign(av + b + kRecordHead, av + b + n);
        object_method_typed(o, atom_getsym(av + b + 3), n - kRecordHead, args.data(), nullptr);
    }
}

// ---- The old-format holder ------------------------------------------------------------------

namespace {

struct t_vpreset {
    t_object ob;
    t_presetslots slots;
};

t_kivclass *s_vpreset_class = nullptr;  // made at start-up, main thread

// "append" slot flag data...: an old-format line of slot data.
void vpreset_append(t_vpreset *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 2 || !av)
        return;
    t_atom_long slot = atom_getlong(av);
    t_preobj *r = slot >= 1 && slot <= kPresetMaxSlot ? presetslots_expand(&x->slots, static_cast<long>(slot)) : nullptr;
    if (!r)
        return;
    r->stored = 1;
    r->legacy = static_cast<char>(atom_getlong(av + 1));
    if (atomarray_getsize(r->data) < 2)
        atomarray_setatoms(r->data, ac - 2, av + 2);
    else
        atomarray_appendatoms(r->data, ac - 2, av + 2);
}

void vpreset_free(t_vpreset *x)
{
    if (formsyms().hashX->s_thing == &x->ob)
        formsyms().hashX->s_thing = nullptr;
    presetslots_free(&x->slots);
}

void *vpreset_new(t_atom_long)
{
    auto *x = s_vpreset_class ? static_cast<t_vpreset *>(object_alloc(s_vpreset_class)) : nullptr;
    if (x)
        formsyms().hashX->s_thing = &x->ob;
    return x;
}

void vpreset_initclass()
{
    auto b = classbuild<t_vpreset>::make<nullptr, vpreset_free>("vpreset");
    b.addmethod<vpreset_append>("append");
    s_vpreset_class = b.klass();
    objectmaker_words words{};
    words.vpreset = vpreset_new;
    objectmaker_set_words(&words);
}

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_PATCHER + 88, vpreset_initclass);

bool vpreset_adopt(t_presetslots *out)
{
    t_object *bound = formsyms().hashX->s_thing;
    if (!bound || object_isnogood(bound) || object_class(bound) != s_vpreset_class)
        return false;
    auto *holder = reinterpret_cast<t_vpreset *>(bound);
    *out = holder->slots;
    holder->slots = {};
    object_free(holder);
    return true;
}
