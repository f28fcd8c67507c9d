// The accessor interface of boxes, patch cords and text fields: thin
// reads and writes of one attribute each, and the few calls that do more.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "patcher/attrshape.h"
#include "patcher/boxes/textfieldrecord.h"
#include "patcher/cords/jpatchline_internal.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

// A null argument or a value of another shape.
constexpr t_kiv_err kFail = KIV_ERR_GENERIC;

// A null object reads as 0, and so may a real value: the attribute's long is cut to a char, so 256
// reads as 0 too. Use it only for flags and small numbers.
char get_char(t_object *o, t_symbol *name) { return o ? static_cast<char>(object_attr_getlong(o, name)) : 0; }
t_kiv_err set_char(t_object *o, t_symbol *name, char c) { return object_attr_setchar(o, name, c); }

t_symbol *get_sym(t_object *o, t_symbol *name)
{
    // The attribute is looked up first, so an object without an attribute of this name gives null
    // instead of being asked for a value it does not have. get_obj keeps the same rule.
    return o && object_attr_get(o, name) ? object_attr_getsym(o, name) : nullptr;
}

t_object *get_obj(t_object *o, t_symbol *name)
{
    return o && object_attr_get(o, name) ? object_attr_getobj(o, name) : nullptr;
}

t_kiv_err get_numbers(t_object *o, t_symbol *name, long n, double *out) { return attrshape_get(o, name, n, out); }
t_kiv_err set_numbers(t_object *o, t_symbol *name, long n, const double *v) { return attrshape_set(o, name, n, v); }

// The colour is filled as an array of four doubles starting at red, so t_jrgba must keep its four
// components adjacent, with red first. set_color reads it the same way.
t_kiv_err get_color(t_object *o, t_symbol *name, t_jrgba *c)
{
    return o && c ? get_numbers(o, name, 4, &c->red) : kFail;
}

t_kiv_err set_color(t_object *o, t_symbol *name, t_jrgba *c)
{
    return o && c ? set_numbers(o, name, 4, &c->red) : kFail;
}

// Presentation and then, when that succeeded, patching.
t_kiv_err set_both(t_object *box, t_symbol *pres, t_symbol *patching, long n, const double *v)
{
    // Both arguments are checked before either write, so a null one changes nothing.
    if (!box || !v)
        return KIV_ERR_GENERIC;
    // The two writes are not undone as a pair. When the presentation write fails, the patching
    // value is left alone and that error is returned; when only the patching write fails, the
    // presentation value has already changed.
    t_kiv_err err = set_numbers(box, pres, n, v);
    return err == KIV_ERR_NONE ? set_numbers(box, patching, n, v) : err;
}

t_symbol *kind_for_view(t_object *view)
{
    // A null view counts as a patching view, so a caller without a view works on the patching
    // rectangle.
    return view && patcherview_get_presentation(view) ? psyms().presentation_rect : psyms().patching_rect;
}

// A box's own rectangle, read from its record as the hit test and the cords
// read it (the presentation one being the patching one until the box is
// in the presentation, as its attribute answers); false for another name
// or an object that is no box, which the attribute path reads. A move of a
// selection reads each box's rectangle three times.
// The box's record, read in place, or null for an object that is no box.
const t_jbox *box_record(t_object *box)
{
    // The tests run in this order because the class is asked for only once the object is known to
    // be neither null nor marked bad. The callers take null as the sign to read by attribute name
    // instead.
    return box && !object_isnogood(box) && class_is_ui(object_class(box)) ? jbox_of(box) : nullptr;
}

// True means rect was filled from the record; on false it is untouched and the caller must read it
// another way. Names are compared as symbol pointers, which works because a symbol is unique for
// its text.
bool read_box_rect(t_object *box, t_symbol *which, t_rect *rect)
{
    const t_jbox *b = box_record(box);
    if (!b)
        return false;
    if (which == psyms().patching_rect)
        *rect = b->patching_rect;
    else if (which == psyms().presentation_rect)
        *rect = b->presentation ? b->presentation_rect : b->patching_rect;
    else
        return false;
    return true;
}

t_kiv_err get_rect(t_object *box, t_symbol *which, t_rect *rect)
{
    // Only what the record could not answer goes on to the attribute, so a null box ends there as
    // well and comes back as -1 with rect untouched.
    if (read_box_rect(box, which, rect))
        return KIV_ERR_NONE;
    return attrshape_get(box, which, 4, &rect->x);
}

// A box's own flag read from its record, as its rectangles are: the views
// ask every box for these as they show it and at each zoom step.
char box_flag(t_object *box, char t_jbox::*flag, t_symbol *name)
{
    // The flag is passed as a pointer to a member of t_jbox. The name given with it must be that
    // of the same flag, since an object that is no box is read by the name alone and the two paths
    // have to agree.
    if (const t_jbox *b = box_record(box))
        return b->*flag;
    return get_char(box, name);
}

// A box's font attributes read from its record while reading them by name
// would read it there: the box has no attribute of its own, its class
// sends no attribute elsewhere, and the class's attribute of the name is
// an offset attribute at the record's own field, of its type, read by its
// plain getter through no filter. Every measure and every paint of a box's
// text read its font by name. What a class's attributes are is kept per
// class while the kernel's count of attribute-table changes stands, and
// each read checks that the attribute's getter is still the plain one.
struct PlainFontField {
    // An attribute has to match all three members before the record may be read in its place; a
    // class that keeps an attribute of the same name elsewhere, or as another type, is read by
    // name.
    t_symbol *name;
    t_symbol *type;
    long offset;
};

// The first three values index the field table and both arrays of PlainFontClass. kFontFields is
// their count, so a new field goes before it and needs a row at the same place in
// plain_font_field.
enum PlainFont { kFontName, kFontSize, kFontFace, kFontFields };

const PlainFontField &plain_font_field(int which)
{
    // Built at the first call, so the symbols are made then and not while the program loads. The
    // rows must stand in the order of the PlainFont values, because the index is used unchecked.
    static const PlainFontField fields[kFontFields] = {
        {gensym("fontname"), gensym("symbol"), static_cast<long>(offsetof(t_jbox, fontname))},
        {gensym("fontsize"), gensym("float64"), static_cast<long>(offsetof(t_jbox, fontsize))},
        {gensym("fontface"), gensym("char"), static_cast<long>(offsetof(t_jbox, fontface))},
    };
    return fields[which];
}

struct PlainFontClass {
    // Null marks a slot not filled yet.
    t_kivclass *c = nullptr;
    // The table-change count the entry was built under; once the kernel's count differs, the entry
    // no longer matches and is left to be overwritten.
    uint64_t changes = 0;
    // The class's attribute of each field when it reads the record, else
    // null, and the getter it had then.
    t_object *attr[kFontFields] = {};
    // Kept so that a getter replaced later shows as a difference when plain_font_record compares
    // it with the attribute's present one.
    method get[kFontFields] = {};
};

bool attr_reads_record(t_object *attr, const PlainFontField &f)
{
    // The class name is checked before the cast below, since only an offset attribute has the
    // offset member that is read there.
    if (!attr || object_classname(attr) != gensym("attr_offset"))
        return false;
    const auto *a = reinterpret_cast<const t_attr_offset *>(attr);
    // Every condition guards a way in which reading by name could give something else than the
    // field: another type or place, a filter on the value, an attribute marked as not readable, or
    // a getter that computes its answer.
    return a->attr.type == f.type && a->offset == f.offset && !a->attr.filterget &&
           !(a->attr.flags & KIV_ATTR_FLAG_NOGET) && a->attr.get == attr_offset_get_default(attr);
}

// Looks through eight kept entries and builds one on a miss. The reference points into the static
// array, so it is to be used at once and not kept: later misses reuse the slot. Nothing locks the
// array; the accessors that reach it assert the main thread.
const PlainFontClass &plain_font_class(t_kivclass *c)
{
    static PlainFontClass kept[8];
    static unsigned next = 0;
    // Read before the attributes are examined, so that a table change during the work leaves the
    // entry tagged with the older count, and the next call builds it again.
    const uint64_t changes = attr_tables_changes();
    for (const PlainFontClass &k : kept)
        if (k.c == c && k.changes == changes)
            return k;
    // Slots are reused in turn. The ninth miss finds next at 8, and 8 % 8 is 0, so it overwrites
    // the entry made first. A class whose tables changed also takes a new slot, while its old
    // entry stays unmatched until its turn comes.
    PlainFontClass &k = kept[next++ % 8];
    // Cleared first because the loop below writes only the fields that qualify; otherwise an
    // attribute of the slot's former class would remain.
    k = PlainFontClass{};
    // A class with this method may send its attributes to another object, so none of its fields is
    // taken from the record and all three stay null.
    const bool redirects = class_mess(c, psyms().attr_gettarget) != nullptr;
    for (int i = 0; i < kFontFields; ++i) {
        t_object *attr = class_attr_get(c, plain_font_field(i).name);
        if (!redirects && attr_reads_record(attr, plain_font_field(i))) {
            k.attr[i] = attr;
            k.get[i] = reinterpret_cast<const t_attr *>(attr)->get;
        }
    }
    // The entry is stored even when no field qualified, so a class that must be read by name is
    // not examined again on each read.
    k.c = c;
    k.changes = changes;
    return k;
}

// The box's record when its font field reads there, else null.
const t_jbox *plain_font_record(t_object *box, int which)
{
    const t_jbox *b = box_record(box);
    if (!b)
        return nullptr;
    t_object *own = nullptr;
    // Checked at every read because it belongs to the single box, while the kept entry describes
    // its class. One attribute of the box's own, whatever its name, is enough to send the read to
    // the attribute path; an empty table is not.
    if (object_obex_lookup(box, psyms().attributes, &own) == 0 && own &&
        hashtab_getsize(reinterpret_cast<t_hashtab *>(own)) > 0)
        return nullptr;
    const PlainFontClass &k = plain_font_class(object_class(box));
    const auto *a = reinterpret_cast<const t_attr *>(k.attr[which]);
    // A null entry means the field never qualified. Otherwise the getter and the filter are looked
    // at again here, on the live attribute, so a change made to it directly is noticed even if the
    // class's entry still matches.
    return a && a->get == k.get[which] && !a->filterget ? b : nullptr;
}

// A cord's record, read in place as its plain attributes read it (its
// ends, their numbers, its flag): a view asks these of every cord it
// makes and draws.
const t_jpatchline *line_record(t_object *l) { return reinterpret_cast<const t_jpatchline *>(l); }

}  // namespace

// ---- Rectangles, positions, sizes -------------------------------------------------------------

extern "C" t_kiv_err jbox_get_rect_for_view(t_object *box, t_object *view, t_rect *rect) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // A null box needs no test here: get_rect ends in attrshape_get, which returns -1 for it.
    return rect ? get_rect(box, kind_for_view(view), rect) : kFail;
}

extern "C" t_kiv_err jbox_set_rect_for_view(t_object *box, t_object *view, t_rect *rect) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Writes only the rectangle that the view shows; jbox_set_rect is the call that writes both.
    return box && rect ? set_numbers(box, kind_for_view(view), 4, &rect->x) : kFail;
}

extern "C" t_kiv_err jbox_get_rect_for_sym(t_object *box, t_symbol *which, t_rect *rect) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // The name may be that of any attribute holding four numbers. Besides the two box rectangles
    // it is read through attrshape_get, which refuses another count and then leaves rect as it
    // was.
    return which && rect ? get_rect(box, which, rect) : kFail;
}

extern "C" t_kiv_err jbox_set_rect_for_sym(t_object *box, t_symbol *which, t_rect *rect) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return box && which && rect ? attrshape_set(box, which, 4, &rect->x) : kFail;
}

extern "C" t_kiv_err jbox_set_rect(t_object *box, t_rect *rect) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // The rectangle is handed on as four doubles starting at x, so the members of t_rect must stay
    // adjacent. The two-number calls for positions and sizes ask the same of t_pt and t_size.
    return rect ? set_both(box, KIV_SYM("presentation_rect"), KIV_SYM("patching_rect"), 4, &rect->x) : kFail;
}

extern "C" t_kiv_err jbox_get_patching_rect(t_object *box, t_rect *r) noexcept { KIV_ASSERT_MAIN_THREAD(); return r ? get_rect(box, psyms().patching_rect, r) : kFail; }
// Reading may take the record directly, but writing goes through the attribute, so that its setter
// runs and its result reaches the caller.
extern "C" t_kiv_err jbox_set_patching_rect(t_object *box, t_rect *r) noexcept { KIV_ASSERT_MAIN_THREAD(); return r ? set_numbers(box, KIV_SYM("patching_rect"), 4, &r->x) : kFail; }
// Until the box's presentation flag is set, this answers the patching rectangle, so a rectangle
// just written with the setter below need not be the one read back.
extern "C" t_kiv_err jbox_get_presentation_rect(t_object *box, t_rect *r) noexcept { KIV_ASSERT_MAIN_THREAD(); return r ? get_rect(box, psyms().presentation_rect, r) : kFail; }
extern "C" t_kiv_err jbox_set_presentation_rect(t_object *box, t_rect *r) noexcept { KIV_ASSERT_MAIN_THREAD(); return r ? set_numbers(box, KIV_SYM("presentation_rect"), 4, &r->x) : kFail; }

extern "C" t_kiv_err jbox_set_position(t_object *box, t_pt *pos) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Moves the box in both layouts to the same point; the sizes are not part of the write. Use
    // the patching or presentation call to move it in one layout only.
    return pos ? set_both(box, KIV_SYM("presentation_position"), KIV_SYM("patching_position"), 2, &pos->x) : kFail;
}

extern "C" t_kiv_err jbox_get_patching_position(t_object *box, t_pt *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return p ? get_numbers(box, KIV_SYM("patching_position"), 2, &p->x) : kFail; }
extern "C" t_kiv_err jbox_set_patching_position(t_object *box, t_pt *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return p ? set_numbers(box, KIV_SYM("patching_position"), 2, &p->x) : kFail; }
extern "C" t_kiv_err jbox_get_presentation_position(t_object *box, t_pt *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return p ? get_numbers(box, KIV_SYM("presentation_position"), 2, &p->x) : kFail; }
extern "C" t_kiv_err jbox_set_presentation_position(t_object *box, t_pt *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return p ? set_numbers(box, KIV_SYM("presentation_position"), 2, &p->x) : kFail; }

extern "C" t_kiv_err jbox_set_size(t_object *box, t_size *size) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return size ? set_both(box, KIV_SYM("presentation_size"), KIV_SYM("patching_size"), 2, &size->width) : kFail;
}

extern "C" t_kiv_err jbox_get_patching_size(t_object *box, t_size *s) noexcept { KIV_ASSERT_MAIN_THREAD(); return s ? get_numbers(box, KIV_SYM("patching_size"), 2, &s->width) : kFail; }
extern "C" t_kiv_err jbox_set_patching_size(t_object *box, t_size *s) noexcept { KIV_ASSERT_MAIN_THREAD(); return s ? set_numbers(box, KIV_SYM("patching_size"), 2, &s->width) : kFail; }
extern "C" t_kiv_err jbox_get_presentation_size(t_object *box, t_size *s) noexcept { KIV_ASSERT_MAIN_THREAD(); return s ? get_numbers(box, KIV_SYM("presentation_size"), 2, &s->width) : kFail; }
extern "C" t_kiv_err jbox_set_presentation_size(t_object *box, t_size *s) noexcept { KIV_ASSERT_MAIN_THREAD(); return s ? set_numbers(box, KIV_SYM("presentation_size"), 2, &s->width) : kFail; }

// ---- Other box properties -------------------------------------------------------------------------

extern "C" t_symbol *jbox_get_kivclass(t_object *box) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_sym(box, KIV_SYM("kivclass")); }
extern "C" t_object *jbox_get_patcher(t_object *box) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_obj(box, KIV_SYM("patcher")); }
extern "C" char jbox_get_hidden(t_object *box) noexcept { KIV_ASSERT_MAIN_THREAD(); return box_flag(box, &t_jbox::hidden, KIV_SYM("hidden")); }
extern "C" t_kiv_err jbox_set_hidden(t_object *box, char hidden) noexcept { KIV_ASSERT_MAIN_THREAD(); return set_char(box, KIV_SYM("hidden"), hidden); }
extern "C" t_symbol *jbox_get_fontname(t_object *box) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // The record is used only when it surely gives what the attribute would; a box with attributes
    // of its own, or a class with a getter of its own, is read by name below.
    if (const t_jbox *b = plain_font_record(box, kFontName))
        return b->fontname;
    return get_sym(box, KIV_SYM("fontname"));
}
extern "C" t_kiv_err jbox_set_fontname(t_object *box, t_symbol *ps) noexcept { KIV_ASSERT_MAIN_THREAD(); return object_attr_setsym(box, KIV_SYM("fontname"), ps); }
extern "C" double jbox_get_fontsize(t_object *box) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (const t_jbox *b = plain_font_record(box, kFontSize))
        return b->fontsize;
    return box ? object_attr_getfloat(box, KIV_SYM("fontsize")) : 0;
}
extern "C" t_kiv_err jbox_set_fontsize(t_object *box, double size) noexcept { KIV_ASSERT_MAIN_THREAD(); return object_attr_setfloat(box, KIV_SYM("fontsize"), size); }

namespace {

// Slant and weight both come from this one number. A null box gives 0, which both of them answer
// with 0.
long font_face(t_object *box)
{
    if (const t_jbox *b = plain_font_record(box, kFontFace))
        return b->fontface;
    return box ? static_cast<long>(object_attr_getlong(box, KIV_SYM("fontface"))) : 0;
}

}  // namespace

extern "C" long jbox_get_font_slant(t_object *box) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    const long face = font_face(box);
    // The face is compared as a whole number and not bit by bit: 2 is slanted, 3 is slanted and
    // bold, and a value such as 6 counts as neither. For face 3 this call and jbox_get_font_weight
    // both give 1; for face 2 only this one does.
    return face == 2 || face == 3 ? 1 : 0;
}

extern "C" long jbox_get_font_weight(t_object *box) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    const long face = font_face(box);
    return face == 1 || face == 3 ? 1 : 0;
}

extern "C" t_kiv_err jbox_get_color(t_object *box, t_jrgba *c) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_color(box, KIV_SYM("color"), c); }
extern "C" t_kiv_err jbox_set_color(t_object *box, t_jrgba *c) noexcept { KIV_ASSERT_MAIN_THREAD(); return set_color(box, KIV_SYM("color"), c); }

extern "C" t_symbol *jbox_get_hint(t_object *box) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_symbol *s = get_sym(box, KIV_SYM("hint"));
    // The answer is never null, unlike that of the other symbol getters: a missing hint becomes
    // the empty symbol.
    return s ? s : psyms().empty;
}

extern "C" const char *jbox_get_hintstring(t_object *box) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jbox *b = box ? jbox_of(box) : nullptr;
    // The pointer is to the box's own text and holds only until the text is next set, when
    // replace_text frees it. A caller that needs it longer must copy it.
    return b && b->hint ? b->hint : "";
}

extern "C" const char *jbox_get_annotation(t_object *box) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jbox *b = box ? jbox_of(box) : nullptr;
    return b && b->annotation ? b->annotation : "";
}

namespace {

// The box keeps its own copy (null for the empty text); without memory the
// old text stays.
void replace_text(char *&field, const char *s)
{
    char *copy = nullptr;
    // Null and the empty text both leave copy null, which clears the field; the getters then
    // answer an empty string.
    if (s && *s) {
        size_t len = std::strlen(s);
        // One byte more than the length, for the ending zero that the memcpy brings along: "abc"
        // takes 4 bytes.
        copy = sysmem_newptr(static_cast<t_ptr_size>(len + 1));
        if (!copy)
            return;
        std::memcpy(copy, s, len + 1);
    }
    // The old text is freed only after the new copy exists. This keeps it when memory runs out,
    // and also lets s point into the old text, as when a caller passes back what the getter gave
    // it.
    sysmem_freeptr(field);
    field = copy;
}

}  // namespace

extern "C" void jbox_set_hintstring(t_object *box, const char *s) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (box)
        replace_text(jbox_of(box)->hint, s);
}

extern "C" void jbox_set_annotation(t_object *box, const char *s) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (box)
        replace_text(jbox_of(box)->annotation, s);
}

extern "C" long jbox_get_hinttrack(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    post("jbox_get_hintrack: no longer supported");
    return 0;
}

extern "C" t_kiv_err jbox_set_hinttrack(t_object *, char flag) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Switching the feature off succeeds silently, since it is off anyway; only a request to
    // switch it on is reported and refused.
    if (!flag)
        return KIV_ERR_NONE;
    post("jbox_set_hintrack: no longer supported");
    return KIV_ERR_GENERIC;
}

extern "C" t_object *jbox_get_nextobject(t_object *box) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // A view walks its patcher's boxes this way several times as it opens.
    if (const t_jbox *b = box_record(box)) {
        void *next = nullptr;
        // The neighbour is found from the box's own place in the list, so a walk that removes or
        // frees boxes must ask for the next one first. The null set above is the answer when the
        // box is in no patcher.
        if (jpatcher_is(b->patcher))
            linklist_next(jpatcher_of(b->patcher)->boxlist, box, &next);
        return static_cast<t_object *>(next);
    }
    return get_obj(box, KIV_SYM("nextobject"));
}
extern "C" t_object *jbox_get_prevobject(t_object *box) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_obj(box, KIV_SYM("prevobject")); }
extern "C" t_symbol *jbox_get_varname(t_object *box) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_sym(box, KIV_SYM("varname")); }
extern "C" t_kiv_err jbox_set_varname(t_object *box, t_symbol *ps) noexcept { KIV_ASSERT_MAIN_THREAD(); return object_attr_setsym(box, KIV_SYM("varname"), ps); }
extern "C" t_symbol *jbox_get_id(t_object *box) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_sym(box, KIV_SYM("id")); }
extern "C" char jbox_get_canhilite(t_object *box) noexcept { KIV_ASSERT_MAIN_THREAD(); return box_flag(box, &t_jbox::canhilite, KIV_SYM("canhilite")); }
extern "C" char jbox_get_drawfirstin(t_object *box) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_char(box, KIV_SYM("drawfirstin")); }
extern "C" char jbox_get_growy(t_object *box) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_char(box, KIV_SYM("growy")); }
extern "C" char jbox_get_growboth(t_object *box) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_char(box, KIV_SYM("growboth")); }
extern "C" char jbox_get_nogrow(t_object *box) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_char(box, KIV_SYM("nogrow")); }
extern "C" char jbox_get_drawinlast(t_object *box) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_char(box, KIV_SYM("drawinlast")); }
extern "C" char jbox_get_background(t_object *box) noexcept { KIV_ASSERT_MAIN_THREAD(); return box_flag(box, &t_jbox::background, KIV_SYM("background")); }
extern "C" t_kiv_err jbox_set_background(t_object *box, char c) noexcept { KIV_ASSERT_MAIN_THREAD(); return set_char(box, KIV_SYM("background"), c); }
extern "C" char jbox_get_ignoreclick(t_object *box) noexcept { KIV_ASSERT_MAIN_THREAD(); return box_flag(box, &t_jbox::ignoreclick, KIV_SYM("ignoreclick")); }
extern "C" t_kiv_err jbox_set_ignoreclick(t_object *box, char c) noexcept { KIV_ASSERT_MAIN_THREAD(); return set_char(box, KIV_SYM("ignoreclick"), c); }

extern "C" char jbox_get_outline(t_object *box) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // The attribute is looked for first, so a box whose class has no outline answers 0.
    return box && object_attr_get(box, KIV_SYM("outline")) ? get_char(box, KIV_SYM("outline")) : 0;
}

extern "C" t_kiv_err jbox_set_outline(t_object *box, char c) noexcept { KIV_ASSERT_MAIN_THREAD(); return set_char(box, KIV_SYM("outline"), c); }
extern "C" char jbox_get_mousedragdelta(t_object *box) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_char(box, KIV_SYM("mousedragdelta")); }
extern "C" t_kiv_err jbox_set_mousedragdelta(t_object *box, char c) noexcept { KIV_ASSERT_MAIN_THREAD(); return set_char(box, KIV_SYM("mousedragdelta"), c); }
extern "C" t_object *jbox_get_textfield(t_object *box) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (const t_jbox *b = box_record(box))
        return b->textfield;
    return get_obj(box, KIV_SYM("textfield"));
}
extern "C" char jbox_get_presentation(t_object *box) noexcept { KIV_ASSERT_MAIN_THREAD(); return box_flag(box, &t_jbox::presentation, KIV_SYM("presentation")); }

extern "C" void jbox_set_prototypename(t_object *box, t_symbol *name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // A null name is stored as the empty symbol, so this call never puts null in the field.
    if (box)
        jbox_of(box)->prototypename = name ? name : psyms().empty;
}

extern "C" long jbox_get_understanding(t_object *box, t_symbol *msg) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!box || !msg)
        return 0;
    t_atom a, rv;
    atom_setsym(&a, msg);
    // Set to 0 beforehand because the call's own result is not looked at: an object that does not
    // answer "understands" leaves the 0 and counts as not understanding the message.
    atom_setlong(&rv, 0);
    object_method_typed(box, KIV_SYM("understands"), 1, &a, &rv);
    // Any nonzero answer is brought down to 1.
    return atom_getlong(&rv) ? 1 : 0;
}

extern "C" t_object *jbox_get_autocompletion(t_object *box) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Completion is the application's to switch off, and the application
    // has no setting that does: asking a preference no one keeps read 0 and
    // kept the completion list from ever opening in the program.
    t_symbol *msg = KIV_SYM("autocompletion");
    // The message is sent only to a box that has a method for it; for the others null means there
    // is no completion to offer.
    if (!box || !zgetfn(box, msg))
        return nullptr;
    return static_cast<t_object *>(object_method(box, msg));
}

extern "C" long jclipboard_datatypes(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_symbol *nobox = psyms().nobox, *cls = KIV_SYM("clipboard");
    if (!class_getifloaded(nobox, cls))
        return 0;
    auto *clip = static_cast<t_object *>(object_new(nobox, cls));
    if (!clip)
        return 0;
    // The method's number comes back in a pointer-sized result, hence the two casts. It is taken
    // out before the object that answered is freed.
    long types = static_cast<long>(reinterpret_cast<t_ptr_int>(object_method(clip, KIV_SYM("datatypes"))));
    object_free(clip);
    return types;
}

t_object *jbox_get_dragtarget(t_jbox *b, char flag)
{
    if (!b)
        return nullptr;
    method m = object_getmethod(b, KIV_SYM("dragtarget"));
    // The flag is a char, so the method is called at its real type instead of through
    // object_method, which passes words. A "dragtarget" method must have exactly this signature:
    // it takes a t_jbox pointer and a char and returns an object.
    if (m)
        return attrshape_call<t_object *, t_jbox *, char>(m, b, flag);
    // Without such a method the target is the object the box holds.
    return jbox_getobject(b);
}

// ---- Patch cords ------------------------------------------------------------------------------------

extern "C" t_kiv_err jpatchline_get_startpoint(t_object *l, double *x, double *y) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // The numbers arrive in a local array, so x and y are written only on success and either may
    // be null when the caller wants just one of them.
    double v[2] = {0, 0};
    t_kiv_err err = l ? get_numbers(l, KIV_SYM("startpoint"), 2, v) : kFail;
    if (err == 0 && x)
        *x = v[0];
    if (err == 0 && y)
        *y = v[1];
    return err;
}

extern "C" t_kiv_err jpatchline_get_endpoint(t_object *l, double *x, double *y) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    double v[2] = {0, 0};
    t_kiv_err err = l ? get_numbers(l, KIV_SYM("endpoint"), 2, v) : kFail;
    if (err == 0 && x)
        *x = v[0];
    if (err == 0 && y)
        *y = v[1];
    return err;
}

extern "C" long jpatchline_get_nummidpoints(t_object *l) noexcept { KIV_ASSERT_MAIN_THREAD(); return l ? static_cast<long>(object_attr_getlong(l, KIV_SYM("nummidpoints"))) : 0; }
extern "C" char jpatchline_get_pending(t_object *l) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_char(l, KIV_SYM("pending")); }
extern "C" char jpatchline_get_hidden(t_object *l) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // The test must come before line_record, which only casts. An object that is no cord is asked
    // for an attribute of that name instead.
    if (jpatchline_is(l))
        return line_record(l)->hidden;
    return get_char(l, KIV_SYM("hidden"));
}
extern "C" t_kiv_err jpatchline_set_hidden(t_object *l, char c) noexcept { KIV_ASSERT_MAIN_THREAD(); return set_char(l, KIV_SYM("hidden"), c); }
extern "C" t_kiv_err jpatchline_get_color(t_object *l, t_jrgba *c) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_color(l, KIV_SYM("patchlinecolor"), c); }
extern "C" t_kiv_err jpatchline_set_color(t_object *l, t_jrgba *c) noexcept { KIV_ASSERT_MAIN_THREAD(); return set_color(l, KIV_SYM("patchlinecolor"), c); }
extern "C" t_object *jpatchline_get_box1(t_object *l) noexcept { KIV_ASSERT_MAIN_THREAD(); return jpatchline_is(l) ? line_record(l)->box1 : get_obj(l, KIV_SYM("box1")); }
// Three cases in order: a cord answers from its record, another object by attribute, and null
// gives 0. A result of 0 may therefore be the first outlet or no object at all.
extern "C" long jpatchline_get_outletnum(t_object *l) noexcept { KIV_ASSERT_MAIN_THREAD(); return jpatchline_is(l) ? line_record(l)->outletnum : l ? static_cast<long>(object_attr_getlong(l, KIV_SYM("outletnum"))) : 0; }
extern "C" t_object *jpatchline_get_box2(t_object *l) noexcept { KIV_ASSERT_MAIN_THREAD(); return jpatchline_is(l) ? line_record(l)->box2 : get_obj(l, KIV_SYM("box2")); }
extern "C" long jpatchline_get_inletnum(t_object *l) noexcept { KIV_ASSERT_MAIN_THREAD(); return jpatchline_is(l) ? line_record(l)->inletnum : l ? static_cast<long>(object_attr_getlong(l, KIV_SYM("inletnum"))) : 0; }
extern "C" double jpatchline_get_straightthresh(t_object *l) noexcept { KIV_ASSERT_MAIN_THREAD(); return l ? object_attr_getfloat(l, KIV_SYM("straightthresh")) : 0; }
extern "C" t_kiv_err jpatchline_set_straightthresh(t_object *l, double d) noexcept { KIV_ASSERT_MAIN_THREAD(); return object_attr_setfloat(l, KIV_SYM("straightthresh"), d); }
extern "C" char jpatchline_get_straightstart(t_object *l) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_char(l, KIV_SYM("straightstart")); }
extern "C" t_kiv_err jpatchline_set_straightstart(t_object *l, char c) noexcept { KIV_ASSERT_MAIN_THREAD(); return set_char(l, KIV_SYM("straightstart"), c); }
extern "C" char jpatchline_get_straightend(t_object *l) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_char(l, KIV_SYM("straightend")); }
extern "C" t_kiv_err jpatchline_set_straightend(t_object *l, char c) noexcept { KIV_ASSERT_MAIN_THREAD(); return set_char(l, KIV_SYM("straightend"), c); }
extern "C" t_object *jpatchline_get_nextline(t_object *l) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // As the attribute finds it: a view walks its patcher's cords this way
    // as it opens.
    if (jpatchline_is(l)) {
        void *next = nullptr;
        // A cord without a patcher has no list to look in and answers null, just as the last cord
        // does. As with boxes, ask for the next cord before freeing this one.
        if (t_jpatcher *p = jpatcher_if(line_record(l)->patcher))
            linklist_next(p->linelist, l, &next);
        return static_cast<t_object *>(next);
    }
    return get_obj(l, KIV_SYM("nextline"));
}
extern "C" t_object *jpatchline_get_wiretap(t_object *l) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_obj(l, KIV_SYM("wiretap")); }
extern "C" long wiretap_get_id(t_object *w) noexcept { KIV_ASSERT_MAIN_THREAD(); return w ? static_cast<long>(object_attr_getlong(w, KIV_SYM("id"))) : 0; }
extern "C" long wiretap_get_flags(t_object *w) noexcept { KIV_ASSERT_MAIN_THREAD(); return w ? static_cast<long>(object_attr_getlong(w, KIV_SYM("flags"))) : 0; }
extern "C" t_kiv_err wiretap_set_flags(t_object *w, long flags) noexcept { KIV_ASSERT_MAIN_THREAD(); return object_attr_setlong(w, KIV_SYM("flags"), flags); }

// ---- Text fields ------------------------------------------------------------------------------------

extern "C" t_object *textfield_get_owner(t_object *tf) noexcept
{
    // Every measure of a box's text asks for its box and its flags: a
    // field whose attributes are its class's is read in place.
    t_object *owner = nullptr;
    // True means the field was read in place, and its owner is returned even when that is null;
    // only false leads to the lookup by name.
    if (textfield_plain_owner(tf, &owner))
        return owner;
    return get_obj(tf, KIV_SYM("owner"));
}
extern "C" t_kiv_err textfield_get_textcolor(t_object *tf, t_jrgba *c) noexcept { return get_color(tf, KIV_SYM("textcolor"), c); }
extern "C" t_kiv_err textfield_set_textcolor(t_object *tf, t_jrgba *c) noexcept { return set_color(tf, KIV_SYM("textcolor"), c); }
extern "C" t_kiv_err textfield_get_bgcolor(t_object *tf, t_jrgba *c) noexcept { return get_color(tf, KIV_SYM("bgcolor"), c); }
extern "C" t_kiv_err textfield_set_bgcolor(t_object *tf, t_jrgba *c) noexcept { return set_color(tf, KIV_SYM("bgcolor"), c); }

extern "C" t_kiv_err textfield_get_textmargins(t_object *tf, double *pleft, double *ptop, double *pright,
                                               double *pbottom) noexcept
{
    // Filled in the order left, top, right, bottom, whichever way it is read. The setter below
    // packs its arguments in the same order.
    double v[4] = {0, 0, 0, 0};
    // Read in place when the field's attributes are its class's: every box
    // asks for its text's margins at each zoom step.
    t_kiv_err err = kFail;
    if (tf && textfield_plain_textmargins(tf, v))
        err = KIV_ERR_NONE;
    else if (tf)
        err = get_numbers(tf, KIV_SYM("textmargins"), 4, v);
    // Whatever went wrong, including a null field, is reported as the one generic error, and none
    // of the caller's numbers is touched.
    if (err != 0)
        return KIV_ERR_GENERIC;
    double *outs[4] = {pleft, ptop, pright, pbottom};
    // Null pointers are skipped, so a caller may ask for some margins only: with margins 3, 2, 5,
    // 4 and only ptop given, it receives 2.
    for (int i = 0; i < 4; ++i)
        if (outs[i])
            *outs[i] = v[i];
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err textfield_set_textmargins(t_object *tf, double left, double top, double right, double bottom) noexcept
{
    const double v[4] = {left, top, right, bottom};
    return set_numbers(tf, KIV_SYM("textmargins"), 4, v);
}

// Boxes set several of these as they are made: each name is looked up once.
#define KIV_TEXTFIELD_FLAG(name)                                                                        \
    extern "C" char textfield_get_##name(t_object *tf) noexcept                                         \
    {                                                                                                   \
        char c = 0;                                                                                     \
        return textfield_plain_flag(tf, KIV_SYM(#name), &c) ? c : get_char(tf, KIV_SYM(#name));          \
    }                                                                                                   \
    extern "C" t_kiv_err textfield_set_##name(t_object *tf, char c) noexcept                            \
    {                                                                                                   \
        return set_char(tf, KIV_SYM(#name), c);                                                         \
    }

// Each line makes a getter and a setter, and the word in brackets serves both as the end of their
// names and as the attribute's name, so it must be spelt as the attribute is. Values pass as a
// char, also for justification, and a null field reads as get_char reads it when it cannot be read
// in place.
KIV_TEXTFIELD_FLAG(editonclick)
KIV_TEXTFIELD_FLAG(selectallonedit)
KIV_TEXTFIELD_FLAG(noactivate)
KIV_TEXTFIELD_FLAG(readonly)
KIV_TEXTFIELD_FLAG(wordwrap)
KIV_TEXTFIELD_FLAG(useellipsis)
KIV_TEXTFIELD_FLAG(autoscroll)
KIV_TEXTFIELD_FLAG(wantsreturn)
KIV_TEXTFIELD_FLAG(wantstab)
KIV_TEXTFIELD_FLAG(underline)
KIV_TEXTFIELD_FLAG(justification)
KIV_TEXTFIELD_FLAG(autofixwidth)

#undef KIV_TEXTFIELD_FLAG

extern "C" t_symbol *textfield_get_emptytext(t_object *tf) noexcept { return get_sym(tf, KIV_SYM("emptytext")); }

extern "C" t_kiv_err textfield_set_emptytext(t_object *tf, t_symbol *txt) noexcept
{
    return object_attr_setsym(tf, KIV_SYM("emptytext"), txt);
}
