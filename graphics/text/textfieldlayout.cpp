// The drawing side of a box's text field. The patcher layer holds the field
// and calls in through its layout and discard hooks; the methods the views
// call ("newtextlayout", "createfont", "paint") are added to the field's
// class here.
#include "graphics/text/textfieldlayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "patcher/drawinghooks.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/jcolor.h"
#include "kiv/jcolorattr.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/textfield.h"
#include "plugins/classhooks.h"

namespace {

// What a box's font is made of: the same inputs make the same font.
struct FontInputs {
    t_symbol *name = nullptr;
    double size = 0;
    long weight = 0;
    long slant = 0;
    long underline = 0;
    double scale = 0;

    bool operator==(const FontInputs &o) const
    {
        return name == o.name && size == o.size && weight == o.weight && slant == o.slant &&
               underline == o.underline && scale == o.scale;
    }
};

// One field's last measurement. A font means the cache is valid.
struct LayoutCache {
    t_jfont *font = nullptr;
    // The inputs the font was made of (when known) and its em size.
    FontInputs inputs;
    bool knowninputs = false;
    double emw = 0;
    double emh = 0;
    bool blanks = false;
    double wrapwidth = 0;
    double width = 0;
    double height = 0;
    long lines = 0;
    double minwidth = 0;
    double minheight = 0;
};

// A font made for its inputs, with its em size.
struct MadeFieldFont {
    FontInputs inputs;
    t_jfont *font = nullptr;
    double emw = 0;
    double emh = 0;
};

// A text measured in a font: what jfont_text_measuretext_wrapped gave.
struct MeasureKey {
    FontInputs inputs;
    bool blanks = false;
    double wrapwidth = 0;
    std::string text;

    bool operator==(const MeasureKey &o) const
    {
        return inputs == o.inputs && blanks == o.blanks && wrapwidth == o.wrapwidth && text == o.text;
    }
};

// A text's hash with its font's name and size mixed in; mix adds more.
struct TextHash {
    size_t h;

    TextHash(const std::string &text, const FontInputs &inputs) : h(std::hash<std::string>()(text))
    {
        mix(std::hash<const void *>()(inputs.name));
        mix(std::hash<double>()(inputs.size));
    }

    void mix(size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }
};

struct MeasureKeyHash {
    size_t operator()(const MeasureKey &k) const
    {
        TextHash t(k.text, k.inputs);
        t.mix(std::hash<double>()(k.wrapwidth));
        t.mix(static_cast<size_t>(k.inputs.weight | k.inputs.slant << 1 | k.inputs.underline << 2 | long{k.blanks} << 3));
        return t.h;
    }
};

struct Measured {
    double width = 0;
    double height = 0;
    long lines = 0;
};

// A text laid out for a paint: the text shown, the font's inputs, the
// room inside the margins, the justification and the layout flags. The
// colour is set at every paint, and the layout, in the box's own units,
// is the same at any zoom.
struct LayoutKey {
    std::string text;
    FontInputs inputs;
    double width = 0;
    double height = 0;
    long justification = 0;
    long flags = 0;

    bool operator==(const LayoutKey &o) const
    {
        return inputs == o.inputs && width == o.width && height == o.height && justification == o.justification &&
               flags == o.flags && text == o.text;
    }
};

struct LayoutKeyHash {
    size_t operator()(const LayoutKey &k) const
    {
        TextHash t(k.text, k.inputs);
        t.mix(std::hash<double>()(k.width));
        t.mix(std::hash<double>()(k.height));
        t.mix(static_cast<size_t>(k.inputs.weight | k.inputs.slant << 1 | k.inputs.underline << 2 |
                                  k.justification << 3 | k.flags << 10));
        return t.h;
    }
};

// Field -> its cache (main thread). An entry goes when the field discards
// its cache, which it also does when it is freed.
//
// Beside them, what every field shares: the fonts made for their inputs,
// and the texts measured in them. A document's boxes mostly share a font,
// and many share their texts ("t b", "+ 1"), each box measuring its own
// as it is first shown. Both are bounded, and start again when full.
struct TextFieldLayoutState {
    std::unordered_map<t_object *, LayoutCache> caches;
    std::vector<MadeFieldFont> fonts;
    std::unordered_map<MeasureKey, Measured, MeasureKeyHash> measured;
    // The texts laid out for their paints, shared as the measurements are:
    // a document's boxes are painted first each with its own layout, and
    // many lay out the same text in the same font and room. Destroyed by
    // forget_layouts only, as the fonts are: never after the toolkit.
    std::unordered_map<LayoutKey, t_jtextlayout *, LayoutKeyHash> layouts;
};

// How many fonts and measured texts are shared, and the longest text kept.
constexpr size_t kSharedFonts = 64;
constexpr size_t kSharedMeasures = 4096;
constexpr size_t kSharedLayouts = 4096;
constexpr size_t kSharedTextLength = 256;

TextFieldLayoutState s_tflayout;

// Em sizes and measured sizes are rounded up, forgiving the float noise of
// a size that is meant to be whole.
double round_up(double v) { return std::ceil(v - 0.0001); }

bool is_break(char c) { return c == '\n' || c == '\r'; }

// Line breaks the measurement leaves out: those at the start of the text,
// and, unless the text is only breaks, those at its end.
long edge_breaks(const char *text)
{
    size_t n = std::strlen(text), lead = 0, trail = 0;
    while (lead < n && is_break(text[lead]))
        ++lead;
    if (lead == n)
        return static_cast<long>(lead);
    while (trail < n && is_break(text[n - 1 - trail]))
        ++trail;
    return static_cast<long>(lead + trail);
}

struct Margins {
    double left = 0, top = 0, right = 0, bottom = 0;
};

Margins margins_of(t_object *tf)
{
    Margins m;
    textfield_get_textmargins(tf, &m.left, &m.top, &m.right, &m.bottom);
    return m;
}

t_object *box_of(t_object *tf) { return textfield_get_owner(tf); }

bool box_answers(t_object *box, t_symbol *msg) { return box && !object_isnogood(box) && zgetfn(box, msg); }

// The text the field shows in the view (the box's own answer first).
const char *text_for_view(t_object *tf, t_object *view)
{
    t_object *box = box_of(tf);
    if (box_answers(box, KIV_SYM("getptr_forview")))
        return static_cast<const char *>(object_method(box, KIV_SYM("getptr_forview"), view));
    return textfield_getptr_forview(reinterpret_cast<t_textfield *>(tf), view);
}

long layout_flags(t_object *tf)
{
    if (textfield_get_useellipsis(tf))
        return JGRAPHICS_TEXTLAYOUT_USEELLIPSIS;
    return textfield_get_wordwrap(tf) ? 0 : JGRAPHICS_TEXTLAYOUT_NOWRAP;
}

t_rect box_rect(t_object *box, t_object *view)
{
    t_rect r{};
    if (jbox_get_presentation(box))
        jbox_get_rect_for_view(box, view, &r);
    else
        jbox_get_patching_rect(box, &r);
    return r;
}

void drop(LayoutCache &cache)
{
    jfont_destroy(cache.font);
    cache.font = nullptr;
}

bool cache_answers(const LayoutCache &c, t_jfont *font, bool blanks, double wrapwidth)
{
    return c.font && c.blanks == blanks && c.wrapwidth == wrapwidth && jfont_isequalto(font, c.font);
}

// The inputs the field's font is made of (as textfield_createfont makes
// it); false without a box.
bool font_inputs(t_object *tf, FontInputs *in)
{
    t_object *box = box_of(tf);
    if (!box)
        return false;
    jbox_fontface_to_weight_slant(box, &in->weight, &in->slant);
    in->name = jbox_get_fontname(box);
    in->size = jbox_get_fontsize(box);
    in->underline = textfield_get_underline(tf);
    in->scale = jgraphics_getfontscale();
    return true;
}

// Drops the shared fonts.
void forget_fonts()
{
    for (MadeFieldFont &f : s_tflayout.fonts)
        jfont_destroy(f.font);
    s_tflayout.fonts.clear();
}

// Drops the shared layouts.
void forget_layouts()
{
    for (auto &entry : s_tflayout.layouts)
        jtextlayout_destroy(entry.second);
    s_tflayout.layouts.clear();
}

// Drops the shared fonts, measurements and layouts.
void forget_shared()
{
    forget_fonts();
    s_tflayout.measured.clear();
    forget_layouts();
}

// Whether the inputs can be found again: a size or scale that is not a
// number equals nothing, itself included, so it is never kept.
bool keepable(const FontInputs &inputs) { return inputs == inputs; }

// The methods the views call, at their own signatures.
t_jfont *createfont_method(t_object *tf) { return textfield_createfont(tf); }
t_kiv_err newtextlayout_method(t_object *tf, t_object *view, t_jtextlayout **layout)
{
    return textfield_newtextlayout(tf, view, layout);
}
void paint_method(t_object *tf, t_object *view) { textfield_paint(tf, view); }

// The text field's drawing methods, added while its class is built: the
// patcher classes are built when first needed, not at start-up.
void textfield_class_adddrawing(t_kivclass *c)
{
    classbuild<t_object> b(c);
    b.addmethod<newtextlayout_method, A_CANT>("newtextlayout");
    b.addmethod<createfont_method, A_CANT>("createfont");
    b.addmethod<paint_method, A_CANT>("paint");
}

[[maybe_unused]] const bool s_drawing_hooked =
    (register_class_registration_hook("textfield", KIV_CLASSHOOK_ONLY, textfield_class_adddrawing), true);

void textfieldlayout_install()
{
    textfield_set_layout_hook(textfield_layoutinfo);
    textfield_set_discard_hook(textfield_discardcache);
}

void textfieldlayout_uninstall()
{
    textfield_set_layout_hook(nullptr);
    textfield_set_discard_hook(nullptr);
    for (auto &entry : s_tflayout.caches)
        drop(entry.second);
    s_tflayout.caches.clear();
    forget_shared();
}

}  // namespace

t_jfont *textfield_createfont(t_object *tf)
{
    t_object *box = tf ? box_of(tf) : nullptr;
    t_jfont *font = box ? jbox_createfont(box) : nullptr;
    if (font && textfield_get_underline(tf))
        jfont_set_underline(font, 1);
    return font;
}

t_kiv_err textfield_newtextlayout(t_object *tf, t_object *view, t_jtextlayout **layout)
{
    const char *text = tf ? text_for_view(tf, view) : nullptr;
    if (!text || !text[0]) {
        t_symbol *empty = tf ? textfield_get_emptytext(tf) : nullptr;
        text = empty ? empty->s_name : "";
    }
    if (!layout)
        return -1;
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    *layout = g ? jtextlayout_withbgcolor(g, nullptr) : nullptr;
    if (!*layout)
        return -1;
    t_jfont *font = textfield_createfont(tf);
    if (!font)
        return -1;
    const t_rect r = box_rect(box_of(tf), view);
    const Margins m = margins_of(tf);
    auto justification = static_cast<t_jgraphics_text_justification>(textfield_get_justification(tf));
    jtextlayout_set(*layout, text, font, 0, 0, r.width - m.right - m.left, r.height - m.bottom - m.top, justification,
                    static_cast<t_jgraphics_textlayout_flags>(layout_flags(tf)));
    jfont_destroy(font);
    return 0;
}

namespace {

// The field's layout for a paint in the view: the one shared for the
// same text, font inputs, room and flags, else laid out afresh and shared.
// Null without a font. A field without a box, or with a text too long to
// share, lays out for this paint alone, into *fresh (the caller destroys
// it).
t_jtextlayout *layout_for_paint(t_object *tf, t_object *view, t_jgraphics *g, t_jtextlayout **fresh)
{
    LayoutKey key;
    if (!font_inputs(tf, &key.inputs) || !keepable(key.inputs))
        return textfield_newtextlayout(tf, view, fresh) == 0 ? *fresh : nullptr;
    const char *text = text_for_view(tf, view);
    if (!text || !text[0]) {
        t_symbol *empty = textfield_get_emptytext(tf);
        text = empty ? empty->s_name : "";
    }
    const size_t length = std::strlen(text);
    const t_rect r = box_rect(box_of(tf), view);
    const Margins m = margins_of(tf);
    key.width = r.width - m.right - m.left;
    key.height = r.height - m.bottom - m.top;
    key.justification = textfield_get_justification(tf);
    key.flags = layout_flags(tf);
    // Room that is not a number equals nothing, and is never shared.
    const bool share = length <= kSharedTextLength && key.width == key.width && key.height == key.height;
    if (share) {
        key.text.assign(text, length);
        auto at = s_tflayout.layouts.find(key);
        if (at != s_tflayout.layouts.end())
            return at->second;
    }
    t_jfont *font = textfield_createfont(tf);
    t_jtextlayout *layout = font ? jtextlayout_withbgcolor(g, nullptr) : nullptr;
    if (!layout) {
        jfont_destroy(font);
        return nullptr;
    }
    jtextlayout_set(layout, text, font, 0, 0, key.width, key.height,
                    static_cast<t_jgraphics_text_justification>(key.justification),
                    static_cast<t_jgraphics_textlayout_flags>(key.flags));
    jfont_destroy(font);
    *fresh = layout;
    if (!share)
        return layout;
    try {
        if (s_tflayout.layouts.size() >= kSharedLayouts)
            forget_layouts();
        s_tflayout.layouts.emplace(std::move(key), layout);
        *fresh = nullptr;
    } catch (const std::bad_alloc &) {
    }
    return layout;
}

}  // namespace

void textfield_paint(t_object *tf, t_object *view)
{
    if (!tf || !view || object_attr_getobj(tf, KIV_SYM("editview")) == view)
        return;
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g)
        return;
    t_jtextlayout *fresh = nullptr;
    if (t_jtextlayout *layout = layout_for_paint(tf, view, g, &fresh)) {
        const char *text = text_for_view(tf, view);
        t_object *box = box_of(tf);
        t_jrgba colour{0, 0, 0, 1};
        if (!text || !text[0])
            jcolor_getcolor(KIV_SYM("toolbar_searchbar_emptytext"), &colour, nullptr);
        else if (box_answers(box, KIV_SYM("gettextdisplaycolor")))
            object_method(box, KIV_SYM("gettextdisplaycolor"), &colour);
        else
            object_attr_getjrgba(box, KIV_SYM("textcolor"), &colour);
        jtextlayout_settextcolor(layout, &colour);
        jtextlayout_draw(layout, g);
    }
    jtextlayout_destroy(fresh);
}

namespace {

// Measures the text (or takes the shared measurement of the same text in
// the same font) as jfont_text_measuretext_wrapped does.
void measure_text(t_jfont *font, const FontInputs *inputs, const char *text, bool blanks, double wrapwidth,
                  double *w, double *h, long *lines)
{
    const size_t length = std::strlen(text);
    if (!inputs || length > kSharedTextLength || !keepable(*inputs)) {
        jfont_text_measuretext_wrapped(font, text, wrapwidth, blanks, w, h, lines);
        return;
    }
    MeasureKey key{*inputs, blanks, wrapwidth, std::string(text, length)};
    auto at = s_tflayout.measured.find(key);
    if (at != s_tflayout.measured.end()) {
        *w = at->second.width;
        *h = at->second.height;
        *lines = at->second.lines;
        return;
    }
    jfont_text_measuretext_wrapped(font, text, wrapwidth, blanks, w, h, lines);
    if (s_tflayout.measured.size() >= kSharedMeasures)
        s_tflayout.measured.clear();
    s_tflayout.measured.emplace(std::move(key), Measured{*w, *h, *lines});
}

// Measures the text anew into the cache (which takes the font): the text's
// own size, no smaller than an em, plus a font height for each line break
// the wrapped measurement leaves out, rounded up, with the margins.
void measure(LayoutCache &cache, t_jfont *font, const FontInputs *inputs, const char *text, bool blanks,
             double wrapwidth, double emw, double emh, const Margins &m)
{
    double w = 0, h = 0;
    measure_text(font, inputs, text, blanks, wrapwidth, &w, &h, &cache.lines);
    w = std::max(w, emw);
    h = std::max(h, emh);
    if (const long breaks = edge_breaks(text)) {
        t_jgraphics_font_extents extents{};
        jfont_extents(font, &extents);
        h += static_cast<double>(breaks) * extents.height;
    }
    cache.wrapwidth = wrapwidth;
    cache.width = round_up(w) + m.left + m.right;
    cache.height = round_up(h) + m.top + m.bottom;
    cache.minwidth = emw + m.left + m.right;
    cache.minheight = emh + m.top + m.bottom;
    cache.font = font;
    cache.blanks = blanks;
}

// The field's font and its em size, rounded up; null without a font.
t_jfont *made_font(t_object *tf, double *emw, double *emh)
{
    t_jfont *font = textfield_createfont(tf);
    if (!font)
        return nullptr;
    jfont_get_em_dimensions(font, emw, emh);
    *emw = round_up(*emw);
    *emh = round_up(*emh);
    return font;
}

// The font made of the inputs (a new reference) and its em size: the one
// made already when there is one, else made for the field and kept.
t_jfont *shared_font(t_object *tf, const FontInputs &inputs, double *emw, double *emh)
{
    for (const MadeFieldFont &f : s_tflayout.fonts)
        if (f.inputs == inputs) {
            *emw = f.emw;
            *emh = f.emh;
            return jfont_reference(f.font);
        }
    t_jfont *font = made_font(tf, emw, emh);
    if (!font || !keepable(inputs))
        return font;
    if (s_tflayout.fonts.size() >= kSharedFonts)
        forget_fonts();
    s_tflayout.fonts.push_back({inputs, jfont_reference(font), *emw, *emh});
    return font;
}

}  // namespace

long textfield_layoutinfo(t_object *tf, long blanks, double *width, double *height, long *lines, double *minwidth,
                          double *minheight)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!width || !height)
        return 0;
    // A box asks again and again as it fits itself to its text: while its
    // font's inputs are those of the cached font, the font is that one and
    // neither it nor its em size is made anew.
    //
    // The field's cache is looked up once for both: a box asks twice as it
    // is first shown (once to fit its lines, once as its new size is
    // checked), and each look-up hashed the field again. The text is read
    // first: reading it may discard the cache, entry and all.
    const char *text = textfield_layout_text(tf);
    FontInputs inputs;
    const bool known = font_inputs(tf, &inputs);
    auto [found, added] = s_tflayout.caches.try_emplace(tf);
    LayoutCache &cache = found->second;
    t_jfont *font = nullptr;
    double emw = 0, emh = 0;
    if (known && cache.font && cache.knowninputs && cache.inputs == inputs) {
        font = jfont_reference(cache.font);
        emw = cache.emw;
        emh = cache.emh;
    } else {
        font = known ? shared_font(tf, inputs, &emw, &emh) : made_font(tf, &emw, &emh);
        if (!font) {
            // A field that was never measured keeps no entry.
            if (added)
                s_tflayout.caches.erase(tf);
            return 0;
        }
    }
    *width = std::max(*width, emw);
    *height = std::max(*height, emh);
    const Margins m = margins_of(tf);
    const double wrapwidth = textfield_get_wordwrap(tf) ? *width - m.right - m.left : 1e9;
    if (cache_answers(cache, font, blanks != 0, wrapwidth)) {
        jfont_destroy(font);
    } else {
        drop(cache);
        measure(cache, font, known ? &inputs : nullptr, text ? text : "", blanks != 0, wrapwidth, emw, emh, m);
        cache.emw = emw;
        cache.emh = emh;
        cache.inputs = inputs;
        cache.knowninputs = known;
    }
    *width = cache.width;
    *height = cache.height;
    if (lines)
        *lines = cache.lines;
    if (minwidth)
        *minwidth = cache.minwidth;
    if (minheight)
        *minheight = cache.minheight;
    return 1;
}

void textfield_discardcache(t_object *tf)
{
    auto it = s_tflayout.caches.find(tf);
    if (it == s_tflayout.caches.end())
        return;
    drop(it->second);
    s_tflayout.caches.erase(it);
}

void textfield_forgetlayouts() { forget_layouts(); }

long textfield_cachecount()
{
    long n = 0;
    for (const auto &entry : s_tflayout.caches)
        n += entry.second.font != nullptr;
    return n;
}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS + 290, textfieldlayout_install);
KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_RELEASE + 490, textfieldlayout_uninstall);
