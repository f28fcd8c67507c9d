// A box's text field on the drawing side: measuring its text (line breaks
// at both ends, em sizes, margins), the measuring cache and every place
// that drops it, fitting the box, and painting the text and the empty text
// beside frozen reference images (made once by this code and looked at).
// KIV_FREEZE_REFERENCES=1 writes the images anew instead of comparing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "graphics/colour/jcolor.h"
#include "graphics/draw/jgraphics_internal.h"
#include "graphics/text/textfieldlayout.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jfont.h"
#include "kiv/textfield.h"
#include "tests/graphics/reference.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// KIV_TESTS_DIR comes from the build, so the reference images are found whatever directory the
// test program is started from.
const std::string kDir = std::string(KIV_TESTS_DIR) + "/graphics/text/";
// The same flags go to jbox_initclass for the class and to jbox_new for each instance. Keep the
// two in step by changing them here.
constexpr long kFlags = JBOX_FLAG_TEXTFIELD | JBOX_FLAG_TEXTJUSTIFICATION;

// A comment-like box: the box record and a colour attribute for its text.
struct CommentBox {
    // The record stays first, because a pointer to the whole struct is passed around as the
    // t_object of the box.
    t_jbox box;
    // Red, green, blue and alpha, in that order. The textcolor attribute reads and writes these
    // four doubles through their offset in the struct, so their type and number must match the
    // attr_offset_array_new call below.
    double textcolor[4];
};

// Expects the patcher in av[0] and a dictionary of attributes in av[1], as the fixture's box()
// passes them. The order matters: the box record is set up first, then the attributes are read
// into it, and jbox_ready comes last, when the box has its final rectangle and font. If jbox_new
// fails, the half-made object is freed and the caller gets null.
void *commentbox_new(t_symbol *s, long ac, t_atom *av)
{
    t_kivclass *c = class_getifloaded(gensym("box"), s);
    auto *x = static_cast<CommentBox *>(object_alloc(c));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, kFlags, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = reinterpret_cast<t_object *>(x);
    // Set ahead of the dictionary, so text is opaque by default while a textcolor given there can
    // still replace the alpha.
    x->textcolor[3] = 1;
    if (ac > 1 && atomisdictionary(av + 1))
        attr_dictionary_process(x, static_cast<t_dictionary *>(atom_getobj(av + 1)));
    jbox_ready(&x->box);
    return x;
}

void commentbox_free(CommentBox *x) { jbox_free(&x->box); }

// A box that shows another text than its field's, in its own colour.
const char *answerbox_text(CommentBox *, t_object *) { return "Other"; }
void answerbox_colour(CommentBox *, t_jrgba *c) { *c = t_jrgba{0, 0.6, 0, 1}; }

// Runs before each test through SetUp, while registered classes outlive a single test, so a name
// already registered returns early. With answers set, the class also gets its own text and display
// colour, which must be added before registerclass.
void commentbox_class(const char *name = "tflcomment", bool answers = false)
{
    if (class_getifloaded(gensym("box"), gensym(name)))
        return;
    using B = classbuild<CommentBox>;
    auto b = B::make<commentbox_new, commentbox_free>(name);
    if (answers) {
        b.addmethod<answerbox_text, A_CANT>("getptr_forview");
        b.addmethod<answerbox_colour, A_CANT>("gettextdisplaycolor");
    }
    jbox_initclass(b.klass(), kFlags);
    class_addattr(b.klass(), attr_offset_array_new("textcolor", gensym("float64"), 4, 0,
                                                   B::getter<jgraphics_attr_getrgba>(),
                                                   B::setter<jgraphics_attr_setrgba>(), 0,
                                                   offsetof(CommentBox, textcolor)));
    b.registerclass("box");
}

// What one measurement gives back. The minimum sizes are those of a single em with the margins
// added, whatever the text is.
struct Info {
    double width, height;
    long lines;
    double minwidth, minheight;
};

class TextFieldLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        commentbox_class();
        commentbox_class("tflanswering", true);
        // Made anew for each test and freed in TearDown, while the patcher it shows still exists:
        // p is a member and is destroyed only after TearDown. The tests free their own boxes
        // before that.
        view = view_new(p);
    }
    void TearDown() override
    {
        view_free(view, p);
    }
    // A ready box at (0, 0) of the size, in DejaVu Sans 12, with the text.
    t_object *box(const char *text, double width = 200, double height = 20, const char *cls = "tflcomment")
    {
        char json[256];
        std::snprintf(json, sizeof json,
                      R"({"patching_rect": [0, 0, %g, %g], "fontname": "DejaVu Sans", "fontsize": 12})", width,
                      height);
        t_dictionary *d = dict_from_json(json);
        t_atom av[2];
        // The order is the one commentbox_new reads: patcher first, dictionary second.
        atom_setobj(av, p);
        atom_setobj(av + 1, d);
        auto *x = static_cast<t_object *>(object_new_typed(gensym("box"), gensym(cls), 2, av));
        object_free(d);
        EXPECT_NE(x, nullptr);
        // The text goes in through the field and not through the JSON, so line breaks in it need
        // no escaping. Every box therefore starts with a text that was set after jbox_ready.
        textfield_settext(field(x), text);
        return x;
    }
    static t_textfield *field(t_object *x) { return reinterpret_cast<t_textfield *>(jbox_get_textfield(x)); }
    static Info info(t_object *x, double avail, long blanks = 1)
    {
        // The width goes in as the available width, margins included, and comes back as the
        // measured one. The values of -1 can't be a real answer, so an output that was left
        // unwritten shows up in the comparisons.
        Info i{avail, 0, -1, -1, -1};
        textfield_getlayoutinfo(field(x), blanks, &i.width, &i.height, &i.lines, &i.minwidth, &i.minheight);
        return i;
    }
    static t_jfont *font()
    {
        return jfont_create("DejaVu Sans", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 12);
    }

    Patcher p;
    TestView *view = nullptr;
};

// Rebuilds the expected size from the font functions alone and compares it with the field's
// answer. Breaks are counted only at the ends of the text: two before and one after "hello" make
// 3, the break inside "a\nb" makes 0, and a text of nothing but two breaks counts them once, not
// once for each end. A carriage return and a line feed count separately, so "\r\nhi\r" gives 2 + 1
// = 3.
TEST_F(TextFieldLayout, LineBreaksAtBothEndsEachAddAFontHeight)
{
    t_jfont *f = font();
    t_jgraphics_font_extents ext{};
    jfont_extents(f, &ext);
    double emw = 0, emh = 0;
    jfont_get_em_dimensions(f, &emw, &emh);
    const struct {
        const char *text;
        long breaks;
    } cases[] = {
        {"\n\nhello\n", 3}, {"\n\n", 2}, {"hello", 0}, {"\r\nhi\r", 3}, {"a\nb", 0}, {"", 0},
    };
    for (const auto &c : cases) {
        t_object *x = box(c.text);
        const Info i = info(x, 200);
        double w = 0, h = 0;
        long lines = 0;
        // The 8 is the left and right margins together, so text in a width of 200 wraps at 192.
        // The 6 added to the heights below is the top and bottom margins.
        jfont_text_measuretext_wrapped(f, c.text, 200 - 8, 1, &w, &h, &lines);
        // The em height is the floor for the text's own height, which gives an empty text one
        // line's room. The breaks are added after that floor is applied, so they always enlarge
        // the result.
        h = std::max(h, std::ceil(emh - 0.0001)) + static_cast<double>(c.breaks) * ext.height;
        // Sizes round up to whole units, with a small allowance for floating point noise: 15.00005
        // becomes 14.99995 and rounds to 15, while 15.2 rounds to 16 and gives 22 with the
        // margins.
        EXPECT_DOUBLE_EQ(i.height, std::ceil(h - 0.0001) + 6) << testing::PrintToString(c.text);
        // The breaks at the ends add height but not lines: the count is the one the font's own
        // wrapped measurement reports.
        EXPECT_EQ(i.lines, lines) << testing::PrintToString(c.text);
        EXPECT_DOUBLE_EQ(i.minwidth, std::ceil(emw - 0.0001) + 8);
        EXPECT_DOUBLE_EQ(i.minheight, std::ceil(emh - 0.0001) + 6);
        object_free(x);
    }
    jfont_destroy(f);
}

TEST_F(TextFieldLayout, WidthIsTheTextsRoundedUpWithMarginsAndWrapsAtTheAvailableWidth)
{
    t_jfont *f = font();
    double one = 0, h = 0;
    jfont_text_measure(f, "alpha beta gamma", &one, &h);
    t_object *x = box("alpha beta gamma");
    const Info wide = info(x, 400);
    EXPECT_DOUBLE_EQ(wide.width, std::ceil(one - 0.0001) + 8);
    EXPECT_EQ(wide.lines, 1);
    // Once the 8 of margins is taken off, half of the one-line width is left for the text, so it
    // has to break at a blank.
    const Info narrow = info(x, one / 2 + 8);
    EXPECT_GT(narrow.lines, 1);
    EXPECT_LT(narrow.width, wide.width);
    EXPECT_GT(narrow.height, wide.height);
    textfield_set_wordwrap(jbox_get_textfield(x), 0);
    EXPECT_EQ(info(x, one / 2 + 8).lines, 1) << "without word wrap the text keeps one line";
    object_free(x);
    jfont_destroy(f);
}

// Walks one field through changes of each part of the key and back again. The count stays at one
// more than before throughout, because a field replaces its cached measurement and doesn't collect
// several. The three trailing blanks in the text are what makes the two blanks flags give
// different widths.
TEST_F(TextFieldLayout, TheCacheIsKeyedByBlanksWrapWidthAndFont)
{
    t_object *x = box("alpha beta gamma   ");
    const long before = textfield_cachecount();
    const Info blanks = info(x, 400, 1);
    EXPECT_EQ(textfield_cachecount(), before + 1);
    const Info noblanks = info(x, 400, 0);
    EXPECT_GT(blanks.width, noblanks.width) << "a cached answer for the other blanks flag";
    const Info narrow = info(x, 60, 1);
    EXPECT_GT(narrow.lines, blanks.lines) << "a cached answer for another wrap width";
    // Asking with the first key again after two others must give the first answer, not the one
    // measured last.
    EXPECT_DOUBLE_EQ(info(x, 400, 1).width, blanks.width);
    object_attr_setfloat(x, gensym("fontsize"), 24);
    EXPECT_GT(info(x, 400, 1).height, blanks.height) << "a cached answer for the older font";
    EXPECT_EQ(textfield_cachecount(), before + 1);
    object_free(x);
    EXPECT_EQ(textfield_cachecount(), before) << "a freed field leaves no cache behind";
}

// A field asked again answers from its cache without making its font
// while the font's inputs stay; each input changed must be measured anew,
// as a field that never measured before measures it.
TEST_F(TextFieldLayout, EachFontInputChangedIsMeasuredAnew)
{
    const struct {
        const char *what;
        std::function<void(t_object *)> act;
    } cases[] = {
        {"fontname", [](t_object *x) { object_attr_setsym(x, gensym("fontname"), gensym("DejaVu Sans Mono")); }},
        {"fontsize", [](t_object *x) { object_attr_setfloat(x, gensym("fontsize"), 17); }},
        {"bold", [](t_object *x) { object_attr_setlong(x, gensym("fontface"), 1); }},
        {"bold italic", [](t_object *x) { object_attr_setlong(x, gensym("fontface"), 3); }},
    };
    for (const auto &c : cases) {
        t_object *x = box("alpha beta");
        const Info before = info(x, 400);
        // The repeated question makes sure the answer is held in the cache before the input
        // changes.
        EXPECT_DOUBLE_EQ(info(x, 400).width, before.width) << c.what;
        c.act(x);
        const Info after = info(x, 400);
        // The second box gets the change before its first measurement, so its answer can't stem
        // from the old font and serves as the expected one.
        t_object *fresh = box("alpha beta");
        c.act(fresh);
        const Info expected = info(fresh, 400);
        // Guards the test itself: if the change left the width as it was, a stale answer would
        // pass the comparisons below unnoticed.
        EXPECT_NE(expected.width, before.width) << c.what << ": the case shows no fault";
        EXPECT_DOUBLE_EQ(after.width, expected.width) << c.what;
        EXPECT_DOUBLE_EQ(after.height, expected.height) << c.what;
        EXPECT_DOUBLE_EQ(after.minwidth, expected.minwidth) << c.what;
        EXPECT_DOUBLE_EQ(after.minheight, expected.minheight) << c.what;
        object_free(fresh);
        object_free(x);
    }
}

// Fields share the measurement of a text only in the same font, with the
// same blanks flag and wrap width: a second field differing in any one of
// them measures for itself.
TEST_F(TextFieldLayout, FieldsShareAMeasurementOnlyOfTheSameTextFontBlanksAndWrap)
{
    const struct {
        const char *what;
        const char *first;
        const char *second;
        double avail;
        long blanks;
        std::function<void(t_object *)> act;
    } cases[] = {
        {"another text", "shared alpha", "shared alpha beta", 400, 1, nullptr},
        {"another font", "shared alpha", "shared alpha", 400, 1,
         [](t_object *x) { object_attr_setsym(x, gensym("fontname"), gensym("DejaVu Sans Mono")); }},
        {"another size", "shared alpha", "shared alpha", 400, 1,
         [](t_object *x) { object_attr_setfloat(x, gensym("fontsize"), 17); }},
        {"bold", "shared alpha", "shared alpha", 400, 1,
         [](t_object *x) { object_attr_setlong(x, gensym("fontface"), 1); }},
        {"no blanks", "shared alpha   ", "shared alpha   ", 400, 0, nullptr},
        {"narrower", "shared alpha beta gamma", "shared alpha beta gamma", 60, 1, nullptr},
    };
    for (const auto &c : cases) {
        // The first box is measured and then kept alive while the second one measures, so its
        // result is there to be taken by mistake. It is asked with 400 and blanks in each case,
        // and the table states what the second does differently.
        t_object *first = box(c.first);
        const Info shared = info(first, 400, 1);
        t_object *second = box(c.second);
        // Cases that differ in text, blanks flag or width need no change to the box and leave this
        // null.
        if (c.act)
            c.act(second);
        const Info own = info(second, c.avail, c.blanks);
        EXPECT_TRUE(own.width != shared.width || own.lines != shared.lines) << c.what << ": the first's answer";
        object_free(first);
        object_free(second);
    }
    // The same text in the same font: the same answer.
    t_object *a = box("shared alpha");
    t_object *b = box("shared alpha");
    const Info ia = info(a, 400), ib = info(b, 400);
    EXPECT_DOUBLE_EQ(ia.width, ib.width);
    EXPECT_DOUBLE_EQ(ia.height, ib.height);
    EXPECT_EQ(ia.lines, ib.lines);
    object_free(a);
    object_free(b);
}

// Setting text, margins or word wrap changes the measurement directly. The two pointer calls drop
// the cache merely by being made: they hand out the text's own buffer, and the caller may write to
// it later without telling the field.
TEST_F(TextFieldLayout, EveryStaleningDropsTheCache)
{
    const struct {
        const char *what;
        std::function<void(t_object *)> act;
    } cases[] = {
        {"settext", [](t_object *x) { textfield_settext(field(x), "a much longer text than before"); }},
        {"appendtext", [](t_object *x) { textfield_appendtext(field(x), " and more"); }},
        {"getptr", [](t_object *x) { textfield_getptr(field(x)); }},
        {"gettextptr", [](t_object *x) { textfield_gettextptr(field(x), nullptr, nullptr); }},
        {"textmargins", [](t_object *x) { textfield_set_textmargins(jbox_get_textfield(x), 10, 3, 10, 3); }},
        {"wordwrap", [](t_object *x) { textfield_set_wordwrap(jbox_get_textfield(x), 0); }},
    };
    for (const auto &c : cases) {
        t_object *x = box("short");
        const long before = textfield_cachecount();
        info(x, 400);
        // Without this check a field that never cached anything would pass the one after the act.
        ASSERT_EQ(textfield_cachecount(), before + 1) << c.what;
        c.act(x);
        EXPECT_EQ(textfield_cachecount(), before) << c.what;
        object_free(x);
    }
    // What a stale cache would hide: the new text's width.
    t_object *x = box("short");
    const double first = info(x, 400).width;
    char *text = nullptr;
    long capacity = 0;
    textfield_gettextptr(field(x), &text, &capacity);
    ASSERT_GE(capacity, 10);
    // Written straight into the field's buffer, with no settext to announce it. The next
    // measurement sees the new text because gettextptr has already dropped the cache.
    std::strcpy(text, "longer one");
    EXPECT_GT(info(x, 400).width, first);
    object_free(x);
}

TEST_F(TextFieldLayout, TheBoxSizesItselfToItsText)
{
    // Starts smaller than the text needs in both directions, so the box has to grow to reach the
    // measured size. Both calls use 300 as the available width, which makes their results
    // comparable.
    t_object *x = box("\n\nhello\n", 30, 10);
    const Info i = info(x, 300);
    textfield_sizeboxtofittext(field(x), gensym("patching_rect"), 0, 300);
    t_rect r{};
    jbox_get_patching_rect(x, &r);
    EXPECT_DOUBLE_EQ(r.width, i.width);
    EXPECT_DOUBLE_EQ(r.height, i.height);
    EXPECT_EQ(r.x, 0);
    object_free(x);
}

// Each createfont call returns a new font that the caller destroys. The underline set on the field
// shows up in the next font made, not in one handed out earlier.
TEST_F(TextFieldLayout, TheFieldAnswersForItsFont)
{
    t_object *x = box("font");
    t_object *tf = jbox_get_textfield(x);
    auto *f = static_cast<t_jfont *>(object_method(tf, gensym("createfont")));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(jfont_get_font_size(f), 12);
    EXPECT_EQ(jfont_get_underline(f), 0);
    jfont_destroy(f);
    textfield_set_underline(tf, 1);
    f = static_cast<t_jfont *>(object_method(tf, gensym("createfont")));
    EXPECT_EQ(jfont_get_underline(f), 1);
    jfont_destroy(f);
    object_free(x);
}

TEST_F(TextFieldLayout, LayoutFlagsFollowEllipsisThenWordWrap)
{
    // A layout can only be made while the view has graphics. Nothing is drawn here, so 8 by 8
    // pixels are enough.
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 8, 8);
    t_jgraphics *g = jgraphics_create(s);
    patcherview_set_jgraphics(&view->ob, g);
    t_object *x = box("a text far too long for one line of this box", 80, 60);
    t_object *tf = jbox_get_textfield(x);
    struct Shape {
        long lines;
        bool ellipsis;
    };
    auto shape = [&]() {
        t_jtextlayout *layout = nullptr;
        // The method's result code arrives as a pointer, so null stands for 0, success.
        EXPECT_EQ(object_method(tf, gensym("newtextlayout"), &view->ob, &layout), nullptr);
        Shape out{0, false};
        if (!layout)
            return out;
        jtextlayout_measuretext(layout, 0, -1, 0, nullptr, nullptr, &out.lines);
        long last = 0;
        // The last laid out character tells whether the text was cut. This works because the text
        // itself ends in "x": a full stop there can only come from an ellipsis.
        jtextlayout_getchar(layout, jtextlayout_getnumchars(layout) - 1, &last);
        out.ellipsis = last == '.';  // the toolkit's ellipsis is three full stops
        jtextlayout_destroy(layout);
        return out;
    };
    // Columns are word wrap, ellipsis, expected lines and expected ellipsis, where 0 lines stands
    // for more than one. The third row is the telling one: with both switched on, the ellipsis
    // wins and the text stays on one line.
    const struct {
        char wordwrap, useellipsis;
        long lines;
        bool ellipsis;
    } cases[] = {{1, 0, 0, false}, {0, 0, 1, false}, {1, 1, 1, true}, {0, 1, 1, true}};
    for (const auto &c : cases) {
        textfield_set_wordwrap(tf, c.wordwrap);
        textfield_set_useellipsis(tf, c.useellipsis);
        const Shape got = shape();
        if (c.lines)
            EXPECT_EQ(got.lines, c.lines) << int(c.wordwrap) << int(c.useellipsis);
        else
            EXPECT_GT(got.lines, 1) << "wrapped";
        EXPECT_EQ(got.ellipsis, c.ellipsis) << int(c.wordwrap) << int(c.useellipsis);
    }
    // The view must let go of the graphics before they are destroyed, or it would keep a dangling
    // pointer.
    patcherview_set_jgraphics(&view->ob, nullptr);
    object_free(x);
    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
}

// Paints the field into a 64x64 surface as the view's paint would.
t_jsurface *painted(t_object *x, t_object *view)
{
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 64, 64);
    t_jgraphics *g = jgraphics_create(s);
    patcherview_set_jgraphics(view, g);
    object_method(jbox_get_textfield(x), gensym("paint"), view);
    patcherview_set_jgraphics(view, nullptr);
    jgraphics_destroy(g);
    return s;
}

// When freezing, the new image is read back and compared as well, so a file that can't be written
// or read fails at once. The assertion on loading leaves this helper only; the calling test goes
// on.
void against(const std::string &name, t_jsurface *s)
{
    const std::string png = kDir + name + ".png";
    if (std::getenv("KIV_FREEZE_REFERENCES")) {
        juce::File out(png);
        // A JUCE file stream appends to a file that already exists, so the old image has to go
        // first.
        out.deleteFile();
        juce::FileOutputStream stream(out);
        juce::PNGImageFormat().writeImageToStream(s->image, stream);
    }
    cairo_surface_t *ref = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(ref), CAIRO_STATUS_SUCCESS) << png;
    reference_compare(png.c_str(), s, ref);
    cairo_surface_destroy(ref);
}

// Any pixel with some alpha counts as painted, whatever its colour. The bounds match the surface
// made by painted().
bool blank(t_jsurface *s)
{
    for (long y = 0; y < 64; ++y)
        for (long x = 0; x < 64; ++x) {
            t_jrgba c{};
            jgraphics_image_surface_get_pixel(s, x, y, &c);
            if (c.alpha != 0)
                return false;
        }
    return true;
}

TEST_F(TextFieldLayout, PaintsItsTextAndItsEmptyTextLikeTheReferences)
{
    t_object *v = &view->ob;
    t_object *x = box("Kiv\nhello there", 64, 64);
    object_attr_setfloat(x, gensym("fontsize"), 16);
    t_jrgba blue{0.1, 0.2, 0.8, 1};
    object_attr_setcolor(x, gensym("textcolor"), &blue);
    t_jsurface *s = painted(x, v);
    against("textfield_text", s);
    jgraphics_surface_destroy(s);

    // The empty text in the theme's colour, whatever the text colour.
    t_symbol *id = gensym("toolbar_searchbar_emptytext");
    t_jrgba had{};
    // Remembers the theme's colour if there is one, because colours are shared by the whole
    // process. Otherwise the name is registered here, as there is nothing to set.
    const bool known = jcolor_getcolor(id, &had, nullptr) == 0;
    t_jrgba red{0.85, 0.1, 0.1, 1};
    if (known)
        jcolor_setcolor(id, &red, nullptr);
    else
        jcolor_new(id, &red, &red, JCOLOR_FLAG_SINGLE, nullptr, nullptr, nullptr);
    textfield_settext(field(x), "");
    textfield_set_emptytext(jbox_get_textfield(x), gensym("type here"));
    s = painted(x, v);
    against("textfield_empty", s);
    jgraphics_surface_destroy(s);
    if (known)
        jcolor_setcolor(id, &had, nullptr);

    // Nothing in the view the field is edited in, nor in a view not painting.
    textfield_settext(field(x), "Kiv");
    textfield_seteditview(field(x), v);
    s = painted(x, v);
    EXPECT_TRUE(blank(s));
    jgraphics_surface_destroy(s);
    textfield_seteditview(field(x), nullptr);
    // The view has no graphics at this point, so paint has to return without drawing. The test
    // passes here simply by getting through the call.
    object_method(jbox_get_textfield(x), gensym("paint"), v);
    // A deliberately wrong, non-null start value, never followed as a pointer. It proves that the
    // failing call sets the layout to null and doesn't just leave it untouched.
    t_jtextlayout *layout = reinterpret_cast<t_jtextlayout *>(&blue);
    EXPECT_EQ(textfield_newtextlayout(jbox_get_textfield(x), v, &layout), -1);
    EXPECT_EQ(layout, nullptr);
    object_free(x);
}

}  // namespace

namespace {

// Uses the class with its own answers. Its text and colour both differ from the field's text and
// the textcolor attribute, so each check can tell which source was used.
TEST_F(TextFieldLayout, TheBoxsOwnTextAndDisplayColourComeFirst)
{
    t_object *x = box("Kiv", 64, 64, "tflanswering");
    t_jrgba blue{0, 0, 1, 1};
    object_attr_setcolor(x, gensym("textcolor"), &blue);
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 64, 64);
    t_jgraphics *g = jgraphics_create(s);
    patcherview_set_jgraphics(&view->ob, g);
    t_jtextlayout *layout = nullptr;
    ASSERT_EQ(textfield_newtextlayout(jbox_get_textfield(x), &view->ob, &layout), 0);
    // "Other" has five characters and the field's own "Kiv" has three.
    EXPECT_EQ(jtextlayout_getnumchars(layout), 5) << "the box's \"Other\"";
    jtextlayout_destroy(layout);
    object_method(jbox_get_textfield(x), gensym("paint"), &view->ob);
    patcherview_set_jgraphics(&view->ob, nullptr);
    jgraphics_destroy(g);
    long green = 0, bluish = 0;
    for (long py = 0; py < 64; ++py)
        for (long px = 0; px < 64; ++px) {
            t_jrgba c{};
            jgraphics_image_surface_get_pixel(s, px, py, &c);
            // The box answers with green 0.6, so a well covered pixel passes 0.3 with no blue in
            // it. The alpha limit leaves out the faint edges of the letters. The blue count below
            // takes even faint pixels, since a single one would betray the attribute's colour.
            green += c.alpha > 0.5 && c.green > 0.3 && c.blue < 0.1;
            bluish += c.alpha > 0 && c.blue > 0.1;
        }
    EXPECT_GT(green, 20);
    EXPECT_EQ(bluish, 0) << "the text colour attribute is not used";
    jgraphics_surface_destroy(s);
    object_free(x);
}

}  // namespace

namespace {

// Paints the field into a 96x48 surface under the user scale.
t_jsurface *painted_at(t_object *x, t_object *view, double scale)
{
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 96, 48);
    t_jgraphics *g = jgraphics_create(s);
    // Set before the view gets the graphics, so the field finds the scale when it paints. At scale
    // 2 a box of 90 by 40 covers 180 by 80 pixels, and the surface holds just its upper left part.
    jgraphics_scale(g, scale, scale);
    patcherview_set_jgraphics(view, g);
    object_method(jbox_get_textfield(x), gensym("paint"), view);
    patcherview_set_jgraphics(view, nullptr);
    jgraphics_destroy(g);
    return s;
}

// Compares exactly, without tolerance: a layout taken from the kept ones has to give the very same
// pixels as one laid out anew.
bool same_pixels(t_jsurface *a, t_jsurface *b)
{
    for (long y = 0; y < 48; ++y)
        for (long x = 0; x < 96; ++x) {
            t_jrgba ca{}, cb{};
            jgraphics_image_surface_get_pixel(a, x, y, &ca);
            jgraphics_image_surface_get_pixel(b, x, y, &cb);
            if (ca.red != cb.red || ca.green != cb.green || ca.blue != cb.blue || ca.alpha != cb.alpha)
                return false;
        }
    return true;
}

// Paints share the layouts of their texts: after each change that should
// lay a field's text out again, it paints as a box just made with that
// change paints with no layout kept at all, and differently than it did.
TEST_F(TextFieldLayout, AKeptLayoutPaintsAsAFreshOneAfterEachChange)
{
    const struct {
        const char *what;
        std::function<void(t_object *)> act;
        double scale;
    } cases[] = {
        {"text", [](t_object *x) { textfield_settext(field(x), "gamma"); }, 1},
        {"empty text", [](t_object *x) {
             textfield_set_emptytext(jbox_get_textfield(x), gensym("type"));
             textfield_settext(field(x), "");
         }, 1},
        {"fontname", [](t_object *x) { object_attr_setsym(x, gensym("fontname"), gensym("DejaVu Sans Mono")); }, 1},
        {"fontsize", [](t_object *x) { object_attr_setfloat(x, gensym("fontsize"), 17); }, 1},
        {"fontface", [](t_object *x) { object_attr_setlong(x, gensym("fontface"), 1); }, 1},
        {"underline", [](t_object *x) { textfield_set_underline(jbox_get_textfield(x), 1); }, 1},
        {"width", [](t_object *x) {
             t_size size{40, 40};
             jbox_set_size(x, &size);
         }, 1},
        {"margins", [](t_object *x) { textfield_set_textmargins(jbox_get_textfield(x), 20, 3, 4, 3); }, 1},
        {"justification", [](t_object *x) { textfield_set_justification(jbox_get_textfield(x), 2); }, 1},
        {"word wrap", [](t_object *x) { textfield_set_wordwrap(jbox_get_textfield(x), 0); }, 1},
        {"colour", [](t_object *x) {
             t_jrgba red{0.9, 0.1, 0.1, 1};
             object_attr_setcolor(x, gensym("textcolor"), &red);
         }, 1},
        {"zoom", [](t_object *) {}, 2},
    };
    t_object *v = &view->ob;
    for (const auto &c : cases) {
        t_object *x = box("alpha beta gamma", 90, 40);
        t_jsurface *before = painted_at(x, v, 1);
        // The second paint can use the layout kept by the first, and must look the same.
        t_jsurface *again = painted_at(x, v, 1);
        EXPECT_TRUE(same_pixels(before, again)) << c.what;
        c.act(x);
        t_jsurface *after = painted_at(x, v, c.scale);
        // Comes after the changed box has painted and before the fresh one does. Otherwise the
        // fresh box could reuse a layout the changed box left behind, and both would show the same
        // mistake.
        textfield_forgetlayouts();
        t_object *fresh = box("alpha beta gamma", 90, 40);
        c.act(fresh);
        t_jsurface *expected = painted_at(fresh, v, c.scale);
        // A change that paints nothing differently would let an outdated layout pass, so each case
        // has to prove that it is visible.
        EXPECT_FALSE(same_pixels(before, expected)) << c.what << ": the case shows no fault";
        EXPECT_TRUE(same_pixels(after, expected)) << c.what;
        // Back as it was painted first, from what was kept for the change.
        if (c.scale != 1) {
            t_jsurface *back = painted_at(x, v, 1);
            EXPECT_TRUE(same_pixels(back, before)) << c.what;
            jgraphics_surface_destroy(back);
        }
        for (t_jsurface *s : {before, again, after, expected})
            jgraphics_surface_destroy(s);
        object_free(fresh);
        object_free(x);
    }
}

}  // namespace

// Reading a field's text for its layout may drop the field's cache (a box
// whose frozen text is the longer one measures that text afresh): a
// measurement after it answers for the frozen text, as a box showing that
// text answers.
TEST_F(TextFieldLayout, ALongerFrozenTextReadForTheLayoutIsMeasuredAfresh)
{
    t_object *x = box("short");
    t_object *fresh = box("a longer frozen text");
    // Measured before the frozen text is attached, so a cached answer for "short" exists that
    // could wrongly come back.
    const double shortwidth = info(x, 400).width;
    const Info want = info(fresh, 400);
    // Another field answers "getptr" as a frozen text object does.
    t_atom fa;
    atom_setobj(&fa, jbox_get_textfield(fresh));
    ASSERT_EQ(object_addattr(x, attribute_new_atoms("frozen_text", gensym("object"), 0, 1, &fa)), 0);
    // The first pass reads the longer text with the old cache still around. The second asks with
    // whatever the first one stored, and must still answer for the frozen text.
    for (int again = 0; again < 2; ++again) {
        const Info got = info(x, 400);
        EXPECT_GT(got.width, shortwidth) << again;
        EXPECT_EQ(got.width, want.width) << again;
        EXPECT_EQ(got.height, want.height) << again;
        EXPECT_EQ(got.lines, want.lines) << again;
    }
    // The attribute refers to the text field inside the other box, so it is cleared before either
    // box is freed.
    object_attr_setobj(x, gensym("frozen_text"), nullptr);
    object_free(x);
    object_free(fresh);
}
