// The object box's text once it exists: the text the user entered (kept
// with its object, or a new box in its place), substitutions of typed
// words, the saved state of its object, and the messages it hands on to
// its object.
#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/services/interfaces.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/atombuf.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jboxtext.h"
#include "kiv/jnewobj.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/savedattr.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "patcher/boxes/jnewobj_internal.h"
#include "patcher/psyms.h"

namespace {

// The first word is looked for in this many bytes of the text.
constexpr size_t kWordBytes = 1024;
// The class flag of classes that take new text into their existing object.
constexpr long kRetypeInPlace = 0x80000;

t_symbol *sym(const char *text) { return gensym(text); }

// The substitutions (word -> text), made on the first definition and kept
// for the run. Main thread.
struct SubstitutionState {
    // Stays null until substitute_set stores a definition; substitution takes null as no
    // substitutions at all.
    t_hashtab *table = nullptr;
};

SubstitutionState s_subst;

// Text that starts with a blank gives the empty symbol, since the scan stops at once and skips no
// leading space. "metro 500" stops at the space with n = 5 and gives "metro". A word longer than
// kWordBytes is cut there.
t_symbol *first_word(const char *text)
{
    size_t n = 0;
    while (n < kWordBytes && text[n] && !std::strchr(" \t\r\n", text[n]))
        ++n;
    return gensym(std::string(text, n).c_str());
}

// The value is one symbol whose name is the whole replacement text, spaces included. Null means
// the word stands as typed.
t_symbol *substitution(t_symbol *word)
{
    t_symbol *text = nullptr;
    if (!s_subst.table || hashtab_lookupsym(s_subst.table, word, &text) != 0)
        return nullptr;
    return text;
}

// Asks about the word the box has now, not the one just typed; jnewobj_enter needs both answers.
bool starts_subpatcher(t_jnewobj *x) { return jnewobj_is_subpatcher_word(jnewobj_firstword(x)); }

// ---- Text entered ---------------------------------------------------------------------------

void free_frozen_text(t_jnewobj *x)
{
    t_symbol *name = psyms().frozen_text;
    if (!object_attr_get(x, name))
        return;
    t_object *text = object_attr_getobj(x, name);
    // Cleared before the free, so the box's attribute does not point at a freed object while that
    // object goes away.
    object_attr_setobj(x, name, nullptr);
    if (text && !object_isnogood(text))
        object_free(text);
}

// The new words go to the object the box keeps; box and cords stay.
void retype_in_place(t_jnewobj *x, t_object *o, const char *text)
{
    // The frozen text holds the old words. Left in place, a later jnewobj_pupdate would put them
    // back into the text field over the new ones.
    free_frozen_text(x);
    char *src = const_cast<char *>(text);
    atombuf_text_flags(&x->box.boxatoms, &src, -1, 3);
    t_atombuf *a = x->box.boxatoms;
    long n = a ? static_cast<long>(a->a_argc) : 0;
    // Text that gives no atoms, or starts with a number, has no word to send as a message, so the
    // object hears nothing. The frozen text is gone by then all the same.
    if (n <= 0 || a->a_argv[0].a_type != A_SYM)
        return;
    // The message is sent from a copy, so its arguments hold still whatever the object does to the
    // box's atoms while it handles them.
    std::vector<t_atom> atoms(a->a_argv, a->a_argv + n);
    // The first atom is the message and the rest are its arguments: three atoms send one message
    // with two arguments. The count travels as a short, so 40001 atoms send 32767 arguments and
    // the others are dropped.
    typedmess(o, atoms[0].a_w.w_sym, static_cast<short>(n - 1 > 32767 ? 32767 : n - 1), atoms.data() + 1);
}

void append_if_set(t_jnewobj *x, t_dictionary *d, const char *name)
{
    t_symbol *s = sym(name);
    // A value at its default is left out of the record, so the new box takes its own default for
    // it. dictionary_copyunique_defaults fills in just the keys a record lacks, and a copied
    // default would block that.
    if (object_attr_get(x, s) && !jbox_isdefaultattribute(jnewobj_box(x), s))
        dictionary_appendattribute(d, s, s, jnewobj_obj(x));
}

void append_text_attr(t_dictionary *d, const char *key, const char *value)
{
    if (value && *value)
        dictionary_appendsym(d, sym(key), sym(value));
}

// The box's look and place carried over to the box that replaces it.
void carry_attributes(t_jnewobj *x, t_dictionary *d)
{
    const PatcherSyms &k = psyms();
    t_jbox *b = jnewobj_box(x);
    dictionary_appendattribute(d, k.patching_rect, k.patching_rect, jnewobj_obj(x));
    dictionary_appendattribute(d, k.presentation_rect, k.presentation_rect, jnewobj_obj(x));
    // The line counts were those of the old text, so they are not carried over; -1 goes in their
    // place.
    dictionary_appendlong(d, k.linecount, -1);
    dictionary_appendlong(d, k.presentation_linecount, -1);
    for (const char *name : {"fontname", "fontsize", "fontface", "textjustification", "color", "bgcolor", "textcolor",
                             "style"})
        append_if_set(x, d, name);
    // These three are written even when zero, unlike the attributes above, which are left out at
    // their defaults.
    dictionary_appendlong(d, k.background, b->background);
    dictionary_appendlong(d, k.hidden, b->hidden);
    dictionary_appendlong(d, k.ignoreclick, b->ignoreclick);
    if (b->varname && b->varname != k.empty)
        dictionary_appendsym(d, k.varname, b->varname);
    append_text_attr(d, "annotation", b->annotation);
    append_text_attr(d, "hint", b->hint);
    jbox_append_boxview_attributes(b, d);
}

// The old object's state, offered to the new one while it is made.
t_dictionary *old_object_state(t_object *o)
{
    t_symbol *msg = sym("appendtodictionary");
    // An object without this method has no state to offer. The null result tells replace_box to
    // leave the symbol's binding alone.
    if (!o || !zgetfn(o, msg))
        return nullptr;
    t_dictionary *wrapper = dictionary_new();
    t_dictionary *state = dictionary_new();
    if (!wrapper || !state) {
        patcher_release(wrapper);
        patcher_release(state);
        return nullptr;
    }
    object_method(o, msg, state);
    dictionary_appendsym(wrapper, sym("newobj_old_object_classname"), object_classname(o));
    // The state goes inside the wrapper next to the class name it came from, so replace_box has
    // one dictionary to free.
    dictionary_appenddictionary(wrapper, sym("newobj_old_object_dictionary"), reinterpret_cast<t_object *>(state));
    return wrapper;
}

void append_appversion(t_dictionary *d)
{
    t_dictionary *v = dictionary_new();
    if (!v)
        return;
    long version = kivversion();
    // The version is packed four bits to a part: 0x865 would give major 8, minor 6 and revision 5.
    dictionary_appendlong(v, sym("major"), (version >> 8) & 0xF);
    dictionary_appendlong(v, sym("minor"), (version >> 4) & 0xF);
    dictionary_appendlong(v, sym("revision"), version & 0xF);
    dictionary_appendsym(v, sym("architecture"), sym("x64"));
    dictionary_appendlong(v, sym("modernui"), 1);
    // The dictionary takes v over when the append succeeds; after a failure v still belongs to
    // this function and is freed here.
    if (dictionary_appenddictionary(d, sym("appversion"), reinterpret_cast<t_object *>(v)) != 0)
        object_free(v);
}

// {"boxes": [{"box": record}], "appversion": ...}; the wrapper owns the
// record.
t_dictionary *paste_wrapper(t_dictionary *record)
{
    t_dictionary *wrapper = dictionary_new();
    t_dictionary *element = dictionary_new();
    t_atomarray *boxes = atomarray_new(0, nullptr);
    if (!wrapper || !element || !boxes) {
        patcher_release(wrapper);
        patcher_release(element);
        patcher_release(boxes);
        // The record is taken over on failure too, so the caller must not use or free it after
        // this call, whatever comes back.
        object_free(record);
        return nullptr;
    }
    // With this flag the array frees the element it holds. Ownership runs from wrapper to array to
    // element to record, so freeing the wrapper frees the whole chain; without the flag the
    // element and the record would leak.
    atomarray_flags(boxes, ATOMARRAY_FLAG_FREECHILDREN);
    dictionary_appenddictionary(element, psyms().box, reinterpret_cast<t_object *>(record));
    t_atom a;
    atom_setobj(&a, element);
    atomarray_appendatom(boxes, &a);
    dictionary_appendatomarray(wrapper, sym("boxes"), reinterpret_cast<t_object *>(boxes));
    append_appversion(wrapper);
    return wrapper;
}

// A new box with the text takes this one's place; this box is gone after.
void replace_box(t_jnewobj *x, const char *text, t_symbol *word, bool ui)
{
    t_dictionary *record = dictionary_new();
    if (!record)
        return;
    dictionary_readonly(record, 1);
    dictionary_appendsym(record, psyms().kivclass, psyms().newobj);
    t_symbol *oldkey = sym("__newobj_old_object__");
    // The earlier binding is kept and put back at the end, so a replacement that runs inside
    // another one does not lose the outer one's state.
    t_object *oldbinding = oldkey->s_thing;
    // Taken before the swap, because the old object goes with its box.
    t_dictionary *state = old_object_state(jnewobj_held(x));
    if (state)
        oldkey->s_thing = reinterpret_cast<t_object *>(state);
    // For a word that jnewobj_uiclass accepts, the record carries just the class and the text,
    // none of the old box's look.
    if (!ui)
        carry_attributes(x, record);
    t_symbol *replacement = substitution(word);
    // The substitution is looked up by the first word but stands for the whole text: with "m"
    // defined as "metro 500", typing "m 250" makes a box that reads "metro 500".
    dictionary_appendstring(record, psyms().text, replacement ? replacement->s_name : text);
    if (t_dictionary *wrapper = paste_wrapper(record)) {
        // From here on x must not be touched; what follows uses locals alone.
        jbox_swapme(jnewobj_box(x), reinterpret_cast<t_object *>(wrapper));
        object_free(wrapper);
    }
    if (state) {
        // Unbound before the free, so the symbol does not lead to a freed dictionary.
        oldkey->s_thing = oldbinding;
        object_free(state);
    }
}

void jnewobj_enter(t_jnewobj *x)
{
    t_object *tf = x->box.textfield;
    if (!tf) {
        error("jnewobj_enter: no textfield!");
        return;
    }
    const char *text = textfield_getptr(reinterpret_cast<t_textfield *>(tf));
    if (!text) {
        error("jnewobj_enter: textPtr is NULL!");
        return;
    }
    t_object *o = jnewobj_held(x);
    // Empty text in a box without an object changes nothing. With an object it goes on, and the
    // box is replaced by an empty one.
    if (!*text && !o)
        return;
    t_symbol *word = first_word(text);
    patcher_object_typed(jbox_patcher(jnewobj_box(x)), word, text);
    bool sub = jnewobj_is_subpatcher_word(word);
    bool ui = !sub && jnewobj_uiclass(psyms().box, word);
    t_kivclass *c = o ? object_class(o) : nullptr;
    // The object is kept in two cases: its class has the flag and the typed word is that class's
    // own name, or the old and the new first words both make subpatchers, which saves the
    // subpatcher's contents. In other cases the box is replaced, even if only the arguments
    // changed.
    if (o && ((c && (c->c_flags & kRetypeInPlace) && c->c_sym == word) || (starts_subpatcher(x) && sub))) {
        retype_in_place(x, o, text);
        return;
    }
    // The text field's text belongs to the box that goes.
    std::string typed(text);
    replace_box(x, typed.c_str(), word, ui);
}

// The text the box was made from comes back, and is entered again.
void jnewobj_pupdate(t_jnewobj *x, t_object *, t_object *)
{
    t_symbol *name = psyms().frozen_text;
    t_object *frozen = object_attr_get(x, name) ? object_attr_getobj(x, name) : nullptr;
    if (frozen && !object_isnogood(frozen) && x->box.textfield)
        if (const char *text = string_getptr(reinterpret_cast<t_string *>(frozen)))
            textfield_settext(reinterpret_cast<t_textfield *>(x->box.textfield), text);
    // Runs without a frozen text too; the text field's present text is then entered again.
    jnewobj_enter(x);
}

// ---- Saving ------------------------------------------------------------------------------------

void append_buffer(t_object *o, t_symbol *msg, t_dictionary *d)
{
    void *buffer = binbuf_new();
    if (!buffer)
        return;
    // The message symbol doubles as the key, so what "save" and "save2" write ends up in separate
    // entries.
    object_method(o, msg, buffer);
    dictionary_appendbinbuf(d, msg, buffer);
    object_free(buffer);
}

// A subpatcher loaded from a file by name is the file's, not the box's: it
// is saved only when the box's text makes it.
void jnewobj_jsave(t_jnewobj *x, t_dictionary *d)
{
    t_object *o = jnewobj_held(x);
    if (!o || !d || (jpatcher_is(o) && !starts_subpatcher(x)))
        return;
    const PatcherSyms &k = psyms();
    for (t_symbol *msg : {k.save, k.save2})
        if (patcher_record_respondsto(o, msg))
            append_buffer(o, msg, d);
    // The object gets the box's own dictionary, not a nested one, so its keys sit beside the
    // box's.
    if (patcher_record_respondsto(o, k.appendtodictionary))
        object_method(o, k.appendtodictionary, d);
    object_appendobjectattributes(o, d, k.save, 0, k.saved_object_attributes);
    object_appendobjectattributes(o, d, k.frozen, 1, k.frozen_object_attributes);
    object_append_saved_attr_attributes(o, d);
}

// ---- Names and forwarding -------------------------------------------------------------------------

t_symbol *jnewobj_postname(t_jnewobj *x, t_symbol **name)
{
    t_symbol *s = nullptr;
    // A bogus box is named by its first word instead of by the class of what it holds.
    if (x->box.bogus) {
        s = jnewobj_firstword(x);
    } else if (t_object *o = jnewobj_held(x)) {
        s = object_classname(o);
    }
    // Callers get the empty symbol rather than null when there is no name.
    if (!s)
        s = psyms().empty;
    if (name)
        *name = s;
    return s;
}

// The object's "dblclick" when it has one, else its "mousedoubleclick"
// with the view, the point (by address) and the modifiers.
void jnewobj_mousedoubleclick(t_jnewobj *x, t_object *view, t_pt *pt, long modifiers)
{
    t_object *o = jnewobj_held(x);
    if (!o)
        return;
    if (zgetfn(o, sym("dblclick")))
        object_method(o, sym("dblclick"));
    else if (zgetfn(o, sym("mousedoubleclick")))
        object_method(o, sym("mousedoubleclick"), view, pt, reinterpret_cast<void *>(static_cast<t_ptr_int>(modifiers)));
}

// The message is dropped quietly when the box holds no object or the object has no such method. A
// result is not passed back.
void forward(t_jnewobj *x, const char *msg, void *a, void *b, void *c, void *d)
{
    t_object *o = jnewobj_held(x);
    if (o && zgetfn(o, sym(msg)))
        object_method(o, sym(msg), a, b, c, d);
}

void objectspecific_enumerate(t_jnewobj *x, void *a, void *b, void *c, void *d)
{
    forward(x, "objectspecific_enumerate", a, b, c, d);
}

void objectspecific_itemchosen(t_jnewobj *x, void *a, void *b, void *c, void *d)
{
    forward(x, "objectspecific_itemchosen", a, b, c, d);
}

long jnewobj_noautolockunselected(t_jnewobj *x)
{
    // The answer is turned round: 1 when the box cannot display its containing view, 0 when it
    // can.
    return interface_jboxview_can_display_containingview(reinterpret_cast<struct _jbox *>(jnewobj_box(x))) ? 0 : 1;
}

void updatetextmargins_message(t_jnewobj *x, t_object *patcher) { jnewobj_updatetextmargins(x, patcher); }
void jnewobj_nothing(t_jnewobj *) {}
long jnewobj_getimage(t_jnewobj *) { return 0; }

}  // namespace

void jnewobj_class_addtextmethods(t_kivclass *c)
{
    // A_CANT keeps these from being called by typed messages; their arguments come as plain C
    // values that must match each function's signature.
    classbuild<t_jnewobj> b(c);
    b.addmethod<jnewobj_jsave, A_CANT>("jsave");
    b.addmethod<jnewobj_enter, A_CANT>("enter");
    b.addmethod<jnewobj_pupdate, A_CANT>("pupdate");
    b.addmethod<jnewobj_postname, A_CANT>("postname");
    b.addmethod<jnewobj_mousedoubleclick, A_CANT>("mousedoubleclick");
    b.addmethod<jnewobj_noautolockunselected, A_CANT>("noautolockunselected");
    b.addmethod<objectspecific_enumerate, A_CANT>("objectspecific_enumerate");
    b.addmethod<objectspecific_itemchosen, A_CANT>("objectspecific_itemchosen");
    b.addmethod<jnewobj_nothing, A_CANT>("preset");
    b.addmethod<jnewobj_nothing, A_CANT>("setimage");
    b.addmethod<jnewobj_getimage, A_CANT>("getimage");
    b.addmethod<updatetextmargins_message, A_CANT>("updatetextmargins");
}

extern "C" void substitute_set(t_symbol *name, long ac, t_atom *av) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name || ac <= 0 || !av)
        return;
    long size = 0;
    char *text = nullptr;
    // The atoms are joined into one new text block, which both ways out below free. Empty text is
    // refused, so an existing substitution cannot be blanked from here.
    if (atom_gettext(ac, av, &size, &text, 0) != 0 || !text || !*text) {
        sysmem_freeptr(text);
        return;
    }
    // The table's values are symbols, not objects. The data flag tells it so, and it must be set
    // before the first store, or freeing entries would treat symbols as objects.
    if (!s_subst.table && (s_subst.table = hashtab_new(0)))
        hashtab_flags(s_subst.table, HASHTAB_FLAG_DATA);
    if (s_subst.table)
        hashtab_storesym(s_subst.table, name, gensym(text));
    // gensym keeps its own copy of the characters, so the block can go while the stored symbol
    // lives on.
    sysmem_freeptr(text);
}
