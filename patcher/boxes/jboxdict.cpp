// The box record: the dictionary a box is saved as and made again from.
//
// Writing keeps a fixed key order; the saved, instance and placeholder
// attributes go in byte order of their names (the attribute table is a
// hash table keyed by symbol addresses, whose walk would change from run to
// run). Reading replaces the patcher's arguments ("#1" to "#9") in the text
// and in the values, and freezes what it replaced so the "#" form is what
// the box saves again.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/atombuf.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/hashtab.h"
#include "kiv/jbogus.h"
#include "kiv/jboxgeom.h"
#include "kiv/jboxtext.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/savedattr.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "patcher/editing/hitorder.h"
#include "patcher/editing/jboxview_settings.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"
#include "patcher/documents/savedattr_internal.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }
t_symbol *empty() { return psyms().empty; }

// The patcher's arguments (its "arguments" attribute), read onto the stack
// when they are few: a count that fills the room may have been cut, and
// is read again into a block of its own. Read when first asked for: every
// box of a patcher is made with them at hand, and few records hold a value
// they could replace.
struct Arguments {
    static constexpr long kNear = 16;
    mutable t_atom near[kNear];
    mutable long ac = 0;
    mutable t_atom *av = nullptr;
    explicit Arguments(t_object *patcher) : patcher_(patcher) {}
    ~Arguments() { release(); }
    void release() const
    {
        if (av != near)
            sysmem_freeptr(av);
        av = nullptr;
    }
    Arguments(const Arguments &) = delete;
    Arguments &operator=(const Arguments &) = delete;
    // Whether the patcher has the attribute at all (most top-level
    // patchers have not), before its value is read.
    bool present() const
    {
        if (!looked_) {
            looked_ = true;
            attr_ = patcher_ ? object_attr_get(patcher_, psyms().arguments) : nullptr;
        }
        return attr_ != nullptr;
    }
    bool any() const
    {
        read();
        return ac > 0 && av;
    }

private:
    void read() const
    {
        if (read_)
            return;
        read_ = true;
        t_object *attr = present() ? attr_ : nullptr;
        if (!attr)
            return;
        // The patcher is no box: the attribute found is read without
        // finding it again.
        ac = kNear;
        av = near;
        if (object_attr_getvalueof_found(patcher_, psyms().arguments, attr, &ac, &av) != 0)
            ac = 0;
        if (ac < kNear)
            return;
        release();
        ac = 0;
        if (object_attr_getvalueof_found(patcher_, psyms().arguments, attr, &ac, &av) != 0)
            ac = 0;
    }
    t_object *patcher_;
    mutable t_object *attr_ = nullptr;
    mutable bool looked_ = false;
    mutable bool read_ = false;
};

// Marks the box's attribute as frozen by argument substitution: it keeps
// saving the value it had before.
void autofreeze(t_jbox *b, t_symbol *name, long ac, t_atom *av)
{
    if (!object_attr_get(b, name) || object_attr_enforcelocal(b, name) != 0)
        return;
    t_atom one;
    atom_setlong(&one, 1);
    object_attr_addattr_atoms(b, name->s_name, "frozen", psyms().type_long, 0, 1, &one);
    object_attr_addattr_atoms(b, name->s_name, "autofrozen", psyms().type_long, 0, 1, &one);
    object_attr_addattr_atoms(b, name->s_name, "freezevalue", psyms().atom, 0, ac, av);
}

// ---- Reading, step by step ----------------------------------------------------------------

// The text into the atoms, the patcher's arguments replaced; true when the
// text went into the atoms.
bool read_text(t_jbox *b, t_dictionary *d, const Arguments &args, bool keepsatoms)
{
    if (!keepsatoms)
        return false;
    const char *text = nullptr;
    if (dictionary_getstring(d, psyms().text, &text) != 0)
        if (t_dictionary *tf = savedattr_subdictionary(d, psyms().textfield_cls))
            dictionary_getstring(tf, psyms().text, &text);
    if (!text) {
        jbox_make_emptyatoms(b);
        return false;
    }
    t_symbol *cls = nullptr;
    dictionary_getsym(d, psyms().kivclass, &cls);
    b->objectbox = cls == psyms().newobj ? 1 : 0;
    char *src = const_cast<char *>(text);
    atombuf_text_flags(&b->boxatoms, &src, -1, b->objectbox ? 3 : 0);
    if (!b->boxatoms) {
        // Out of memory: the box stays, empty, and says why.
        object_error(jbox_obj(b), "out of memory, the box's text is left out");
        return false;
    }
    // Only a "#" in the text can be replaced.
    if (std::strchr(text, '#') && args.any() && b->boxatoms &&
        atombuf_replacepoundargs(b->boxatoms, args.ac, args.av)) {
        // The text as typed, to save again instead of the replaced atoms.
        t_atom a;
        atom_setobj(&a, string_new(text));
        if (object_addattr_atoms(b, "frozen_text", psyms().object, 0, 1, &a) == 0)
            object_attr_addattr_parse(b, "frozen_text", "invisible", psyms().type_long, 0, "1");
        else
            object_free(static_cast<t_object *>(atom_getobj(&a)));
    }
    return true;
}

// Whether an atom may hold a "#n" that the patcher's arguments replace:
// a symbol or string whose text is "#" and a digit on.
bool may_take_argument(const t_atom *a)
{
    // Read in place: every atom of every record of a document opened with
    // arguments is asked, and most are numbers.
    const char *text = nullptr;
    if (a->a_type == A_SYM && a->a_w.w_sym)
        text = a->a_w.w_sym->s_name;
    else if (a->a_type == A_OBJ && atomisstring(a))
        text = string_getptr(reinterpret_cast<t_string *>(a->a_w.w_obj));
    return text && text[0] == '#' && text[1] >= '0' && text[1] <= '9';
}

// Whether any value of the record may take an argument. Every box of a
// document opened with arguments is read through here, and most hold none:
// one pass over the values spares a replacement asked for key by key.
bool takes_arguments(t_dictionary *d)
{
    bool any = false;
    constexpr auto look = [](t_dictionary_entry *e, bool *found) {
        // A number, most of a record's plain values, takes none; a symbol is
        // looked at in place.
        short type = atom_gettype(&e->e_value);
        if (*found || type == A_LONG || type == A_FLOAT)
            return;
        if (type == A_SYM) {
            *found = may_take_argument(&e->e_value);
            return;
        }
        long ac = 0;
        t_atom *av = nullptr;
        dictionary_entry_getvalues_ext(e, 0, &ac, &av);
        for (long i = 0; i < ac && av && !*found; ++i)
            *found = may_take_argument(av + i);
    };
    dictionary_funall(d, classbuild_exact(+look), &any);
    return any;
}

// For a record some value of which may take an argument (takes_arguments).
void replace_arguments(t_jbox *b, t_dictionary *d, const Arguments &args, bool skiptext)
{
    t_dictionary *replaced = nullptr;
    t_symbol *replacedkey = psyms().replaced_args;
    savedattr_eachkey(d, [&](t_symbol *key) {
        if (key == replacedkey || (skiptext && key == psyms().text))
            return;
        long oac = 0;
        t_atom *oav = nullptr;
        if (!dictionary_replaceargs(d, key, args.ac, args.av, '#', 0, &oac, &oav))
            return;
        if (!replaced && (replaced = dictionary_new())) {
            dictionary_readonly(replaced, 1);
            if (dictionary_appenddictionary(d, replacedkey, reinterpret_cast<t_object *>(replaced)) != 0) {
                object_free(replaced);
                replaced = nullptr;
            }
        }
        if (replaced)
            dictionary_appendatoms(replaced, key, oac, oav);
        autofreeze(b, key, oac, oav);
        sysmem_freeptr(oav);
    });
}

// A dictionary's keys as bits, one for each key's address: most keys a
// box asks for are not in a record, and are answered without a pass over
// its keys. A key alone in its place is kept there, so that most keys the
// dictionary has are answered by one compare too; only a place two keys
// share (noted in shared) needs the pass.
struct KeyBits {
    uint64_t bits = 0;
    uint64_t shared = 0;
    t_symbol *first[64];  // read only where bits is set
    void fill(const DictionaryKeys &keys)
    {
        for (t_symbol *k : keys) {
            unsigned i = place(k);
            uint64_t b = uint64_t{1} << i;
            if (bits & b)
                shared |= b;
            else
                first[i] = k;
            bits |= b;
        }
    }
    static unsigned place(t_symbol *key) { return static_cast<unsigned>((reinterpret_cast<uintptr_t>(key) >> 4) & 63); }
    bool has(const DictionaryKeys &keys, t_symbol *key) const
    {
        unsigned i = place(key);
        uint64_t b = uint64_t{1} << i;
        if (!(bits & b))
            return false;
        if (first[i] == key)
            return true;
        if (!(shared & b))
            return false;
        for (t_symbol *k : keys)
            if (k == key)
                return true;
        return false;
    }
};

// The keys a record holds, taken once: most of the keys a box reads are
// absent from any one record, and each lookup in a dictionary costs more
// than a pass over its few keys. The class prototype's are taken too: a
// box asks it for every key its record lacks.
struct RecordKeys {
    t_dictionary *d;
    DictionaryKeys keys;
    // The class prototype, which supplies keys the record lacks; null when
    // it is the record itself or holds nothing.
    t_dictionary *proto;
    DictionaryKeys protokeys;
    KeyBits mine;
    KeyBits theirs;  // the prototype's, filled when protokeys holds them all
    bool protofilled = false;
    // The places of both dictionaries' keys: a key at none is in neither,
    // as most keys a box reads are, and is answered by one test.
    uint64_t places = ~uint64_t{0};
    RecordKeys(t_dictionary *record, t_dictionary *prototype)
        : d(record), keys(record),
          proto(record != prototype && dictionary_getentrycount(prototype) > 0 ? prototype : nullptr),
          protokeys(proto)
    {
        mine.fill(keys);
        // A prototype whose keys could not all be taken is asked itself.
        if (proto && protokeys.size() == dictionary_getentrycount(proto)) {
            theirs.fill(protokeys);
            protofilled = true;
        }
        if (!proto || protofilled)
            places = mine.bits | theirs.bits;
    }
    bool surely_absent(t_symbol *key) const { return !(places & (uint64_t{1} << KeyBits::place(key))); }
    bool has(t_symbol *key) const { return mine.has(keys, key); }
    // Whether the prototype holds a key the record lacks.
    bool inproto(t_symbol *key) const
    {
        if (!proto)
            return false;
        return protofilled ? theirs.has(protokeys, key) : dictionary_hasentry(proto, key) != 0;
    }
};

// Sets the box's own attribute attr (found on the box by its name) from
// the record's value, or the class prototype's when the record has none
// (inrecord false: it is known to have none), as dictionary_getattribute
// would, but without finding the attribute a second time.
void apply_value(t_jbox *b, t_dictionary *d, t_dictionary *proto, t_symbol *key, t_object *attr, bool inrecord)
{
    long ac = 0;
    t_atom *av = nullptr;
    bool found = inrecord && dictionary_getatoms_ext(d, key, 1, &ac, &av) == 0;
    if (!found && (!proto || proto == d || dictionary_getatoms_ext(proto, key, 1, &ac, &av) != 0))
        return;
    object_attr_setvalueof_found(jbox_obj(b), key, attr, ac, av);
}

// Sets the attribute from the record (the class prototype standing in for
// a key it lacks); a name the box has no attribute for is skipped.
void set_from(t_jbox *b, const RecordKeys &r, t_symbol *key)
{
    // A key in neither the record nor the prototype sets nothing, and most
    // of the keys a box reads are in neither.
    if (r.surely_absent(key))
        return;
    bool inrecord = r.has(key);
    if (!inrecord && !r.inproto(key))
        return;
    if (t_object *attr = object_attr_get(b, key))
        apply_value(b, r.d, r.proto, key, attr, inrecord);
}


// Whether the record's value of the key (the class prototype's when the
// record has none) is a rectangle with an area. Only the dictionary its
// keys say holds the value is asked: most records take the key from the
// prototype.
bool has_area(const RecordKeys &r, t_symbol *key)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!(r.has(key) && dictionary_getatoms(r.d, key, &ac, &av) == 0) &&
        !(r.inproto(key) && dictionary_getatoms(r.proto, key, &ac, &av) == 0))
        return false;
    return ac >= 4 && av && atom_getfloat(av + 2) > 0 && atom_getfloat(av + 3) > 0;
}

// A record with only "rect" means it as the patching rectangle.
void patching_rect_from_rect(t_jbox *b, t_dictionary *d, t_dictionary *proto, bool mutable_record)
{
    if (dictionary_hasentry(d, psyms().patching_rect))
        return;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, psyms().rect, &ac, &av) != 0 && dictionary_getatoms(proto, psyms().rect, &ac, &av) != 0)
        return;
    if (ac < 4 || !av)
        return;
    if (mutable_record)
        dictionary_appendatoms(d, psyms().patching_rect, 4, av);
    else
        object_attr_setvalueof(b, psyms().patching_rect, 4, av);
}

void read_geometry_and_look(t_jbox *b, const RecordKeys &r)
{
    const PatcherSyms &k = psyms();
    set_from(b, r, k.patching_rect);
    set_from(b, r, k.patching_position);
    set_from(b, r, k.presentation);
    if (has_area(r, k.presentation_rect))
        set_from(b, r, k.presentation_rect);
    for (t_symbol *key : {k.presentation_position, k.hint, k.hidden, k.fontname, k.fontface, k.fontsize, k.color,
                          k.varname})
        set_from(b, r, key);
}

// Kept only when the record had some: every reader takes an absent record
// as all zero, and most boxes (one line, no fixed width) would otherwise
// each hold six blocks for nothing.
void keep_layout(t_jbox *b, t_atom_long fixwidth, t_atom_long linecount, t_atom_long plinecount)
{
    if (!fixwidth && !linecount && !plinecount)
        return;
    t_atom info[3];
    atom_setlong(info, fixwidth);
    atom_setlong(info + 1, linecount);
    atom_setlong(info + 2, plinecount);
    t_object *a = reinterpret_cast<t_object *>(atomarray_new(3, info));
    if (a && object_obex_store(b, psyms().boxtextinfo, a) != 0)
        object_free(a);
}

void read_symbol(const RecordKeys &r, t_symbol *key, t_symbol **out)
{
    t_symbol *s = nullptr;
    if (r.has(key) && dictionary_getsym(r.d, key, &s) == 0)
        *out = s;
}

void read_long(const RecordKeys &r, t_symbol *key, t_atom_long *out)
{
    if (r.has(key))
        dictionary_getlong(r.d, key, out);
}

void read_behaviour(t_jbox *b, const RecordKeys &r, t_symbol **id, t_symbol **orderbefore, t_atom_long *orderfront)
{
    const PatcherSyms &k = psyms();
    read_symbol(r, k.id, id);
    for (t_symbol *key : {k.background, k.ignoreclick, k.boxalpha, k.annotation, k.hinttrack})
        set_from(b, r, key);
    read_symbol(r, k.prototypename, &b->prototypename);
    read_symbol(r, k.orderbefore, orderbefore);
    t_atom_long fixwidth = 0, linecount = 0, plinecount = 0;
    read_long(r, k.orderfront, orderfront);
    read_long(r, k.fixwidth, &fixwidth);
    read_long(r, k.linecount, &linecount);
    read_long(r, k.presentation_linecount, &plinecount);
    set_from(b, r, k.nextfocus);
    set_from(b, r, k.prevfocus);
    if (b->boxstate & JBOX_STATE_DEFERLAYOUT)
        keep_layout(b, fixwidth, linecount, plinecount);
}

// Sets an instance attribute from record atoms. Objects among them (a
// nested dictionary, an array) belong to the record, which goes before the
// box: the attribute gets clones, which the box keeps and frees with itself.
void set_owned_value(t_object *o, t_symbol *name, long ac, t_atom *av)
{
    long n = 0;
    t_atom *copy = nullptr;
    bool objects = false;
    for (long i = 0; i < ac; ++i)
        objects = objects || atom_gettype(av + i) == A_OBJ;
    if (!objects) {
        object_attr_setvalueof(o, name, ac, av);
        return;
    }
    if (cloneatoms(ac, av, &n, &copy) != 0)
        return;
    t_object *kept = nullptr;
    t_symbol *key = psyms().instance_attribute_objects;
    if (object_obex_lookup(o, key, &kept) != 0 || !kept) {
        kept = reinterpret_cast<t_object *>(linklist_new_readonly(1));
        if (kept && object_obex_store(o, key, kept) != 0)
            patcher_release(kept);
    }
    for (long i = 0; i < n; ++i) {
        auto *clone = static_cast<t_object *>(atom_getobj(copy + i));
        if (atom_gettype(copy + i) != A_OBJ || !clone)
            continue;
        // An object that could not be cloned stays the record's, and one
        // that cannot be kept goes: both are dropped from the value.
        bool cloned = clone != atom_getobj(av + i);
        if (!cloned || !kept || linklist_append(reinterpret_cast<t_linklist *>(kept), clone) < 0) {
            if (cloned)
                object_free(clone);
            atom_setobj(copy + i, nullptr);
        }
    }
    object_attr_setvalueof(o, name, n, copy);
    sysmem_freeptr(copy);
}

// ---- Writing ---------------------------------------------------------------------------------

bool autofrozen(t_object *x, t_symbol *name) { return object_attr_attr_getlong(x, name, psyms().autofrozen) != 0; }

// How a value is read: through the general call by name; by the getter of
// the class's attribute already found (found: the attribute is not looked
// up again); or (the kernel's offset attributes with their own getters, on
// an object whose class sends no attribute elsewhere) by that getter
// straight into the caller's atoms, neither finding the attribute again nor
// allocating; or so by the box's own getter (box_getter: see
// jbox_roomy_getter).
enum class ReadKind : unsigned char { general, found, offset, offset_array, box_getter };

// The most atoms an array attribute may have to be read into the stack.
constexpr long kDirectAtoms = 32;

// An attribute's value: the atoms the read gave, in `room` when it was
// read directly, else in a block this frees.
struct Value {
    long ac = 0;
    t_atom *av = nullptr;
    t_atom room[kDirectAtoms];
    Value() = default;
    Value(const Value &) = delete;
    Value &operator=(const Value &) = delete;
    ~Value()
    {
        if (av != room)
            sysmem_freeptr(av);
    }
    // False when the read failed.
    bool read(t_object *x, t_symbol *name, t_object *attr, ReadKind kind, jbox_attr_getter getter = nullptr)
    {
        if (kind == ReadKind::general)
            return object_attr_getvalueof(x, name, &ac, &av) == 0;
        if (kind == ReadKind::found)
            return object_attr_getvalueof_found(x, name, attr, &ac, &av) == 0;
        av = room;
        ac = kDirectAtoms;
        if (kind == ReadKind::box_getter)
            return getter(reinterpret_cast<t_jbox *>(x), attr, &ac, &av) == 0;
        t_kiv_err err = kind == ReadKind::offset ? attr_offset_get(x, attr, &ac, &av)
                                                 : attr_offset_array_get(x, attr, &ac, &av);
        return err == 0;
    }
};

// Frozen: the frozen value whatever the rules; else a saved value unless it
// is the default (defaults too while the patcher imprints). The attribute
// has been found, and its "frozen" and "save" flags read, by the caller;
// `def`, when given, holds its "default" atoms read before (none: no
// value is the default); `list` says whether it is an array attribute
// (null: ask the attribute).
bool write_found(t_object *x, t_dictionary *d, t_symbol *name, t_object *attr, bool isfrozen, bool save,
                 bool imprint, const std::vector<t_atom> *def = nullptr, ReadKind kind = ReadKind::general,
                 const bool *list = nullptr, jbox_attr_getter getter = nullptr)
{
    if (isfrozen) {
        dictionary_appendattribute_frozen(d, name, name, 1, x);
        return true;
    }
    if (!save)
        return false;
    Value v;
    if (v.read(x, name, attr, kind, getter) && v.ac > 0 && v.av &&
        (imprint || !(def ? savedattr_equalsdefault(static_cast<long>(def->size()), def->data(), v.ac, v.av)
                          : savedattr_isdefault(x, attr, name, v.ac, v.av)))) {
        if (list)
            savedattr_appendvalue_as(d, name, *list, v.ac, v.av);
        else
            savedattr_appendvalue(d, name, attr, v.ac, v.av);
    }
    return false;
}

// write_found for an attribute found by name here; needsave false writes
// whatever its "save" flag says.
bool write_attribute(t_object *x, t_dictionary *d, t_symbol *name, bool needsave, bool imprint)
{
    t_object *attr = object_attr_get(x, name);
    if (!attr)
        return false;
    bool isfrozen = object_attr_getlong(attr, psyms().frozen) != 0;
    bool save = isfrozen || !needsave || object_attr_getlong(attr, psyms().save);
    return write_found(x, d, name, attr, isfrozen, save, imprint);
}

// What the boxes' records read of a class's attributes: the names in byte
// order, the class's attribute of each name and its "frozen" and "save"
// flags. A box has dozens of attributes and finding one by name, or one of
// its flags, is several table lookups: while a patcher writes its record
// these are read once per class rather than once per box. A box's own
// attribute of a name is still looked up in its instance table first, as
// finding by name does, and its flags read from it.
struct ClassFacts {
    t_kivclass *c = nullptr;
    std::vector<t_symbol *> names;
    std::vector<t_object *> attrs;
    std::vector<unsigned char> frozen, save;
    // The "default" atoms of the attribute, when it has no "defaultname"
    // and they hold no object; else the default test runs in full.
    std::vector<unsigned char> hasdefault;
    std::vector<std::vector<t_atom>> defaults;
    // How each value is read, and whether it is written as a list
    // whatever its count.
    std::vector<ReadKind> kinds;
    std::vector<jbox_attr_getter> getters;
    std::vector<bool> lists;
    // Every attribute of the class is among the names: none is made up by
    // the class on demand, so a name not there names none.
    bool complete = false;
    // The indices of the names a box without an attribute of its own by
    // the name may write (frozen, saved, or not found here), in order, and
    // the same as a flag per name: a box has dozens of attributes and saves
    // a few.
    std::vector<size_t> writable;
    std::vector<unsigned char> writes;
    // (name, index) pairs in the order of the names' addresses: a box asks
    // by name for a few attributes, and has a few of its own.
    std::vector<std::pair<t_symbol *, size_t>> byname;
    // The index of the name, or -1.
    long index(t_symbol *name) const
    {
        auto at = std::lower_bound(byname.begin(), byname.end(), std::make_pair(name, size_t{0}));
        return at != byname.end() && at->first == name ? static_cast<long>(at->second) : -1;
    }
};

// How the class's attribute is read (see ReadKind); `direct` false when
// the class may send an attribute to another object.
ReadKind read_kind(t_object *attr, bool direct)
{
    if (!attr)
        return ReadKind::general;
    if (!direct)
        return ReadKind::found;
    t_symbol *cls = object_classname(attr);
    method get = attr_getmethod(attr, psyms().get);
    if (jbox_roomy_getter(get))
        return ReadKind::box_getter;
    if (cls == psyms().attr_offset && get && get == attr_offset_get_default(attr))
        return ReadKind::offset;
    if (cls == psyms().attr_offset_array && get && get == attr_offset_array_get_default(attr) &&
        attr_offset_array_getsize(attr) <= kDirectAtoms)
        return ReadKind::offset_array;
    return ReadKind::found;
}

// Reads the attribute's "default" atoms into the facts (see ClassFacts).
void read_default(ClassFacts &f, t_object *attr)
{
    long dc = 0;
    t_atom *dv = nullptr;
    // A style attribute's value counts as its default while the box inherits
    // it, which only the full test knows.
    bool known = attr && !object_attr_get(attr, psyms().defaultname) && !kivcore_attribute_isstyleattr(attr) &&
                 !object_attr_get(attr, gensym("stylealias"));
    if (known && object_attr_getvalueof(attr, psyms().default_, &dc, &dv) != 0)
        dc = 0;
    if (dc < 0 || !dv)
        dc = 0;
    for (long i = 0; i < dc; ++i)
        known = known && atom_gettype(dv + i) != A_OBJ;
    try {
        f.hasdefault.push_back(known);
        f.defaults.emplace_back();
        if (known)
            f.defaults.back().assign(dv, dv + dc);
    } catch (...) {
        sysmem_freeptr(dv);
        throw;
    }
    sysmem_freeptr(dv);
}

// The method a class has for a message (null: none), asked once per span.
struct Responds {
    t_kivclass *c;
    t_symbol *msg;
    method fn;
};

struct FactsSpan {
    // A deque: the facts of a class stay where they are while others join.
    std::deque<ClassFacts> classes;
    // The facts asked for last, newest first.
    const ClassFacts *recent[4] = {};
    std::vector<Responds> responds;
};

// One span per thread: a patcher's record is written on one thread. Only
// the depth and a pointer sit in the library's static thread block, which
// must stay small for a host that loads the library late: the facts are
// made on the heap at the thread's first need and kept for its life (the
// containers keep their room from span to span).
thread_local int t_facts_depth = 0;
thread_local FactsSpan *t_facts = nullptr;

// The thread's facts within a span; null outside one or without memory.
FactsSpan *facts_span()
{
    if (!t_facts_depth)
        return nullptr;
    if (!t_facts) {
        thread_local std::unique_ptr<FactsSpan> owned;
        owned.reset(new (std::nothrow) FactsSpan);
        t_facts = owned.get();
    }
    return t_facts;
}

const ClassFacts *facts_seen(FactsSpan *span, const ClassFacts *f)
{
    std::copy_backward(span->recent, span->recent + 3, span->recent + 4);
    span->recent[0] = f;
    return f;
}

// The facts of the class, read on first use within the span; null outside
// a span or when memory ran out.
const ClassFacts *class_facts(t_kivclass *c)
{
    FactsSpan *span = c ? facts_span() : nullptr;
    if (!span)
        return nullptr;
    // A box, its text field and the object it holds ask in turn: the last
    // few answers are kept where they are found first.
    for (const ClassFacts *f : span->recent)
        if (f && f->c == c)
            return f;
    for (const ClassFacts &f : span->classes)
        if (f.c == c)
            return facts_seen(span, &f);
    long count = 0;
    t_symbol **names = nullptr;
    class_attr_getnames(c, &count, &names);
    savedattr_sortednames(count, names);
    try {
        ClassFacts f;
        f.c = c;
        f.names.assign(names, names + (names && count > 0 ? count : 0));
        bool direct = !class_mess(c, psyms().attr_gettarget);
        f.complete = !(c->c_flags & KIV_CLASS_FLAG_NOATTRIBUTES) && !class_mess(c, psyms().attr_get);
        for (t_symbol *name : f.names) {
            t_object *attr = class_attr_get(c, name);
            f.attrs.push_back(attr);
            f.kinds.push_back(read_kind(attr, direct));
            f.getters.push_back(f.kinds.back() == ReadKind::box_getter ? jbox_roomy_getter(attr_getmethod(attr, psyms().get))
                                                                      : nullptr);
            f.lists.push_back(attr && object_classname(attr) == psyms().attr_offset_array);
            f.frozen.push_back(attr && object_attr_getlong(attr, psyms().frozen) != 0);
            f.save.push_back(attr && object_attr_getlong(attr, psyms().save) != 0);
            read_default(f, attr);
            bool writes = !attr || f.frozen.back() || f.save.back();
            f.writes.push_back(writes);
            if (writes)
                f.writable.push_back(f.attrs.size() - 1);
            f.byname.emplace_back(name, f.attrs.size() - 1);
        }
        std::sort(f.byname.begin(), f.byname.end());
        span->classes.push_back(std::move(f));
    } catch (const std::bad_alloc &) {
        sysmem_freeptr(names);
        return nullptr;
    }
    sysmem_freeptr(names);
    return facts_seen(span, &span->classes.back());
}

// An object's attributes as finding them by name sees them, with its own
// attribute table looked up once and its class's facts (when a span is
// under way) standing in for the class's table.
struct Look {
    // The names of the object's own attributes, kept when they are few (as
    // they mostly are): most names asked about are not among them, and
    // telling so then takes no lookup in the locked table.
    static constexpr long kFewNames = 8;
    t_object *x;
    t_hashtab *own = nullptr;
    const ClassFacts *f;
    long nown = -1;  // -1: ask the table
    t_symbol *ownnames[kFewNames] = {};
    explicit Look(t_object *o) : x(o), f(class_facts(object_class(o)))
    {
        t_object *table = nullptr;
        if (object_obex_lookup(o, psyms().attributes, &table) == 0)
            own = reinterpret_cast<t_hashtab *>(table);
        if (own && hashtab_getsize(own) <= kFewNames) {
            long kc = 0;
            t_symbol **kv = nullptr;
            if (hashtab_getkeys(own, &kc, &kv) == 0 && kc >= 0 && kc <= kFewNames && (kv || kc == 0)) {
                std::copy(kv, kv + kc, ownnames);
                nown = kc;
            }
            sysmem_freeptr(kv);
        }
    }
    t_object *mine(t_symbol *name) const
    {
        if (!own || (nown >= 0 && std::find(ownnames, ownnames + nown, name) == ownnames + nown))
            return nullptr;
        void *a = nullptr;
        return hashtab_lookup(own, name, &a) == 0 ? static_cast<t_object *>(a) : nullptr;
    }
    // The index of the class's attribute of the name among the facts (the
    // object has none of its own by the name); -1 when there is none.
    long fact(t_symbol *name) const
    {
        if (!f || mine(name))
            return -1;
        return f->index(name);
    }
    // object_attr_get.
    t_object *attr(t_symbol *name) const
    {
        if (t_object *a = mine(name))
            return a;
        long i = fact(name);
        if (i >= 0)
            return f->attrs[static_cast<size_t>(i)];
        return f && f->complete ? nullptr : object_attr_get(x, name);
    }
    // object_attr_getlong and object_attr_getsym: the general calls unless
    // the value can be read directly.
    t_atom_long getlong(t_symbol *name) const
    {
        Value v;
        if (!direct(name, v))
            return object_attr_getlong(x, name);
        return v.ac >= 1 ? atom_getlong(v.av) : 0;
    }
    t_symbol *getsym(t_symbol *name) const
    {
        Value v;
        if (!direct(name, v))
            return object_attr_getsym(x, name);
        return v.ac >= 1 ? atom_getsym(v.av) : nullptr;
    }
    // Reads the value directly; false when it must be read by name.
    bool direct(t_symbol *name, Value &v) const
    {
        long i = fact(name);
        if (i < 0 || f->kinds[static_cast<size_t>(i)] == ReadKind::general)
            return false;
        auto k = static_cast<size_t>(i);
        if (!v.read(x, name, f->attrs[k], f->kinds[k], f->getters[k]))
            v.ac = 0;
        return true;
    }
};

// The names of the class's attributes, in byte order.
void class_names(t_object *x, long *count, t_symbol ***names)
{
    *count = 0;
    *names = nullptr;
    class_attr_getnames(object_class(x), count, names);
    savedattr_sortednames(*count, *names);
}

// The object's own attributes (its instance table, own), in byte order.
void instance_names(t_hashtab *own, long *count, t_symbol ***names)
{
    *count = 0;
    *names = nullptr;
    if (!own)
        return;
    hashtab_getkeys(own, count, names);
    savedattr_sortednames(*count, *names);
}

// The names of attributes written frozen by hand (not by argument
// substitution), in the order written.
class FrozenNames {
public:
    void add(t_symbol *name)
    {
        try {
            names_.push_back(name);
        } catch (const std::bad_alloc &) {
            // A name that cannot be kept is not written: the value is.
        }
    }
    const std::vector<t_symbol *> &names() const { return names_; }

private:
    std::vector<t_symbol *> names_;
};

void write_class_attributes(const Look &box, t_dictionary *d, bool imprint, FrozenNames &frozennames)
{
    t_object *x = box.x;
    const ClassFacts *f = box.f;
    if (!f) {
        long count = 0;
        t_symbol **names = nullptr;
        class_names(x, &count, &names);
        for (long i = 0; i < count; ++i)
            if (write_attribute(x, d, names[i], true, imprint) && !autofrozen(x, names[i]))
                frozennames.add(names[i]);
        sysmem_freeptr(names);
        return;
    }
    auto step = [&](size_t i) {
        t_symbol *name = f->names[i];
        bool written;
        if (box.mine(name))
            written = write_attribute(x, d, name, true, imprint);
        else if (f->attrs[i]) {
            bool list = f->lists[i];
            written = write_found(x, d, name, f->attrs[i], f->frozen[i], f->save[i] || f->frozen[i], imprint,
                                  f->hasdefault[i] ? &f->defaults[i] : nullptr, f->kinds[i], &list, f->getters[i]);
        }
        else
            written = write_attribute(x, d, name, true, imprint);
        if (written && !autofrozen(x, name))
            frozennames.add(name);
    };
    if (box.nown < 0 && box.own) {
        for (size_t i = 0; i < f->names.size(); ++i)
            step(i);
        return;
    }
    // The names the class may write, and among the others those the box
    // has an attribute of its own by (it may save it), in the names' order.
    size_t own[Look::kFewNames];
    long nown = 0;
    for (long k = 0; box.own && k < box.nown; ++k) {
        long found = f->index(box.ownnames[k]);
        auto i = static_cast<size_t>(found);
        if (found < 0 || f->writes[i])
            continue;
        // Kept in order as they come: a few at most.
        long j = nown++;
        for (; j > 0 && own[j - 1] > i; --j)
            own[j] = own[j - 1];
        own[j] = i;
    }
    const std::vector<size_t> &writable = f->writable;
    size_t w = 0;
    long o = 0;
    while (w < writable.size() || o < nown) {
        if (o >= nown || (w < writable.size() && writable[w] < own[o]))
            step(writable[w++]);
        else
            step(own[o++]);
    }
}

// An instance attribute without a value writes nothing, and a dictionary
// left empty is not written: the record reads back to the same record.
void write_instance_attributes(const Look &obj, t_dictionary *d, bool imprint, FrozenNames &frozennames)
{
    t_object *o = obj.x;
    long count = 0;
    t_symbol **names = nullptr;
    instance_names(obj.own, &count, &names);
    t_dictionary *sub = nullptr;
    for (long i = 0; i < count; ++i) {
        if (!object_attr_instanceattr(o, names[i]))
            continue;
        if (!sub && (sub = dictionary_new()))
            dictionary_readonly(sub, 1);
        if (sub && write_attribute(o, sub, names[i], false, imprint) && !autofrozen(o, names[i]))
            frozennames.add(names[i]);
    }
    sysmem_freeptr(names);
    if (!sub)
        return;
    if (dictionary_getentrycount(sub) == 0 ||
        dictionary_appenddictionary(d, psyms().instance_attributes, reinterpret_cast<t_object *>(sub)) != 0)
        object_free(sub);
}

void write_placeholder_attributes(const Look &obj, t_dictionary *d, bool imprint)
{
    t_object *o = obj.x;
    long count = 0;
    t_symbol **names = nullptr;
    instance_names(obj.own, &count, &names);
    for (long i = 0; i < count; ++i)
        if (object_attr_attr_getlong(o, names[i], psyms().bogus) && (imprint || !object_isdefaultattribute(o, names[i])))
            dictionary_appendattribute(d, names[i], names[i], o);
    sysmem_freeptr(names);
}

void write_frozen_names(t_dictionary *d, const FrozenNames &frozen)
{
    const std::vector<t_symbol *> &names = frozen.names();
    long n = static_cast<long>(names.size());
    if (n <= 0)
        return;
    auto *atoms = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_atom)));
    if (!atoms)
        return;
    for (long i = 0; i < n; ++i)
        atom_setsym(atoms + i, names[static_cast<size_t>(i)]);
    dictionary_appendatoms(d, psyms().frozen_box_attributes, n, atoms);
    sysmem_freeptr(atoms);
}

// Key 7: the text as typed when it was kept for saving, else the atoms.
void write_text(t_jbox *b, const Look &box, t_dictionary *d)
{
    if (!b->boxatoms)
        return;
    t_object *typed = box.attr(psyms().frozen_text) ? object_attr_getobj(b, psyms().frozen_text) : nullptr;
    t_jpatcher *p = jpatcher_is(b->patcher) ? jpatcher_of(b->patcher) : nullptr;
    if (typed && p && p->save_frozen_text) {
        const char *text = string_getptr(reinterpret_cast<t_string *>(typed));
        if (text && *text)
            dictionary_appendstring(d, psyms().text, text);
        return;
    }
    t_handle h = sysmem_newhandle(0);
    if (!h)
        return;
    t_atom_long size = 0;
    char *text = nullptr;
    // The handle holds the text without its end: a copy gets one. Floats
    // are written so that loading the document gives the same numbers.
    if (atombuf_totext_exact(b->boxatoms, h, &size, 0) == 0 && size > 0 &&
        (text = sysmem_newptr(static_cast<t_ptr_size>(size) + 1))) {
        std::memcpy(text, *h, static_cast<size_t>(size));
        text[size] = 0;
        dictionary_appendstring(d, psyms().text, text);
        sysmem_freeptr(text);
    }
    sysmem_freehandle(h);
}

// Key 8: a text field's own text, when it saves it (dontsave: its
// "dontsave" attribute).
void write_textfield_text(t_jbox *b, t_dictionary *d, bool dontsave)
{
    if (!b->textfield || b->boxatoms || dontsave)
        return;
    char *text = nullptr;
    long size = 0;
    object_method(b->textfield, psyms().gettextptr, &text, &size);
    if (text && *text)
        dictionary_appendstring(d, psyms().text, text);
}

// Step 13: the text field takes the box's text: the atoms' when it has
// them, else the record's own.
void give_text(t_jbox *b, t_dictionary *d)
{
    if (b->boxatoms) {
        jbox_updatetextfield(b);
        return;
    }
    const char *text = nullptr;
    if (dictionary_getstring(d, psyms().text, &text) != 0)
        if (t_dictionary *tf = savedattr_subdictionary(d, psyms().textfield_cls))
            dictionary_getstring(tf, psyms().text, &text);
    if (text && *text)
        object_method(b->textfield, gensym("settext"), text);
}

t_atom_long record_long(t_dictionary *d, t_symbol *key)
{
    t_atom_long v = 0;
    if (dictionary_hasentry(d, key))
        dictionary_getlong(d, key, &v);
    return v;
}

// Step 15: the stored layout, once the box may lay its text out.
void fit_to_layout(t_jbox *b, t_dictionary *d)
{
    if (record_long(d, psyms().fixwidth))
        jbox_bfixwidth(b, nullptr, 0, nullptr);
    if (!b->growboth)
        jbox_reline(b, psyms().patching_rect, record_long(d, psyms().linecount));
    if (b->presentation)
        jbox_reline(b, psyms().presentation_rect, record_long(d, psyms().presentation_linecount));
}

// Keys 9 and 10: the line counts of a text taking more than one line. A box
// whose layout still waits for a view writes the counts it was read with,
// so a document saves as it was read.
void write_linecounts(t_jbox *b, t_dictionary *d, bool dontsave)
{
    if (!b->textfield || dontsave)
        return;
    long lines = 0, plines = 0;
    bool pres = b->presentation_rect.width > 0 && b->presentation_rect.height > 0;
    if (b->boxstate & JBOX_STATE_DEFERLAYOUT) {
        t_object *info = nullptr;
        long ac = 0;
        t_atom *av = nullptr;
        if (object_obex_lookup(b, psyms().boxtextinfo, &info) == 0 && info &&
            atomarray_getatoms(reinterpret_cast<t_atomarray *>(info), &ac, &av) == 0 && ac >= 3) {
            lines = static_cast<long>(atom_getlong(av + 1));
            plines = static_cast<long>(atom_getlong(av + 2));
        }
    } else {
        jbox_measuretext(b, psyms().patching_rect, &lines, nullptr);
        if (pres)
            jbox_measuretext(b, psyms().presentation_rect, &plines, nullptr);
    }
    if (lines > 1)
        dictionary_appendlong(d, psyms().linecount, lines);
    if (pres && plines > 1)
        dictionary_appendlong(d, psyms().presentation_linecount, plines);
}

void append_symbol_unless_empty(t_dictionary *d, t_symbol *key, t_symbol *s)
{
    if (s && s != empty())
        dictionary_appendsym(d, key, s);
}

// The saved, instance and placeholder attributes of the box (seen through
// box) and of the object it holds.
void append_attributes(t_jbox *b, const Look &box, t_dictionary *d)
{
    t_jpatcher *p = jpatcher_is(b->patcher) ? jpatcher_of(b->patcher) : nullptr;
    bool imprint = p && p->imprint;
    t_object *o = jbox_getobject(b);
    FrozenNames frozennames;
    write_class_attributes(box, d, imprint, frozennames);
    {
        Look held = o == box.x ? box : Look(o);
        write_instance_attributes(held, d, imprint, frozennames);
        if (b->bogus)
            write_placeholder_attributes(held, d, imprint);
        write_frozen_names(d, frozennames);
        if (held.attr(psyms().valueof) && object_attr_attr_getlong(o, psyms().valueof, psyms().save))
            dictionary_appendattribute(d, psyms().valueof, psyms().valueof, o);
    }
    object_append_saved_attr_attributes(o, d);
}

// ---- Placeholders' records
//
// A placeholder writes the record it was read from, whole and in its
// order (an embedded patcher, the counts of inlets and outlets, keys no
// built class knows), but for what the program changed since it was made:
// a key the box now writes otherwise than then takes the new value, a key
// it no longer writes goes, and a key it added since comes last. The box id
// is always written: the cords name the box by it.

// Every box made asks for these: looked up once.
t_symbol *keptrecord_key() { return KIV_SYM("##keptrecord##"); }
t_symbol *maderecord_key() { return KIV_SYM("##maderecord##"); }
t_symbol *iocounts_key() { return KIV_SYM("##iocounts##"); }

t_dictionary *obex_dictionary(t_jbox *b, t_symbol *key)
{
    t_object *o = nullptr;
    return object_obex_lookup(b, key, &o) == 0 && o ? reinterpret_cast<t_dictionary *>(o) : nullptr;
}

// Copies the key's entry (a deep copy) from one record to the other.
void copy_entry(t_dictionary *from, t_dictionary *to, t_symbol *key)
{
    t_symbol *keys[] = {key, nullptr};
    dictionary_copyentries(from, to, keys);
}

// Whether two records hold equal values under the key (both without it
// counts as equal).
bool same_value(t_dictionary *a, t_dictionary *b, t_symbol *key)
{
    long ac = 0, bc = 0;
    t_atom *av = nullptr, *bv = nullptr;
    bool ina = dictionary_getatoms(a, key, &ac, &av) == 0, inb = dictionary_getatoms(b, key, &bc, &bv) == 0;
    if (!ina || !inb)
        return ina == inb;
    return dictionary_atoms_compare(ac, av, bc, bv) == 0;
}

bool listed(const std::vector<t_symbol *> &keys, t_symbol *key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The keys of d in their order; false when they cannot be had.
bool ordered_keys(t_dictionary *d, std::vector<t_symbol *> &out)
{
    long n = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &n, &keys) != 0)
        return false;
    bool done = true;
    try {
        out.assign(keys, keys + n);
    } catch (const std::bad_alloc &) {
        done = false;
    }
    dictionary_freekeys(d, n, keys);
    return done;
}

// The record d the box just wrote becomes the kept record with the
// program's changes. d's own entries stay where the merged record takes
// them from d; only those taken from the kept record are copied.
void merge_kept_record(t_jbox *b, t_dictionary *d)
{
    t_dictionary *kept = obex_dictionary(b, keptrecord_key());
    t_dictionary *made = obex_dictionary(b, maderecord_key());
    if (!kept || !made)
        return;
    // Everything is allocated before d changes: a failure leaves the record
    // as the box wrote it.
    std::vector<t_symbol *> keptkeys, now, order, fromkept;
    try {
        if (!ordered_keys(kept, keptkeys) || !ordered_keys(d, now))
            return;
        order.reserve(keptkeys.size() + now.size());
        fromkept.reserve(keptkeys.size());
        for (t_symbol *key : keptkeys) {
            bool written = listed(now, key);
            // The id as the box has it now, even where the record read named
            // the box otherwise (two boxes read with one id): the cords are
            // written by the id the box has.
            if (written && (key == psyms().id || !same_value(d, made, key))) {
                order.push_back(key);
            } else if (written || !dictionary_hasentry(made, key)) {
                order.push_back(key);
                fromkept.push_back(key);
            }
        }
    } catch (const std::bad_alloc &) {
        return;
    }
    for (t_symbol *key : now)
        if (!listed(keptkeys, key) && (key == psyms().id || !same_value(d, made, key)))
            order.push_back(key);
    for (t_symbol *key : now)
        if (!listed(order, key))
            dictionary_deleteentry(d, key);
    for (t_symbol *key : fromkept)
        copy_entry(kept, d, key);
    try {
        patcher_reorder_entries(d, order);
    } catch (const std::bad_alloc &) {
        // Every entry is there, in the order the box wrote them.
    }
}

}  // namespace

namespace {

// Stores the two records under their keys; false, nothing kept, when one
// could not be stored.
bool store_kept(t_jbox *b, t_dictionary *kept, t_dictionary *made)
{
    if (!kept || !made || object_obex_store(b, keptrecord_key(), reinterpret_cast<t_object *>(kept)) != 0) {
        patcher_release(kept);
        patcher_release(made);
        return false;
    }
    if (object_obex_store(b, maderecord_key(), reinterpret_cast<t_object *>(made)) != 0) {
        patcher_release(made);
        return false;
    }
    return true;
}

}  // namespace

void jbox_keeprecord(t_jbox *b, t_dictionary *record, long own, const JboxCarriedRecords &carried)
{
    // A placeholder made again by undo keeps what the one it replaces kept:
    // made from the record that one wrote, it would take the keys the
    // program added since for keys it was read with, and write them
    // elsewhere after the next change.
    if (b && carried.kept && carried.made) {
        if (carried.inlets > 0)
            jbogus_makeinlet(b, std::min<long>(carried.inlets, JBOGUS_MAXIO) - 1);
        if (carried.outlets > 0)
            jbogus_makeoutlet(b, std::min<long>(carried.outlets, JBOGUS_MAXIO) - 1);
        store_kept(b, dictionary_clone(carried.kept), dictionary_clone(carried.made));
        return;
    }
    long n = 0;
    t_symbol **keys = nullptr;
    if (!b || !record || dictionary_getkeys_ordered(record, &n, &keys) != 0)
        return;
    // "orderbefore" and "orderfront" only place the box as it is made (an
    // undo remaking it): no box writes them, nor does a placeholder.
    std::vector<t_symbol *> first;
    for (long i = 0; i < n && i < own; ++i)
        if (keys[i] != psyms().P && keys[i] != psyms().orderbefore && keys[i] != psyms().orderfront)
            first.push_back(keys[i]);
    dictionary_freekeys(record, n, keys);
    first.push_back(nullptr);
    t_dictionary *kept = dictionary_new();
    t_dictionary *made = kept ? dictionary_new() : nullptr;
    if (made) {
        dictionary_copyentries(record, kept, first.data());
        // A record without an id gets the box's where a record written by
        // the box (as undo keeps one) has it: keys added later come after
        // it in both.
        if (!dictionary_hasentry(kept, psyms().id) && b->id)
            dictionary_appendsym(kept, psyms().id, b->id);
        // What the box writes now, written as a save writes it, tells later
        // what the program changed.
        JboxRecordSpan span;
        jbox_appendtodictionary(b, made);
    }
    store_kept(b, kept, made);
}

void jbox_carryrecords(t_jbox *b, t_dictionary *d)
{
    t_dictionary *kept = b && b->bogus ? obex_dictionary(b, keptrecord_key()) : nullptr;
    t_dictionary *made = kept ? obex_dictionary(b, maderecord_key()) : nullptr;
    if (!made || !d)
        return;
    t_dictionary *k = dictionary_clone(kept);
    t_dictionary *m = k ? dictionary_clone(made) : nullptr;
    if (!m || dictionary_appenddictionary(d, keptrecord_key(), reinterpret_cast<t_object *>(k)) != 0) {
        patcher_release(k);
        patcher_release(m);
        return;
    }
    if (dictionary_appenddictionary(d, maderecord_key(), reinterpret_cast<t_object *>(m)) != 0) {
        patcher_release(m);
        dictionary_deleteentry(d, keptrecord_key());
        return;
    }
    // Made again, a placeholder grows only what its cords name; the ones
    // it grew for cords since removed write in its record too.
    t_atom io[2];
    atom_setlong(io, jbox_numinlets(b));
    atom_setlong(io + 1, jbox_numoutlets(b));
    dictionary_appendatoms(d, iocounts_key(), 2, io);
}

// The box is made without the carried records (a placeholder would take
// them for keys of its own); the record gets them back, last, as it had
// them.
JboxCarriedRecords::JboxCarriedRecords(t_dictionary *record) : record_(record)
{
    // Only a record an undo step wrote carries them: most are read from
    // a document and have none of the three keys.
    if (!record || (!dictionary_hasentry(record, iocounts_key()) && !dictionary_hasentry(record, keptrecord_key()) &&
                    !dictionary_hasentry(record, maderecord_key())))
        return;
    // Malformed (an undo history read from a file): dropped, as no box
    // reads them.
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(record, iocounts_key(), &ac, &av) == 0 && ac == 2 && atom_gettype(av) == A_LONG &&
        atom_gettype(av + 1) == A_LONG) {
        inlets = static_cast<long>(atom_getlong(av));
        outlets = static_cast<long>(atom_getlong(av + 1));
        std::copy(av, av + 2, io_);
    }
    dictionary_deleteentry(record, iocounts_key());
    for (auto [key, slot] : {std::pair{keptrecord_key(), &kept}, std::pair{maderecord_key(), &made}}) {
        t_object *o = nullptr;
        if (dictionary_getdictionary(record, key, &o) == 0 && o && dictionary_chuckentry(record, key) == 0)
            *slot = reinterpret_cast<t_dictionary *>(o);
        else
            dictionary_deleteentry(record, key);
    }
}

JboxCarriedRecords::~JboxCarriedRecords()
{
    if (inlets >= 0)
        dictionary_appendatoms(record_, iocounts_key(), 2, io_);
    for (auto [key, d] : {std::pair{keptrecord_key(), kept}, std::pair{maderecord_key(), made}})
        if (d && dictionary_appenddictionary(record_, key, reinterpret_cast<t_object *>(d)) != 0)
            patcher_release(d);
}

// ---- Reading (called by jbox_new) ------------------------------------------------------------

namespace {

// What the late read of a box's record looks for that its early read,
// with the record's keys taken once, found absent: none of the
// contained-view settings leaves none to keep for a view (every box's
// record was asked for all nine), and none of the entries of instance and
// saved attributes and of frozen ones leaves those steps nothing to do.
// One box at a time, read early then late by its making on this thread.
struct LateKeys {
    t_jbox *b = nullptr;
    t_dictionary *d = nullptr;
    bool noviews = false;
    bool nosaved = false;
};
thread_local LateKeys t_latekeys;

// Where the text keys are, in the record or the prototype, as the early
// read found with their keys taken once: the text step after the field is
// made asks each of them of both (the keys change in between for no box).
struct TextKeys {
    t_jbox *b = nullptr;
    t_dictionary *d = nullptr;
    t_dictionary *proto = nullptr;
    bool record[3] = {};
    bool prototype[3] = {};
};
thread_local TextKeys t_textkeys;

// Whether the record surely holds none of the names. The keys are taken
// all or none: none taken of a record that has some are not known to be
// absent.
template <typename Names>
bool holds_none(const RecordKeys &keys, const Names &names)
{
    if (keys.keys.size() == 0 && dictionary_getentrycount(keys.d) != 0)
        return false;
    for (t_symbol *name : names)
        if (keys.has(name))
            return false;
    return true;
}

bool holds_no_view_setting(const RecordKeys &keys)
{
    return holds_none(keys, jboxview_setting_syms());
}

bool holds_no_saved_attribute(const RecordKeys &keys)
{
    const PatcherSyms &k = psyms();
    t_symbol *const names[] = {k.instance_attributes, k.frozen_box_attributes, k.saved_attribute_attributes};
    return holds_none(keys, names);
}

}  // namespace

void jbox_dictionary_read_early(t_jbox *b, t_dictionary *d, t_dictionary *proto, bool keepsatoms, t_symbol **id,
                                t_symbol **orderbefore, t_atom_long *orderfront)
{
    Arguments args(b->patcher);
    bool intoatoms = read_text(b, d, args, keepsatoms);
    bool record = d != proto;
    // The class prototype is shared by every box of the class: it is read,
    // never changed.
    if (record && args.present() && takes_arguments(d) && args.any()) {
        auto flags = reinterpret_cast<t_ptr_int>(class_extra_lookup(object_class(b), psyms().jboxflags));
        replace_arguments(b, d, args, intoatoms || (flags & JBOX_FLAG_TEXTFIELD));
    }
    patching_rect_from_rect(b, d, proto, record);
    RecordKeys keys(d, proto);
    read_geometry_and_look(b, keys);
    read_behaviour(b, keys, id, orderbefore, orderfront);
    t_latekeys = LateKeys{b, d, holds_no_view_setting(keys), holds_no_saved_attribute(keys)};
    const PatcherSyms &k = psyms();
    t_symbol *const text[3] = {k.textjustification, k.textcolor, k.jspainterfile};
    // The keys are taken all or none (see holds_no_view_setting).
    bool whole = (keys.keys.size() > 0 || dictionary_getentrycount(d) == 0) &&
                 (!keys.proto || keys.protofilled);
    t_textkeys = TextKeys{};
    if (whole) {
        t_textkeys = TextKeys{b, d, proto, {}, {}};
        for (int i = 0; i < 3; ++i) {
            t_textkeys.record[i] = keys.has(text[i]);
            t_textkeys.prototype[i] = keys.inproto(text[i]);
        }
    }
}

void jbox_dictionary_read_late(t_jbox *b, t_dictionary *d, t_dictionary *)
{
    const LateKeys known = t_latekeys;
    t_latekeys = LateKeys{};
    const bool kept = known.b == b && known.d == d;
    if (!kept || !known.nosaved) {
        jbox_getinstanceattributes(b, d);
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(d, psyms().frozen_box_attributes, &ac, &av) == 0)
            for (long i = 0; i < ac; ++i)
                jbox_markattrfrozen_cb(av + i, b);
        jbox_cache_saved_attr_attributes(b, d);
    }
    if (!kept || !known.noviews)
        interface_jboxview_cachejboxviewattributes(reinterpret_cast<struct _jbox *>(b), d);
}

void jbox_dictionary_apply_text(t_jbox *b, t_dictionary *d, t_dictionary *proto)
{
    const TextKeys known = t_textkeys;
    t_textkeys = TextKeys{};
    const bool kept = known.b == b && known.d == d && known.proto == proto;
    // Whether the record (else the prototype) has the i-th text key.
    auto in = [&](int i, t_symbol *key, bool fromproto) {
        if (kept)
            return fromproto ? known.prototype[i] : known.record[i];
        return fromproto ? proto != d && dictionary_hasentry(proto, key) != 0 : dictionary_hasentry(d, key) != 0;
    };
    auto set = [&](int i, t_symbol *key) {
        bool inrecord = in(i, key, false);
        if (!inrecord && !in(i, key, true))
            return;
        if (t_object *attr = object_attr_get(b, key))
            apply_value(b, d, proto, key, attr, inrecord);
    };
    t_symbol *just = psyms().textjustification;
    if (b->textfield && !in(0, just, false) && !in(0, just, true)) {
        // The text field's justification code: left 1, centre 4, right 2.
        static const long codes[] = {1, 4, 2};
        long j = b->textjustification >= 0 && b->textjustification <= 2 ? b->textjustification : 0;
        // Every box with a text field sets it: in place while nobody but
        // the field could hear it.
        const TextFieldValue value{psyms().justification, 1, {static_cast<double>(codes[j])}};
        if (!textfield_set_unheard(b->textfield, &value, 1))
            object_attr_setlong(b->textfield, psyms().justification, codes[j]);
    }
    set(0, psyms().textjustification);
    if (b->textfield) {
        give_text(b, d);
        set(1, psyms().textcolor);
    }
    set(2, psyms().jspainterfile);
    if (!(b->boxstate & JBOX_STATE_DEFERLAYOUT))
        fit_to_layout(b, d);
}

// Each is set by the steps above from the record, else from the class
// prototype ("presentation_rect" only with an area, which either is asked
// for alike); a box attribute is never set from a dictionary by the
// generic step; and none is looked for by the object's making, the text,
// the view or style entries or the dynamic colours. "patching_rect" is not
// one: a record without it would be read for "rect" instead.
bool jbox_dictionary_reads_default(t_symbol *key)
{
    const PatcherSyms &k = psyms();
    return key == k.presentation || key == k.presentation_rect || key == k.hidden || key == k.background ||
           key == k.ignoreclick;
}

void jbox_dictionary_read_order(t_jbox *b, t_symbol *orderbefore, t_atom_long orderfront)
{
    t_jpatcher *p = jpatcher_is(b->patcher) ? jpatcher_of(b->patcher) : nullptr;
    if (!p)
        return;
    t_object *other = orderbefore ? jpatcher_getboxfromid(b->patcher, orderbefore) : nullptr;
    if (other && other != jbox_obj(b)) {
        linklist_movebeforeobjptr(p->boxlist, b, other);
        hitorder_changed();
        jpatcher_boxnotify(b->patcher, jbox_obj(b), psyms().zorder);
    } else if (orderfront) {
        jbox_bringtofront(b);
    }
}

// ---- The exported record operations ---------------------------------------------------------------

JboxRecordSpan::JboxRecordSpan() { ++t_facts_depth; }

JboxRecordSpan::~JboxRecordSpan()
{
    if (--t_facts_depth == 0 && t_facts) {
        std::fill(t_facts->recent, t_facts->recent + 4, nullptr);
        t_facts->classes.clear();
        t_facts->responds.clear();
    }
}

method patcher_record_method(t_object *x, t_symbol *msg)
{
    FactsSpan *span = x ? facts_span() : nullptr;
    t_kivclass *c = span ? object_class(x) : nullptr;
    // Instances that carry methods of their own are asked each time.
    if (!c || (c->c_flags & KIV_CLASS_FLAG_OBJECTMETHODS))
        return x ? zgetfn(x, msg) : nullptr;
    for (const Responds &r : span->responds)
        if (r.c == c && r.msg == msg)
            return r.fn;
    method fn = zgetfn(x, msg);
    try {
        span->responds.push_back(Responds{c, msg, fn});
    } catch (const std::bad_alloc &) {
        // Asked again next time.
    }
    return fn;
}

bool patcher_record_respondsto(t_object *x, t_symbol *msg) { return patcher_record_method(x, msg) != nullptr; }

extern "C" t_kiv_err jbox_appendtodictionary(t_jbox *b, t_dictionary *d) noexcept
{
    if (!b || !d)
        return KIV_ERR_GENERIC;
    Look box(jbox_obj(b));
    t_symbol *cls = box.attr(psyms().realclass) ? box.getsym(psyms().realclass) : nullptr;
    dictionary_appendsym(d, psyms().kivclass, cls && cls != empty() ? cls : object_classname(b));
    if (b->hint)
        dictionary_appendsym(d, psyms().hint, gensym(b->hint));
    if (b->annotation)
        dictionary_appendsym(d, psyms().annotation, gensym(b->annotation));
    append_symbol_unless_empty(d, psyms().varname, b->varname);
    append_symbol_unless_empty(d, psyms().prototypename, b->prototypename);
    jbox_append_boxview_attributes(b, d);
    write_text(b, box, d);
    bool dontsave = false;
    if (b->textfield && !textfield_plain_dontsave(b->textfield, &dontsave))
        dontsave = Look(b->textfield).getlong(psyms().dontsave) != 0;
    write_textfield_text(b, d, dontsave);
    write_linecounts(b, d, dontsave);
    if (b->presentation)
        dictionary_appendattribute(d, psyms().presentation_rect, psyms().presentation_rect, jbox_obj(b));
    append_attributes(b, box, d);
    t_object *painter = nullptr;
    if (object_obex_lookup(b, psyms().jspainter, &painter) == 0 && painter)
        append_symbol_unless_empty(d, psyms().jspainterfile, object_attr_getsym(painter, sym("filename")));
    if (patcher_record_respondsto(jbox_obj(b), psyms().jsave))
        object_method(b, psyms().jsave, d);
    if (b->bogus)
        merge_kept_record(b, d);
    return KIV_ERR_NONE;
}

extern "C" void jbox_appendattributes(t_jbox *b, t_dictionary *d) noexcept
{
    if (b && d)
        append_attributes(b, Look(jbox_obj(b)), d);
}

extern "C" void jbox_append_boxview_attributes(t_jbox *b, t_dictionary *d) noexcept
{
    if (b && d)
        interface_jboxview_dictionary_appendattributes(reinterpret_cast<struct _jbox *>(b), d);
}

extern "C" void jbox_getinstanceattributes(t_jbox *b, t_dictionary *d) noexcept
{
    t_dictionary *sub = b ? savedattr_subdictionary(d, psyms().instance_attributes) : nullptr;
    if (!sub)
        return;
    t_object *o = jbox_getobject(b);
    t_kivclass *c = object_class(o);
    savedattr_eachkey(sub, [o, c, sub](t_symbol *key) {
        // A record never hides an attribute the class declares.
        if (class_attr_get(c, key))
            return;
        // Set here only: the generic application of the record leaves it alone.
        t_object *attr =
            attribute_new(key->s_name, psyms().atom, ATTRDECL_HIDDEN | JBOX_ATTR_FLAG, nullptr, nullptr);
        if (!attr)
            return;
        if (object_addattr(o, attr) != 0) {
            object_free(attr);
            return;
        }
        object_attr_addattr_parse(o, key->s_name, "instanceattr", psyms().type_long, 0, "1");
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(sub, key, &ac, &av) == 0)
            set_owned_value(o, key, ac, av);
    });
}

extern "C" void jbox_cache_saved_attr_attributes(t_jbox *b, t_dictionary *d) noexcept
{
    t_dictionary *saved = b ? savedattr_subdictionary(d, psyms().saved_attribute_attributes) : nullptr;
    if (!saved)
        return;
    t_dictionary *copy = dictionary_clone(saved);
    if (!copy)
        return;
    Arguments args(b->patcher);
    t_dictionary *valueof = args.any() ? savedattr_subdictionary(copy, psyms().valueof) : nullptr;
    if (valueof)
        savedattr_eachkey(valueof, [&](t_symbol *key) {
            long oac = 0;
            t_atom *oav = nullptr;
            dictionary_replaceargs(valueof, key, args.ac, args.av, '#', 0, &oac, &oav);
            sysmem_freeptr(oav);
        });
    if (object_obex_store(b, psyms().saved_attribute_attributes, reinterpret_cast<t_object *>(copy)) != 0)
        object_free(copy);
}

extern "C" void jbox_process_saved_attr_attributes(t_jbox *b) noexcept
{
    t_object *copy = nullptr;
    t_symbol *key = psyms().saved_attribute_attributes;
    if (!b || object_obex_lookup(b, key, &copy) != 0 || !copy)
        return;
    object_obex_chuck(b, key);
    savedattr_apply(b, reinterpret_cast<t_dictionary *>(copy));
    object_free(copy);
}

extern "C" void jbox_markattrfrozen_cb(t_atom *name, t_jbox *b) noexcept
{
    if (!name || !b)
        return;
    t_symbol *s = nullptr;
    if (atom_gettype(name) == A_SYM)
        s = atom_getsym(name);
    else if (atomisstring(name))
        s = gensym(string_getptr(static_cast<t_string *>(atom_getobj(name))));
    if (!s || s == empty())
        return;
    t_symbol *key = psyms().frozen_pendingattrs;
    t_object *list = nullptr;
    if (object_obex_lookup(b, key, &list) != 0 || !list) {
        t_linklist *made = linklist_new_readonly(1);
        if (!made)
            return;
        linklist_flags(made, LINKLIST_FLAG_DATA);
        if (object_obex_store(b, key, reinterpret_cast<t_object *>(made)) != 0) {
            object_free(made);
            return;
        }
        list = reinterpret_cast<t_object *>(made);
    }
    linklist_append(reinterpret_cast<t_linklist *>(list), s);
}

extern "C" void jbox_process_frozen_pendingattrs_cb(t_symbol *name, t_jbox *b) noexcept
{
    if (!name || !b || !object_attr_get(b, name))
        return;
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(b, name, &ac, &av);
    if (ac > 0 && av)
        object_attr_freeze(b, name, 1);
    sysmem_freeptr(av);
}

extern "C" long jbox_isdefaultattribute(t_jbox *b, t_symbol *name) noexcept { return object_isdefaultattribute(b, name); }
