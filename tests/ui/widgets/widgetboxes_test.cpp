// The least label, panel, line and click-screen boxes the program's own
// small patchers are made of: made from documents with their attributes
// and saved with them, the label's text set and cut to a width in its own
// font, theme colours linked to their colour attributes, what each draws,
// and the click screen handing presses and releases to its listener; on
// the test display, a filter row of them drawn in a window and clicked
// with the real pointer.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <string>
#include <vector>

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jcolor.h"
#include "kiv/jcolorattr.h"
#include "kiv/jfont.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "tests/graphics/themecolours.h"
#include "tests/support/hitview.h"
#include "tests/ui/canvastest.h"
#include "tests/ui/uitest.h"
#include "ui/widgets/clickscreen.h"
#include "ui/widgets/comment.h"
#include "ui/widgets/panel.h"
#include "ui/widgets/vellline.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

// A document of this program's own (font sizes are taken as they are).
const char *const kSettings = "\"rect\": [100, 100, 440, 300], \"fileversion\": 1";

// Both fixtures call this before each test, so the four init calls are repeated within one process
// when several tests run.
void register_all()
{
    comment_initclass();
    panel_initclass();
    vellline_initclass();
    clickscreen_initclass();
}

std::string attr_text(t_object *o, const char *name)
{
    // The size and pointer go in as zero and null; the buffer that comes back is the caller's, so
    // it is copied into a string before sysmem_freeptr gives it up.
    long size = 0;
    char *text = nullptr;
    if (object_attr_gettext(o, sym(name), &size, &text) != 0 || !text)
        return "<none>";
    std::string out(text);
    sysmem_freeptr(text);
    return out;
}

// Pastes its arguments together without escaping them, so rect and more must already be valid
// JSON. For example class panel, id p and rect "0, 0, 50, 20" give {"box": {"kivclass": "panel",
// "id": "p", "patching_rect": [0, 0, 50, 20]}}.
std::string box_record(const char *cls, const char *id, const std::string &rect, const std::string &more)
{
    // The comma goes in only when there are further attributes, since a trailing comma would spoil
    // the record.
    return std::string("{\"box\": {\"kivclass\": \"") + cls + "\", \"id\": \"" + id + "\", \"patching_rect\": [" +
           rect + "]" + (more.empty() ? "" : ", " + more) + "}}";
}

// A listener that keeps what its click screens tell it.
struct Heard {
    std::string message;
    t_object *clickscreen;
    t_object *view;
    t_pt point;
    t_atom_long modifiers;
};

// The object header stands first, so the pointer from object_alloc can be used as a Listener and
// &x->ob can be handed on as a plain object.
struct Listener {
    t_object ob;
    // Held by pointer because the memory comes from object_alloc and not from new: listener_new
    // makes the vector and listener_free deletes it.
    std::vector<Heard> *heard;
};

// The parameter order, click screen first and then view, point and modifiers, is what the click
// screen's call has to match. A_CANT registers the method without typed arguments, so nothing
// checks the signature at the call.
void listener_down(Listener *x, t_object *cs, t_object *view, t_pt pt, t_atom_long mods)
{
    x->heard->push_back({"down", cs, view, pt, mods});
}
void listener_up(Listener *x, t_object *cs, t_object *view, t_pt pt, t_atom_long mods)
{
    x->heard->push_back({"up", cs, view, pt, mods});
}
void listener_free(Listener *x) { delete x->heard; }

// With the two methods, or (deaf) without them.
Listener *listener_new(bool deaf = false)
{
    // A static set by a lambda, so the class is built and registered on the first call and reused
    // by later ones. The deaf class below works the same way under its own name, and both are
    // registered on the first call whichever kind is asked for.
    static t_kivclass *hearing = [] {
        auto b = classbuild<Listener>::make<nullptr, listener_free>("widgetboxes_listener");
        b.addmethod<listener_down, A_CANT>("clickscreen_mousedown");
        b.addmethod<listener_up, A_CANT>("clickscreen_mouseup");
        b.registerclass("nobox");
        return b.klass();
    }();
    static t_kivclass *deafclass = [] {
        auto b = classbuild<Listener>::make<nullptr, listener_free>("widgetboxes_deaf");
        b.registerclass("nobox");
        return b.klass();
    }();
    auto *x = static_cast<Listener *>(object_alloc(deaf ? deafclass : hearing));
    // This has to follow the allocation at once, since both handlers and the tests go through
    // heard without checking it.
    x->heard = new std::vector<Heard>;
    return x;
}

// Patchers made through patcher() are kept in objects and freed in TearDown, also when an ASSERT
// leaves a test early. Views and listeners are not kept there; a test frees those itself.
class WidgetBoxes : public testing::Test {
protected:
    void SetUp() override
    {
        register_all();
        kivtest::load_shipped_theme_colours();
    }
    void TearDown() override { objects.free(); }
    t_object *patcher(const std::vector<std::string> &boxes)
    {
        // Builds a whole document around the box records and loads it. A failed load gives null,
        // which is not put on the list, so callers have to check the result before looking up
        // boxes.
        t_object *p = kivtest::ui_patcher(kivtest::ui_document(boxes, {}, kSettings));
        if (p)
            objects.patchers.push_back(p);
        return p;
    }
    static t_object *box(t_object *p, const char *id) { return jpatcher_getboxfromid(p, sym(id)); }
    kivtest::UiObjects objects;
};

// ---- Made, read and saved -------------------------------------------------------------------

TEST_F(WidgetBoxes, EachTakesItsCreationAttributesAndKeepsThemSavedAndLoaded)
{
    const std::vector<std::string> boxes = {
        box_record("comment", "c", "5, 4, 100, 20",
                   "\"text\": \"Class\", \"fontname\": \"Arial\", \"fontsize\": 12.0, \"fontface\": 1, "
                   "\"textcolor\": [0.1, 0.2, 0.3, 1.0], \"bgcolor\": [1.0, 1.0, 1.0, 0.0], "
                   "\"textjustification\": 1"),
        box_record("panel", "p", "0, 0, 300, 30", "\"bgcolor\": [0.9, 0.8, 0.7, 1.0], \"rounded\": 0"),
        box_record("vell.line", "l", "0, 29, 300, 1", "\"linecolor\": [0.5, 0.5, 0.5, 1.0], \"border\": 2"),
        box_record("clickscreen", "k", "5, 4, 100, 20", "\"hidden\": 1"),
    };
    // One row says which box, which attribute and which text is expected; the same rows are
    // checked on the patcher as made and again on the saved and reloaded one.
    struct Case {
        const char *id, *attr, *expected;
    };
    // The expected texts show how values are written out: a float keeps its point, so 12.0 reads
    // "12." and 0 reads "0.", while an integer such as fontface reads "1". The rectangles were
    // given as whole numbers and still come back as floats.
    const Case cases[] = {
        {"c", "text", "Class"},
        {"c", "fontname", "Arial"},
        {"c", "fontsize", "12."},
        {"c", "fontface", "1"},
        {"c", "textcolor", "0.1 0.2 0.3 1."},
        {"c", "bgcolor", "1. 1. 1. 0."},
        {"c", "textjustification", "1"},
        {"c", "patching_rect", "5. 4. 100. 20."},
        {"p", "bgcolor", "0.9 0.8 0.7 1."},
        {"p", "rounded", "0."},
        {"p", "patching_rect", "0. 0. 300. 30."},
        {"l", "linecolor", "0.5 0.5 0.5 1."},
        {"l", "border", "2."},
        {"l", "patching_rect", "0. 29. 300. 1."},
        {"k", "hidden", "1"},
        {"k", "patching_rect", "5. 4. 100. 20."},
    };
    t_object *p = patcher(boxes);
    ASSERT_NE(p, nullptr);
    for (const Case &c : cases) {
        // Checked before the attribute is read, so a missing box stops the test with its id.
        ASSERT_NE(box(p, c.id), nullptr) << c.id;
        EXPECT_EQ(attr_text(box(p, c.id), c.attr), c.expected) << c.id << " " << c.attr;
    }
    EXPECT_EQ(comment_text(box(p, "c")), "Class");

    // The round trip: the patcher is written into a dictionary and a second patcher is loaded from
    // it. The dictionary is freed before anything is compared, so the new boxes must hold their
    // values themselves.
    t_dictionary *d = dictionary_new();
    ASSERT_EQ(jpatcher_appendtodictionary(p, d), 0);
    t_object *again = jpatcher_load_fromdictionary(nullptr, 0, d, 0, nullptr);
    object_free(d);
    ASSERT_NE(again, nullptr);
    objects.patchers.push_back(again);
    for (const Case &c : cases)
        EXPECT_EQ(attr_text(box(again, c.id), c.attr), c.expected) << "saved and loaded: " << c.id << " " << c.attr;

    // The defaults: a transparent label, a rounded light panel, a black
    // line one pixel thick.
    t_object *q = patcher({box_record("comment", "c", "0, 0, 50, 20", ""), box_record("panel", "p", "0, 0, 50, 20", ""),
                           box_record("vell.line", "l", "0, 0, 50, 1", "")});
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(attr_text(box(q, "c"), "bgcolor"), "0. 0. 0. 0.");
    EXPECT_EQ(comment_text(box(q, "c")), "");
    EXPECT_EQ(attr_text(box(q, "p"), "rounded"), "8.");
    EXPECT_EQ(attr_text(box(q, "l"), "linecolor"), "0. 0. 0. 1.");
    EXPECT_EQ(attr_text(box(q, "l"), "border"), "1.");
}

// ---- The label's text -----------------------------------------------------------------------

double measured(t_object *box, const std::string &text)
{
    // The font is built from the box's own name, slant, weight and size, so the width found here
    // can be compared with the one the label cuts to. Any other font would make the limits below
    // meaningless.
    t_jfont *font = jfont_create(jbox_get_fontname(box)->s_name,
                                 static_cast<t_jgraphics_font_slant>(jbox_get_font_slant(box)),
                                 static_cast<t_jgraphics_font_weight>(jbox_get_font_weight(box)),
                                 jbox_get_fontsize(box));
    // The measuring call fills in both width and height; only the width is used.
    double w = 0, h = 0;
    jfont_text_measure(font, text.c_str(), &w, &h);
    jfont_destroy(font);
    return w;
}

// The atoms are taken by value so that callers can pass a braced list and the call still gets a
// pointer it may write through. An empty list sends the message with a count of 0, and the result
// is discarded.
void send(t_object *o, const char *message, std::vector<t_atom> av)
{
    object_method_typed(o, sym(message), static_cast<long>(av.size()), av.data(), nullptr);
}

t_atom a_sym(const char *s)
{
    t_atom a;
    atom_setsym(&a, sym(s));
    return a;
}
t_atom a_float(double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    return a;
}
t_atom a_long(t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    return a;
}

TEST_F(WidgetBoxes, ALabelShowsWhatItIsSetAndItsTextAttributeSetsItToo)
{
    t_object *p = patcher({box_record("comment", "c", "0, 0, 100, 20", "\"text\": \"first\"")});
    ASSERT_NE(p, nullptr);
    t_object *c = box(p, "c");
    // A symbol holding a blank, an integer and a float in one message show how each kind is turned
    // into text.
    send(c, "set", {a_sym("two words"), a_long(3), a_float(0.5)});
    EXPECT_EQ(comment_text(c), "two words 3 0.5") << "atoms joined by blanks, symbols unquoted";
    send(c, "set", {});
    EXPECT_EQ(comment_text(c), "");
    t_atom t = a_sym("by name");
    object_attr_setvalueof(c, sym("text"), 1, &t);
    EXPECT_EQ(comment_text(c), "by name");
    // Read as an attribute, the text is a single symbol with a blank in it and so comes out
    // quoted, whereas comment_text gives the bare characters.
    EXPECT_EQ(attr_text(c, "text"), "\"by name\"");
}

// Cut to a width: what shows is within the width, ends with the suffix,
// starts with whole characters of the text, and one more character would
// not have fitted.
TEST_F(WidgetBoxes, ALabelCutToAWidthKeepsWholeCharactersAnEllipsisAndTheSuffix)
{
    t_object *p = patcher({box_record("comment", "c", "0, 0, 150, 20",
                                      "\"fontname\": \"Arial\", \"fontsize\": 12.0, \"fontface\": 1")});
    ASSERT_NE(p, nullptr);
    t_object *c = box(p, "c");
    // The sizes below count bytes and not characters: this suffix is 5 bytes long, two blanks and
    // one three-byte character, and the ellipsis is 3.
    const std::string arrow = "  \xE2\x96\xBE";
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string longname = std::string(100000, 'm');
    struct Case {
        std::string text;
        double width;  // < 0: as wide as text and suffix measure
        std::string suffix;
        bool cut;
    };
    // The rows cover text that fits with room to spare, text that fits exactly, multi-byte
    // characters, an empty suffix, no width at all, empty text, a name of 100000 characters and
    // bytes that are not valid UTF-8.
    const Case cases[] = {
        {"Class", 300, arrow, false},
        {"Object", -1, arrow, false},
        {"a rather long patcher name.kivpat", 80, arrow, true},
        {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\x90\x8D\xE5\x89\x8D", 30, arrow, true},
        {"no suffix at all, cut all the same", 60, "", true},
        {"wide", 0, arrow, true},
        {"", 10, arrow, false},
        {longname, 96, arrow, true},
        {"bad \xFF\xFE bytes and more text after them", 50, arrow, true},
    };
    for (const Case &k : cases) {
        // A negative width stands for the exact measure of text and suffix together, the boundary
        // at which nothing may yet be cut.
        const double width = k.width < 0 ? measured(c, k.text + k.suffix) : k.width;
        send(c, "setwithtruncation", {a_sym(k.text.c_str()), a_float(width), a_sym(k.suffix.c_str())});
        const std::string shown = comment_text(c);
        // Only the first 40 bytes go into the messages, or a failure of the long row would print
        // 100000 characters.
        const std::string label = k.text.substr(0, 40);
        // The message and the direct function must agree, so the checks that follow hold for both.
        EXPECT_EQ(shown, comment_truncated(c, k.text.c_str(), width, k.suffix.c_str())) << label;
        if (!k.cut) {
            EXPECT_EQ(shown, k.text + k.suffix) << label;
            continue;
        }
        // Stops here if the text is shorter than the suffix, because the subtraction on the next
        // line would wrap around.
        ASSERT_GE(shown.size(), k.suffix.size()) << label;
        EXPECT_EQ(shown.substr(shown.size() - k.suffix.size()), k.suffix) << label;
        // Nothing but the suffix is left when even the first byte of the text with the ellipsis is
        // too wide. The row "wide" with width 0 ends here; the limit is not checked for it, as the
        // suffix alone is already wider than 0.
        if (shown == k.suffix) {
            // Not one character fits.
            EXPECT_GT(measured(c, k.text.substr(0, 1) + ellipsis + k.suffix), width) << label;
            continue;
        }
        EXPECT_LE(measured(c, shown), width) << label;
        // What remains in front of the ellipsis and the suffix. With the arrow, a shown text of 20
        // bytes leaves 20 - 5 - 3 = 12 bytes kept.
        const std::string kept = shown.substr(0, shown.size() - k.suffix.size() - ellipsis.size());
        EXPECT_EQ(shown.substr(kept.size(), ellipsis.size()), ellipsis) << label;
        // At least one byte must have been dropped, since k.text[kept.size()] is read just below.
        ASSERT_LT(kept.size(), k.text.size()) << label;
        EXPECT_EQ(k.text.compare(0, kept.size(), kept), 0) << label << ": a start of the text";
        // UTF-8 continuation bytes have 10 as their top two bits, so masking with 0xC0 gives 0x80.
        // The first dropped byte must not be one: a cut between \xC3 and \xA9 would leave \xA9
        // there, and \xA9 & 0xC0 is 0x80.
        EXPECT_NE(static_cast<unsigned char>(k.text[kept.size()]) & 0xC0, 0x80) << label << ": cut between characters";
        // Finds the end of the first dropped character by stepping over its continuation bytes:
        // for \xE6\x97\xA5, next ends 3 bytes past kept. The bytes \xFF and \xFE mask to 0xC0, so
        // each counts as a character of its own.
        size_t next = kept.size() + 1;
        while (next < k.text.size() && (static_cast<unsigned char>(k.text[next]) & 0xC0) == 0x80)
            ++next;
        // With that one character more, the ellipsis and the suffix would pass the width, which
        // proves that the label did not cut too early.
        EXPECT_GT(measured(c, k.text.substr(0, next) + ellipsis + k.suffix), width) << label << ": the longest start";
    }
    // Without a width the text and the suffix show whole; a number is
    // shown as its text.
    send(c, "setwithtruncation", {a_sym("whole"), a_sym("wide"), a_sym("!")});
    EXPECT_EQ(comment_text(c), "whole!");
    // With no third atom there is no suffix, and 500 leaves ample room, so the number shows bare.
    send(c, "setwithtruncation", {a_long(42), a_float(500)});
    EXPECT_EQ(comment_text(c), "42");
    send(c, "setwithtruncation", {});
    EXPECT_EQ(comment_text(c), "");
}

// ---- Theme colours --------------------------------------------------------------------------

TEST_F(WidgetBoxes, LinkedThemeColoursFollowTheTheme)
{
    t_object *p = patcher({box_record("comment", "c", "0, 0, 100, 20", "\"text\": \"is\""),
                           box_record("panel", "p", "0, 0, 300, 30", ""),
                           box_record("vell.line", "l", "0, 29, 300, 1", "")});
    ASSERT_NE(p, nullptr);
    // The links are made once, before any colour is changed. The checks below then show that the
    // attributes follow later changes without being linked again.
    jcolor_linkcolor(box(p, "c"), sym("kivwindow_posttext"), sym("textcolor"));
    jcolor_linkcolor(box(p, "p"), sym("inspector_background"), sym("bgcolor"));
    jcolor_linkcolor(box(p, "l"), sym("inspector_headerline"), sym("linecolor"));
    const t_jrgba red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1};
    {
        // These three hold the changed colours only for the length of the block; at its end the
        // theme has its own colours back, which the rest of the test relies on.
        kivtest::ThemeColourSet text("kivwindow_posttext", red, red);
        kivtest::ThemeColourSet back("inspector_background", green, green);
        kivtest::ThemeColourSet line("inspector_headerline", blue, blue);
        EXPECT_EQ(attr_text(box(p, "c"), "textcolor"), "1. 0. 0. 1.");
        EXPECT_EQ(attr_text(box(p, "p"), "bgcolor"), "0. 1. 0. 1.");
        EXPECT_EQ(attr_text(box(p, "l"), "linecolor"), "0. 0. 1. 1.");
    }
    // Read after the block has ended, so the panel is compared with the theme's present value and
    // no colour has to be written down here.
    t_jrgba shipped{};
    jcolor_getcolor(sym("inspector_background"), &shipped, nullptr);
    double got[4] = {};
    object_attr_getdouble_array(box(p, "p"), sym("bgcolor"), 4, got);
    EXPECT_NEAR(got[0], shipped.red, 1e-6) << "back with the theme's own";
    EXPECT_NEAR(got[1], shipped.green, 1e-6);
}

// ---- Drawing --------------------------------------------------------------------------------

// The box painted by its "paint" method into an image of its size over
// white, as its component would.
juce::Image painted(t_object *box, t_object *view)
{
    // The image takes the box's size in the view, with fractions of a pixel dropped.
    t_rect r{};
    jbox_get_rect_for_view(box, view, &r);
    const int w = static_cast<int>(r.width), h = static_cast<int>(r.height);
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, w, h);
    jgraphics_surface_graphics(s)->fillAll(juce::Colours::white);
    t_jgraphics *g = jgraphics_create(s);
    // The paint method is given only the view and draws through the graphics set on it, so this
    // must come before the call. It is taken off again before g is destroyed, or the view would
    // keep a pointer to a dead context.
    patcherview_set_jgraphics(view, g);
    // A box without a paint method is left out, and its image stays plain white.
    if (zgetfn(box, sym("paint")))
        object_method(box, sym("paint"), view);
    patcherview_set_jgraphics(view, nullptr);
    jgraphics_destroy(g);
    // A juce::Image shares its pixels when it is assigned, so a real copy is taken before the
    // surface goes away.
    juce::Image image = s->image.createCopy();
    jgraphics_surface_destroy(s);
    return image;
}

// Allows 2 steps of 255 in each channel for rounding and leaves alpha out. The channel values are
// widened to int before the subtraction, so a negative difference does not wrap.
bool near(juce::Colour got, juce::Colour want)
{
    return std::abs(got.getRed() - want.getRed()) <= 2 && std::abs(got.getGreen() - want.getGreen()) <= 2 &&
           std::abs(got.getBlue() - want.getBlue()) <= 2;
}

TEST_F(WidgetBoxes, APanelFillsRoundedOrSquareALineCrossesOrDescendsAndALabelFillsItsBackground)
{
    kivtest::HitView *view = kivtest::hitview_new();
    t_object *v = &view->ob;
    t_object *p = patcher({
        box_record("panel", "square", "0, 0, 60, 30", "\"bgcolor\": [1.0, 0.0, 0.0, 1.0], \"rounded\": 0"),
        box_record("panel", "round", "0, 0, 60, 30", "\"bgcolor\": [1.0, 0.0, 0.0, 1.0], \"rounded\": 12"),
        box_record("panel", "huge", "0, 0, 60, 30", "\"bgcolor\": [1.0, 0.0, 0.0, 1.0], \"rounded\": 1000"),
        box_record("vell.line", "across", "0, 0, 60, 5", "\"linecolor\": [0.0, 0.0, 1.0, 1.0]"),
        box_record("vell.line", "down", "0, 0, 5, 60", "\"linecolor\": [0.0, 0.0, 1.0, 1.0], \"border\": 3"),
        box_record("vell.line", "thick", "0, 0, 60, 4", "\"linecolor\": [0.0, 0.0, 1.0, 1.0], \"border\": 50"),
        box_record("comment", "filled", "0, 0, 60, 20", "\"bgcolor\": [0.0, 1.0, 0.0, 1.0]"),
        box_record("comment", "clear", "0, 0, 60, 20", ""),
        box_record("clickscreen", "screen", "0, 0, 60, 20", ""),
    });
    ASSERT_NE(p, nullptr);
    const juce::Colour red(255, 0, 0), blue(0, 0, 255), green(0, 255, 0), white(255, 255, 255);
    struct Spot {
        const char *id;
        int x, y;
        juce::Colour colour;
    };
    // The points lie on both sides of each edge. "across" is 5 high and 1 thick, so row 2 is blue
    // and rows 1 and 3 are white; "down" is 5 wide and 3 thick, so columns 1 to 3 are blue and 0
    // and 4 white. "thick" asks for 50 in a height of 4 and fills it. "huge" asks for a radius of
    // 1000, yet the middle of its top edge is still red, so the radius is held to the box.
    const Spot spots[] = {
        {"square", 0, 0, red},     {"square", 59, 29, red}, {"square", 30, 15, red},
        {"round", 0, 0, white},    {"round", 59, 29, white}, {"round", 30, 15, red}, {"round", 30, 0, red},
        {"huge", 0, 0, white},     {"huge", 30, 15, red},   {"huge", 30, 0, red},
        {"across", 0, 2, blue},    {"across", 59, 2, blue}, {"across", 30, 1, white}, {"across", 30, 3, white},
        {"down", 2, 0, blue},      {"down", 1, 59, blue},   {"down", 3, 30, blue},   {"down", 0, 30, white},
        {"down", 4, 30, white},    {"thick", 30, 0, blue},  {"thick", 30, 3, blue},
        {"filled", 0, 0, green},   {"filled", 59, 19, green},
        {"clear", 30, 10, white},  {"screen", 30, 10, white},
    };
    for (const Spot &s : spots) {
        const juce::Image image = painted(box(p, s.id), v);
        ASSERT_TRUE(image.isValid()) << s.id;
        const juce::Colour got = image.getPixelAt(s.x, s.y);
        EXPECT_TRUE(near(got, s.colour)) << s.id << " at " << s.x << ", " << s.y << ": "
                                         << got.toDisplayString(true) << " where " << s.colour.toDisplayString(true);
    }
    EXPECT_EQ(zgetfn(box(p, "screen"), sym("paint")), nullptr) << "a click screen draws nothing";
    object_free(v);
}

// ---- The click screen -----------------------------------------------------------------------

using MouseFn = t_atom_long (*)(t_object *, t_object *, t_pt, t_atom_long);

// Looks the method up by name and calls it directly, with the point passed by value. A box without
// the method gives -1, which cannot be mistaken for the 1 a click screen returns.
t_atom_long mouse(t_object *box, const char *message, t_object *view, double x, double y, t_atom_long mods)
{
    method m = zgetfn(box, sym(message));
    if (!m)
        return -1;
    // The box's mouse methods are direct calls of this form.
    return reinterpret_cast<MouseFn>(reinterpret_cast<void (*)()>(m))(box, view, t_pt{x, y}, mods);
}

TEST_F(WidgetBoxes, AClickScreenHandsPressesAndReleasesToItsListenerOnly)
{
    t_object *p = patcher({box_record("clickscreen", "k", "10, 10, 40, 20", "")});
    ASSERT_NE(p, nullptr);
    t_object *k = box(p, "k");
    kivtest::HitView *view = kivtest::hitview_new();
    t_object *v = &view->ob;
    Listener *hearing = listener_new();
    Listener *deaf = listener_new(true);

    // Without a listener: nothing to tell, nothing breaks.
    EXPECT_EQ(mouse(k, "mousedown", v, 3, 4, 0), 1);
    EXPECT_EQ(mouse(k, "mouseup", v, 3, 4, 0), 1);

    // From here on the click screen holds a bare pointer to the listener, so the attribute has to
    // be set to something else or to null before the listener is freed.
    object_attr_setobj(k, sym("listener"), &hearing->ob);
    EXPECT_EQ(object_attr_getobj(k, sym("listener")), &hearing->ob);
    // The fractions and the modifier value 17 are there to show that both are passed on unchanged.
    mouse(k, "mousedown", v, 3.5, 4.25, 17);
    mouse(k, "mouseup", v, 7, 8, 0);
    ASSERT_EQ(hearing->heard->size(), 2u);
    // References into the listener's vector, good only until another event is added; they are not
    // used after the checks that follow.
    const Heard &down = (*hearing->heard)[0], &up = (*hearing->heard)[1];
    EXPECT_EQ(down.message, "down");
    EXPECT_EQ(down.clickscreen, k);
    EXPECT_EQ(down.view, v);
    EXPECT_EQ(down.point.x, 3.5);
    EXPECT_EQ(down.point.y, 4.25);
    EXPECT_EQ(down.modifiers, 17);
    EXPECT_EQ(up.message, "up");
    EXPECT_EQ(up.point.x, 7);

    // A listener without the methods hears nothing; none again, nothing.
    object_attr_setobj(k, sym("listener"), &deaf->ob);
    mouse(k, "mousedown", v, 1, 1, 0);
    mouse(k, "mouseup", v, 1, 1, 0);
    object_attr_setobj(k, sym("listener"), nullptr);
    mouse(k, "mousedown", v, 1, 1, 0);
    // Still the two events from before: neither the presses sent to the deaf listener nor the one
    // sent without a listener got through to the first.
    EXPECT_EQ(hearing->heard->size(), 2u);

    // The listener is not saved with the box.
    object_attr_setobj(k, sym("listener"), &hearing->ob);
    // The listener was set again just above so that there is something to lose: a saved listener
    // would turn up in the reloaded box.
    t_dictionary *d = dictionary_new();
    ASSERT_EQ(jpatcher_appendtodictionary(p, d), 0);
    t_object *again = jpatcher_load_fromdictionary(nullptr, 0, d, 0, nullptr);
    object_free(d);
    ASSERT_NE(again, nullptr);
    objects.patchers.push_back(again);
    EXPECT_EQ(object_attr_getobj(box(again, "k"), sym("listener")), nullptr);
    // The patcher lives on until TearDown, so its box must let go of the listener before the
    // listener is freed.
    object_attr_setobj(k, sym("listener"), nullptr);

    object_free(&hearing->ob);
    object_free(&deaf->ob);
    object_free(v);
}

// ---- On the display -------------------------------------------------------------------------

class WidgetBoxesOnDisplay : public kivtest::CanvasTest {
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        // With no session there is nothing to draw on, so the classes and colours are left alone.
        if (!session)
            return;
        register_all();
        kivtest::load_shipped_theme_colours();
    }
    juce::Colour shown_at(int x, int y)
    {
        // Takes a screenshot of a single pixel. If none comes back, the result is the default
        // colour, whose channels are 0; that is near none of the colours waited for, so the
        // waiting simply goes on.
        const kivtest::Pixels px = kivtest::screenshot(input(), kivtest::ScreenRect{x, y, 1, 1});
        return px.argb.empty() ? juce::Colour() : juce::Colour(px.argb[0]).withAlpha(1.0f);
    }
};

// A filter row as the console lays one out: a bold label with its down
// arrow, a click screen over it and a line under the row, in front of the
// panel behind it (a document's first box is its front one). The screen
// shows the panel's colour, the line and dark text in the label; a real
// click on the label reaches the listener as one press and one release at
// the point clicked.
TEST_F(WidgetBoxesOnDisplay, AFilterRowOfThemDrawsAndARealClickReachesTheListener)
{
    t_object *p = patcher({
        box_record("clickscreen", "screen", "5, 4, 100, 20", ""),
        box_record("comment", "label", "5, 4, 100, 20",
                   "\"fontname\": \"Arial\", \"fontsize\": 12.0, \"fontface\": 1, "
                   "\"textcolor\": [0.0, 0.0, 0.0, 1.0]"),
        box_record("vell.line", "line", "0, 29, 400, 1", "\"linecolor\": [0.5, 0.5, 0.5, 1.0]"),
        box_record("panel", "panel", "0, 0, 400, 30", "\"bgcolor\": [0.8, 0.9, 1.0, 1.0], \"rounded\": 0"),
    }, kSettings);
    ASSERT_NE(p, nullptr);
    // Cut to 96 in a box 100 wide, with the suffix counted in that width.
    send(box(p, "label"), "setwithtruncation", {a_sym("Class"), a_float(96), a_sym("  \xE2\x96\xBE")});
    Listener *listener = listener_new();
    object_attr_setobj(box(p, "screen"), sym("listener"), &listener->ob);
    t_object *v = in_window(p);
    ASSERT_NE(v, nullptr);
    // Locked before the click, so that the press goes to the box under the pointer.
    object_attr_setlong(v, sym("locked"), 1);
    PatcherComponent *c = canvas(v);
    ASSERT_NE(c, nullptr);
    // Where a box is on the screen now (the window may still settle):
    // its component less the component's margin.
    auto bounds = [&](const char *id) {
        // A box that has no component yet gives an empty rectangle, which colour_in below turns
        // into the default colour, so the wait tries again.
        BoxComponent *b = c->boxComponentFromBox(box(p, id));
        return b ? b->getScreenBounds().reduced(b->getMarginForScreen()) : juce::Rectangle<int>();
    };
    auto colour_in = [&](const char *id, int x, int y) {
        const juce::Rectangle<int> r = bounds(id);
        return r.isEmpty() ? juce::Colour() : shown_at(r.getX() + x, r.getY() + y);
    };
    // Asked again and again until it holds, as the window is drawn in its own time. The panel's
    // 0.8, 0.9 and 1.0 become 204, 229.5 and 255 of 255, hence 204, 230, 255. The point 300, 12 is
    // right of the label, which ends at 105, and above the line at 29.
    EXPECT_TRUE(kivtest::serve_until([&] { return near(colour_in("panel", 300, 12), juce::Colour(204, 230, 255)); }))
        << colour_in("panel", 300, 12).toDisplayString(true);
    // The line's 0.5 becomes 127.5 of 255, hence 128. It lies over the panel, so this also shows
    // that the line is drawn in front.
    EXPECT_TRUE(kivtest::serve_until([&] { return near(colour_in("line", 300, 0), juce::Colour(128, 128, 128)); }))
        << colour_in("line", 300, 0).toDisplayString(true);
    EXPECT_EQ(bounds("line").getHeight(), 1) << "a line keeps its one pixel";
    auto dark_in_label = [&] {
        const juce::Rectangle<int> r = bounds("label");
        const kivtest::Pixels label = kivtest::screenshot(input(), kivtest::ScreenRect{r.getX(), r.getY(), 100, 20});
        // Counts the pixels with brightness below 0.3. The panel behind has its blue at full, so
        // its brightness is 1 and only the black text can count; more than 20 such pixels are
        // taken as text.
        int dark = 0;
        for (uint32_t px : label.argb)
            dark += juce::Colour(px).getBrightness() < 0.3f;
        return dark;
    };
    EXPECT_TRUE(kivtest::serve_until([&] { return dark_in_label() > 20; })) << "the label's text";
    const juce::Rectangle<int> row = bounds("panel");
    // Kept as a picture to look at; nothing is compared with it. It reaches 20 pixels past the
    // panel's right edge and 10 below it.
    kivtest::write_png(kivtest::screenshot(input(), kivtest::ScreenRect{row.getX(), row.getY(), 420, 40}),
                       kivtest::screenshot_path("widgetboxes_filterrow"));

    const juce::Rectangle<int> screen = bounds("screen");
    // The pointer goes to 25, 10 inside the click screen, and the listener must hear that very
    // point. In the patcher's coordinates it would be 30, 14, beyond the tolerance of 2 used
    // below.
    input().move(screen.getX() + 25, screen.getY() + 10);
    input().press();
    input().release();
    // Real pointer events arrive later, through the message loop, so the test waits for two of
    // them; the next check then rules out a third that came with them.
    ASSERT_TRUE(kivtest::serve_until([&] { return listener->heard->size() >= 2; }));
    ASSERT_EQ(listener->heard->size(), 2u);
    EXPECT_EQ((*listener->heard)[0].message, "down");
    EXPECT_EQ((*listener->heard)[0].clickscreen, box(p, "screen"));
    EXPECT_EQ((*listener->heard)[0].view, v);
    EXPECT_NEAR((*listener->heard)[0].point.x, 25, 2) << "in the box";
    EXPECT_NEAR((*listener->heard)[0].point.y, 10, 2);
    EXPECT_EQ((*listener->heard)[1].message, "up");

    // The box outlives the listener here too, so the link is cleared before the listener and its
    // list of events are freed.
    object_attr_setobj(box(p, "screen"), sym("listener"), nullptr);
    object_free(&listener->ob);
}

}  // namespace
