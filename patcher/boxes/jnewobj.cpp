// The object box ("newobj", also "newex"): a text box whose first word
// names a class and whose other words are its arguments. Making the box
// makes its object through the class factory of the patcher's name space;
// a user-interface class named in any letter case replaces the box by a
// box of that class; "p" and "patcher" make subpatchers; saved creation
// messages remake an object that saved itself; when nothing is made the
// box holds a placeholder and keeps its text.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/services/kivcore.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/atombuf.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/class.h"
#include "kiv/classfactory.h"
#include "kiv/classlookup.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/jbogus.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcheredit.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/newload.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/savedattr.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "kiv/translate.h"
#include "patcher/attrdecl.h"
#include "patcher/boxes/jnewobj_internal.h"
#include "patcher/psyms.h"
#include "patcher/documents/savedattr_internal.h"

namespace {

// The box flags of every object box: text field, text atoms, drawn
// background, inlets drawn when locked, no border.
constexpr long kBoxFlags = 0x1C802;
// The class's box options: text field, "color", fixed width, text
// justification, the legacy "color" message, contained views.
constexpr long kClassFlags = 0xE82800;
// The event context the saved attributes of a box are set in.
constexpr t_atom_long kSavedAttributesVariant = 0x2000;

t_symbol *sym(const char *text) { return gensym(text); }

// The class (made at start-up on the main thread).
struct NewobjState {
    t_kivclass *klass = nullptr;
};

NewobjState s_newobj;

// The class, built first if need be (it is built on first use).
t_kivclass *newobj_class()
{
    patcher_classes_ensure();
    return s_newobj.klass;
}

// A non-null mark for "##fresh_#B##", which object allocation reads and
// clears: the next object made is the box's own. A zeroed header is never
// taken for an object.
t_object s_freshmark{};

// "#B" is the box being made while its object is made; whatever was bound
// before comes back, so nothing is left naming a box that goes.
class BoxBinding {
public:
    explicit BoxBinding(t_object *box) : saved_(psyms().B->s_thing)
    {
        psyms().B->s_thing = box;
        KIV_SYM("##fresh_#B##")->s_thing = &s_freshmark;
    }
    ~BoxBinding()
    {
        psyms().B->s_thing = saved_;
        t_symbol *fresh = KIV_SYM("##fresh_#B##");
        if (fresh->s_thing == &s_freshmark)
            fresh->s_thing = nullptr;
    }
    BoxBinding(const BoxBinding &) = delete;
    BoxBinding &operator=(const BoxBinding &) = delete;

private:
    t_object *saved_;
};

// What a creation reads from its dictionary and the patcher.
struct Creation {
    t_dictionary *d = nullptr;
    t_object *patcher = nullptr;
    t_atom_long donewobj = 0;
    t_atom_long noeval = 0;
    t_object *maker = nullptr;   // "#N"'s object
    t_symbol *name_space = nullptr;
    bool marked = false;         // the box gets at least one inlet and one outlet
};

t_dictionary *subdictionary(t_dictionary *d, t_symbol *key)
{
    t_object *sub = nullptr;
    if (!d || dictionary_getdictionary(d, key, &sub) != 0 || !sub)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(sub);
}

// The patcher's "arguments" (a new block the caller frees), or none.
long patcher_arguments(t_object *patcher, t_atom **av)
{
    long ac = 0;
    *av = nullptr;
    if (!patcher || !object_attr_get(patcher, psyms().arguments) ||
        object_attr_getvalueof(patcher, psyms().arguments, &ac, av) != 0) {
        sysmem_freeptr(*av);
        *av = nullptr;
        return 0;
    }
    return ac;
}

t_atombuf *atoms_of(t_jnewobj *x) { return x->box.boxatoms; }

long atom_count(t_jnewobj *x)
{
    t_atombuf *a = atoms_of(x);
    return a ? static_cast<long>(a->a_argc) : 0;
}

// ---- Step 5: a box of the user-interface class the text names ------------------------------------

void copy_position(t_dictionary *from, t_dictionary *to, t_symbol *position, t_symbol *rect)
{
    if (dictionary_hasentry(to, position) || dictionary_hasentry(to, rect))
        return;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(from, position, &ac, &av) == 0 && ac >= 2) {
        dictionary_appendatoms(to, position, 2, av);
        return;
    }
    if (dictionary_getatoms(from, rect, &ac, &av) == 0 && ac >= 2)
        dictionary_appendatoms(to, position, 2, av);
}

// One value stays one atom; several become an array holding copies of any
// objects among them.
void copy_missing(t_dictionary *from, t_dictionary *to, t_symbol *key, t_symbol *as)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_hasentry(to, as) || dictionary_getatoms(from, key, &ac, &av) != 0 || ac <= 0 || !av)
        return;
    if (ac == 1 && atom_gettype(av) != A_OBJ)
        dictionary_appendatom(to, as, av);
    else
        dictionary_appendatoms_flags(to, as, ac, av, 0x2000);
}

// The record of the user-interface box: the class as typed, the other words
// as its attribute arguments, the old box's place, names and text.
t_dictionary *replacement_record(t_jnewobj *x, t_dictionary *old, t_kivclass *c, t_symbol *word)
{
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    dictionary_appendsym(d, psyms().kivclass, word);
    long n = atom_count(x);
    if (n > 1)
        attr_args_dictionary(d, static_cast<short>(n - 1 > 32767 ? 32767 : n - 1), atoms_of(x)->a_argv + 1);
    dictionary_appendobject_flags(d, psyms().P, x->box.patcher, DICTIONARY_FLAG_REFERENCE);
    const PatcherSyms &k = psyms();
    copy_position(old, d, k.patching_position, k.patching_rect);
    copy_position(old, d, k.presentation_position, k.presentation_rect);
    for (t_symbol *key : {k.id, k.varname, k.hidden, k.orderfront, k.orderbefore, k.presentation})
        copy_missing(old, d, key, key);
    copy_missing(old, d, k.text, KIV_SYM("boxtext"));
    dictionary_copyunique_defaults(d, c);
    return d;
}

// The class of the first word when the box must become a box of that
// user-interface class; null when not (a file being loaded, no text, a
// first word that names no such class in any letter case).
t_kivclass *replacement_class(t_jnewobj *x, const Creation &k)
{
    if (g_jpatcher_loaddepth != 0 || !x->box.patcher)
        return nullptr;
    t_symbol *word = jnewobj_firstword(x);
    return word ? jnewobj_uiclass(k.name_space, word) : nullptr;
}

// The object box goes and the patcher makes the user-interface box in its
// place; that box is the result.
t_object *replace_by_ui(t_jnewobj *x, const Creation &k, t_kivclass *c)
{
    // A record made into this box may lack the defaults the box read from
    // its class prototype (BoxDefaultsScope): the other box is handed them
    // as a record that had them would hand them on.
    {
        BoxDefaultsScope copies(nullptr);
        kivcore_dictionary_copyunique_defaults(k.d, newobj_class());
    }
    t_dictionary *d = replacement_record(x, k.d, c, jnewobj_firstword(x));
    t_object *patcher = x->box.patcher;
    object_free(x);
    if (!d)
        return nullptr;
    t_object *box = newobject_fromdictionary(patcher, d);
    object_free(d);
    return box;
}

// ---- Step 6: making the object ------------------------------------------------------------------

void make_subpatcher(t_jnewobj *x, const Creation &k)
{
    const PatcherSyms &s = psyms();
    t_dictionary *d = subdictionary(k.d, s.patcher);
    bool made = !d;
    if (made) {
        if (!(d = dictionary_new()))
            return;
        dictionary_readonly(d, 1);
        dictionary_appendlong(d, KIV_SYM("visible"), 1);
        dictionary_appendlong(d, KIV_SYM("locked"), 0);
        t_symbol *tmpl = k.patcher ? object_attr_getsym(k.patcher, KIV_SYM("subpatcher_template")) : nullptr;
        if (tmpl && tmpl != s.empty)
            dictionary_appendsym(d, KIV_SYM("newobj_subpatcher_template"), tmpl);
    } else {
        t_atom *av = nullptr;
        long ac = patcher_arguments(k.patcher, &av);
        if (ac > 0)
            dictionary_appendatoms(d, s.arguments, ac, av);
        sysmem_freeptr(av);
        dictionary_appendlong(d, KIV_SYM("vol"), 0);
    }
    dictionary_appendobject_flags(d, KIV_SYM("###box###"), jnewobj_obj(x), DICTIONARY_FLAG_REFERENCE);
    if (k.name_space != s.box)
        dictionary_appendsym(d, KIV_SYM("classnamespace"), k.name_space);
    t_atom a;
    atom_setobj(&a, d);
    g_kiv_newest = static_cast<t_object *>(object_new_typed(s.nobox, s.jpatcher, 1, &a));
    dictionary_deleteentry(d, s.arguments);
    dictionary_chuckentry(d, KIV_SYM("###box###"));
    if (made)
        object_free(d);
}

// Saved creation messages, each sent to the object its first symbol
// names: they remake an object that saved itself, and set the newest
// object. "$" arguments are the patcher's when asked for.
void evaluate_saved(t_dictionary *d, t_symbol *key, t_object *patcher)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, key, &ac, &av) != 0 || ac <= 0)
        return;
    t_atombuf *buf = nullptr;
    atombuf_replace(&buf, nullptr, ac, av);
    if (!buf)
        return;
    t_atom *args = nullptr;
    long nargs = patcher ? patcher_arguments(patcher, &args) : 0;
    atombuf_eval(buf, nargs, args, nullptr);
    sysmem_freeptr(args);
    atombuf_free(buf);
}

// Separators would end the message where the text is written as message
// text: an object box's text holds none, nor a comma or semicolon inside a
// word. The boxes that hold an expression keep their commas: the
// expression language separates a function's arguments with them
// ("pow($f1, 2)"), and the messages of an if are message text of their
// own, where a comma ends one message of several.
bool has_separator(t_jnewobj *x, t_symbol *word)
{
    bool commas = word == KIV_SYM("expr") || word == KIV_SYM("if");
    const char *refused = commas ? ";" : ",;";
    long n = atom_count(x);
    for (long i = 0; i < n; ++i) {
        const t_atom &a = atoms_of(x)->a_argv[i];
        if (a.a_type == A_SEMI || (a.a_type == A_COMMA && !commas))
            return true;
        if (a.a_type == A_SYM && a.a_w.w_sym && std::strpbrk(a.a_w.w_sym->s_name, refused))
            return true;
    }
    return false;
}

void make_placeholder(const Creation &k)
{
    if (k.maker)
        typedmess(k.maker, KIV_SYM("jbogus"), 0, nullptr);
}

// A copy of the box's text atoms: making or naming its object may change
// the text. Only what the message to the class factory can carry is copied
// (its word and at most 32,767 arguments): a box text of millions of words
// would otherwise be copied whole for nothing. A short text is copied into
// the caller's frame, a longer one into a block; atoms is null when that
// cannot be had, so that a load short of memory makes a placeholder instead
// of throwing out of the C calls.
struct TextCopy {
    static constexpr long kLocal = 64;
    static constexpr long kMost = 32767 + 1;
    t_atom local[kLocal];
    t_atom *atoms = nullptr;
    long n = 0;

    explicit TextCopy(t_jnewobj *x) : n(std::min(atom_count(x), kMost))
    {
        if (n <= 0)
            return;
        atoms = n <= kLocal ? local : reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * n));
        if (atoms)
            std::copy(atoms_of(x)->a_argv, atoms_of(x)->a_argv + n, atoms);
    }
    ~TextCopy()
    {
        if (atoms != local)
            sysmem_freeptr(atoms);
    }
    TextCopy(const TextCopy &) = delete;
    TextCopy &operator=(const TextCopy &) = delete;
};

// The text as one message to the class factory: the first word names the
// class (a word that is not a symbol is named by its text).
void evaluate_text(t_jnewobj *x, const Creation &k)
{
    t_object *factory = jpatcher_getclassfactory(k.patcher);
    TextCopy copy(x);
    if (!factory)
        return;
    if (!copy.atoms) {
        object_error(jnewobj_obj(x), "newobj: out of memory, the object is not made");
        return;
    }
    t_atom *atoms = copy.atoms;
    t_symbol *selector = nullptr;
    if (atoms[0].a_type == A_SYM) {
        selector = atoms[0].a_w.w_sym;
    } else {
        long size = 0;
        char *text = nullptr;
        if (atom_gettext(1, atoms, &size, &text, 0) == 0 && text)
            selector = gensym(text);
        sysmem_freeptr(text);
    }
    typedmess(factory, selector ? selector : psyms().empty, static_cast<short>(copy.n - 1), atoms + 1);
}

void make_object(t_jnewobj *x, Creation &k)
{
    t_symbol *word = jnewobj_firstword(x);
    if (!k.donewobj && jnewobj_is_subpatcher_word(word) && k.name_space == psyms().box) {
        make_subpatcher(x, k);
    } else if (dictionary_hasentry(k.d, psyms().save)) {
        evaluate_saved(k.d, psyms().save, k.patcher);
    } else if (!k.donewobj) {
        if (has_separator(x, word)) {
            object_error(jnewobj_obj(x), "%s", str_tr("object box has comma or semicolon"));
        } else if (k.noeval || atom_count(x) == 0) {
            make_placeholder(k);
            k.marked = true;
        } else {
            evaluate_text(x, k);
        }
    }
    // Step 7: nothing made.
    if (!g_kiv_newest && !k.marked) {
        make_placeholder(k);
        x->box.bogus = 1;
    }
}

// ---- Steps 8 to 10: adopting the object ------------------------------------------------------------

// True when x is a patcher and is inner or one of inner's parents (a
// parent chain that loops is followed only so far).
bool jpatcher_encloses(t_object *x, t_object *inner)
{
    if (!jpatcher_if(x))
        return false;
    t_object *p = inner;
    for (long depth = 0; p && depth < 4096; ++depth) {
        if (p == x)
            return true;
        p = jpatcher_get_parentpatcher(p);
    }
    return false;
}

// An old-format "newobj" takes the newest object whatever it is, and that
// may be the patcher being built (or one around it): a box holding its own
// patcher would make the patcher contain itself, so saving it would never
// end and freeing it would free it twice. The box gets a placeholder.
bool refuse_enclosing(t_jnewobj *x, t_object *o)
{
    if (!jpatcher_encloses(o, jnewobj_box(x)->patcher))
        return false;
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(atom_count(x), atoms_of(x)->a_argv, &size, &text, 0) != 0)
        text = nullptr;
    object_error(jnewobj_obj(x), "%s: %s", text ? text : "", str_tr("a box cannot hold the patcher it is in"));
    sysmem_freeptr(text);
    return true;
}

void adopt(t_jnewobj *x, t_object *o, const Creation &k)
{
    t_jbox *b = jnewobj_box(x);
    jbox_setinlet(b, o);
    object_obex_store(o, psyms().B, jnewobj_obj(x));
    t_object *patcher = nullptr;
    if (object_obex_lookup(o, psyms().P, &patcher) != 0 || !patcher)
        object_obex_store(o, psyms().P, b->patcher);
    if (k.marked) {
        jbogus_makeinlet(b, 0);
        jbogus_makeoutlet(b, 0);
    }
}

// Sets the object's attributes from a record, each unless the attribute
// never saves; "parameter_enable" comes last, elsewhere.
void set_saved(t_object *o, t_dictionary *saved, bool freeze)
{
    t_symbol *pe = KIV_SYM("parameter_enable");
    savedattr_eachkey(saved, [&](t_symbol *key) {
        if (key == pe || (!freeze && object_attr_attr_get(o, key, psyms().dontsave)))
            return;
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(saved, key, &ac, &av) != 0)
            return;
        object_attr_setvalueof(o, key, ac, av);
        if (freeze)
            object_attr_freeze(o, key, 1);
    });
}

void apply_object_attributes(t_jnewobj *x, t_object *o, t_dictionary *d)
{
    t_symbol *pe = KIV_SYM("parameter_enable");
    t_atom_long enable = 0;
    if (t_dictionary *saved = subdictionary(d, KIV_SYM("saved_object_attributes"))) {
        eventcontext_begin(EVENTCONTEXT_KIND_LOADING, kSavedAttributesVariant, 0, jnewobj_obj(x));
        set_saved(o, saved, false);
        eventcontext_end();
        if (dictionary_hasentry(saved, pe))
            dictionary_getlong(saved, pe, &enable);
    }
    if (t_dictionary *frozen = subdictionary(d, KIV_SYM("frozen_object_attributes"))) {
        set_saved(o, frozen, true);
        if (dictionary_hasentry(frozen, pe))
            dictionary_getlong(frozen, pe, &enable);
    }
    object_process_saved_attr_attributes(o, d);
    if (enable)
        object_attr_setlong(o ? o : jnewobj_obj(x), pe, 1);
}

// ---- Steps 12 to 15: finishing the box ---------------------------------------------------------------

// The top and bottom margins of the box's text in the patcher.
double text_margin(t_object *patcher)
{
    t_jpatcher *p = jpatcher_if(patcher);
    return p && p->tallnewobj ? 6 : 4;
}

void set_textfield(t_jnewobj *x)
{
    t_object *tf = x->box.textfield;
    if (!tf)
        return;
    // Every box made sets these on a field that nobody but itself hears
    // yet: in place then, instead of five sets by name.
    double tb = text_margin(x->box.patcher);
    const TextFieldValue values[] = {
        {KIV_SYM("editwhenunlocked"), 1, {1}}, {KIV_SYM("autofixwidth"), 1, {1}},
        {KIV_SYM("editonclick"), 1, {0}},      {KIV_SYM("wantsreturn"), 1, {0}},
        {KIV_SYM("textmargins"), 4, {4, tb, 4, tb}},
    };
    if (textfield_set_unheard(tf, values, static_cast<long>(std::size(values))))
        return;
    object_attr_setlong(tf, KIV_SYM("editwhenunlocked"), 1);
    textfield_set_autofixwidth(tf, 1);
    textfield_set_editonclick(tf, 0);
    textfield_set_wantsreturn(tf, 0);
    jnewobj_updatetextmargins(x, x->box.patcher);
}

// A subpatcher named by its box's text learns its name from it.
void name_subpatcher(t_jnewobj *x)
{
    t_object *o = jnewobj_held(x);
    t_symbol *word = jnewobj_firstword(x);
    if (!o || !jpatcher_is(o) || !jnewobj_is_subpatcher_word(word) || !zgetfn(o, word))
        return;
    TextCopy copy(x);
    if (copy.atoms)
        typedmess(o, word, static_cast<short>(copy.n - 1), copy.atoms + 1);
}

void finish(t_jnewobj *x, t_dictionary *d)
{
    attr_dictionary_process(x, d);
    set_textfield(x);
    name_subpatcher(x);
    jbox_ready(jnewobj_box(x));
}

// Steps 5 to 10 for a box whose record was read. A box replaced by a
// user-interface box is gone (*gone set): the result is the box made in
// its place, or null.
t_object *make_contents(t_jnewobj *x, Creation &k, bool *gone)
{
    if (!k.donewobj)
        g_kiv_newest = nullptr;
    if (t_kivclass *c = replacement_class(x, k)) {
        *gone = true;
        return replace_by_ui(x, k, c);
    }
    make_object(x, k);
    t_object *o = g_kiv_newest;
    if (o && class_is_ui(object_class(o))) {
        // A user-interface object is a box of its own, not the object of
        // this one. When the text names that class the box becomes one;
        // otherwise (a file being loaded, a name no class matches in any
        // letter case) trying again would make the same object for ever:
        // the box keeps a placeholder instead.
        object_free(o);
        g_kiv_newest = nullptr;
        if (t_kivclass *c = replacement_class(x, k)) {
            *gone = true;
            return replace_by_ui(x, k, c);
        }
        make_placeholder(k);
        x->box.bogus = 1;
        o = g_kiv_newest;
    }
    if (o && refuse_enclosing(x, o)) {
        g_kiv_newest = nullptr;
        make_placeholder(k);
        x->box.bogus = 1;
        o = g_kiv_newest;
    }
    if (o)
        adopt(x, o, k);
    g_kiv_newest = nullptr;
    evaluate_saved(k.d, KIV_SYM("save2"), nullptr);
    apply_object_attributes(x, o, k.d);
    return nullptr;
}

// The names of the class's attributes that carry an old default, taken
// once per class and thread: every box of a document asked each of its
// record's keys for its attribute and that attribute for its old default,
// and almost none has one. The list stands while the kernel's count of
// attribute-table changes stands, which moves with every attribute added to
// a class and every attribute's own attribute added, deleted or chucked.
struct LegacyNames {
    t_kivclass *c = nullptr;
    uint64_t changes = 0;
    // The class answers for attributes itself ("attr_get", "attr_getnames"
    // or none at all): its boxes are asked as any box is.
    bool asks = false;
    std::vector<t_symbol *> names;
};

const LegacyNames *legacy_names(t_object *box)
{
    thread_local LegacyNames kept;
    t_kivclass *c = object_class(box);
    const uint64_t changes = attr_tables_changes();
    if (kept.c == c && kept.changes == changes)
        return &kept;
    kept.c = nullptr;
    kept.names.clear();
    kept.asks = (c->c_flags & KIV_CLASS_FLAG_NOATTRIBUTES) || zgetfn(box, KIV_SYM("attr_get")) ||
                zgetfn(box, KIV_SYM("attr_getnames"));
    if (!kept.asks) {
        long count = 0;
        t_symbol **names = nullptr;
        object_attr_getnames(box, &count, &names);
        try {
            for (long i = 0; i < count; ++i) {
                t_object *attr = object_attr_get(box, names[i]);
                if (attr && object_attr_get(attr, KIV_SYM("legacydefault")))
                    kept.names.push_back(names[i]);
            }
        } catch (const std::bad_alloc &) {
            kept.asks = true;
        }
        sysmem_freeptr(names);
    }
    kept.c = c;
    kept.changes = changes;
    return &kept;
}

// The old defaults for a box just allocated, which has no attributes of its
// own yet: its class's attributes are all a record key can name. The same
// answer as jbox_processlegacydefaults's own search of the record.
void legacy_defaults(t_jnewobj *x, t_dictionary *d)
{
    t_jbox *b = jnewobj_box(x);
    const LegacyNames *kept = legacy_names(jnewobj_obj(x));
    if (kept->asks) {
        jbox_processlegacydefaults(b, d, 0);
        return;
    }
    for (t_symbol *name : kept->names) {
        if (!dictionary_hasentry(d, name))
            continue;
        t_object *attr = object_attr_get(b, name);
        if (attr && !object_attr_getlong(attr, KIV_SYM("legacyexception"))) {
            jbox_processlegacydefaults(b, d, 0x1);
            return;
        }
    }
}

void *jnewobj_new(t_symbol *, long ac, t_atom *av)
{
    Creation k;
    k.d = object_dictionaryarg(ac, av);
    t_kivclass *c = newobj_class();
    if (!k.d || !c)
        return nullptr;
    dictionary_getdeflong(k.d, KIV_SYM("donewobj"), &k.donewobj, 0);
    dictionary_getobject(k.d, psyms().P, &k.patcher);
    auto *x = static_cast<t_jnewobj *>(object_alloc(c));
    if (!x)
        return nullptr;
    BoxBinding binding(jnewobj_obj(x));
    legacy_defaults(x, k.d);
    t_kiv_err made = jbox_new(jnewobj_box(x), kBoxFlags, ac, av);
    if (made == KIV_ERR_OUT_OF_MEM) {
        // In no patcher's list: nothing else would ever free it.
        object_error(nullptr, "newobj: out of memory, a box is left out");
        object_free(jnewobj_obj(x));
        return nullptr;
    }
    if (made == KIV_ERR_NONE) {
        k.maker = psyms().N->s_thing;
        t_jpatcher *p = jpatcher_if(k.patcher);
        k.name_space = p && p->classnamespace ? p->classnamespace : psyms().box;
        dictionary_getdeflong(k.d, KIV_SYM("noeval"), &k.noeval, 0);
        bool gone = false;
        t_object *replaced = make_contents(x, k, &gone);
        if (gone)
            return replaced;
    }
    finish(x, k.d);
    return x;
}

// The object goes after the box: the box's cords, freed with it, still
// unplug from the object's outlets.
void jnewobj_free(t_jnewobj *x)
{
    t_object *o = jnewobj_held(x);
    // A held patcher already in its teardown encloses this box: it is
    // freeing its boxes, and following the loop would free it again.
    bool enclosing = false;
    if (t_jpatcher *sub = jpatcher_if(o)) {
        if (sub->box == jnewobj_obj(x))
            sub->box = nullptr;
        enclosing = sub->freed != 0;
    }
    jbox_free(jnewobj_box(x));
    x->box.object = nullptr;
    if (o && !enclosing)
        object_free(o);
}

// ---- The class's attributes ---------------------------------------------------------------------------

t_kiv_err bgcolor_set(t_jnewobj *x, t_object *, long ac, t_atom *av)
{
    if (!attrdecl_atoms_to_jrgba(ac, av, &x->bgcolor))
        return KIV_ERR_GENERIC;
    jbox_redraw(jnewobj_box(x));
    return KIV_ERR_NONE;
}

// The old defaults of a document written before the modern look, by
// attribute name (the record key is the same name).
void add_legacydefaults(t_kivclass *c)
{
    auto *table = hashtab_new(0);
    if (!table)
        return;
    hashtab_flags(table, HASHTAB_FLAG_DATA);
    for (const char *name : {"textcolor", "bgcolor"})
        hashtab_storesym(table, sym(name), sym(name));
    if (class_extra_store(c, sym("legacydefaults"), reinterpret_cast<t_object *>(table)) != 0)
        object_free(table);
}

// "bordercolor" is another name of the box's "color", never saved.
t_kiv_err bordercolor_get(t_jnewobj *x, t_object *, long *ac, t_atom **av)
{
    return object_attr_getvalueof(x, psyms().color, ac, av);
}

t_kiv_err bordercolor_set(t_jnewobj *x, t_object *, long ac, t_atom *av)
{
    return object_attr_setvalueof(x, psyms().color, ac, av);
}

void add_attributes(t_kivclass *c)
{
    class_attr_addattr_parse(c, "patching_rect", "default", sym("float64"), 0, "0. 0. 100. 0.");
    attrdecl_addextras(c, "color", "float64",
                       "label Border Color|msgattrname bordercolor|stylemap accentcolor|style rgba|"
                       "preview horizontal_lines|styleattr");
    attrdecl_add(c, attrdecl{"bordercolor", "float64", ATTRDECL_RW, ATTRDECL_COMPUTED, 4,
                             classbuild<t_jnewobj>::getter<bordercolor_get>(),
                             classbuild<t_jnewobj>::setter<bordercolor_set>(),
                             "alias color|save 0|nodefaultname|invisible"});
    attrdecl_addextras(c, "textcolor", "float64",
                       "stylemap textcolor_inverse|preview text_letter|legacydefault 0. 0. 0. 1.|styleattr");
    for (const char *name : {"fontname", "fontface", "fontsize", "textjustification"})
        attrdecl_addextras(c, name, "atom", "styleattr");
    attrdecl_add(c, attrdecl{"bgcolor", "float64", ATTRDECL_RW, static_cast<long>(offsetof(t_jnewobj, bgcolor)), 4,
                             nullptr, classbuild<t_jnewobj>::setter<bgcolor_set>(),
                             "paint|style rgba|label Background Color|styleattr|save|preview rect_fill|"
                             "category Color|legacydefault 1. 1. 1. 1."});
    add_legacydefaults(c);
}

}  // namespace

// ---- Shared with the text file ----------------------------------------------------------------------------

bool jnewobj_isclass(const t_kivclass *c) { return c && c == s_newobj.klass; }

t_object *jnewobj_held(t_jnewobj *x)
{
    t_object *o = x ? x->box.object : nullptr;
    return o && o != jnewobj_obj(x) && !object_isnogood(o) ? o : nullptr;
}

t_symbol *jnewobj_firstword(t_jnewobj *x)
{
    if (atom_count(x) <= 0 || atoms_of(x)->a_argv[0].a_type != A_SYM)
        return nullptr;
    return atoms_of(x)->a_argv[0].a_w.w_sym;
}

bool jnewobj_is_subpatcher_word(t_symbol *word) { return word && (word == psyms().patcher || word == KIV_SYM("p")); }

t_kivclass *jnewobj_uiclass(t_symbol *name_space, t_symbol *word)
{
    t_kivclass *c = word ? class_findbyname_casefree(name_space, word) : nullptr;
    return c && (c->c_flags & KIV_CLASS_FLAG_UI) ? c : nullptr;
}

void jnewobj_updatetextmargins(t_jnewobj *x, t_object *patcher)
{
    t_object *tf = x->box.textfield;
    if (!tf)
        return;
    double tb = text_margin(patcher);
    textfield_set_textmargins(tf, 4, tb, 4, tb);
}

void jnewobj_initclass()
{
    if (s_newobj.klass)
        return;
    auto b = classbuild<t_jnewobj>::make<jnewobj_new, jnewobj_free>("newobj");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, kClassFlags);
    add_attributes(c);
    jnewobj_class_addtextmethods(c);
    jnewobj_class_addcompletionmethods(c);
    jnewobj_class_addtransform(c);
    if (b.registerclass("box") != 0)
        return;
    class_alias(c, sym("newex"));
    s_newobj.klass = c;
}
