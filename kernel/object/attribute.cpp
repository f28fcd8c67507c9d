// Attribute objects: the four attribute classes, their common and kind
// messages, the conversion of stored elements to and from atoms, the
// default accessors, the constructors, cloning and freeing.
//
// The element type is recognised by the address of the type symbol. The
// "attribute" kind guards its storage and count with its own plain mutex
// (made on first use); the offset kinds write into their owner and take no
// lock; the thread-specific kind keeps one value per thread and needs none.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/attr_internal.h"
#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace
{

constexpr long kMaxFormatArgs = 9;
constexpr long kFormatAskSize = 4;

// ---- Seam defaults: filled in by later families -------------------------------

t_symbol *seam_editortype(t_object *, t_symbol *) { return nullptr; }
t_object *seam_dictionary_new() { return reinterpret_cast<t_object *>(dictionary_new()); }
t_kiv_err seam_dictionary_copyatoms(t_object *d, t_symbol *key, long *ac, t_atom **av)
{
    return dictionary_copyatoms(reinterpret_cast<t_dictionary *>(d), key, ac, av);
}
t_kiv_err seam_dictionary_appendatoms(t_object *d, t_symbol *key, long ac, t_atom *av)
{
    return dictionary_appendatoms_flags(reinterpret_cast<t_dictionary *>(d), key, ac, av, 0);
}
t_object *seam_objectlist_first(t_object *) { return nullptr; }

constexpr attr_seams kDefaultSeams = {seam_editortype,           seam_dictionary_new,
                                      seam_dictionary_copyatoms, seam_dictionary_appendatoms,
                                      transform_defaults_get,    seam_objectlist_first};

struct AttributeState {
    // The four attribute classes; set once by attr_init on the main thread
    // during start-up, read from any thread afterwards.
    t_kivclass *attribute = nullptr;
    t_kivclass *threadspecific = nullptr;
    t_kivclass *offset = nullptr;
    t_kivclass *offset_array = nullptr;
    // Installed on the main thread at start-up (or by a test).
    attr_seams seams = kDefaultSeams;
    // What the four classes answer "getflags", "setflags" and "getmethod"
    // with; set once by attr_init with the classes.
    method getflags_fn = nullptr;
    method setflags_fn = nullptr;
    method getmethod_fn = nullptr;
};

AttributeState s_attribute;

t_attribute *as_attribute(t_object *x) { return reinterpret_cast<t_attribute *>(x); }
t_attribute_threadspecific *as_threadspecific(t_object *x)
{
    return reinterpret_cast<t_attribute_threadspecific *>(x);
}
t_attr_offset *as_offset(t_object *x) { return reinterpret_cast<t_attr_offset *>(x); }
t_attr_offset_array *as_array(t_object *x) { return reinterpret_cast<t_attr_offset_array *>(x); }

// The value of an atom read as an element count: 64-bit sizes fit in long.
bool bytes_for(long count, long width, t_ptr_size *bytes)
{
    if (count < 0 || width < 0)
        return false;
    if (width > 0 && static_cast<t_ptr_size>(count) > UINT64_MAX / static_cast<t_ptr_size>(width))
        return false;
    *bytes = static_cast<t_ptr_size>(count) * static_cast<t_ptr_size>(width);
    return true;
}

// The caller's storage when both the count and the pointer are set;
// otherwise a new block of n atoms (null for n 0). False when the block
// cannot be had, with *av null and *ac 0.
bool atoms_out(long *ac, t_atom **av, long n, long *room)
{
    if (*ac && *av) {
        *room = std::min(n, *ac);
        return true;
    }
    *room = n;
    *av = nullptr;
    if (n <= 0)
        return true;
    t_ptr_size bytes = 0;
    if (!bytes_for(n, sizeof(t_atom), &bytes) || !(*av = reinterpret_cast<t_atom *>(sysmem_newptr(bytes)))) {
        *ac = 0;
        return false;
    }
    return true;
}

}  // namespace

// ---- Shared internals -----------------------------------------------------------------

const AttrSyms &attr_syms()
{
    static const AttrSyms made;
    return made;
}

const attr_seams &attr_seams_get() { return s_attribute.seams; }

void attr_set_seams(const attr_seams *seams)
{
    s_attribute.seams = seams_merge<&attr_seams::editortype, &attr_seams::dictionary_new,
                                    &attr_seams::dictionary_copyatoms, &attr_seams::dictionary_appendatoms,
                                    &attr_seams::transform_default, &attr_seams::objectlist_first>(
        kDefaultSeams, seams);
}

void attr_set_objectlist_first(t_object *(*first)(t_object *list))
{
    attr_seams seams = s_attribute.seams;
    seams.objectlist_first = first ? first : kDefaultSeams.objectlist_first;
    s_attribute.seams = seams;
}

bool attr_is_kernel_attr(const t_object *x)
{
    t_kivclass *c = object_class_unchecked(x);
    return c && (c == s_attribute.offset || c == s_attribute.attribute || c == s_attribute.offset_array ||
                 c == s_attribute.threadspecific);
}

namespace
{

// True when the attribute's class answers the message with fn, the function
// the four classes answer it with (a class made with attr_setup_class that
// kept it): calling fn directly is what sending the message does. Only the
// answer of a class search already cached counts, so a class's first asking
// goes by message, and a class whose objects may carry methods of their own
// always does.
bool answers_as_kernel(const t_object *attr, t_symbol *msg, method fn)
{
    if (!fn)
        return false;
    t_messlist *m = dispatch_cached(attr, msg);
    return m && m->m_fun == fn;
}

}  // namespace

uint32_t attr_kernel_ways(const t_object *attr)
{
    constexpr uint32_t all = METHODCACHE_NOTE_ATTR_GETMETHOD | METHODCACHE_NOTE_ATTR_FLAGS;
    if (attr_is_kernel_attr(attr))
        return all;
    if (!attr->o_messlist || !dispatch_is_obex_list(attr))
        return 0;
    // Asked once for the class, then read from the note its method cache
    // keeps: every set of such an attribute asks two or three times, and
    // the probes cost more than the set.
    t_kivclass *c = dispatch_object_class(attr);
    if (!c || (c->c_flags & KIV_CLASS_FLAG_OBJECTMETHODS))
        return 0;
    const uint32_t noted = methodcache_notes(c) & all;
    if (noted == all)
        return noted;
    uint32_t ways = noted;
    uint64_t generation = methodcache_generation();
    const AttrSyms &s = attr_syms();
    if (answers_as_kernel(attr, s.getmethod, s_attribute.getmethod_fn))
        ways |= METHODCACHE_NOTE_ATTR_GETMETHOD;
    if (answers_as_kernel(attr, s.getflags, s_attribute.getflags_fn) &&
        answers_as_kernel(attr, s.setflags, s_attribute.setflags_fn))
        ways |= METHODCACHE_NOTE_ATTR_FLAGS;
    if (ways != noted)
        methodcache_note(c, ways, generation);
    return ways;
}

bool attr_flags_as_kernel(const t_object *attr)
{
    return (attr_kernel_ways(attr) & METHODCACHE_NOTE_ATTR_FLAGS) != 0;
}

method attr_accessor_of(t_object *attr, t_symbol *which)
{
    if (!attr)
        return nullptr;
    if (attr_kernel_ways(attr) & METHODCACHE_NOTE_ATTR_GETMETHOD)
        return attr_getmethod(attr, which);
    return reinterpret_cast<method>(object_method(attr, attr_syms().getmethod, which));
}

t_symbol *attr_type_of(t_object *attr)
{
    if (!attr)
        return ps_;
    if (attr_is_kernel_attr(attr))
        return attr_gettype(attr);
    return static_cast<t_symbol *>(object_method(attr, attr_syms().gettype));
}

long attr_type_width(t_symbol *type, bool report)
{
    const AttrSyms &s = attr_syms();
    if (type == s.type_char)
        return 1;
    if (type == s.type_long || type == s.type_atom_long || type == s.type_float64 || type == s.type_symbol ||
        type == s.type_object || type == s.type_pointer)
        return 8;
    if (type == s.type_int32 || type == s.type_float32)
        return 4;
    if (type == s.type_atom)
        return static_cast<long>(sizeof(t_atom));
    if (type == s.type_filepath)
        return 2;
    if (report)
        post("attribute: unknown type '%s'", type && type->s_name ? type->s_name : "NULL");
    return 0;
}

void attr_element_get(t_symbol *type, const void *p, t_atom *out)
{
    const AttrSyms &s = attr_syms();
    if (type == s.type_char) {
        atom_setlong(out, *static_cast<const unsigned char *>(p));
    } else if (type == s.type_long || type == s.type_atom_long) {
        int64_t v;
        std::memcpy(&v, p, sizeof v);
        atom_setlong(out, v);
    } else if (type == s.type_int32) {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        atom_setlong(out, v);
    } else if (type == s.type_float32) {
        float v;
        std::memcpy(&v, p, sizeof v);
        atom_setfloat(out, v);
    } else if (type == s.type_float64) {
        double v;
        std::memcpy(&v, p, sizeof v);
        atom_setfloat(out, v);
    } else if (type == s.type_symbol) {
        t_symbol *v;
        std::memcpy(&v, p, sizeof v);
        atom_setsym(out, v);
    } else if (type == s.type_object || type == s.type_pointer) {
        void *v;
        std::memcpy(&v, p, sizeof v);
        atom_setobj(out, v);
    } else if (type == s.type_atom) {
        std::memcpy(out, p, sizeof(t_atom));
    } else if (type == s.type_filepath) {
        int16_t v;
        std::memcpy(&v, p, sizeof v);
        atom_setlong(out, v);
    } else {
        atom_setlong(out, 0);
    }
}

void attr_element_set(t_symbol *type, void *p, const t_atom *in)
{
    const AttrSyms &s = attr_syms();
    if (type == s.type_char) {
        auto v = static_cast<unsigned char>(atom_getlong(in) & 0xff);
        std::memcpy(p, &v, sizeof v);
    } else if (type == s.type_long || type == s.type_atom_long) {
        int64_t v = atom_getlong(in);
        std::memcpy(p, &v, sizeof v);
    } else if (type == s.type_int32) {
        auto v = static_cast<int32_t>(static_cast<uint32_t>(atom_getlong(in)));
        std::memcpy(p, &v, sizeof v);
    } else if (type == s.type_float32) {
        auto v = static_cast<float>(atom_getfloat(in));
        std::memcpy(p, &v, sizeof v);
    } else if (type == s.type_float64) {
        double v = atom_getfloat(in);
        std::memcpy(p, &v, sizeof v);
    } else if (type == s.type_symbol) {
        t_symbol *v = atom_getsym(in);
        std::memcpy(p, &v, sizeof v);
    } else if (type == s.type_object || type == s.type_pointer) {
        void *v = atom_getobj(in);
        std::memcpy(p, &v, sizeof v);
    } else if (type == s.type_atom) {
        std::memcpy(p, in, sizeof(t_atom));
    } else if (type == s.type_filepath) {
        auto v = static_cast<int16_t>(static_cast<uint16_t>(atom_getlong(in)));
        std::memcpy(p, &v, sizeof v);
    }
}

// ---- Common messages --------------------------------------------------------------------

extern "C" t_symbol *attr_getname(t_object *attr) noexcept { return attr ? attr_record(attr)->name : ps_; }
extern "C" t_symbol *attr_gettype(t_object *attr) noexcept { return attr ? attr_record(attr)->type : ps_; }

method attr_kernel_setter(t_object *attr)
{
    t_attr *a = attr_record(attr);
    return a->filterset ? classbuild<t_object>::setter<attr_filterset_wrap>() : a->set;
}

extern "C" method attr_getmethod(t_object *attr, t_symbol *which) noexcept
{
    if (!attr)
        return nullptr;
    const AttrSyms &s = attr_syms();
    t_attr *a = attr_record(attr);
    if (which == s.get)
        return a->filterget ? classbuild<t_object>::getter<attr_filterget_wrap>() : a->get;
    if (which == s.set)
        return a->filterset ? classbuild<t_object>::setter<attr_filterset_wrap>() : a->set;
    if (which == s.get_ext || which == s.set_ext) {
        t_object *fn = nullptr;
        object_obex_lookup(attr, which, &fn);
        return reinterpret_cast<method>(fn);
    }
    return nullptr;
}

extern "C" long attr_getmethodtype(t_object *attr, t_symbol *which) noexcept
{
    if (!attr)
        return A_GIMME;
    const AttrSyms &s = attr_syms();
    t_atom_long flags = attr_record(attr)->flags;
    if (which == s.get) {
        static constexpr struct {
            long bit, type;
        } order[] = {{KIV_ATTR_FLAG_GET_TYPE68, 68},
                     {KIV_ATTR_FLAG_GET_TYPE66, 66},
                     {KIV_ATTR_FLAG_GET_TYPE67, 67},
                     {KIV_ATTR_FLAG_GET_TYPE65, 65}};
        for (const auto &o : order)
            if (flags & o.bit)
                return o.type;
    } else if (which == s.set) {
        static constexpr struct {
            long bit, type;
        } order[] = {{KIV_ATTR_FLAG_SET_TYPE68, 68},
                     {KIV_ATTR_FLAG_SET_TYPE66, 66},
                     {KIV_ATTR_FLAG_SET_TYPE67, 67},
                     {KIV_ATTR_FLAG_SET_TYPE65, 65}};
        for (const auto &o : order)
            if (flags & o.bit)
                return o.type;
    }
    return A_GIMME;
}

extern "C" long attr_canget(t_object *attr) noexcept
{
    return attr && !(attr_record(attr)->flags & KIV_ATTR_FLAG_NOGET) ? 1 : 0;
}

extern "C" long attr_canset(t_object *attr) noexcept
{
    return attr && !(attr_record(attr)->flags & KIV_ATTR_FLAG_NOSET) ? 1 : 0;
}

extern "C" long attr_usercanget(t_object *attr) noexcept
{
    return attr && !(attr_record(attr)->flags & KIV_ATTR_FLAG_USER_NOGET) ? 1 : 0;
}

extern "C" long attr_usercanset(t_object *attr) noexcept
{
    return attr && !(attr_record(attr)->flags & KIV_ATTR_FLAG_USER_NOSET) ? 1 : 0;
}

extern "C" t_kiv_err attr_setname(t_object *attr, t_symbol *name) noexcept
{
    if (!attr)
        return KIV_ERR_INVALID_PTR;
    attr_record(attr)->name = name ? name : ps_;
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err attr_settype(t_object *attr, t_symbol *type) noexcept
{
    if (!attr)
        return KIV_ERR_INVALID_PTR;
    attr_record(attr)->type = (type && type != ps_) ? type : attr_syms().type_atom;
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err attr_setmethod(t_object *attr, t_symbol *which, method m) noexcept
{
    if (!attr)
        return KIV_ERR_INVALID_PTR;
    const AttrSyms &s = attr_syms();
    t_attr *a = attr_record(attr);
    if (which == s.get)
        a->get = m ? m : reinterpret_cast<method>(object_method(attr, s.get_default));
    else if (which == s.set)
        a->set = m ? m : reinterpret_cast<method>(object_method(attr, s.set_default));
    else if (which == s.get_ext || which == s.set_ext)
        object_obex_storeflags(attr, which, reinterpret_cast<t_object *>(m), HASHTAB_FLAG_KEEP);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err attr_setflags(t_object *attr, long flags) noexcept
{
    if (!attr)
        return KIV_ERR_INVALID_PTR;
    attr_record(attr)->flags = flags;
    return KIV_ERR_NONE;
}

extern "C" long attr_getflags(t_object *attr) noexcept
{
    return attr ? static_cast<long>(attr_record(attr)->flags) : 0;
}

// ---- Text and format of a value ------------------------------------------------------------

namespace
{

bool type_has_text(t_symbol *type)
{
    const AttrSyms &s = attr_syms();
    return type == s.type_long || type == s.type_int32 || type == s.type_atom_long || type == s.type_char ||
           type == s.type_symbol || type == s.type_float32 || type == s.type_float64 || type == s.type_atom;
}

// The byte length of the first maxchars characters of the text, counting a
// lead byte's sequence as one character (stray bytes count alone); the
// text's whole length when it has no more characters than that.
size_t utf8_prefix_bytes(const char *text, long maxchars, bool *cut)
{
    size_t i = 0;
    long chars = 0;
    *cut = false;
    while (text[i]) {
        if (chars == maxchars) {
            *cut = true;
            return i;
        }
        auto lead = static_cast<unsigned char>(text[i]);
        size_t len = 1;
        if (lead >= 0xC2 && lead <= 0xDF)
            len = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            len = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            len = 4;
        for (size_t k = 0; k < len && text[i]; ++k)
            ++i;
        ++chars;
    }
    return i;
}

// Hands the finished text to the caller: into its buffer when it gave one,
// else a new block; " ..." marks a shortened text.
void gettext_deliver(const char *made, size_t len, bool shortened, long *size, char **text)
{
    static const char kMore[] = " ...";
    if (*text && *size > 0) {
        long room = std::min<long>(*size, static_cast<long>(len) + 1);
        strncpy_zero(*text, made, room);
        if (shortened)
            strncat_zero(*text, kMore, *size);
        return;
    }
    long need = static_cast<long>(len) + 1 + (shortened ? 4 : 0);
    char *block = sysmem_newptr(static_cast<t_ptr_size>(need));
    if (!block) {
        *text = nullptr;
        *size = 0;
        return;
    }
    std::memcpy(block, made, len);
    block[len] = 0;
    if (shortened)
        strncat_zero(block, kMore, need);
    *text = block;
    *size = need;
}

}  // namespace

extern "C" t_kiv_err attr_gettext(t_object *attr, void *owner, long *textsize, char **text, long maxatoms,
                                  long maxchars, long flags) noexcept
{
    if (!attr || !owner || !textsize || !text)
        return KIV_ERR_GENERIC;
    t_symbol *type = attr_type_of(attr);
    long ac = 0;
    t_atom *av = nullptr;
    object_method(attr, attr_syms().get, owner, &ac, &av);
    if (ac > 0 && av && type_has_text(type)) {
        const AttrSyms &s = attr_syms();
        bool all = type == s.type_symbol || type == s.type_atom || maxatoms <= 0;
        long used = all ? ac : std::min(maxatoms, ac);
        long made_size = 0;
        char *made = nullptr;
        atom_gettext(used, av, &made_size, &made, flags);
        if (made) {
            bool cut = false;
            size_t len = maxchars > 0 ? utf8_prefix_bytes(made, maxchars, &cut) : std::strlen(made);
            gettext_deliver(made, len, cut || used < ac, textsize, text);
            sysmem_freeptr(made);
        }
    }
    if (av)
        sysmem_freeptr(av);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err attr_getformat(t_object *attr, void *owner, long *ac, t_atom **av) noexcept
{
    if (!attr || !ac || !av)
        return KIV_ERR_INVALID_PTR;
    long n = reinterpret_cast<t_ptr_int>(object_method(attr, attr_syms().getsize));
    if (n > kFormatAskSize) {
        long gc = 0;
        t_atom *gv = nullptr;
        object_method(attr, attr_syms().get, owner, &gc, &gv);
        if (gv) {
            n = gc;
            sysmem_freeptr(gv);
        }
    }
    n = std::clamp(n, 1L, kMaxFormatArgs);
    long room = 0;
    if (!atoms_out(ac, av, n, &room))
        return KIV_ERR_OUT_OF_MEM;
    for (long i = 0; i < room; ++i) {
        (*av)[i].a_type = A_DOLLAR;
        (*av)[i].a_w.w_long = i + 1;
    }
    *ac = room;
    return KIV_ERR_NONE;
}

// ---- Common fields ---------------------------------------------------------------------------

namespace
{

void attr_setup_named(t_object *attr, t_symbol *name, t_symbol *type, long flags, method get, method set)
{
    t_attr *a = attr_record(attr);
    a->name = name;
    a->type = type;
    a->flags = flags;
    a->get = get;
    a->set = set;
    a->filterget = nullptr;
    a->filterset = nullptr;
    a->reserved = nullptr;
}

}  // namespace

extern "C" void attr_object_setup(t_object *attr, const char *name, t_symbol *type, long flags, method get,
                                  method set) noexcept
{
    if (!attr)
        return;
    attr_setup_named(attr, name ? gensym(name) : ps_, type, flags, get, set);
}

extern "C" void attr_object_delete(t_object *attr) noexcept
{
    if (!attr)
        return;
    t_attr *a = attr_record(attr);
    if (object_isvalid(a->filterget))
        object_free(a->filterget);
    if (object_isvalid(a->filterset))
        object_free(a->filterset);
    a->filterget = nullptr;
    a->filterset = nullptr;
}

extern "C" void attr_object_clone(t_object *attr, t_object *clone) noexcept
{
    if (!attr || !clone)
        return;
    t_attr *src = attr_record(attr);
    t_attr *dst = attr_record(clone);
    dst->filterget = src->filterget ? object_clone(src->filterget) : nullptr;
    dst->filterset = src->filterset ? object_clone(src->filterset) : nullptr;
    // Most attributes have no obex, so nothing of the kind to copy.
    if (!object_obex_get(attr))
        return;
    for (t_symbol *key : {attr_syms().get_ext, attr_syms().set_ext}) {
        t_object *fn = nullptr;
        if (object_obex_lookup(attr, key, &fn) == 0)
            object_obex_storeflags(clone, key, fn, HASHTAB_FLAG_KEEP);
    }
}

namespace
{

// The common part of every constructor: a new instance of the class with
// its fields set (a null or empty type stands for "atom").
t_object *attr_make_named(t_kivclass *c, t_symbol *name, t_symbol *type, long flags, method get, method set)
{
    auto *x = static_cast<t_object *>(object_alloc(c));
    if (!x)
        return nullptr;
    if (!type || type == ps_)
        type = attr_syms().type_atom;
    attr_setup_named(x, name, type, flags, get, set);
    return x;
}

t_object *attr_make(t_kivclass *c, const char *name, t_symbol *type, long flags, method get, method set)
{
    return attr_make_named(c, name ? gensym(name) : ps_, type, flags, get, set);
}

// A clone's own record: shares nothing with the source but the values its
// fields describe; filters and extended accessors are copied.
t_object *attr_clone_record(t_object *attr)
{
    t_object *clone = object_clone_generic(attr);
    if (!clone)
        return nullptr;
    attr_record(clone)->filterget = nullptr;
    attr_record(clone)->filterset = nullptr;
    return clone;
}

// The clone of a kind whose record holds plain fields only (the offset
// kinds): the record copy is all it needs.
t_object *attr_clone_plain(t_object *attr)
{
    t_object *clone = attr ? attr_clone_record(attr) : nullptr;
    if (clone)
        attr_object_clone(attr, clone);
    return clone;
}

}  // namespace

// ---- The "attribute" kind ----------------------------------------------------------------------

namespace
{

// An "attribute" object's block: a value of up to two numbers or one atom
// (most of them: every setting of an attribute is one) lies in the
// object's own block, saving a block of its own to make and to free.
constexpr t_ptr_size kInlineBytes = 16;
struct t_attribute_block {
    t_attribute a;
    alignas(t_atom) char room[kInlineBytes];
};

char *inline_room(t_attribute *x) { return reinterpret_cast<t_attribute_block *>(x)->room; }

// Storage of bytes for the attribute's value, zeroed: its own room when
// that is large enough, else a new block. Null when it cannot be had.
char *data_new(t_attribute *x, t_ptr_size bytes)
{
    if (bytes > kInlineBytes)
        return sysmem_newptrclear(bytes);
    std::memset(inline_room(x), 0, kInlineBytes);
    return inline_room(x);
}

// The value held in the room, copied to a block of its own (null when none
// can be had), which can be resized.
char *room_to_block(t_attribute *x, long width)
{
    t_ptr_size had = 0;
    char *block = bytes_for(static_cast<long>(x->count), width, &had) && had > 0 ? sysmem_newptr(had) : nullptr;
    if (block)
        std::memcpy(block, inline_room(x), had);
    return block;
}

// Holds the attribute's mutex for a scope, the mutex made on the first
// use: most attributes (the settings of other attributes among them) are
// never read or written through their messages after they are made, and a
// mutex made and freed with each was a good part of their cost. Two first
// uses at once keep one mutex and free the other. False when no mutex can
// be had; the caller then touches nothing.
class attribute_hold
{
public:
    explicit attribute_hold(t_attribute *x) : mutex_(made(x))
    {
        if (mutex_)
            systhread_mutex_lock(mutex_);
    }
    ~attribute_hold()
    {
        if (mutex_)
            systhread_mutex_unlock(mutex_);
    }
    attribute_hold(const attribute_hold &) = delete;
    attribute_hold &operator=(const attribute_hold &) = delete;
    explicit operator bool() const { return mutex_ != nullptr; }

private:
    static t_systhread_mutex made(t_attribute *x)
    {
        std::atomic_ref<t_systhread_mutex> slot(x->mutex);
        t_systhread_mutex now = slot.load(std::memory_order_acquire);
        if (now)
            return now;
        t_systhread_mutex fresh = nullptr;
        if (systhread_mutex_new(&fresh, SYSTHREAD_MUTEX_NORMAL) != 0 || !fresh)
            return nullptr;
        if (slot.compare_exchange_strong(now, fresh, std::memory_order_acq_rel))
            return fresh;
        systhread_mutex_free(fresh);
        return now;
    }
    t_systhread_mutex mutex_;
};

// Gives up the value's storage, a block or the room.
void data_release(t_attribute *x)
{
    if (x->data != inline_room(x))
        sysmem_freeptr(x->data);
    x->data = nullptr;
}

}  // namespace

extern "C" t_kiv_err attribute_method_get(void *, t_object *attr, long *ac, t_atom **av) noexcept
{
    if (!attr || !ac || !av)
        return KIV_ERR_INVALID_PTR;
    t_attribute *x = as_attribute(attr);
    t_symbol *type = x->attr.type;
    attribute_hold hold(x);
    long room = 0;
    if (!hold || !atoms_out(ac, av, static_cast<long>(x->count), &room))
        return KIV_ERR_OUT_OF_MEM;
    *ac = std::max(room, 0L);
    long width = room > 0 ? attr_type_width(type, true) : 0;
    bool bytes = x->data && width > 0 && type != attr_syms().type_filepath;
    for (long i = 0; i < room; ++i) {
        if (bytes)
            attr_element_get(type, x->data + i * width, *av + i);
        else
            atom_setlong(*av + i, 0);
    }
    return KIV_ERR_NONE;
}

namespace
{

// Storage for n elements, reused when the count is unchanged. False (count
// 0) when it cannot be had.
bool attribute_reserve(t_attribute *x, long n, long width)
{
    if (n != x->count) {
        data_release(x);
        x->count = n;
        t_ptr_size bytes = 0;
        if (bytes_for(n, width, &bytes) && bytes > 0)
            x->data = data_new(x, bytes);
    }
    if (!x->data) {
        x->count = 0;
        return false;
    }
    return true;
}

}  // namespace

namespace
{

// attribute_method_set's work; the caller holds the attribute's mutex, or
// has just made the attribute and no other thread can reach it yet.
t_kiv_err attribute_store(t_attribute *x, long ac, t_atom *av)
{
    t_symbol *type = x->attr.type;
    if (ac <= 0 || !av) {
        data_release(x);
        x->count = 0;
        return KIV_ERR_NONE;
    }
    long width = attr_type_width(type, true);
    if (!attribute_reserve(x, ac, width))
        return KIV_ERR_OUT_OF_MEM;
    if (type != attr_syms().type_filepath) {
        for (long i = 0; i < ac; ++i)
            attr_element_set(type, x->data + i * width, av + i);
    }
    return KIV_ERR_NONE;
}

}  // namespace

extern "C" t_kiv_err attribute_method_set(void *, t_object *attr, long ac, t_atom *av) noexcept
{
    if (!attr)
        return KIV_ERR_INVALID_PTR;
    t_attribute *x = as_attribute(attr);
    attribute_hold hold(x);
    return hold ? attribute_store(x, ac, av) : t_kiv_err{KIV_ERR_OUT_OF_MEM};
}

extern "C" long attribute_getsize(t_object *attr) noexcept
{
    if (!attr)
        return 0;
    t_attribute *x = as_attribute(attr);
    attribute_hold hold(x);
    return hold ? static_cast<long>(x->count) : 0;
}

// Resizing replaces the block that get and set walk, so it runs under the
// same mutex as they do.
extern "C" t_kiv_err attribute_setsize(t_object *attr, long n) noexcept
{
    if (!attr)
        return KIV_ERR_INVALID_PTR;
    t_attribute *x = as_attribute(attr);
    if (n < 0)
        n = 0;
    attribute_hold hold(x);
    if (!hold)
        return KIV_ERR_OUT_OF_MEM;
    t_kiv_err err = KIV_ERR_NONE;
    if (n != x->count) {
        long width = attr_type_width(x->attr.type, true);
        t_ptr_size bytes = 0;
        if (!bytes_for(n, width, &bytes)) {
            err = KIV_ERR_OUT_OF_MEM;
        } else {
            if (x->data == inline_room(x))
                x->data = room_to_block(x, width);
            x->data = sysmem_resizeptrclear(x->data, bytes);
            if (!x->data && bytes > 0)
                err = KIV_ERR_OUT_OF_MEM;
        }
        // Count and storage always agree, also after a failure.
        x->count = err ? 0 : n;
    }
    return err;
}

extern "C" t_object *attribute_clone(t_object *attr) noexcept
{
    if (!attr)
        return nullptr;
    t_object *clone = attr_clone_record(attr);
    if (!clone)
        return nullptr;
    t_attribute *src = as_attribute(attr);
    t_attribute *dst = as_attribute(clone);
    dst->data = nullptr;
    dst->count = 0;
    dst->mutex = nullptr;
    attr_object_clone(attr, clone);
    attribute_hold hold(src);
    if (!hold) {
        object_free(clone);
        return nullptr;
    }
    long width = src->data ? attr_type_width(src->attr.type, false) : 0;
    t_ptr_size bytes = 0;
    if (width > 0 && bytes_for(static_cast<long>(src->count), width, &bytes) && bytes > 0 &&
        (dst->data = data_new(dst, bytes)))
        std::memcpy(dst->data, src->data, bytes);
    dst->count = dst->data || width == 0 ? src->count : 0;
    return clone;
}

extern "C" method attribute_get_default(t_object *) noexcept { return classbuild<t_object>::getter<attribute_method_get>(); }
extern "C" method attribute_set_default(t_object *) noexcept { return classbuild<t_object>::setter<attribute_method_set>(); }

extern "C" void attribute_free(t_object *attr) noexcept
{
    if (!attr)
        return;
    t_attribute *x = as_attribute(attr);
    attr_object_delete(attr);
    data_release(x);
    x->count = 0;
    if (x->mutex)
        systhread_mutex_free(x->mutex);
    x->mutex = nullptr;
}

namespace
{

// attribute_new with its name already a symbol.
t_object *attribute_new_named(t_symbol *name, t_symbol *type, long flags, method get, method set)
{
    t_object *x = attr_make_named(s_attribute.attribute, name, type, flags,
                                  get ? get : classbuild<t_object>::getter<attribute_method_get>(),
                                  set ? set : classbuild<t_object>::setter<attribute_method_set>());
    if (!x)
        return nullptr;
    t_attribute *a = as_attribute(x);
    a->data = nullptr;
    a->count = 1;
    a->mutex = nullptr;
    long width = attr_type_width(a->attr.type, true);
    if (width > 0 && !(a->data = data_new(a, static_cast<t_ptr_size>(width)))) {
        object_free(x);
        return nullptr;
    }
    return x;
}

}  // namespace

extern "C" t_object *attribute_new(const char *name, t_symbol *type, long flags, method get, method set) noexcept
{
    return attribute_new_named(name ? gensym(name) : ps_, type, flags, get, set);
}

// ---- Free-standing attributes with an initial value ----------------------------------------------

// A new attribute has no set filter and the default "set", so its value is
// stored as that setter would, without its lock: no other thread can reach
// the attribute yet.
t_object *attribute_new_valued_named(t_symbol *name, t_symbol *type, long flags, long ac, t_atom *av)
{
    t_object *x = attribute_new_named(name, type, flags, nullptr, nullptr);
    if (!x)
        return nullptr;
    t_atom empty;
    if ((ac <= 0 || !av) && attr_record(x)->type == attr_syms().type_symbol) {
        atom_setsym(&empty, ps_);
        ac = 1;
        av = &empty;
    }
    attribute_store(as_attribute(x), ac, av);
    return x;
}

namespace
{

// A new free-standing attribute set to the atoms through its "set" message
// (so a set filter would apply); a "symbol" attribute without atoms holds
// one empty symbol.
t_object *attribute_new_valued(const char *name, t_symbol *type, long flags, long ac, t_atom *av)
{
    return attribute_new_valued_named(name ? gensym(name) : ps_, type, flags, ac, av);
}

// The same from atoms a source produced into a new block (freed here).
t_object *attribute_new_from(const char *name, t_symbol *type, long flags, long ac, t_atom *av)
{
    t_object *x = attribute_new_valued(name, type, flags, av ? ac : 0, av);
    if (av)
        sysmem_freeptr(av);
    return x;
}

}  // namespace

extern "C" t_object *attribute_new_atoms(const char *name, t_symbol *type, long flags, long ac, t_atom *av) noexcept
{
    return attribute_new_valued(name, type, flags, ac, av);
}

extern "C" t_object *attribute_new_parse(const char *name, t_symbol *type, long flags, const char *text) noexcept
{
    long ac = 0;
    t_atom *av = nullptr;
    if (text)
        atom_setparse(&ac, &av, text);
    return attribute_new_from(name, type, flags, ac, av);
}

extern "C" t_object *attribute_new_binbuf(const char *name, t_symbol *type, long flags, void *binbuf) noexcept
{
    long ac = 0;
    t_atom *av = nullptr;
    if (binbuf)
        atom_setbinbuf(&ac, &av, binbuf);
    return attribute_new_from(name, type, flags, ac, av);
}

extern "C" t_object *attribute_new_attrval(const char *name, t_symbol *type, long flags, t_symbol *attrname,
                                           void *obj) noexcept
{
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(obj, attrname, &ac, &av) != 0 && av) {
        sysmem_freeptr(av);
        av = nullptr;
    }
    return attribute_new_from(name, type, flags, ac, av);
}

extern "C" t_object *attribute_new_objval(const char *name, t_symbol *type, long flags, void *obj) noexcept
{
    long ac = 0;
    t_atom *av = nullptr;
    if (obj && object_getvalueof(obj, &ac, &av) != 0 && av) {
        sysmem_freeptr(av);
        av = nullptr;
    }
    return attribute_new_from(name, type, flags, ac, av);
}

extern "C" t_object *attribute_new_format_valist(const char *name, t_symbol *type, long flags,
                                                 const char *fmt, va_list args) noexcept
{
    long ac = 0;
    t_atom *av = nullptr;
    if (fmt)
        atom_setformat_va(&ac, &av, fmt, args);
    return attribute_new_from(name, type, flags, ac, av);
}

extern "C" t_object *attribute_new_format(const char *name, t_symbol *type, long flags, const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    t_object *x = attribute_new_format_valist(name, type, flags, fmt, args);
    va_end(args);
    return x;
}

// ---- The "attribute_threadspecific" kind ------------------------------------------------------------

extern "C" t_kiv_err attribute_threadspecific_method_get(void *, t_object *attr, long *ac, t_atom **av) noexcept
{
    if (!attr)
        return KIV_ERR_INVALID_PTR;
    if (!ac || !av)
        return KIV_ERR_NONE;
    t_attribute_threadspecific *x = as_threadspecific(attr);
    auto value = static_cast<t_atom_long>(reinterpret_cast<intptr_t>(systhread_getspecific(x->key)));
    long room = 0;
    if (*ac && *av && *ac < 1) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    if (atoms_out(ac, av, 1, &room) && room > 0) {
        atom_setlong(*av, value);
        *ac = 1;
    }
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err attribute_threadspecific_method_set(void *, t_object *attr, long ac, t_atom *av) noexcept
{
    if (!attr)
        return KIV_ERR_INVALID_PTR;
    t_atom_long value = (ac > 0 && av) ? atom_getlong(av) : 0;
    systhread_setspecific(as_threadspecific(attr)->key,
                          reinterpret_cast<void *>(static_cast<intptr_t>(value)));
    return KIV_ERR_NONE;
}

extern "C" long attribute_threadspecific_getsize(t_object *) noexcept { return 1; }
extern "C" t_kiv_err attribute_threadspecific_setsize(t_object *, long) noexcept { return KIV_ERR_NONE; }

namespace
{

// The atom array the thread-specific kind keeps: made by class name, so
// that it exists once the atom-array family is registered (none before).
t_object *threadspecific_atoms_new()
{
    return static_cast<t_object *>(object_new(attr_syms().nobox, gensym("atomarray"), (void *)0, (void *)0));
}

bool threadspecific_init(t_attribute_threadspecific *x, t_object *atoms)
{
    x->atoms = atoms;
    x->key = 0;
    return systhread_key_create(&x->key, nullptr) == 0;
}

}  // namespace

extern "C" t_object *attribute_threadspecific_clone(t_object *attr) noexcept
{
    if (!attr)
        return nullptr;
    t_object *clone = attr_clone_record(attr);
    if (!clone)
        return nullptr;
    t_object *src_atoms = as_threadspecific(attr)->atoms;
    as_threadspecific(clone)->atoms = nullptr;
    attr_object_clone(attr, clone);
    t_object *atoms = object_isvalid(src_atoms) ? object_clone(src_atoms) : nullptr;
    if (!threadspecific_init(as_threadspecific(clone), atoms)) {
        as_threadspecific(clone)->key = 0;
        object_free(clone);
        return nullptr;
    }
    return clone;
}

extern "C" method attribute_threadspecific_get_default(t_object *) noexcept
{
    return classbuild<t_object>::getter<attribute_threadspecific_method_get>();
}

extern "C" method attribute_threadspecific_set_default(t_object *) noexcept
{
    return classbuild<t_object>::setter<attribute_threadspecific_method_set>();
}

extern "C" void attribute_threadspecific_free(t_object *attr) noexcept
{
    if (!attr)
        return;
    t_attribute_threadspecific *x = as_threadspecific(attr);
    attr_object_delete(attr);
    if (object_isvalid(x->atoms))
        object_free(x->atoms);
    x->atoms = nullptr;
    if (x->key)
        systhread_key_delete(x->key);
    x->key = 0;
}

extern "C" t_object *attribute_threadspecific_new(const char *name, t_symbol *type, long flags, method get,
                                                  method set) noexcept
{
    t_object *x = attr_make(s_attribute.threadspecific, name, type, flags,
                            get ? get : classbuild<t_object>::getter<attribute_threadspecific_method_get>(),
                            set ? set : classbuild<t_object>::setter<attribute_threadspecific_method_set>());
    if (!x)
        return nullptr;
    if (!threadspecific_init(as_threadspecific(x), threadspecific_atoms_new())) {
        as_threadspecific(x)->key = 0;
        object_free(x);
        return nullptr;
    }
    return x;
}

// ---- The "attr_offset" kind -------------------------------------------------------------------------

extern "C" t_kiv_err attr_offset_get(void *owner, t_object *attr, long *ac, t_atom **av) noexcept
{
    if (!attr || !owner || !ac || !av)
        return KIV_ERR_INVALID_PTR;
    if (*ac == 0 || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av)
            return KIV_ERR_OUT_OF_MEM;
    }
    *ac = 1;
    t_attr_offset *x = as_offset(attr);
    attr_element_get(x->attr.type, static_cast<char *>(owner) + x->offset, *av);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err attr_offset_set(void *owner, t_object *attr, long ac, t_atom *av) noexcept
{
    if (!attr || !owner || ac <= 0 || !av)
        return KIV_ERR_INVALID_PTR;
    t_attr_offset *x = as_offset(attr);
    attr_element_set(x->attr.type, static_cast<char *>(owner) + x->offset, av);
    return KIV_ERR_NONE;
}

extern "C" long attr_offset_getsize(t_object *) noexcept { return 1; }

extern "C" t_kiv_err attr_offset_offset(t_object *attr, long offset) noexcept
{
    if (!attr)
        return KIV_ERR_INVALID_PTR;
    as_offset(attr)->offset = offset;
    return KIV_ERR_NONE;
}

extern "C" long attr_offset_getoffset(t_object *attr) noexcept
{
    return attr ? static_cast<long>(as_offset(attr)->offset) : 0;
}

extern "C" t_object *attr_offset_clone(t_object *attr) noexcept { return attr_clone_plain(attr); }

extern "C" method attr_offset_get_default(t_object *) noexcept { return classbuild<t_object>::getter<attr_offset_get>(); }
extern "C" method attr_offset_set_default(t_object *) noexcept { return classbuild<t_object>::setter<attr_offset_set>(); }
extern "C" void attr_offset_free(t_object *attr) noexcept { attr_object_delete(attr); }

extern "C" t_object *attr_offset_new(const char *name, t_symbol *type, long flags, method get, method set,
                                     long offset) noexcept
{
    t_object *x =
        attr_make(s_attribute.offset, name, type, flags, get ? get : classbuild<t_object>::getter<attr_offset_get>(),
                  set ? set : classbuild<t_object>::setter<attr_offset_set>());
    if (x)
        as_offset(x)->offset = offset;
    return x;
}

// ---- The "attr_offset_array" kind --------------------------------------------------------------------

namespace
{

// The current count: the owner's count field, or the capacity. A count
// field outside 0..size never lets a get read past the array.
long array_current(const t_attr_offset_array *x, const void *owner)
{
    if (!x->offsetcount)
        return static_cast<long>(x->size);
    t_atom_long n;
    std::memcpy(&n, static_cast<const char *>(owner) + x->offsetcount, sizeof n);
    return static_cast<long>(std::clamp<t_atom_long>(n, 0, x->size));
}

// Elements beyond the ones set go back to zero, as wide as the type says
// (atoms and file paths are left as they were).
long array_clear_width(t_symbol *type)
{
    const AttrSyms &s = attr_syms();
    if (type == s.type_atom || type == s.type_filepath)
        return 0;
    return attr_type_width(type, false);
}

// The value an element takes when it is set without atoms.
void array_blank(t_symbol *type, t_atom *a)
{
    const AttrSyms &s = attr_syms();
    if (type == s.type_symbol)
        atom_setsym(a, ps_);
    else if (type == s.type_object || type == s.type_pointer)
        atom_setobj(a, nullptr);
    else
        atom_setlong(a, 0);
}

}  // namespace

extern "C" t_kiv_err attr_offset_array_get(void *owner, t_object *attr, long *ac, t_atom **av) noexcept
{
    if (!attr || !owner || !ac || !av)
        return KIV_ERR_INVALID_PTR;
    t_attr_offset_array *x = as_array(attr);
    long room = 0;
    if (!atoms_out(ac, av, array_current(x, owner), &room))
        return KIV_ERR_OUT_OF_MEM;
    *ac = std::max(room, 0L);
    t_symbol *type = x->attr.type;
    long width = attr_type_width(type, false);
    bool bytes = width > 0 && type != attr_syms().type_filepath;
    const char *base = static_cast<const char *>(owner) + x->offset;
    for (long i = 0; i < room; ++i) {
        if (bytes)
            attr_element_get(type, base + i * width, *av + i);
        else
            atom_setlong(*av + i, 0);
    }
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err attr_offset_array_set(void *owner, t_object *attr, long ac, t_atom *av) noexcept
{
    if (!attr || !owner)
        return KIV_ERR_INVALID_PTR;
    t_attr_offset_array *x = as_array(attr);
    t_symbol *type = x->attr.type;
    long size = static_cast<long>(std::max<t_atom_long>(x->size, 0));
    long n = std::min(std::max(ac, 0L), size);
    long width = attr_type_width(type, false);
    char *base = static_cast<char *>(owner) + x->offset;
    if (width > 0 && type != attr_syms().type_filepath) {
        t_atom blank;
        array_blank(type, &blank);
        for (long i = 0; i < n; ++i)
            attr_element_set(type, base + i * width, av ? av + i : &blank);
    }
    if (x->offsetcount) {
        t_atom_long count = n;
        std::memcpy(static_cast<char *>(owner) + x->offsetcount, &count, sizeof count);
    } else if (long clear = array_clear_width(type); clear > 0 && n < size) {
        std::memset(base + n * clear, 0, static_cast<size_t>((size - n) * clear));
    }
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err attr_offset_array_offsetcount(t_object *attr, long offsetcount) noexcept
{
    if (!attr)
        return KIV_ERR_INVALID_PTR;
    as_array(attr)->offsetcount = offsetcount;
    return KIV_ERR_NONE;
}

extern "C" long attr_offset_array_getoffsetcount(t_object *attr) noexcept
{
    return attr ? static_cast<long>(as_array(attr)->offsetcount) : 0;
}

extern "C" t_kiv_err attr_offset_array_size(t_object *attr, long size) noexcept
{
    if (!attr)
        return KIV_ERR_INVALID_PTR;
    as_array(attr)->size = size;
    return KIV_ERR_NONE;
}

extern "C" long attr_offset_array_getsize(t_object *attr) noexcept
{
    return attr ? static_cast<long>(as_array(attr)->size) : 0;
}

extern "C" t_object *attr_offset_array_clone(t_object *attr) noexcept { return attr_clone_plain(attr); }

extern "C" method attr_offset_array_get_default(t_object *) noexcept
{
    return classbuild<t_object>::getter<attr_offset_array_get>();
}
extern "C" method attr_offset_array_set_default(t_object *) noexcept
{
    return classbuild<t_object>::setter<attr_offset_array_set>();
}
extern "C" void attr_offset_array_free(t_object *attr) noexcept { attr_object_delete(attr); }

extern "C" t_object *attr_offset_array_new(const char *name, t_symbol *type, long size, long flags,
                                           method get, method set, long offsetcount, long offset) noexcept
{
    t_object *x = attr_make(s_attribute.offset_array, name, type, flags,
                            get ? get : classbuild<t_object>::getter<attr_offset_array_get>(),
                            set ? set : classbuild<t_object>::setter<attr_offset_array_set>());
    if (!x)
        return nullptr;
    t_attr_offset_array *a = as_array(x);
    a->offset = offset;
    a->size = size;
    a->offsetcount = offsetcount;
    return x;
}

// ---- Classes ---------------------------------------------------------------------------------------------

namespace
{

// An attribute class with the common messages; its own messages follow,
// then attr_register.
template <typename T, auto New, auto Free>
classbuild<T> attr_makeclass(const char *name, long size = static_cast<long>(sizeof(T)))
{
    auto b = classbuild<T>::template make<New, Free, A_CANT>(name, size);
    attr_setup_class(b.klass());
    return b;
}

template <typename T>
t_kivclass *attr_register(const classbuild<T> &b)
{
    if (b.klass())
        class_register(attr_syms().nobox, b.klass());
    return b.klass();
}

}  // namespace

extern "C" t_kiv_err attr_setup_class(t_kivclass *c) noexcept
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    classbuild<t_object> b(c);
    b.addmethod<attr_getname, A_CANT>("getname");
    b.addmethod<attr_gettype, A_CANT>("gettype");
    b.addmethod<attr_getmethod, A_CANT>("getmethod");
    b.addmethod<attr_getmethodtype, A_CANT>("getmethodtype");
    b.addmethod<attr_canget, A_CANT>("canget");
    b.addmethod<attr_canset, A_CANT>("canset");
    b.addmethod<attr_usercanget, A_CANT>("usercanget");
    b.addmethod<attr_usercanset, A_CANT>("usercanset");
    b.addmethod<attr_filterget, A_CANT>("filterget");
    b.addmethod<attr_filterset, A_CANT>("filterset");
    b.addmethod<attr_get_filterset, A_CANT>("get_filterset");
    b.addmethod<attr_getter, A_CANT>("get");
    b.addmethod<attr_setter, A_CANT>("set");
    b.addmethod<attr_gettext, A_CANT>("gettext");
    b.addmethod<attr_setname, A_CANT>("setname");
    b.addmethod<attr_settype, A_CANT>("settype");
    b.addmethod<attr_setmethod, A_CANT>("setmethod");
    b.addmethod<attr_setflags, A_CANT>("setflags");
    b.addmethod<attr_getflags, A_CANT>("getflags");
    b.addmethod<attr_getformat, A_CANT>("getformat");
    // The registry's own function, called with the attribute where it takes
    // its name space.
    b.addforeign<object_register>("register");
    b.addmethod<method_true, A_CANT>("class_attribute");
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err attr_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_attribute.attribute)
        return KIV_ERR_NONE;
    // Every symbol the family compares against ("atom_long", "get_ext",
    // "set_ext" among them) is made here, before any class declares an
    // attribute.
    attr_syms();
    auto ab = attr_makeclass<t_attribute, attribute_new, attribute_free>("attribute", sizeof(t_attribute_block));
    ab.addmethod<attribute_getsize, A_CANT>("getsize");
    ab.addmethod<attribute_setsize, A_CANT>("size");
    ab.addmethod<attribute_clone, A_CANT>("object_clone");
    ab.addmethod<attribute_get_default, A_CANT>("get_default");
    ab.addmethod<attribute_set_default, A_CANT>("set_default");
    s_attribute.attribute = attr_register(ab);
    auto answer = [](const char *msg) {
        t_messlist *m = s_attribute.attribute ? dispatch_class_search(s_attribute.attribute, gensym(msg)) : nullptr;
        return m ? m->m_fun : nullptr;
    };
    s_attribute.getflags_fn = answer("getflags");
    s_attribute.setflags_fn = answer("setflags");
    s_attribute.getmethod_fn = answer("getmethod");
    auto tb = attr_makeclass<t_attribute_threadspecific, attribute_threadspecific_new,
                             attribute_threadspecific_free>("attribute_threadspecific");
    tb.addmethod<attribute_threadspecific_getsize, A_CANT>("getsize");
    tb.addmethod<attribute_threadspecific_setsize, A_CANT>("size");
    tb.addmethod<attribute_threadspecific_clone, A_CANT>("object_clone");
    tb.addmethod<attribute_threadspecific_get_default, A_CANT>("get_default");
    tb.addmethod<attribute_threadspecific_set_default, A_CANT>("set_default");
    s_attribute.threadspecific = attr_register(tb);
    auto ob = attr_makeclass<t_attr_offset, attr_offset_new, attr_offset_free>("attr_offset");
    ob.addmethod<attr_offset_getsize, A_CANT>("getsize");
    ob.addmethod<attr_offset_offset, A_CANT>("offset");
    ob.addmethod<attr_offset_getoffset, A_CANT>("getoffset");
    ob.addmethod<attr_offset_clone, A_CANT>("object_clone");
    ob.addmethod<attr_offset_get_default, A_CANT>("get_default");
    ob.addmethod<attr_offset_set_default, A_CANT>("set_default");
    s_attribute.offset = attr_register(ob);
    auto oab = attr_makeclass<t_attr_offset_array, attr_offset_array_new, attr_offset_array_free>("attr_offset_array");
    oab.addmethod<attr_offset_offset, A_CANT>("offset");
    oab.addmethod<attr_offset_getoffset, A_CANT>("getoffset");
    oab.addmethod<attr_offset_array_offsetcount, A_CANT>("offsetcount");
    oab.addmethod<attr_offset_array_getoffsetcount, A_CANT>("getoffsetcount");
    oab.addmethod<attr_offset_array_size, A_CANT>("size");
    oab.addmethod<attr_offset_array_getsize, A_CANT>("getsize");
    oab.addmethod<attr_offset_array_clone, A_CANT>("object_clone");
    oab.addmethod<attr_offset_array_get_default, A_CANT>("get_default");
    oab.addmethod<attr_offset_array_set_default, A_CANT>("set_default");
    s_attribute.offset_array = attr_register(oab);
    attr_filter_initclasses();
    return KIV_ERR_NONE;
}
