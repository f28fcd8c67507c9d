// The patcher's own style colours: declared on the patcher class, written
// under the saved keys ("bgcolor" as "default_bgcolor", "locked_bgcolor" as
// "bgcolor") only while the patcher holds them, and read back to the same
// attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graphics/colour/dynamiccolor.h"
#include "graphics/style/style.h"
#include "graphics/style/styleattr.h"
#include "graphics/style/stylepatcher.h"
#include "kernel/object/class_seams.h"
#include "kiv/attr.h"
#include "kiv/dictutil.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatchline.h"
#include "kiv/json.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/own_process.h"
#include "tests/support/patcher_testutil.h"

// Declared by hand, so the signature must be kept in step with the definition: with C linkage the
// linker matches the name alone and would not notice changed parameters.
extern "C" t_kiv_err jpatcher_appendtodictionary(t_object *x, t_dictionary *d) noexcept;
// The patcher reader's call of the style layer for the patcher's colours.
void jpatcher_stylecolors_fromdictionary(t_object *patcher, t_dictionary *d);

namespace {

// Without a dictionary the patcher is made with no arguments at all, and the atom set above the
// call goes unused. With one, the patcher is read from it; the dictionary stays the caller's, who
// frees it.
t_object *new_patcher(t_dictionary *d = nullptr)
{
    t_atom a;
    atom_setobj(&a, d);
    return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), d ? 1 : 0, d ? &a : nullptr));
}

// Reads through the attribute, so the result is what the object shows, inherited values included.
// A failed read gives an empty vector.
std::vector<double> colour_of(t_object *x, const char *attr)
{
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<double> out;
    if (object_attr_getvalueof(x, gensym(attr), &ac, &av) == 0)
        for (long i = 0; i < ac; ++i)
            out.push_back(atom_getfloat(av + i));
    sysmem_freeptr(av);
    return out;
}

// The atoms stay the dictionary's and are not freed here, unlike those in colour_of. A missing key
// gives an empty vector, and the returned copy may outlive the dictionary.
std::vector<double> entry_of(t_dictionary *d, const char *key)
{
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<double> out;
    if (dictionary_getatoms(d, gensym(key), &ac, &av) == 0)
        for (long i = 0; i < ac; ++i)
            out.push_back(atom_getfloat(av + i));
    return out;
}

// Needs at least four components in c, as they are indexed without a check. It goes through the
// attribute setter, so the colour becomes the object's own and is no longer inherited.
void set_colour(t_object *x, const char *attr, std::vector<double> c)
{
    t_atom av[4];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(av + i, c[static_cast<size_t>(i)]);
    object_attr_setvalueof(x, gensym(attr), 4, av);
}

// Returns one flat dictionary wherever the patcher wrote its keys, at the top or inside a
// "patcher" entry, so the tests can look keys up directly. The caller frees it.
t_dictionary *saved(t_object *p)
{
    t_dictionary *d = dictionary_new();
    EXPECT_EQ(jpatcher_appendtodictionary(p, d), 0);
    t_object *inner = nullptr;
    if (dictionary_getdictionary(d, gensym("patcher"), &inner) == 0 && inner) {
        t_dictionary *copy = dictionary_new();
        // The inner dictionary belongs to d and would go with it, so its entries are cloned before
        // d is freed.
        dictionary_clone_to_existing(reinterpret_cast<t_dictionary *>(inner), copy);
        object_free(d);
        return copy;
    }
    return d;
}

// These are the names used in a saved file, not the attribute names: "default_bgcolor" is listed
// and "locked_bgcolor" is not, because the locked background is saved as "bgcolor".
const char *const kSavedKeys[] = {"bgcolor",   "default_bgcolor",   "color",     "elementcolor",    "accentcolor",
                                  "selectioncolor", "textcolor", "textcolor_inverse", "patchlinecolor", "clearcolor",
                                  "stripecolor", "editing_bgcolor", "darkcolor", "lightcolor", "bgfillcolor_type"};

TEST(PatcherStyleColours, TheClassDeclaresItsColoursAsStyleAttributes)
{
    t_object *p = new_patcher();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(object_hasstyle(p)) << "every patcher gets its inheritance table";
    for (const char *name : {"bgcolor", "color", "elementcolor", "accentcolor", "selectioncolor", "textcolor",
                             "textcolor_inverse", "clearcolor", "stripecolor", "patchlinecolor", "locked_bgcolor",
                             "editing_bgcolor", "darkcolor", "lightcolor", "bgfillcolor", "textjustification"})
        EXPECT_EQ(object_attr_isstyleattr(p, gensym(name)), 1) << name;
    EXPECT_EQ(object_attr_attr_getsym(p, gensym("bgcolor"), gensym("label")), gensym("Object Background Color"));
    EXPECT_EQ(object_attr_attr_getsym(p, gensym("bgfillcolor"), gensym("label")), gensym("Object Background Gradient"));
    EXPECT_EQ(object_attr_attr_getsym(p, gensym("textjustification"), gensym("style")), gensym("enumindex"));
    EXPECT_EQ(object_attr_attr_getlong(p, gensym("darkcolor"), gensym("invisible")), 1);
    EXPECT_EQ(object_attr_attr_getsym(p, gensym("enabletransparentbgwithtitlebar"), gensym("label")),
              gensym("Enable Transparent Patcher With Title Bar"));
    // A style starts with an object header, ob, and answers the same attribute calls as a patcher,
    // so both sides are read in the same way.
    EXPECT_EQ(colour_of(p, "elementcolor"), colour_of(&style_getglobal()->ob, "elementcolor"))
        << "a patcher holding no colour reads the global style's";
    object_free(p);
}

TEST(PatcherStyleColours, APatcherHoldingNoColourWritesNone)
{
    t_object *p = new_patcher();
    t_dictionary *d = saved(p);
    for (const char *key : kSavedKeys)
        EXPECT_FALSE(dictionary_hasentry(d, gensym(key))) << key;
    object_free(d);
    object_free(p);
}

TEST(PatcherStyleColours, OwnColoursAreWrittenUnderSwappedKeysAndReadBack)
{
    t_object *p = new_patcher();
    // The two backgrounds get different values so that a mix-up of their keys shows: 0.1, 0.2, 0.3
    // must come out under "bgcolor" and 0.4, 0.5, 0.6 under "default_bgcolor". The vectors are
    // compared exactly, so the components must pass through attribute and dictionary as doubles
    // without rounding.
    set_colour(p, "locked_bgcolor", {0.1, 0.2, 0.3, 1.0});
    set_colour(p, "bgcolor", {0.4, 0.5, 0.6, 1.0});
    set_colour(p, "textcolor", {0.7, 0.1, 0.1, 1.0});
    object_attr_setsym(p, gensym("bgfillcolor_type"), gensym("gradient"));
    t_dictionary *d = saved(p);
    EXPECT_EQ(entry_of(d, "bgcolor"), (std::vector<double>{0.1, 0.2, 0.3, 1.0})) << "the locked background";
    EXPECT_EQ(entry_of(d, "default_bgcolor"), (std::vector<double>{0.4, 0.5, 0.6, 1.0})) << "the object background";
    EXPECT_EQ(entry_of(d, "textcolor"), (std::vector<double>{0.7, 0.1, 0.1, 1.0}));
    EXPECT_FALSE(dictionary_hasentry(d, gensym("locked_bgcolor")));
    EXPECT_FALSE(dictionary_hasentry(d, gensym("elementcolor"))) << "not the patcher's own";
    t_symbol *type = nullptr;
    EXPECT_EQ(dictionary_getsym(d, gensym("bgfillcolor_type"), &type), 0);
    EXPECT_EQ(type, gensym("gradient"));
    // Freed before the second patcher is made, so what that one shows can only come from the
    // dictionary.
    object_free(p);

    t_object *back = new_patcher(d);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(colour_of(back, "locked_bgcolor"), (std::vector<double>{0.1, 0.2, 0.3, 1.0}));
    EXPECT_EQ(colour_of(back, "bgcolor"), (std::vector<double>{0.4, 0.5, 0.6, 1.0}));
    EXPECT_EQ(colour_of(back, "textcolor"), (std::vector<double>{0.7, 0.1, 0.1, 1.0}));
    EXPECT_EQ(object_attr_getinherited(back, gensym("bgcolor")), 0) << "read colours are the patcher's own";
    // A second save of the patcher read back has to repeat the first. If the reader and the writer
    // did not swap the two background keys in the same way, the colours would change places on
    // every round.
    t_dictionary *again = saved(back);
    EXPECT_EQ(entry_of(again, "bgcolor"), entry_of(d, "bgcolor"));
    EXPECT_EQ(entry_of(again, "default_bgcolor"), entry_of(d, "default_bgcolor"));
    object_free(again);
    object_free(back);
    // Kept to the end because the second save is compared with it.
    object_free(d);
}

TEST(PatcherStyleColours, ADefaultColourIsNotWritten)
{
    t_object *p = new_patcher();
    set_colour(p, "color", {0.3, 0.3, 0.3, 1.0});
    set_colour(p, "accentcolor", {0.6, 0.6, 0.6, 1.0});
    // Replaces the test for "equal to default" with one that says yes to "color" alone. Both
    // colours were set by hand, so "accentcolor" serves as the control: it must still be written.
    // The lambda captures nothing and so converts to a plain function pointer.
    stylepatcher_set_equalsdefault([](t_object *, t_symbol *attr) -> long { return attr == gensym("color"); });
    t_dictionary *d = saved(p);
    // The replacement holds for the whole process, so the real function is put back right after
    // the save and before the first check.
    stylepatcher_set_equalsdefault(object_attr_dynamiccolor_equalsdefault);
    EXPECT_FALSE(dictionary_hasentry(d, gensym("color"))) << "equal to its theme default";
    EXPECT_TRUE(dictionary_hasentry(d, gensym("accentcolor")));
    object_free(d);
    object_free(p);
}

// The calls of "fontchanged" a box of the recording class received.
std::vector<std::string> &font_calls()
{
    // One list for the whole process, shared by all boxes of the recording class, so a test has to
    // empty it before it starts counting.
    static std::vector<std::string> calls;
    return calls;
}

// The box is ignored and only the attribute name is kept, so the list tells what was announced and
// in which order, but not to which box.
void record_fontchanged(kivtest::TestBox *, t_symbol *name) { font_calls().push_back(name->s_name); }

t_kivclass *fontbox_class()
{
    // The static initialiser builds the class and adds its method once; later calls return the
    // same class.
    static t_kivclass *c = [] {
        t_kivclass *k = kivtest::testbox_class("stylefontbox", 0);
        classbuild<kivtest::TestBox>(k).addmethod<record_fontchanged, A_CANT>("fontchanged");
        return k;
    }();
    return c;
}

// A change of the patcher's text justification or default font reaches the
// boxes that have "fontchanged", through the patcher's own attribute
// notification; a colour change does not.
TEST(PatcherStyleColours, AJustificationChangeIsToldToTheBoxesThatWantIt)
{
    fontbox_class();
    kivtest::testbox_class("stylequietbox", 0);
    t_object *p = new_patcher();
    kivtest::TestBox *listening = kivtest::testbox_new("stylefontbox", p);
    // Has no "fontchanged" method, so the patcher must look before it calls. Nothing this box gets
    // can end up in the list.
    kivtest::TestBox *quiet = kivtest::testbox_new("stylequietbox", p);
    ASSERT_NE(listening, nullptr);
    ASSERT_NE(quiet, nullptr);
    // Making the boxes may already have announced a font, so counting starts from an empty list.
    font_calls().clear();

    // Sends the notification by hand without changing the value, so what is tested is how the
    // patcher passes the name on.
    object_notify(p, gensym("patcherattrchange"), gensym("textjustification"));
    EXPECT_EQ(font_calls(), (std::vector<std::string>{"textjustification"}));
    object_notify(p, gensym("patcherattrchange"), gensym("elementcolor"));
    object_notify(p, gensym("patcherattrchange"), gensym("gridsize"));
    EXPECT_EQ(font_calls().size(), 1u) << "colours and attributes that are not styled are not font changes";
    // The default font is the patcher's own: a read gives the patcher's
    // value, a change reaches the boxes.
    object_attr_setfloat(p, gensym("fontsize"), 17.0);
    EXPECT_EQ(object_attr_getfloat(p, gensym("fontsize")), 17.0);
    for (const char *font : {"fontsize", "fontname", "fontface"})
        object_notify(p, gensym("patcherattrchange"), gensym(font));
    // The exact list also shows that the set to 17 and the notification for "fontsize" together
    // gave one entry, not two.
    EXPECT_EQ(font_calls(), (std::vector<std::string>{"textjustification", "fontsize", "fontname", "fontface"}));
    object_free(p);
}

// The patcher classes are built when the first patcher is made, not at
// start-up, and then carry what the drawing and style parts add to them:
// the patcher its style parent, the text field its drawing methods.
TEST(PatcherStyleColours, ThePatcherClassesWaitForTheFirstPatcherAndGetTheirStyleAndDrawingMethods)
{
    // Other tests in this program make patchers, which would have built the classes already. A
    // process of its own starts with none of them.
    kivtest::in_own_process([] {
        for (const char *name : {"jpatcher", "textfield", "jbox", "jpatchline"}) {
            void *c = nullptr;
            // A result other than 0 means that the name is not in the table. This has to be asked
            // before the patcher below is made, since making it builds the classes.
            EXPECT_NE(hashtab_lookup(class_namespace_table(gensym("nobox")), gensym(name), &c), 0)
                << name << " was built at start-up";
        }
        kivtest::Patcher p;
        ASSERT_NE(p.get(), nullptr);
        EXPECT_NE(zgetfn(p, gensym("style_getparent")), nullptr);
        // The flag gives boxes of this class a text field, the object whose methods are checked
        // below.
        kivtest::testbox_class("styletextbox", JBOX_FLAG_TEXTFIELD);
        kivtest::TestBox *box = kivtest::testbox_new("styletextbox", p);
        ASSERT_NE(box, nullptr);
        t_object *field = jbox_get_textfield(kivtest::ob(box));
        ASSERT_NE(field, nullptr);
        for (const char *method : {"newtextlayout", "createfont", "paint"})
            EXPECT_NE(zgetfn(field, gensym(method)), nullptr) << method;
    });
}

// A style of the name with the patcher cord colour red.
t_style *cordstyle(const char *name, double red)
{
    // std::to_string writes six decimals, so 0.75 becomes "0.750000". The tests pass 0.75 and
    // 0.125, which are exact in binary and in six decimals, so the colour read back can be
    // compared without a tolerance.
    const std::string json = std::string(R"({"name": ")") + name + R"(", "default": {"patchlinecolor": [)" +
                             std::to_string(red) + ", 0.25, 0.5, 1]}}";
    t_dictionary *d = dictionary_fromjson(json.c_str());
    t_style *s = style_fromdictionary(d);
    // The style has been built by now and does not need the dictionary. The caller owns the style
    // until a patcher or a table takes it.
    object_free(d);
    return s;
}

// Asks the cord for the colour it shows, with the patcher's colour already worked in, and returns
// it in the same four-part form as colour_of so that the two can be compared.
std::vector<double> cord_colour(t_object *cord)
{
    t_jrgba c{};
    jpatchline_getcolor(reinterpret_cast<t_jpatchline *>(cord), &c);
    return {c.red, c.green, c.blue, c.alpha};
}

// Appends the cord to an empty dictionary, so a "color" entry found there can only come from this
// cord.
bool saves_colour(t_object *cord)
{
    t_dictionary *d = dictionary_new();
    jpatchline_appendtodictionary(reinterpret_cast<t_jpatchline *>(cord), d);
    const bool has = dictionary_hasentry(d, gensym("color"));
    object_free(d);
    return has;
}

// A cord without a colour of its own shows the patcher's cord colour as the
// style gives it (never a transparent raw field) and saves no "color"; so
// does a cord given exactly that colour. A change of the patcher's style
// reaches the cords that follow it, and only them.
TEST(PatcherStyleColours, DefaultCordsShowThePatchersCordColour)
{
    t_object *p = new_patcher();
    ASSERT_NE(p, nullptr);
    t_object *a = kivtest::ob(kivtest::iobox_make(p, R"({"id":"obj-1","numoutlets":2,"patching_rect":[10,10,40,20]})"));
    t_object *b = kivtest::ob(kivtest::iobox_make(p, R"({"id":"obj-2","numinlets":2,"patching_rect":[10,80,40,20]})"));
    // The boxes have two outlets and two inlets, so the cords 0 to 0 and 1 to 1 can be told apart
    // when they are fetched: the first is never given a colour, the second is.
    ASSERT_EQ(jpatcher_connectobj(p, a, 0, b, 0, 0, 0), 0);
    ASSERT_EQ(jpatcher_connectobj(p, a, 1, b, 1, 0, 0), 0);
    t_object *plain = jpatcher_getpatchline(p, a, 0, b, 0), *own = jpatcher_getpatchline(p, a, 1, b, 1);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(own, nullptr);

    const std::vector<double> patcher = colour_of(p, "patchlinecolor");
    // Stops the test before patcher[3] is read from a failed, empty result.
    ASSERT_EQ(patcher.size(), 4u);
    EXPECT_GT(patcher[3], 0) << "the style's cord colour is not transparent";
    EXPECT_EQ(cord_colour(plain), patcher);
    EXPECT_EQ(colour_of(plain, "patchlinecolor"), patcher);
    EXPECT_EQ(jpatchline_defaultattr(reinterpret_cast<t_jpatchline *>(plain)), 1);
    EXPECT_FALSE(saves_colour(plain));

    set_colour(own, "patchlinecolor", {1, 0, 0, 1});
    EXPECT_EQ(jpatchline_defaultattr(reinterpret_cast<t_jpatchline *>(own)), 0);
    EXPECT_TRUE(saves_colour(own));
    set_colour(own, "patchlinecolor", patcher);
    EXPECT_EQ(jpatchline_defaultattr(reinterpret_cast<t_jpatchline *>(own)), 1) << "the patcher's colour is no own one";
    EXPECT_FALSE(saves_colour(own));
    // Red again, so that the style change below meets one cord that follows the patcher and one
    // that does not.
    set_colour(own, "patchlinecolor", {1, 0, 0, 1});

    style_store(p, gensym("Cords"), cordstyle("Cords", 0.75));
    // Made before the style is set, because the view can only record what happens while it exists.
    kivtest::TestView *view = kivtest::view_new(p);
    object_attr_setsym(p, gensym("style"), gensym("Cords"));
    EXPECT_EQ(cord_colour(plain), (std::vector<double>{0.75, 0.25, 0.5, 1}));
    EXPECT_EQ(cord_colour(own), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_TRUE(saves_colour(own));
    EXPECT_FALSE(saves_colour(plain));
    std::vector<t_object *> redrawn;
    // Other messages may reach the view as well, so only changed cords are picked out. The
    // comparison wants exactly one entry: a redraw of the red cord would fail it, and so would a
    // second redraw of the plain one.
    for (const kivtest::ViewCall &call : *view->calls)
        if (call.msg == "linenotify" && call.what == "linechanged")
            redrawn.push_back(call.x);
    EXPECT_EQ(redrawn, std::vector<t_object *>{plain}) << "only the cord that follows the patcher";
    kivtest::view_free(view, p);
    object_free(p);
}


// Reading a patcher's colours replaces what it held: a colour the
// dictionary does not name is inherited again.
TEST(PatcherStyleColours, ReadingColoursIntoAPatcherDropsTheOnesItHeld)
{
    t_object *p = new_patcher();
    set_colour(p, "textcolor", {0.7, 0.1, 0.1, 1.0});
    set_colour(p, "accentcolor", {0.2, 0.2, 0.9, 1.0});
    // Names only "accentcolor". The patcher holds that one and "textcolor", so one colour is
    // replaced and the other has to fall away.
    t_dictionary *d = dictionary_fromjson(R"({"accentcolor": [0.3, 0.3, 0.3, 1.0]})");
    jpatcher_stylecolors_fromdictionary(p, d);
    EXPECT_EQ(colour_of(p, "accentcolor"), (std::vector<double>{0.3, 0.3, 0.3, 1.0}));
    EXPECT_EQ(object_attr_getinherited(p, gensym("textcolor")), 1);
    EXPECT_EQ(colour_of(p, "textcolor"), colour_of(&style_getglobal()->ob, "textcolor"));
    // A dropped colour must be gone from the saved form too; otherwise it would come back as the
    // patcher's own on the next load.
    t_dictionary *again = saved(p);
    EXPECT_FALSE(dictionary_hasentry(again, gensym("textcolor")));
    object_free(again);
    object_free(d);
    object_free(p);
}

// Text that does not parse and a clipping without "styles" both give an empty list. Entries that
// are not objects or have no name are passed over.
std::vector<std::string> clipping_style_names(const std::string &json)
{
    std::vector<std::string> names;
    t_dictionary *clip = dictionary_fromjson(json.c_str());
    long ac = 0;
    t_atom *av = nullptr;
    if (clip && dictionary_getatoms(clip, gensym("styles"), &ac, &av) == 0)
        for (long i = 0; i < ac; ++i) {
            t_symbol *name = nullptr;
            if (atom_gettype(av + i) == A_OBJ &&
                dictionary_getsym(static_cast<t_dictionary *>(atom_getobj(av + i)), gensym("name"), &name) == 0)
                names.push_back(name->s_name);
        }
    if (clip)
        object_free(clip);
    return names;
}

// A clipping carries the patcher's styles that its boxes name, with the
// parents those name, and no other: pasted into another patcher, the box
// finds its style there.
TEST(PatcherStyleColours, ClippingsCarryTheStylesTheirBoxesUse)
{
    // Copy and paste exchange their text through this object, so it is made first and has to last
    // until the paste.
    kivtest::MemoryClipboard clipboard;
    t_object *p = new_patcher();
    t_object *other = new_patcher();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(other, nullptr);
    // Warm names Base as its parent, and no box names Base itself, so finding Base in the clipping
    // shows that parents are followed. Unused must stay behind.
    const char *const defs[][2] = {{"Base", ""}, {"Warm", "Base"}, {"Unused", ""}};
    for (const auto &def : defs) {
        const std::string json = std::string(R"({"name": ")") + def[0] + R"(", "parentstyle": ")" + def[1] +
                                 R"(", "default": {"bgcolor": [0.5, 0.5, 0.5, 1]}})";
        t_dictionary *d = dictionary_fromjson(json.c_str());
        style_store(p, gensym(def[0]), style_fromdictionary(d));
        object_free(d);
    }
    t_object *styled = kivtest::objectbox(p, "nosuchclass 1", 10, 10);
    t_object *plain = kivtest::objectbox(p, "nosuchclass 2", 10, 60);
    ASSERT_NE(styled, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(object_attr_setsym(styled, gensym("style"), gensym("Warm")), 0);
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));

    t_atom boxes[2];
    // The array is filled in two steps: the first copy takes one box, the plain one, and the
    // second takes both.
    atom_setobj(boxes, plain);
    ASSERT_EQ(jpatchercontroller_copyboxes(c, 1, boxes, 0), 0);
    EXPECT_EQ(clipping_style_names(kivtest::MemoryClipboard::text()), std::vector<std::string>{})
        << "a box without a style carries none";
    atom_setobj(boxes + 1, styled);
    ASSERT_EQ(jpatchercontroller_copyboxes(c, 2, boxes, 0), 0);
    std::vector<std::string> names = clipping_style_names(kivtest::MemoryClipboard::text());
    // The order in which a clipping lists its styles is not part of the check, so the names are
    // sorted first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Base", "Warm"}));

    jpatchercontroller_paste(reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(other)));
    EXPECT_NE(style_lookup(other, gensym("Warm")), nullptr);
    EXPECT_NE(style_lookup(other, gensym("Base")), nullptr);
    EXPECT_EQ(style_lookup(other, gensym("Unused")), nullptr);
    object_free(other);
    object_free(p);
}

// A patcher made from old text while another is being built takes that
// patcher's style override, where the style layer looks for it.
TEST(PatcherStyleColours, APatcherTakesItsCreatorsStyleOverride)
{
    t_style *override = cordstyle("Override", 0.125);
    ASSERT_NE(override, nullptr);
    t_hashtab *proto = hashtab_new(0);
    // With the keep flag the table does not free the style when it goes, so the test frees the
    // style itself at the end.
    hashtab_storeflags(proto, gensym("styleoverride"), override, HASHTAB_FLAG_KEEP);
    gensym("##nextobexprototype##")->s_thing = reinterpret_cast<t_object *>(proto);
    t_object *creator = new_patcher();
    // Cleared as soon as the creator exists. If it stayed set, the second patcher could take the
    // override from here, and the test would not show that it came from the creator.
    gensym("##nextobexprototype##")->s_thing = nullptr;
    ASSERT_NE(creator, nullptr);
    EXPECT_EQ(colour_of(creator, "patchlinecolor"), (std::vector<double>{0.125, 0.25, 0.5, 1}));

    t_symbol *P = gensym("#P");
    t_object *saved_P = P->s_thing;
    // #P names the patcher under construction, and this is how the new patcher finds its creator.
    // The old value is kept in saved_P, as the symbol is shared by the whole process.
    P->s_thing = creator;
    t_atom window[4];
    // Gives 100, 200, 300 and 400: four plain numbers, as old text passes them, where new_patcher
    // passes a dictionary or nothing.
    for (int i = 0; i < 4; ++i)
        atom_setlong(window + i, 100 * (i + 1));
    auto *made = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 4, window));
    ASSERT_NE(made, nullptr);
    typedmess(made, gensym("pop"), 0, nullptr);
    // Put back after the last message of the building, so later code meets the #P that was there
    // before.
    P->s_thing = saved_P;
    t_object *found = nullptr;
    EXPECT_EQ(object_obex_lookup(made, gensym("styleoverride"), &found), 0);
    // Compares pointers: the new patcher holds the very same style, not a copy of it.
    EXPECT_EQ(found, &override->ob);
    EXPECT_EQ(colour_of(made, "patchlinecolor"), (std::vector<double>{0.125, 0.25, 0.5, 1}));
    // Both patchers refer to the override, so they go before it. The table comes last and, because
    // of the keep flag, leaves the freed style alone.
    object_free(made);
    object_free(creator);
    object_free(&override->ob);
    object_free(reinterpret_cast<t_object *>(proto));
}

}  // namespace
