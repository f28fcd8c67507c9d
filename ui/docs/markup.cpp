// The markup box: holds a markup text and shows it, styled, in the view it
// was last shown in; a clicked link sends what its markup names.
#include <cstring>
#include <mutex>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/atom.h"
#include "kiv/atombuf.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/binbuf.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/kivstring.h"
#include "kiv/newargs.h"
#include "kiv/message.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/translate.h"
#include "patcher/attrdecl.h"
#include "ui/docs/MarkupComponent.h"
#include "ui/docs/markup_internal.h"
#include "ui/docs/markuplayout.h"

// Keeps a box's markup text and turns it into styled text in the component of its latest view.
// Messages and the text attribute swap the text under a lock, from whatever thread they arrive on;
// layout() then brings the work to the main thread, where layout_now copies the text and has
// markup_layout parse it. Text set before there is a view is held and laid out once
// markup_newpatcherview has made the component. A link's action string comes to markup_action,
// which picks its destination by the box's attributes. The class is built on first demand, and no
// box can be made before that has succeeded.
struct t_markup {
    t_jbox box;
    void *outlet;
    // The component of the latest view; it forgets itself when the view
    // deletes it.
    juce::Component::SafePointer<MarkupComponent> *component;
    t_atom_long border;
    char *text;  // sysmem, NUL-terminated; null until first set
    t_jrgba textcolor;
    t_jrgba linkcolor;
    t_jrgba bgcolor;
    t_object *listener;
    t_symbol *listenermessage;
    t_atom_long justification;
    char linkunderline;
    char linkbold;
    char preservehref;
    char noviewport;
    char evaluatehref;
    t_hashtab *elements;  // element definitions, owned
    std::mutex *lock;     // the text, set from any thread
    t_qelem *qelem;       // a layout asked for off the main thread
};

namespace {

// Null until markup_build has registered the class. markup_new and markup_of both test it, so an
// early call gets null instead of a half-made class.
t_kivclass *s_class = nullptr;

// Used for the class in markup_build and for each box in markup_new; the two must agree, so change
// them here only. The font attributes' flag is added for the class alone.
constexpr long kBoxFlags = 0x43;

MarkupComponent *component_of(t_markup *x) { return x->component ? x->component->getComponent() : nullptr; }

// Returns a copy because store_text may free the block as soon as the lock is released. Callers
// can then parse or join the text without holding the lock.
std::string text_copy(t_markup *x)
{
    std::lock_guard<std::mutex> hold(*x->lock);
    return x->text ? std::string(x->text) : std::string();
}

// Tells a text never set from an empty one. A set message without atoms stores an empty string,
// which still counts as text, so the next layout clears the view.
bool has_text(t_markup *x)
{
    std::lock_guard<std::mutex> hold(*x->lock);
    return x->text != nullptr;
}

void store_text(t_markup *x, const std::string &text)
{
    // The new block is allocated and filled before the lock is taken, so readers wait only for the
    // pointer swap. If the allocation fails, the old text stays.
    char *block = sysmem_newptr(static_cast<t_ptr_size>(text.size() + 1));
    if (!block)
        return;
    std::memcpy(block, text.c_str(), text.size() + 1);
    char *old = nullptr;
    {
        std::lock_guard<std::mutex> hold(*x->lock);
        old = x->text;
        x->text = block;
    }
    // Freed after the lock is released. No reader can still hold the old pointer, since text_copy
    // finishes its copy under the lock.
    if (old)
        sysmem_freeptr(old);
}

// Flags of 0 let atom_gettext quote and escape as it needs to; append and prepend pass the flags
// that turn both off, so that markup goes into the text as it was given. No atoms, or a failed
// conversion, give an empty string.
std::string atoms_text(long ac, t_atom *av, long flags)
{
    if (ac <= 0 || !av)
        return {};
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(ac, av, &size, &text, flags) != 0 || !text)
        return {};
    std::string s(text);
    // The block atom_gettext made belongs to the caller, so it is freed once copied.
    sysmem_freeptr(text);
    return s;
}

juce::Colour colour_of(const t_jrgba &c)
{
    return juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green),
                                       static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

// Follows the order of the attribute's enumvals: 0 left, 1 center, 2 right. A value outside that
// range falls back to left.
juce::Justification justification_of(t_atom_long j)
{
    if (j == 1)
        return juce::Justification::centred;
    if (j == 2)
        return juce::Justification::centredRight;
    return juce::Justification::centredLeft;
}

void layout_now(t_markup *x)
{
    KIV_ASSERT_MAIN_THREAD();
    MarkupComponent *c = component_of(x);
    // Without a view there is nothing to fill; the text waits for markup_newpatcherview. A box
    // whose text was never set leaves its component alone.
    if (!c || !has_text(x))
        return;
    c->setBackgroundColor(colour_of(x->bgcolor));
    c->getLayout()->setJustification(justification_of(x->justification));
    MarkupStyle style;
    // Face and size come from the box's own font attributes and become the base that font tags
    // override. The cast drops fractions: a size of 12.5 is laid out as 12.
    style.face = jbox_get_fontname(&x->box.ob);
    style.size = static_cast<long>(jbox_get_fontsize(&x->box.ob));
    style.textcolour = x->textcolor;
    style.linkbold = x->linkbold;
    style.linkunderline = x->linkunderline;
    style.linkcolour = x->linkcolor;
    // The content is about to be replaced, so scrolling starts again from the top.
    if (juce::Viewport *v = c->getViewport())
        v->setViewPosition(0, 0);
    // A private copy keeps the text stable while it is parsed, even if another thread stores a new
    // one meanwhile.
    const std::string text = text_copy(x);
    MarkupError error;
    const bool ok = markup_layout(*c->getLayout(), text.c_str(), x->elements, style, &error);
    // Runs after a failed parse too, because the parser clears the layout before it reads anything
    // and the content has changed either way.
    c->resized();
    if (ok) {
        jbox_redraw(&x->box);
        return;
    }
    // The wrapped text is posted along with the error because that is what the parser read, its
    // added outer tag included.
    object_error(&x->box.ob, "parsing error at line %ld: %s", error.line, error.message.c_str());
    object_post(&x->box.ob, "text: %s", error.wrapped.c_str());
}

void layout_deferred(t_markup *x) { layout_now(x); }

// Messages may come from any thread; the component is laid out on the
// main thread.
void layout(t_markup *x)
{
    // On the main thread the view is up to date when this returns. From another thread the layout
    // comes later and reads the text at that moment, so it shows the newest text, not necessarily
    // the one stored just before this call.
    if (systhread_ismainthread())
        layout_now(x);
    else if (x->qelem)
        qelem_set(x->qelem);
}

// ---- Text messages -------------------------------------------------------------------------

void markup_set(t_markup *x, t_symbol *, long ac, t_atom *av)
{
    store_text(x, atoms_text(ac, av, 0));
    layout(x);
}

// Joins with one blank between old and new: "one" and the atoms two 3 give "one two 3". The lock
// is not recursive, which is why text_copy must have released it before the caller goes on to
// store_text.
std::string appended(t_markup *x, long ac, t_atom *av)
{
    return text_copy(x) + " " + atoms_text(ac, av, ATOMTEXT_NOQUOTE | ATOMTEXT_NOESCAPE);
}

void markup_append(t_markup *x, t_symbol *, long ac, t_atom *av)
{
    store_text(x, appended(x, ac, av));
    layout(x);
}

// Stores without a layout, so a long text can be built from many pieces and parsed once, by a last
// append or a bang. Until then the view shows what it showed before.
void markup_appendset(t_markup *x, t_symbol *, long ac, t_atom *av) { store_text(x, appended(x, ac, av)); }

void prepend_text(t_markup *x, const std::string &front)
{
    const std::string old = text_copy(x);
    // The blank is added only between two texts: "a" before "b" gives "a b", but "a" before
    // nothing stays "a".
    store_text(x, old.empty() ? front : front + " " + old);
    layout(x);
}

void markup_prepend(t_markup *x, t_symbol *, long ac, t_atom *av)
{
    prepend_text(x, atoms_text(ac, av, ATOMTEXT_NOQUOTE | ATOMTEXT_NOESCAPE));
}

void markup_prepend2(t_markup *x, char *text) { prepend_text(x, text ? text : ""); }

// Lays the stored text out again, which is needed after appendset or after a change to the element
// definitions, as neither does so itself.
void markup_bang(t_markup *x) { layout(x); }

// ---- Element definitions -------------------------------------------------------------------

void markup_define_element(t_markup *x, t_symbol *, long ac, t_atom *av)
{
    // The order is name, format, link, bold, italic, underline, then an optional colour. For
    // example, ref "open %s" 1 0 0 1 defines an underlined link whose action is "open " followed
    // by its text.
    if (ac < 6 || !av) {
        object_error(&x->box.ob, "not enough arguments for define_element");
        return;
    }
    t_symbol *name = atom_getsym(av);
    t_symbol *format = atom_getsym(av + 1);
    // All zero means that the element has no colour of its own; element_new derives hascolour from
    // it. A seventh argument that is not a symbol gives opaque black, which does count as a
    // colour.
    t_jrgba colour = {0, 0, 0, 0};
    if (ac > 6)
        colour = atom_gettype(av + 6) == A_SYM ? markup_parsecolour(atom_getsym(av + 6)->s_name) : t_jrgba{0, 0, 0, 1};
    t_markupelement *e = element_new(name, format, static_cast<long>(atom_getlong(av + 2)),
                                     static_cast<long>(atom_getlong(av + 3)), static_cast<long>(atom_getlong(av + 4)),
                                     static_cast<long>(atom_getlong(av + 5)), &colour);
    // From here the table owns the element. The current view is not laid out again, so the
    // definition shows from the next layout on.
    if (e)
        hashtab_store(x->elements, name, e);
}

void markup_undefine_element(t_markup *x, t_symbol *name)
{
    void *found = nullptr;
    // Looked up first so that undefining an unknown name does nothing.
    if (name && hashtab_lookup(x->elements, name, &found) == 0)
        hashtab_delete(x->elements, name);
}

void markup_escapedtext(t_markup *, char *text, char **result) { markup_escapedtext_util(text, result); }

// ---- Links ---------------------------------------------------------------------------------

struct ParsedAtoms {
    long ac = 0;
    t_atom *av = nullptr;
    // atom_setparse allocates the atom array and the destructor frees it, so pointers into av are
    // good only while this object lives.
    explicit ParsedAtoms(const char *text) { atom_setparse(&ac, &av, text); }
    ~ParsedAtoms()
    {
        if (av)
            sysmem_freeptr(av);
    }
};

// Runs the third word of the action as a message of its own; the first two are skipped unread. For
// x y "foo 1 2" the third word is parsed again into foo, 1 and 2, and those three atoms are
// evaluated.
void evaluate(const char *text)
{
    ParsedAtoms words(text);
    if (words.ac < 3)
        return;
    char *third = nullptr;
    long size = 0;
    // Taken without quotes or escapes, because the text goes straight back into the parser and
    // quotes would make it a single atom again.
    if (atom_gettext(1, words.av + 2, &size, &third, ATOMTEXT_NOQUOTE | ATOMTEXT_NOESCAPE) != 0 || !third)
        return;
    ParsedAtoms message(third);
    sysmem_freeptr(third);
    if (message.ac <= 0)
        return;
    if (t_atombuf *buffer = atombuf_new(message.ac, message.av)) {
        atombuf_eval(buffer, 0, nullptr, nullptr);
        atombuf_free(buffer);
    }
}

void call_listener(t_markup *x, long ac, t_atom *av)
{
    // The listener's method receives the atoms as a count and an array. The count is cast to a
    // pointer because object_method passes its arguments untyped.
    if (x->listener && x->listenermessage)
        object_method(x->listener, x->listenermessage, reinterpret_cast<void *>(ac), av);
}

// A link sends only what its markup names: a message to a named
// receiver, the listener's message, or the link's atoms out of the outlet.
void markup_action(t_markup *x, char *text)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!text || !*text)
        return;
    // The order of these tests is the rule: evaluatehref wins over preservehref, and both come
    // before the action is split into words.
    if (x->evaluatehref) {
        evaluate(text);
        return;
    }
    // The action goes out whole and unparsed: as a C string to the listener, or as one symbol from
    // the outlet, blanks included.
    if (x->preservehref) {
        if (x->listener && x->listenermessage)
            object_method(x->listener, x->listenermessage, text);
        else
            outlet_anything(x->outlet, gensym(text), 0, nullptr);
        return;
    }
    ParsedAtoms words(text);
    if (words.ac <= 0)
        return;
    // A leading semicolon addresses a receiver by name: "; foo bar 1 2" sends bar with the two
    // arguments 1 and 2 to the object bound to foo. If nothing is bound to the name, the click
    // does nothing; it does not fall through to the outlet.
    if (atom_gettype(words.av) == A_SEMI) {
        if (words.ac < 3 || atom_gettype(words.av + 1) != A_SYM || atom_gettype(words.av + 2) != A_SYM)
            return;
        t_object *to = atom_getsym(words.av + 1)->s_thing;
        if (to && !object_isnogood(to))
            object_method_typed(to, atom_getsym(words.av + 2), words.ac - 3, words.av + 3, nullptr);
        return;
    }
    // A box with a listener sends it the atoms instead of using the outlet.
    if (x->listener) {
        call_listener(x, words.ac, words.av);
        return;
    }
    // outlet_atoms takes a short count, so longer lists are cut at 32767 atoms rather than
    // wrapping to a negative number.
    outlet_atoms(x->outlet, static_cast<short>(std::min<long>(words.ac, 32767)), words.av);
}

// ---- Views ---------------------------------------------------------------------------------

void markup_newpatcherview(t_markup *x, t_object *view)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!view)
        return;
    // noviewport is read only here, so a change to it takes effect with the next view. The view is
    // given the component below and deletes it; the box keeps just the safe pointer, which now
    // follows this view and no longer an earlier one.
    auto *c = new MarkupComponent(&x->box.ob, !x->noviewport);
    c->setVisible(true);
    c->setBorderSize(static_cast<int>(x->border));
    c->resized();
    c->repaint();
    *x->component = c;
    object_method(view, KIV_SYM("setcontainedcomponent"), x, c);
    // Must come after the safe pointer is set, since layout_now finds the component through it.
    if (has_text(x))
        layout_now(x);
}

// Stands in for three view messages that need no work: the component is made in
// markup_newpatcherview, and the safe pointer notices when it goes.
void markup_viewnothing(t_markup *, t_object *) {}

void markup_assist(t_markup *, void *, long io, long, char *s)
{
    // strncpy does not terminate a text of 511 or more characters, hence the explicit zero. The
    // caller's buffer must hold at least 512 bytes.
    std::strncpy(s, str_tr(io == 1 ? "Messages to Set or Modify Text" : "Output When Link Clicked"), 511);
    s[511] = 0;
}

void markup_test(t_markup *x)
{
    MarkupComponent *c = component_of(x);
    if (!c)
        return;
    // Writes three fixed runs straight into the layout, past the parser and the stored text. The
    // next layout clears them.
    HypertextComponent *h = c->getLayout();
    h->clear();
    const juce::Font arial("Arial", 13.0f, juce::Font::plain);
    h->appendText("foo", arial, juce::Colours::black);
    h->appendText("bar", arial.boldened(), juce::Colours::black);
    h->appendText("bas", arial, juce::Colours::black);
    jbox_redraw(&x->box);
}

// ---- Attributes ----------------------------------------------------------------------------

bool has_paint_flag(t_object *attr) { return object_attr_getlong(attr, KIV_SYM("paint")) != 0; }

t_kiv_err markup_notify(t_markup *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    if (msg == KIV_SYM("attr_modified") && sender == x && data) {
        auto *attr = static_cast<t_object *>(data);
        t_symbol *name = attr_getname(attr);
        // Attributes without a setter only change their field, so this is where the view catches
        // up with them. The text is left out because text_set has already laid it out; otherwise
        // each change would be parsed twice.
        if (name != KIV_SYM("text") && has_paint_flag(attr))
            layout(x);
    }
    return jbox_notify(&x->box, s, msg, sender, data);
}

t_kiv_err text_get(t_markup *x, t_object *, long *ac, t_atom **av)
{
    if (t_kiv_err err = attrdecl_answer(ac, av, 1))
        return err;
    // One symbol, not a string object: the askers (saving, the attribute's
    // text) free only the atom array, so an object made here would leak.
    atom_setsym(*av, gensym(text_copy(x).c_str()));
    return KIV_ERR_NONE;
}

t_kiv_err text_set(t_markup *x, t_object *, long ac, t_atom *av)
{
    std::string text;
    // A string object and a single symbol are taken character for character. Only other input goes
    // through atoms_text, which may quote a symbol that contains blanks.
    if (ac == 1 && av && atom_gettype(av) == A_OBJ && atom_getobj(av) &&
        object_classname(static_cast<t_object *>(atom_getobj(av))) == KIV_SYM("string")) {
        const char *s = string_getptr(static_cast<t_string *>(atom_getobj(av)));
        text = s ? s : "";
    } else if (ac == 1 && av && atom_gettype(av) == A_SYM) {
        text = atom_getsym(av)->s_name;
    } else {
        text = atoms_text(ac, av, 0);
    }
    store_text(x, text);
    layout(x);
    return KIV_ERR_NONE;
}

t_kiv_err border_set(t_markup *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    x->border = atom_getlong(av);
    // Components are touched on the main thread only; on another thread this just leaves the value
    // in the field.
    if (MarkupComponent *c = systhread_ismainthread() ? component_of(x) : nullptr) {
        c->setBorderSize(static_cast<int>(x->border));
        c->repaint();
    }
    layout(x);
    return KIV_ERR_NONE;
}

t_kiv_err justification_set(t_markup *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    x->justification = atom_getlong(av);
    // Sets the justification at once but starts no layout itself: the attribute carries the paint
    // flag, so markup_notify does that.
    if (MarkupComponent *c = systhread_ismainthread() ? component_of(x) : nullptr)
        c->getLayout()->setJustification(justification_of(x->justification));
    return KIV_ERR_NONE;
}

void markup_getattrtext(t_markup *x, t_symbol *name, t_atom *, long *textsize, char **text)
{
    // Answers for the text attribute alone and leaves the outputs untouched for other names. The
    // block passes to the caller; the size leaves out the final NUL, so "abc" gives a block of 4
    // bytes and a size of 3.
    if (name != KIV_SYM("text") || !textsize || !text)
        return;
    const std::string t = text_copy(x);
    *text = sysmem_newptr(static_cast<t_ptr_size>(t.size() + 1));
    if (!*text)
        return;
    std::memcpy(*text, t.c_str(), t.size() + 1);
    *textsize = static_cast<long>(t.size());
}

void add_attributes(t_kivclass *c)
{
#define OFF(m) static_cast<long>(offsetof(t_markup, m))
    // A row with an offset and no setter writes its field directly, so it needs the paint flag to
    // reach the view through markup_notify. preservehref and evaluatehref lack the flag because
    // they matter only when a link is clicked. The text has no offset: it must go through its
    // getter and setter to be locked.
    const attrdecl rows[] = {
        {"border", "long", ATTRDECL_RW, OFF(border), 0, nullptr, attr_setter_typed<border_set>(),
         "save|paint|label Border Size|category Appearance"},
        {"text", "atom", ATTRDECL_RW, ATTRDECL_COMPUTED, 0, attr_getter_typed<text_get>(),
         attr_setter_typed<text_set>(), "save|paint|basic|label Source Text|category Text|style text_large_stringobject"},
        {"bgcolor", "float64", ATTRDECL_RW, OFF(bgcolor), 4, nullptr, nullptr,
         "save|paint|basic|style rgba|label Background Color|category Color|default 0. 0. 0. 0."},
        {"textcolor", "float64", ATTRDECL_RW, OFF(textcolor), 4, nullptr, nullptr,
         "save|paint|basic|style rgba|label Text Color|category Color|default 0. 0. 0. 1."},
        {"linkcolor", "float64", ATTRDECL_RW, OFF(linkcolor), 4, nullptr, nullptr,
         "save|paint|basic|style rgba|label Link Color|category Color|default 0. 0. 1. 1."},
        {"linkunderline", "char", ATTRDECL_RW, OFF(linkunderline), 0, nullptr, nullptr,
         "save|paint|style onoff|label Underline Links|category Text|default 1"},
        {"linkbold", "char", ATTRDECL_RW, OFF(linkbold), 0, nullptr, nullptr,
         "save|paint|style onoff|label Links in Boldface|category Text|default 0"},
        {"preservehref", "char", ATTRDECL_RW, OFF(preservehref), 0, nullptr, nullptr,
         "save|style onoff|label Output HREFs as Symbols|category Text"},
        {"evaluatehref", "char", ATTRDECL_RW, OFF(evaluatehref), 0, nullptr, nullptr,
         "save|style onoff|label Evaluate HREFs as Messages|category Text"},
        {"justification", "long", ATTRDECL_RW, OFF(justification), 0, nullptr, attr_setter_typed<justification_set>(),
         "save|paint|style enumindex|label Justification|category Text|enumvals left center right"},
        {"noviewport", "char", ATTRDECL_HIDDEN, OFF(noviewport), 0, nullptr, nullptr, "save|invisible"},
        {"listener", "object", ATTRDECL_HIDDEN, OFF(listener), 0, nullptr, nullptr, "invisible"},
        {"listenermessage", "symbol", ATTRDECL_HIDDEN, OFF(listenermessage), 0, nullptr, nullptr, "invisible"},
    };
#undef OFF
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 200. 200.");
}

// ---- Making and freeing --------------------------------------------------------------------

void *markup_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_class)
        return nullptr;
    auto *x = static_cast<t_markup *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // The lock, the safe pointer and the table come before anything that could run an attribute
    // setter or free the box, since the text functions use the lock without testing it.
    x->lock = new std::mutex();
    x->component = new juce::Component::SafePointer<MarkupComponent>();
    x->elements = hashtab_new(0);
    // The flag has the table free its entries, which are plain memory blocks from element_new.
    // That is why neither undefining an element nor markup_free frees them one by one.
    hashtab_flags(x->elements, HASHTAB_FLAG_MEMORY);
    if (jbox_new(&x->box, kBoxFlags, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    x->box.object = &x->box.ob;
    x->outlet = outlet_new(x, nullptr);
    x->qelem = qelem_new_typed<layout_deferred>(x);
    // These defaults must be in place before the dictionary is processed, so that saved values
    // overwrite them and not the other way round.
    x->textcolor = {0, 0, 0, 1};
    x->linkcolor = {0, 0, 1, 1};
    x->linkunderline = 1;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void markup_free(t_markup *x)
{
    // Goes first so that no deferred layout can run on a box that is being taken apart.
    if (x->qelem)
        qelem_free(x->qelem);
    x->qelem = nullptr;
    // The view owns the component and may keep it longer than the box lives, so the component is
    // told to drop its pointer back.
    if (MarkupComponent *c = x->component ? component_of(x) : nullptr)
        c->forgetOwner();
    jbox_free(&x->box);
    delete x->component;
    x->component = nullptr;
    if (x->elements)
        object_free(x->elements);
    if (x->text)
        sysmem_freeptr(x->text);
    // Deleted last, after the text it guards is gone.
    delete x->lock;
}

void markup_build();
// Built when a document or a box first asks for either name, not at start.
constexpr class_deferred_name kClassNames[] = {{"box", "markup"}, {"nobox", "layout"}};
// Only announces the two class names; markup_build runs when one of them is first asked for.
void markup_step() { class_defer_build_once("markup", kClassNames, 2, markup_build); }

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI + 45, markup_step);

// For callers that need the classes now. Calling it again is harmless, since markup_build returns
// at once when s_class is set.
void markup_initclass() { class_deferred_ensure(kClassNames, 2, markup_build); }

namespace {

void markup_build()
{
    if (s_class)
        return;
    // Both names share this one build function, so the layout class has to be made here as well.
    layout_initclass();
    auto b = classbuild<t_markup>::make<markup_new, markup_free>("markup");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, kBoxFlags | JBOX_FLAG_FONTATTR);
    // Methods that take raw C pointers, such as a char * or a view, are marked A_CANT; the others
    // take ordinary atoms.
    b.addmethod<markup_set>("set");
    b.addmethod<markup_append>("append");
    b.addmethod<markup_appendset>("appendset");
    b.addmethod<markup_prepend>("prepend");
    b.addmethod<markup_prepend2, A_CANT>("prepend2");
    b.addmethod<markup_bang>("bang");
    b.addmethod<markup_define_element>("define_element");
    b.addmethod<markup_undefine_element, A_SYM>("undefine_element");
    b.addmethod<markup_escapedtext, A_CANT>("escapedtext");
    b.addmethod<markup_action, A_CANT>("action");
    b.addmethod<markup_getattrtext, A_CANT>("getattrtext");
    b.addmethod<markup_notify, A_CANT>("notify");
    b.addmethod<markup_newpatcherview, A_CANT>("newpatcherview");
    b.addmethod<markup_viewnothing, A_CANT>("patcherview_vis");
    b.addmethod<markup_viewnothing, A_CANT>("patcherview_invis");
    b.addmethod<markup_viewnothing, A_CANT>("freepatcherview");
    b.addmethod<markup_assist, A_CANT>("assist");
    b.addmethod<markup_test>("__test");
    add_attributes(c);
    // Set only after registration has succeeded, so a failure leaves markup_new returning null.
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_class = c;
}

}  // namespace

t_markup *markup_of(t_object *o)
{
    // The cast holds because the box is the first member of t_markup. The object is checked for
    // being alive before its class is read.
    return o && s_class && !object_isnogood(o) && object_class(o) == s_class ? reinterpret_cast<t_markup *>(o) : nullptr;
}

MarkupComponent *markup_component(t_markup *x) { return x ? component_of(x) : nullptr; }

std::string markup_text(t_markup *x) { return x ? text_copy(x) : std::string(); }
