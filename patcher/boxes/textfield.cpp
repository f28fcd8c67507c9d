// The text field of a box: its text block, its options as attributes, the
// notifications a text change sends, and fitting the box to the text
// through the layout the drawing layer installs.
#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "kernel/base/kiv_assert.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/hashtab.h"
#include "kiv/textfield.h"
#include "patcher/attrdecl.h"
#include "patcher/boxes/textfieldrecord.h"
#include "patcher/drawinghooks.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

// The first text block holds this many characters.
constexpr t_atom_long kFirstCapacity = 31;

// The field. No lock: it belongs to its box's thread. It hears its own
// notifications from the start, yet its obex is made only when something
// stores in it (every box has a field, and few fields ever need one); its
// first text block is part of the record: most box texts are short, and a
// box then costs no block for either.
struct _textfield {
    t_object ob;
    t_hashtab *obex;
    t_object *owner;           // the box
    char *text;                // never null; UTF-8, zero-terminated; first or a block of its own
    t_atom_long capacity;      // characters the block holds without the terminator
    t_jrgba textcolor;
    double textmargins[4];     // left, top, right, bottom
    t_symbol *emptytext;
    t_object *editview;
    char editwhenunlocked;
    char editonclick;
    char selectallonedit;
    char noactivate;
    char readonly;
    char wordwrap;
    char useellipsis;
    char autoscroll;
    char wantsreturn;
    char wantstab;
    char autofixwidth;
    char isediting;
    char underline;
    char dontsave;
    char visible;
    char ready;
    char justification;
    char ownertextcolor;
    char first[kFirstCapacity + 1];
};

namespace {

using Build = classbuild<t_textfield>;

// The room a box without a view may grow to while its text is edited.
constexpr double kUnbounded = 1e9;

// An attribute a box being made sets on its field, as the class made it.
struct MadeAttr {
    t_symbol *name;
    size_t offset;
    long count;  // 0: a char; else that many doubles
    t_object *attr;
    method set;
};

// The class and the installed layout (main thread).
struct TextFieldState {
    t_kivclass *klass = nullptr;
    t_textfield_layout_fn layout = nullptr;
    t_textfield_discard_fn discard = nullptr;
    MadeAttr made[8] = {};
};

TextFieldState s_textfield;

// The class, built first if need be (it is built on first use).
t_kivclass *textfield_class()
{
    patcher_classes_ensure();
    return s_textfield.klass;
}

t_textfield *field_of(t_object *x) { return textfield_is(x) ? reinterpret_cast<t_textfield *>(x) : nullptr; }

t_jbox *owner_box(t_textfield *tf)
{
    t_object *o = tf->owner;
    return o && !object_isnogood(o) && class_is_ui(object_class(o)) ? jbox_of(o) : nullptr;
}

// The drawing layer's layout keeps a cache per field; every change of the
// text, and every hand-out of the writable block, makes it stale, and the
// layer hears of it through its discard hook (also when the field goes).
void discard_cache(t_textfield *tf)
{
    if (s_textfield.discard)
        s_textfield.discard(reinterpret_cast<t_object *>(tf));
}

// Gives back the text's block unless it is the record's own.
void release_text(t_textfield *tf)
{
    if (tf->text != tf->first)
        sysmem_freeptr(tf->text);
    tf->text = nullptr;
}

void *textfield_new(t_object *owner, t_object *dict)
{
    if (!owner || object_isnogood(owner)) {
        error("textfield_new: first parameter needs to be the owner.");
        return nullptr;
    }
    t_kivclass *c = textfield_class();
    auto *tf = c ? static_cast<t_textfield *>(object_alloc(c)) : nullptr;
    if (!tf)
        return nullptr;
    tf->first[0] = 0;
    tf->text = tf->first;
    tf->owner = owner;
    tf->capacity = kFirstCapacity;
    tf->textcolor = t_jrgba{0, 0, 0, 1};
    tf->textmargins[0] = tf->textmargins[2] = 4;
    tf->textmargins[1] = tf->textmargins[3] = 3;
    tf->emptytext = psyms().empty;
    tf->editonclick = tf->selectallonedit = tf->wordwrap = tf->wantsreturn = tf->visible = 1;
    tf->justification = 1;
    const char *text = nullptr;
    if (dict && !object_isnogood(dict) && object_classname(dict) == psyms().dictionary &&
        dictionary_getstring(reinterpret_cast<t_dictionary *>(dict), psyms().text, &text) == 0 && text)
        textfield_settext(tf, text);
    return tf;
}

void textfield_free(t_textfield *tf)
{
    discard_cache(tf);
    release_text(tf);
}

// The frozen text of the box (its "frozen_text" object's "getptr"), or null.
const char *frozen_text(t_jbox *b)
{
    if (!b || !object_attr_get(b, psyms().frozen_text))
        return nullptr;
    t_object *frozen = object_attr_getobj(b, psyms().frozen_text);
    if (!frozen || object_isnogood(frozen) || !zgetfn(frozen, gensym("getptr")))
        return nullptr;
    return static_cast<const char *>(object_method(frozen, gensym("getptr")));
}

// Fits one rectangle of an "editwhenunlocked" box to its text.
void fit_rect(t_textfield *tf, t_jbox *b, bool pres, t_object *view, bool grow)
{
    t_symbol *kind = pres ? psyms().presentation_rect : psyms().patching_rect;
    t_rect r = pres ? b->presentation_rect : b->patching_rect;
    double min = r.width, max = r.width;
    if (grow && view) {
        bool viewpres = object_attr_getlong(view, psyms().presentation) != 0;
        t_rect visible{};
        t_symbol *msg = gensym("getvisiblecanvasrect");
        if (viewpres == pres && zgetfn(view, msg)) {
            object_method(view, msg, &visible);
            max = visible.x + visible.width - r.x - 5;
        }
    } else if (grow && !pres) {
        max = kUnbounded;
    }
    textfield_sizeboxtofittext(tf, kind, min, std::max(min, max));
}

void fit_editable(t_textfield *tf, t_jbox *b, t_jpatcher *p)
{
    bool grow = tf->isediting && patcher_preference_long("autofixwidth") && tf->autofixwidth;
    t_object *view = nullptr;
    if (grow)
        view = tf->editview ? tf->editview : static_cast<t_object *>(linklist_getindex(p->viewlist, 0));
    if (b->presentation)
        fit_rect(tf, b, true, view, grow);
    fit_rect(tf, b, false, view, grow);
}

// Grows the block to hold n characters; false without memory (the block
// unchanged).
bool grow_to(t_textfield *tf, t_atom_long n)
{
    if (n <= tf->capacity)
        return true;
    char *bigger = nullptr;
    if (tf->text == tf->first) {
        bigger = sysmem_newptr(static_cast<t_ptr_size>(n + 1));
        if (bigger)
            std::memcpy(bigger, tf->first, sizeof tf->first);
    } else {
        bigger = sysmem_resizeptr(tf->text, static_cast<t_ptr_size>(n + 1));
    }
    if (!bigger)
        return false;
    tf->text = bigger;
    tf->capacity = n;
    return true;
}

t_kiv_err join(t_textfield *tf, const char *text, bool append)
{
    if (!tf || !text)
        return KIV_ERR_GENERIC;
    size_t old = std::strlen(tf->text), add = std::strlen(text);
    if (!grow_to(tf, static_cast<t_atom_long>(old + add)))
        return KIV_ERR_GENERIC;
    if (append) {
        std::memcpy(tf->text + old, text, add + 1);
    } else {
        std::memmove(tf->text + add, tf->text, old + 1);
        std::memcpy(tf->text, text, add);
    }
    textfield_notifytextchanged(tf);
    return KIV_ERR_NONE;
}

// The messages called by name (their own signatures).
t_kiv_err gettextptr_message(t_textfield *tf, char **text, long *capacity)
{
    return textfield_gettextptr(tf, text, capacity);
}

void getlayoutinfo_message(t_textfield *tf, long blanks, double *w, double *h, long *lines, double *minw, double *minh)
{
    textfield_getlayoutinfo(tf, blanks, w, h, lines, minw, minh);
}

#define OFF(field) static_cast<long>(offsetof(t_textfield, field))

void add_attributes(t_kivclass *c)
{
    const attrdecl rows[] = {
        {"owner", "object", ATTRDECL_RO, OFF(owner), 0, nullptr, nullptr, nullptr},
        {"textcolor", "float64", ATTRDECL_RW, OFF(textcolor), 4, nullptr, nullptr, nullptr},
        {"textmargins", "float64", ATTRDECL_RW, OFF(textmargins), 4, nullptr, nullptr, nullptr},
        {"emptytext", "symbol", ATTRDECL_RW, OFF(emptytext), 0, nullptr, nullptr, nullptr},
        {"editview", "object", ATTRDECL_RO, OFF(editview), 0, nullptr, nullptr, nullptr},
    };
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
    struct Option {
        const char *name;
        long offset;
    };
    const Option options[] = {
        {"editwhenunlocked", OFF(editwhenunlocked)}, {"editonclick", OFF(editonclick)},
        {"selectallonedit", OFF(selectallonedit)},   {"noactivate", OFF(noactivate)},
        {"readonly", OFF(readonly)},                 {"wordwrap", OFF(wordwrap)},
        {"useellipsis", OFF(useellipsis)},           {"autoscroll", OFF(autoscroll)},
        {"wantsreturn", OFF(wantsreturn)},           {"wantstab", OFF(wantstab)},
        {"autofixwidth", OFF(autofixwidth)},         {"isediting", OFF(isediting)},
        {"underline", OFF(underline)},               {"dontsave", OFF(dontsave)},
        {"visible", OFF(visible)},                   {"ready", OFF(ready)},
        {"justification", OFF(justification)},       {"ownertextcolor", OFF(ownertextcolor)},
    };
    for (const Option &o : options) {
        // The box sets "ready" when it is finished; nobody else does.
        long flags = std::strcmp(o.name, "ready") == 0 ? long{ATTRDECL_RO} : 0L;
        attrdecl_add(c, attrdecl{o.name, "char", flags, o.offset, 0, nullptr, nullptr, nullptr});
    }
}

// Notes the attributes textfield_set_unheard sets as the class has them now.
void note_made(t_kivclass *c)
{
    struct Row {
        const char *name;
        size_t offset;
        long count;
    };
    const Row rows[] = {
        {"editwhenunlocked", OFF(editwhenunlocked), 0}, {"autofixwidth", OFF(autofixwidth), 0},
        {"editonclick", OFF(editonclick), 0},           {"wantsreturn", OFF(wantsreturn), 0},
        {"textmargins", OFF(textmargins), 4},           {"textcolor", OFF(textcolor), 4},
        {"justification", OFF(justification), 0},       {"ready", OFF(ready), 0},
    };
    static_assert(std::size(rows) == std::size(TextFieldState{}.made));
    for (size_t i = 0; i < std::size(rows); ++i) {
        t_object *attr = class_attr_get(c, gensym(rows[i].name));
        s_textfield.made[i] = MadeAttr{gensym(rows[i].name), rows[i].offset, rows[i].count, attr,
                                       attr ? reinterpret_cast<t_attr *>(attr)->set : nullptr};
    }
}

#undef OFF

// Attributes whose change makes the layout stale / that the views redraw.
// Every attribute set on every field made asks: the names are looked up once.
bool changes_layout(t_symbol *name)
{
    static t_symbol *const names[] = {gensym("textmargins"), gensym("wordwrap"), gensym("useellipsis"),
                                      gensym("justification")};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool views_care(t_symbol *name)
{
    if (changes_layout(name))
        return true;
    static t_symbol *const names[] = {gensym("textcolor"),   gensym("noactivate"), gensym("readonly"),
                                      gensym("autoscroll"),  gensym("wantsreturn"), gensym("wantstab"),
                                      gensym("underline"),   gensym("editonclick")};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace

// ---- Class ------------------------------------------------------------------------------

bool textfield_is(t_object *x)
{
    return x && !object_isnogood(x) && s_textfield.klass && object_class(x) == s_textfield.klass;
}

namespace {

// A text field none of whose attributes is one of its own: reading an
// attribute by name reads the field's record through the class's own
// accessors, which read it in place.
t_textfield *plain_field(t_object *x)
{
    t_textfield *tf = field_of(x);
    t_object *own = nullptr;
    if (!tf || (object_obex_lookup(x, psyms().attributes, &own) == 0 && own &&
                hashtab_getsize(reinterpret_cast<t_hashtab *>(own)) > 0))
        return nullptr;
    return tf;
}

}  // namespace

bool textfield_plain_textcolor(t_object *x, t_jrgba *color)
{
    t_textfield *tf = plain_field(x);
    if (tf)
        *color = tf->textcolor;
    return tf != nullptr;
}

bool textfield_plain_dontsave(t_object *x, bool *dontsave)
{
    t_textfield *tf = plain_field(x);
    if (tf)
        *dontsave = tf->dontsave != 0;
    return tf != nullptr;
}

bool textfield_plain_textmargins(t_object *x, double margins[4])
{
    t_textfield *tf = plain_field(x);
    if (tf)
        std::copy(std::begin(tf->textmargins), std::end(tf->textmargins), margins);
    return tf != nullptr;
}

bool textfield_plain_owner(t_object *x, t_object **owner)
{
    t_textfield *tf = plain_field(x);
    if (tf)
        *owner = tf->owner;
    return tf != nullptr;
}

bool textfield_plain_flag(t_object *x, t_symbol *name, char *value)
{
    struct Flag {
        t_symbol *name;
        char t_textfield::*member;
    };
    static const Flag flags[] = {
        {gensym("editonclick"), &t_textfield::editonclick},   {gensym("selectallonedit"), &t_textfield::selectallonedit},
        {gensym("noactivate"), &t_textfield::noactivate},     {gensym("readonly"), &t_textfield::readonly},
        {gensym("wordwrap"), &t_textfield::wordwrap},         {gensym("useellipsis"), &t_textfield::useellipsis},
        {gensym("autoscroll"), &t_textfield::autoscroll},     {gensym("wantsreturn"), &t_textfield::wantsreturn},
        {gensym("wantstab"), &t_textfield::wantstab},         {gensym("underline"), &t_textfield::underline},
        {gensym("justification"), &t_textfield::justification}, {gensym("autofixwidth"), &t_textfield::autofixwidth},
    };
    for (const Flag &f : flags) {
        if (f.name != name)
            continue;
        t_textfield *tf = plain_field(x);
        if (tf)
            *value = tf->*f.member;
        return tf != nullptr;
    }
    return false;
}

bool textfield_plain_justification(t_object *x, long *justification, bool *isediting)
{
    t_textfield *tf = plain_field(x);
    if (tf) {
        *justification = tf->justification;
        *isediting = tf->isediting != 0;
    }
    return tf != nullptr;
}

namespace {

// The attribute as the class made it, while the class still has it so (no
// filter since, none put in its place) and it is already marked modified,
// as a set by name would leave it; null otherwise.
const MadeAttr *made_attr(t_symbol *name)
{
    for (size_t i = 0; i < std::size(s_textfield.made); ++i) {
        const MadeAttr &m = s_textfield.made[i];
        if (m.name != name)
            continue;
        auto *a = reinterpret_cast<t_attr *>(m.attr);
        if (!a)
            return nullptr;
        // The class's look-up keeps what this thread found while no
        // attribute table changes.
        if (class_attr_get(s_textfield.klass, name) != m.attr || a->set != m.set || a->filterset ||
            !(a->flags & KIV_ATTR_FLAG_MODIFIED))
            return nullptr;
        return &m;
    }
    return nullptr;
}

void write_made(t_textfield *tf, const MadeAttr &m, const TextFieldValue &v)
{
    char *p = reinterpret_cast<char *>(tf) + m.offset;
    if (m.count == 0) {
        // As the attribute's own setter stores a char.
        auto c = static_cast<unsigned char>(static_cast<t_atom_long>(v.values[0]) & 0xff);
        std::memcpy(p, &c, sizeof c);
        return;
    }
    std::memcpy(p, v.values, sizeof(double) * static_cast<size_t>(m.count));
}

}  // namespace

bool textfield_set_unheard(t_object *x, const TextFieldValue *values, long n)
{
    t_textfield *tf = field_of(x);
    if (!tf || tf->ready || (tf->obex && !plain_field(x)) || object_hasclients(x))
        return false;
    const MadeAttr *found[std::size(TextFieldState{}.made)];
    if (n < 0 || n > static_cast<long>(std::size(found)))
        return false;
    // "ready" comes last if at all: the sets after it would be heard.
    t_symbol *const ready = psyms().ready;
    for (long i = 0; i < n; ++i) {
        found[i] = made_attr(values[i].name);
        if (!found[i] || values[i].count != std::max(found[i]->count, 1L) ||
            (values[i].name == ready && i != n - 1))
            return false;
    }
    for (long i = 0; i < n; ++i)
        write_made(tf, *found[i], values[i]);
    // All that each set's notice would have done: the field hears its own,
    // and one not ready only lets its layout go; "ready" itself is heard by
    // a field that is ready, which has nothing to do for it.
    if (n > 0 && !(n == 1 && values[0].name == ready))
        discard_cache(tf);
    return true;
}

void textfield_initclass()
{
    if (s_textfield.klass)
        return;
    auto b = Build::make<textfield_new, textfield_free, A_CANT>("textfield");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    class_obexoffset_set(c, static_cast<long>(offsetof(t_textfield, obex)));
    obex_hearself_lazily(c);
    add_attributes(c);
    note_made(c);
    b.addmethod<textfield_settext, A_CANT>("settext");
    b.addmethod<textfield_appendtext, A_CANT>("appendtext");
    b.addmethod<textfield_prependtext, A_CANT>("prependtext");
    b.addmethod<gettextptr_message, A_CANT>("gettextptr");
    b.addmethod<textfield_getptr, A_CANT>("getptr");
    b.addmethod<textfield_getptr_forview, A_CANT>("getptr_forview");
    b.addmethod<textfield_seteditview, A_CANT>("seteditview");
    b.addmethod<textfield_notifytextchanged, A_CANT>("textchanged");
    b.addmethod<textfield_notify, A_CANT>("notify");
    b.addmethod<getlayoutinfo_message, A_CANT>("getlayoutinfo");
    b.addmethod<textfield_appendtodictionary, A_CANT>("appendtodictionary");
    // Later parts add their own methods (drawing) while the class is built.
    patcher_run_class_registration(c, "textfield");
    if (b.registerclass("nobox") == 0)
        s_textfield.klass = c;
}

bool textfield_layout(t_object *x, long blanks, double *w, double *h, long *lines, double *minw, double *minh)
{
    t_textfield *tf = field_of(x);
    if (!tf || !s_textfield.layout || !w || !h)
        return false;
    double lw = *w, lh = *h, mw = 0, mh = 0;
    long ln = 0;
    if (!s_textfield.layout(x, blanks, &lw, &lh, &ln, &mw, &mh))
        return false;
    *w = lw;
    *h = lh;
    if (lines)
        *lines = ln;
    if (minw)
        *minw = mw;
    if (minh)
        *minh = mh;
    return true;
}

extern "C" void textfield_set_layout_hook(t_textfield_layout_fn fn)
{
    KIV_ASSERT_MAIN_THREAD();
    s_textfield.layout = fn;
}

extern "C" void textfield_set_discard_hook(t_textfield_discard_fn fn)
{
    KIV_ASSERT_MAIN_THREAD();
    s_textfield.discard = fn;
}

extern "C" const char *textfield_layout_text(t_object *x)
{
    t_textfield *tf = field_of(x);
    if (!tf)
        return nullptr;
    const char *frozen = frozen_text(owner_box(tf));
    if (frozen && std::strlen(frozen) > std::strlen(tf->text)) {
        discard_cache(tf);
        return frozen;
    }
    return tf->text;
}

// ---- The text ------------------------------------------------------------------------------

extern "C" t_kiv_err textfield_settext(t_textfield *tf, const char *text) noexcept
{
    if (!tf || !text)
        return KIV_ERR_GENERIC;
    if (std::strcmp(tf->text, text) == 0)
        return KIV_ERR_NONE;
    size_t len = std::strlen(text);
    if (static_cast<t_atom_long>(len) > tf->capacity) {
        // The new block first: without memory the old text stays whole.
        char *block = sysmem_newptr(static_cast<t_ptr_size>(len + 1));
        if (!block) {
            error("textfield_settext: out of memory\n");
            return KIV_ERR_OUT_OF_MEM;
        }
        release_text(tf);
        tf->text = block;
        tf->capacity = static_cast<t_atom_long>(len);
    }
    std::memcpy(tf->text, text, len + 1);
    textfield_notifytextchanged(tf);
    return KIV_ERR_NONE;
}

t_kiv_err textfield_settext_block(t_object *x, char *text, size_t len)
{
    t_textfield *tf = field_of(x);
    // A short text goes into the block the field has.
    if (!tf || !text || static_cast<t_atom_long>(len) <= tf->capacity) {
        t_kiv_err err = textfield_settext(tf, text);
        sysmem_freeptr(text);
        return err;
    }
    // Longer than the field's block, so not the same text.
    release_text(tf);
    tf->text = text;
    tf->capacity = static_cast<t_atom_long>(len);
    textfield_notifytextchanged(tf);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err textfield_appendtext(t_textfield *tf, const char *text) noexcept { return join(tf, text, true); }
extern "C" t_kiv_err textfield_prependtext(t_textfield *tf, const char *text) noexcept { return join(tf, text, false); }

extern "C" t_kiv_err textfield_gettextptr(t_textfield *tf, char **text, long *capacity) noexcept
{
    if (!tf)
        return KIV_ERR_GENERIC;
    discard_cache(tf);
    if (text)
        *text = tf->text;
    if (capacity)
        *capacity = static_cast<long>(tf->capacity);
    return KIV_ERR_NONE;
}

extern "C" const char *textfield_readtext(t_textfield *tf) { return tf ? tf->text : nullptr; }

extern "C" char *textfield_getptr(t_textfield *tf) noexcept
{
    if (!tf)
        return nullptr;
    discard_cache(tf);
    return tf->text;
}

extern "C" const char *textfield_getptr_forview(t_textfield *tf, t_object *view) noexcept
{
    if (!tf)
        return nullptr;
    if (view && !object_isnogood(view) && !patcherview_get_locked(view))
        if (const char *frozen = frozen_text(owner_box(tf)))
            return frozen;
    return textfield_getptr(tf);
}

extern "C" void textfield_seteditview(t_textfield *tf, t_object *view) noexcept
{
    if (!tf)
        return;
    tf->editview = view;
    tf->isediting = view ? 1 : 0;
}

extern "C" void textfield_notifytextchanged(t_textfield *tf) noexcept
{
    if (!tf)
        return;
    discard_cache(tf);
    t_jbox *b = owner_box(tf);
    if (!tf->ready || !b || (b->boxstate & JBOX_STATE_DEFERLAYOUT))
        return;
    if (t_jpatcher *p = jbox_patcher(b)) {
        if (tf->editwhenunlocked)
            fit_editable(tf, b, p);
        jpatcher_boxnotify(b->patcher, jbox_obj(b), psyms().textchanged);
    }
    if (zgetfn(jbox_obj(b), psyms().textchanged))
        object_method(b, psyms().textchanged);
}

extern "C" t_kiv_err textfield_notify(t_textfield *tf, t_symbol *, t_symbol *msg, void *sender, void *data) noexcept
{
    if (!tf)
        return KIV_ERR_NONE;
    if (!tf->ready) {
        discard_cache(tf);
        return KIV_ERR_NONE;
    }
    if (sender != tf || msg != psyms().attr_modified || !data)
        return KIV_ERR_NONE;
    t_jbox *b = owner_box(tf);
    if (!b || !jbox_patcher(b)) {
        error("textfield_notify: no patcher.");
        return KIV_ERR_NONE;
    }
    t_symbol *name = attr_getname(static_cast<t_object *>(data));
    if (changes_layout(name))
        discard_cache(tf);
    if (views_care(name))
        jpatcher_boxnotify(b->patcher, jbox_obj(b), name);
    return KIV_ERR_NONE;
}

extern "C" void textfield_appendtodictionary(t_textfield *tf, t_dictionary *d) noexcept
{
    if (tf && d)
        dictionary_appendstring(d, psyms().text, tf->text);
}

// ---- Layout --------------------------------------------------------------------------------

extern "C" void textfield_getlayoutinfo(t_textfield *tf, long blanks, double *width, double *height, long *lines,
                                        double *minwidth, double *minheight) noexcept
{
    textfield_layout(reinterpret_cast<t_object *>(tf), blanks, width, height, lines, minwidth, minheight);
}

extern "C" void textfield_sizeboxtofittext(t_textfield *tf, t_symbol *kind, double minwidth, double maxwidth) noexcept
{
    t_jbox *b = tf ? owner_box(tf) : nullptr;
    t_rect r{};
    if (!b || jbox_get_rect_for_sym(jbox_obj(b), kind, &r) != 0)
        return;
    double w = maxwidth, h = r.height, mw = 0, mh = 0;
    long lines = 0;
    t_object *x = reinterpret_cast<t_object *>(tf);
    if (!textfield_layout(x, 1, &w, &h, &lines, &mw, &mh))
        return;
    double lower = std::max(minwidth, mw);
    if (tf->text[0])
        r.width = w;
    if (r.width < lower)
        r.width = lower;
    else if (r.width > maxwidth)
        r.width = maxwidth;
    if (r.width != w) {
        w = r.width;
        h = r.height;
        textfield_layout(x, 1, &w, &h, &lines, &mw, &mh);
    }
    r.height = std::max(h, mh);
    jbox_set_rect_for_sym(jbox_obj(b), kind, &r);
}
