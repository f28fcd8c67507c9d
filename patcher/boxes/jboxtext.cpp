// A text box's text and font: handing the box's text to its text field,
// fitting the box to the text by a line count or to its longest line, and
// keeping the box's proportions over a font change.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/services/interfaces.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/atombuf.h"
#include "kiv/attr.h"
#include "kiv/hashtab.h"
#include "kiv/jboxgeom.h"
#include "kiv/jboxtext.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/textfield.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

// The largest width a line search tries, and the count above which a text
// is only ever grown.
constexpr double kMaxSearchWidth = 4800;
constexpr long kMaxRelineLines = 30;
// The width at which any text takes one line.
constexpr double kOneLineWidth = 40000;
// The widest a box fits its text to without a view.
constexpr double kMaxFitWidth = 1200;
// The floor for every font size set in this file, whether typed in, scaled with the box or taken
// from a font number.
constexpr double kMinFontSize = 4;

// The measurements kept across a font change ("boxtextmeasurements").
struct BoxTextMeasurements {
    // Line counts and ratios as jbox_measuretext reports them. A ratio is the text's width divided
    // by the box's width, and 0 means it could not be measured.
    int32_t lines;
    int32_t presentationlines;
    double ratio;
    double presentationratio;
    // Set only when the box was in presentation at measuring time. Otherwise the presentation
    // values are still zero and must not be applied.
    char presentationmeasured;
};
static_assert(sizeof(BoxTextMeasurements) == 32, "a 32-byte record");

t_symbol *measurements_key() { return KIV_SYM("boxtextmeasurements"); }

// Null for a null box, a missing field and an object that is not a text field alike, so callers
// need this one check before using the result.
t_textfield *field(t_jbox *b)
{
    return b && textfield_is(b->textfield) ? reinterpret_cast<t_textfield *>(b->textfield) : nullptr;
}

bool is_kind(t_symbol *kind) { return kind == psyms().patching_rect || kind == psyms().presentation_rect; }

// Returns a copy: callers change it and write it back through set_rect. A kind other than
// presentation_rect reads the patching rectangle, so unknown kinds have to be turned away with
// is_kind first.
t_rect rect_of(t_jbox *b, t_symbol *kind)
{
    return kind == psyms().presentation_rect ? b->presentation_rect : b->patching_rect;
}

void set_rect(t_jbox *b, t_symbol *kind, const t_rect &r) { jbox_setrect(b, kind, r.x, r.y, r.width, r.height); }

// The result of one trial layout. While given is false the other values are no measurement and
// must not be used to size the box.
struct Layout {
    double width = 0, height = 0, minwidth = 0, minheight = 0;
    long lines = 0;
    bool given = false;
};

Layout lay_out(t_jbox *b, double w, double h)
{
    Layout l;
    l.width = w;
    l.height = h;
    // Width and height go both ways: the size to try goes in, the size the text takes comes out.
    l.given = jbox_layout(b, &l.width, &l.height, &l.lines, &l.minwidth, &l.minheight);
    return l;
}

// The height the text takes: the larger of the two heights a layout gives.
double text_height(const Layout &l) { return std::max(l.height, l.minheight); }

// The kind a "bfixwidth" argument names (a view's mode, a symbol, else the
// patching rectangle), and the view when one was given.
t_symbol *argument_kind(long ac, t_atom *av, t_object **view)
{
    *view = nullptr;
    // The symbol is passed on unchecked; jbox_bfixwidth rejects one that names neither rectangle.
    if (ac > 0 && av && atom_gettype(av) == A_SYM)
        return atom_getsym(av);
    if (ac > 0 && av && atom_gettype(av) == A_OBJ && atom_getobj(av)) {
        auto *v = static_cast<t_object *>(atom_getobj(av));
        if (!object_isnogood(v)) {
            *view = v;
            if (object_attr_getlong(v, psyms().presentation))
                return psyms().presentation_rect;
        }
    }
    return psyms().patching_rect;
}

// The width a box needs for its inlets and outlets.
double io_width(t_jbox *b)
{
    // Stand in for the patcher's own target width and inset when the box is in no patcher.
    double tw = 7, inset = 6;
    if (t_jpatcher *p = jbox_patcher(b)) {
        tw = p->inlettargetwidth;
        inset = p->inletinset;
    }
    double m = static_cast<double>(std::max(jbox_numinlets(b), jbox_numoutlets(b)));
    // m targets, a gap of half a target between neighbours, and the inset on both sides. With 3
    // inlets, a target of 7 and an inset of 6 this is 21 + 7 + 12 = 40.
    return m * tw + tw / 2 * (m - 1) + 2 * inset;
}

// The widest a box may become: up to the view's visible span, else 1200.
double fit_limit(t_jbox *b, t_object *view, t_symbol *kind)
{
    if (!view)
        return kMaxFitWidth;
    double span[4] = {0, 0, 0, 0};
    if (object_attr_getdouble_array(view, gensym("viewspan"), 4, span) < 4)
        return kMaxFitWidth;
    // From the box's left edge to the right edge of the visible span: a span starting at 100 and
    // 800 wide leaves a box at x 300 a limit of 600.
    return span[0] + span[2] - rect_of(b, kind).x;
}

// The width search of "reline": from the start width in steps of 2 until
// the text takes n lines, or the width leaves 4800 .. the smallest width.
void search_width(t_jbox *b, t_symbol *kind, long n, const Layout &first)
{
    t_rect r = rect_of(b, kind);
    double present = r.width;
    // Too many lines call for a wider box, too few for a narrower one. The direction is fixed
    // here, so a count that jumps past n (3 lines, then 1, when 2 were wanted) is not searched for
    // backwards; the loop runs on to its bound.
    double step = first.lines > n ? 2 : -2;
    double w = std::max(present, first.minwidth);
    Layout l = first;
    for (;;) {
        w += step;
        // The bound ends the search without a match, and the box gets its present width back, or
        // the smallest width if that is larger. Growing from 100 can take 2350 layouts before this
        // happens, so the loop is costly for a count that cannot be reached.
        if (w > kMaxSearchWidth || w < l.minwidth) {
            w = std::max(l.minwidth, present);
            break;
        }
        l = lay_out(b, w, r.height);
        if (l.lines == n)
            break;
    }
    r.width = w;
    r.height = l.height;
    set_rect(b, kind, r);
    jpatcher_boxnotify(b->patcher, jbox_obj(b), psyms().textchanged);
}

// The record is plain memory kept under an object pointer type, hence the cast. Null means no font
// change has been prepared.
BoxTextMeasurements *measurements(t_jbox *b)
{
    t_object *m = nullptr;
    return object_obex_lookup(b, measurements_key(), &m) == 0 ? reinterpret_cast<BoxTextMeasurements *>(m) : nullptr;
}

void measure_into(t_jbox *b, t_symbol *kind, int32_t *lines, double *ratio)
{
    long n = 0;
    double q = 0;
    // Sent as a message, so a class with its own measuretext answers for itself. The zeros above
    // stand if nothing is written.
    object_method(b, KIV_SYM("measuretext"), kind, &n, &q);
    *lines = static_cast<int32_t>(std::clamp<long>(n, 0, INT32_MAX));
    *ratio = q;
}

// The atoms follow the parameter order of jbox_fontfixwidth: kind, line count, ratio.
void send_fontfixwidth(t_jbox *b, t_symbol *kind, long lines, double ratio)
{
    t_atom av[3];
    atom_setsym(av, kind);
    atom_setlong(av + 1, lines);
    atom_setfloat(av + 2, ratio);
    object_method_typed(b, KIV_SYM("fontfixwidth"), 3, av, nullptr);
}

// The text of the box's atoms, its length in *size (null for none): in the
// caller's room when it fits, else in a new block.
char *atoms_text(t_jbox *b, char *room, size_t capacity, t_atom_long *size)
{
    return atombuf_totext_room(b->boxatoms, room, capacity, size, b->objectbox ? 3 : 0);
}

void settextjustification_bits(t_jbox *b)
{
    t_textfield *tf = field(b);
    if (!tf)
        return;
    // Indexed by the box's justification 0, 1 or 2; any value outside that range is treated as 0.
    static const long codes[] = {1, 4, 2};
    long code = codes[b->textjustification >= 0 && b->textjustification <= 2 ? b->textjustification : 0];
    // Every box made sets its justification: a plain field's values are
    // read in place, the set still goes through the attribute and its notice.
    long bits = 0;
    bool editing = false;
    if (!textfield_plain_justification(b->textfield, &bits, &editing))
        bits = object_attr_getlong(tf, psyms().justification);
    // Only the low three bits hold the code, and the rest of the field's value is kept: 17 with
    // justification 2 becomes 16 | 2 = 18.
    object_attr_setlong(tf, psyms().justification, (bits & ~7L) | code);
    if (!textfield_plain_justification(b->textfield, &bits, &editing))
        editing = object_attr_getlong(tf, psyms().isediting) != 0;
    // A field being edited is told separately that its text changed.
    if (editing)
        object_method(tf, psyms().textchanged);
}

}  // namespace

// The width and height are read as the size to try and overwritten with the result. False means
// there is no text field or it gave no layout.
bool jbox_layout(t_jbox *b, double *w, double *h, long *lines, double *minw, double *minh)
{
    return b && b->textfield && textfield_layout(b->textfield, 1, w, h, lines, minw, minh);
}

// ---- The text -----------------------------------------------------------------------------

extern "C" void jbox_settext(t_jbox *b, const char *text) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_textfield *tf = field(b);
    if (!tf)
        return;
    textfield_settext(tf, text);
    if (b->useimagebuffer)
        jbox_redraw(b);
}

extern "C" void jbox_updatetextfield(t_jbox *b) noexcept { KIV_ASSERT_MAIN_THREAD(); jbox_updatetextfield_lock(b, 0, nullptr); }

extern "C" void jbox_updatetextfield_lock(t_jbox *b, long lock, t_systhread_mutex mutex) noexcept
{
    if (!b || !b->boxatoms)
        return;
    // Most box texts are short: printed here, the text field copies them
    // into its own block, and no block is made for the print.
    char room[256];
    char *text = nullptr;
    t_atom_long size = 0;
    // A mutex wins over the lock flag; without one, a nonzero lock takes the critical region of
    // the box's scheduler, and with neither the atoms are read unguarded. The guard covers only
    // the printing: the text is by then a private copy, so the text field is set after the guard
    // is released.
    if (mutex) {
        systhread_mutex_lock(mutex);
        text = atoms_text(b, room, sizeof room, &size);
        systhread_mutex_unlock(mutex);
    } else if (lock) {
        t_critical critical = scheduler_get_timer_critical(scheduler_fromobject(jbox_obj(b)));
        critical_enter(critical);
        text = atoms_text(b, room, sizeof room, &size);
        critical_exit(critical);
    } else {
        text = atoms_text(b, room, sizeof room, &size);
    }
    // Without a print the field keeps its old text, and no redraw is asked for.
    if (!text)
        return;
    t_textfield *tf = field(b);
    // Decides who owns the text. The local room dies with this call, so it must be copied; a
    // separate block is handed over to the text field, and only when there is no field is it freed
    // here.
    if (text == room) {
        if (tf)
            textfield_settext(tf, room);
    } else if (tf) {
        textfield_settext_block(reinterpret_cast<t_object *>(tf), text, static_cast<size_t>(size));
    } else {
        sysmem_freeptr(text);
    }
    if (b->useimagebuffer)
        jbox_redraw(b);
}

// With a null mutex the lock value of 1 still applies, so the atoms are then read inside the
// scheduler's critical region.
extern "C" void jbox_updatetextfield_lockmutex(t_jbox *b, t_systhread_mutex mutex) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    jbox_updatetextfield_lock(b, 1, mutex);
}

extern "C" void jbox_updatetextfield_safe(t_jbox *b, long lock) noexcept { KIV_ASSERT_MAIN_THREAD(); jbox_updatetextfield_lock(b, lock, nullptr); }

// ---- Fitting --------------------------------------------------------------------------------

extern "C" void jbox_bfixwidth(t_jbox *b, t_symbol *, long ac, t_atom *av) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_textfield *tf = field(b);
    if (!tf)
        return;
    t_object *view = nullptr;
    t_symbol *kind = argument_kind(ac, av, &view);
    if (!is_kind(kind))
        return;
    // A box outside the presentation is fitted there only if its presentation rectangle already
    // has an area.
    if (kind == psyms().presentation_rect && !b->presentation &&
        !(b->presentation_rect.width > 0 && b->presentation_rect.height > 0))
        return;
    // The width for the inlets and outlets and the limit from the view go along as the bounds of
    // the fit.
    textfield_sizeboxtofittext(tf, kind, io_width(b), fit_limit(b, view, kind));
    jpatcher_boxnotify(b->patcher, jbox_obj(b), psyms().textchanged);
}

// Brings the text to n lines by changing the box's width. A count of 0 asks for one line too, but
// only as a suggestion: it tries a single wide layout and gives up if the box would grow too much,
// while any other count goes through the step by step search.
extern "C" void jbox_reline(t_jbox *b, t_symbol *kind, t_atom_long n) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_textfield *tf = field(b);
    if (!tf || !is_kind(kind) || object_attr_getlong(tf, gensym("useellipsis")))
        return;
    long want = n ? static_cast<long>(n) : 1;
    t_rect r = rect_of(b, kind);
    Layout l = lay_out(b, r.width, r.height);
    if (!l.given)
        return;
    // Nothing to search for here: the count is already right, there are no lines, or there are too
    // many to lay out repeatedly. The box may still grow to hold its text but never shrinks: 100
    // by 20 with a text of 90 by 34 becomes 100 by 34.
    if (l.lines > kMaxRelineLines || l.lines == want || l.lines == 0) {
        double h = text_height(l);
        if (l.width > r.width || h > r.height) {
            r.width = std::max(r.width, l.width);
            r.height = std::max(r.height, h);
            set_rect(b, kind, r);
        }
        return;
    }
    if (n) {
        search_width(b, kind, want, l);
        return;
    }
    Layout one = lay_out(b, kOneLineWidth, r.height);
    // One line is accepted only if it does not widen the box too far. At a width of 100 the limit
    // is 220, so a text of 180 is taken and one of 250 leaves the box as it was.
    if (one.given && one.width < 1.2 * r.width + 100) {
        r.width = one.width;
        set_rect(b, kind, r);
    }
}

// Either result pointer may be null. Those given are always written, with zeros when the box, the
// kind or the layout is missing.
extern "C" void jbox_measuretext(t_jbox *b, t_symbol *kind, long *lines, double *ratio) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    long n = 0;
    double q = 0;
    if (b && is_kind(kind)) {
        t_rect r = rect_of(b, kind);
        Layout l = lay_out(b, r.width, r.height);
        if (l.given) {
            n = l.lines;
            // A text 90 wide in a box of 120 gives 0.75. A box without width gives 0, which
            // jbox_fontfixwidth takes as no ratio to restore.
            q = r.width > 0 ? l.width / r.width : 0;
        }
    }
    if (lines)
        *lines = n;
    if (ratio)
        *ratio = q;
}

extern "C" void jbox_fontfixwidth(t_jbox *b, t_symbol *kind, t_atom_long lines, double ratio) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!b || !is_kind(kind))
        return;
    // The line count comes first, because the ratio is applied to the text's width at that count.
    // The rectangle is read again afterwards since this call may have changed it.
    jbox_reline(b, kind, lines);
    t_rect r = rect_of(b, kind);
    Layout l = lay_out(b, r.width, r.height);
    double width = r.width;
    // The inverse of the ratio in jbox_measuretext: a text now 90 wide with a ratio of 0.75 gets a
    // box of 120. Rounding up keeps the box from ending narrower than the quotient.
    if (l.given && ratio != 0)
        width = std::ceil(l.width / ratio);
    if (t_textfield *tf = field(b))
        if (object_attr_getlong(tf, psyms().isediting))
            object_method(tf, psyms().textchanged);
    jbox_setrect(b, kind, r.x, r.y, width, r.height);
}

extern "C" void jbox_setrect_scalefontsize(t_jbox *b, t_symbol *kind, t_rect *r) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!b || !r || !is_kind(kind))
        return;
    if (!field(b) || b->growboth) {
        set_rect(b, kind, *r);
        return;
    }
    // The old height and the line count must both be taken before the font size and the rectangle
    // change, as the scaling and the final reline depend on them.
    t_rect present = rect_of(b, kind);
    long lines = 0;
    jbox_measuretext(b, kind, &lines, nullptr);
    // The font follows the height: from 20 to 30 a size of 12 becomes 18. A box without height has
    // nothing to scale by and keeps its size.
    if (present.height > 0)
        b->fontsize = std::max(kMinFontSize, b->fontsize * r->height / present.height);
    set_rect(b, kind, *r);
    // The new size may wrap the text differently, so the width is adjusted until the earlier line
    // count returns.
    jbox_reline(b, kind, lines);
    jbox_redraw(b);
}

// ---- Fonts ------------------------------------------------------------------------------------

extern "C" void jbox_prepareforfontchanges(t_jbox *b) noexcept
{
    // First half of a font change: call this while the old font is still in place, then change the
    // font, then call jbox_updatesizeafterfontchanges.
    KIV_ASSERT_MAIN_THREAD();
    if (!b || !(b->boxstate & JBOX_STATE_READY) || !zgetfn(jbox_obj(b), KIV_SYM("measuretext")))
        return;
    // Cleared memory, so the presentation values read as unmeasured unless they are filled in
    // below.
    auto *m = reinterpret_cast<BoxTextMeasurements *>(sysmem_newptrclear(sizeof(BoxTextMeasurements)));
    if (!m)
        return;
    measure_into(b, psyms().patching_rect, &m->lines, &m->ratio);
    if (b->presentation) {
        measure_into(b, psyms().presentation_rect, &m->presentationlines, &m->presentationratio);
        m->presentationmeasured = 1;
    }
    // A second prepare without an update in between replaces the record. Taking it out of the
    // table does not free it, so that is done here.
    if (BoxTextMeasurements *old = measurements(b)) {
        object_obex_chuck(b, measurements_key());
        sysmem_freeptr(old);
    }
    // A record that could not be stored has no other owner. The later update then finds none and
    // leaves the size alone.
    if (object_obex_storeflags(b, measurements_key(), reinterpret_cast<t_object *>(m), HASHTAB_FLAG_MEMORY) != 0)
        sysmem_freeptr(m);
}

extern "C" void jbox_updatesizeafterfontchanges(t_jbox *b) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    BoxTextMeasurements *m = b ? measurements(b) : nullptr;
    if (!m)
        return;
    // Taken out before the messages are sent, so the record belongs to this call: a prepare
    // started by one of the handlers stores a record of its own instead of freeing the one still
    // being read.
    object_obex_chuck(b, measurements_key());
    send_fontfixwidth(b, psyms().patching_rect, m->lines, m->ratio);
    if (m->presentationmeasured)
        send_fontfixwidth(b, psyms().presentation_rect, m->presentationlines, m->presentationratio);
    sysmem_freeptr(m);
}

// Documents of file version 0 measured font sizes by character height.
extern "C" void jbox_setfontsize(t_jbox *b, double size) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!b)
        return;
    t_jpatcher *p = jbox_patcher(b);
    if (p && p->fileversion == 0 && b->fontname) {
        // Face 1 is bold, 2 is italic and 3 is both.
        long slant = b->fontface == 2 || b->fontface == 3 ? 1 : 0;
        long weight = b->fontface == 1 || b->fontface == 3 ? 1 : 0;
        if (t_jfont *font = interface_jfont_create(b->fontname->s_name, slant, weight, size)) {
            // Converts the old size through the ratio of this very face: a size of 12 with a ratio
            // of 1.25 becomes about 12.8. If no font can be made or the ratio is not positive, the
            // size is used as given.
            double ratio = interface_jfont_get_heighttocharheightratio(font);
            interface_jfont_destroy(font);
            if (ratio > 0)
                size = size * 1.333333333333 / ratio;
        }
    }
    // Only the value is stored; relaying the text or redrawing is left to the caller.
    b->fontsize = std::max(kMinFontSize, size);
}

extern "C" void jbox_settextjustification(t_jbox *b, long value) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!b)
        return;
    // Anything but 1 or 2 falls back to 0, which keeps the value inside the table of codes.
    b->textjustification = static_cast<char>(value == 1 || value == 2 ? value : 0);
    settextjustification_bits(b);
}

extern "C" void jbox_bfont(t_jbox *b, t_atom_long size, t_atom_long font) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!b)
        return;
    t_symbol *name = patcher_oldfontname(static_cast<long>(font));
    // An unknown font number keeps the present font, just as a size of 0 or less keeps the present
    // size.
    if (name && name != psyms().empty)
        b->fontname = name;
    if (size > 0)
        b->fontsize = std::max(kMinFontSize, static_cast<double>(size));
    // Sent by name so that a class with its own fontchanged gets it, and sent even if neither
    // value changed.
    object_method_sym(b, gensym("fontchanged"), psyms().fontsize, nullptr);
}

extern "C" void jbox_fontchanged(t_jbox *b, t_symbol *attrname) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!b)
        return;
    // A box under construction validates its rectangles when it is ready.
    if (b->boxstate & JBOX_STATE_READY)
        jbox_validaterects(b);
    // The text field holds its own copy of the justification, so it has to be brought up to date
    // before the redraw.
    if (attrname == psyms().textjustification)
        settextjustification_bits(b);
    jbox_redraw(b);
}
