// The patcher's own style colours: declared on the patcher class, written
// under the saved keys ("bgcolor" as "default_bgcolor", "locked_bgcolor" as
// "bgcolor") only while the patcher holds them, and read back to the same
// attributes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/colour/dynamiccolor.h"
#include "graphics/style/style.h"
#include "graphics/style/styleattr.h"
#include "graphics/style/stylepatcher.h"
#include "kernel/object/class_seams.h"
#include "kiv/attr.h"
#include "kiv/dictutil.h"
#include "kiv/jpatcherapi.h"
#include "kiv/json.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "tests/support/own_process.h"
#include "tests/support/patcher_testutil.h"

extern "C" t_kiv_err jpatcher_appendtodictionary(t_object *x, t_dictionary *d) noexcept;

namespace {

t_object *new_patcher(t_dictionary *d = nullptr)
{
    t_atom a;
    atom_setobj(&a, d);
    return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), d ? 1 : 0, d ? &a : nullptr));
}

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

void set_colour(t_object *x, const char *attr, std::vector<double> c)
{
    t_atom av[4];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(av + i, c[static_cast<size_t>(i)]);
    object_attr_setvalueof(x, gensym(attr), 4, av);
}

t_dictionary *saved(t_object *p)
{
    t_dictionary *d = dictionary_new();
    EXPECT_EQ(jpatcher_appendtodictionary(p, d), 0);
    t_object *inner = nullptr;
    if (dictionary_getdictionary(d, gensym("patcher"), &inner) == 0 && inner) {
        t_dictionary *copy = dictionary_new();
        dictionary_clone_to_existing(reinterpret_cast<t_dictionary *>(inner), copy);
        object_free(d);
        return copy;
    }
    return d;
}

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
    object_free(p);

    t_object *back = new_patcher(d);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(colour_of(back, "locked_bgcolor"), (std::vector<double>{0.1, 0.2, 0.3, 1.0}));
    EXPECT_EQ(colour_of(back, "bgcolor"), (std::vector<double>{0.4, 0.5, 0.6, 1.0}));
    EXPECT_EQ(colour_of(back, "textcolor"), (std::vector<double>{0.7, 0.1, 0.1, 1.0}));
    EXPECT_EQ(object_attr_getinherited(back, gensym("bgcolor")), 0) << "read colours are the patcher's own";
    t_dictionary *again = saved(back);
    EXPECT_EQ(entry_of(again, "bgcolor"), entry_of(d, "bgcolor"));
    EXPECT_EQ(entry_of(again, "default_bgcolor"), entry_of(d, "default_bgcolor"));
    object_free(again);
    object_free(back);
    object_free(d);
}

TEST(PatcherStyleColours, ADefaultColourIsNotWritten)
{
    t_object *p = new_patcher();
    set_colour(p, "color", {0.3, 0.3, 0.3, 1.0});
    set_colour(p, "accentcolor", {0.6, 0.6, 0.6, 1.0});
    stylepatcher_set_equalsdefault([](t_object *, t_symbol *attr) -> long { return attr == gensym("color"); });
    t_dictionary *d = saved(p);
    stylepatcher_set_equalsdefault(object_attr_dynamiccolor_equalsdefault);
    EXPECT_FALSE(dictionary_hasentry(d, gensym("color"))) << "equal to its theme default";
    EXPECT_TRUE(dictionary_hasentry(d, gensym("accentcolor")));
    object_free(d);
    object_free(p);
}

// The calls of "fontchanged" a box of the recording class received.
std::vector<std::string> &font_calls()
{
    static std::vector<std::string> calls;
    return calls;
}

void record_fontchanged(kivtest::TestBox *, t_symbol *name) { font_calls().push_back(name->s_name); }

t_kivclass *fontbox_class()
{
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
    kivtest::TestBox *quiet = kivtest::testbox_new("stylequietbox", p);
    ASSERT_NE(listening, nullptr);
    ASSERT_NE(quiet, nullptr);
    font_calls().clear();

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
    EXPECT_EQ(font_calls(), (std::vector<std::string>{"textjustification", "fontsize", "fontname", "fontface"}));
    object_free(p);
}

// The patcher classes are built when the first patcher is made, not at
// start-up, and then carry what the drawing and style parts add to them:
// the patcher its style parent, the text field its drawing methods.
TEST(PatcherStyleColours, ThePatcherClassesWaitForTheFirstPatcherAndGetTheirStyleAndDrawingMethods)
{
    kivtest::in_own_process([] {
        for (const char *name : {"jpatcher", "textfield", "jbox", "jpatchline"}) {
            void *c = nullptr;
            EXPECT_NE(hashtab_lookup(class_namespace_table(gensym("nobox")), gensym(name), &c), 0)
                << name << " was built at start-up";
        }
        kivtest::Patcher p;
        ASSERT_NE(p.get(), nullptr);
        EXPECT_NE(zgetfn(p, gensym("style_getparent")), nullptr);
        kivtest::testbox_class("styletextbox", JBOX_FLAG_TEXTFIELD);
        kivtest::TestBox *box = kivtest::testbox_new("styletextbox", p);
        ASSERT_NE(box, nullptr);
        t_object *field = jbox_get_textfield(kivtest::ob(box));
        ASSERT_NE(field, nullptr);
        for (const char *method : {"newtextlayout", "createfont", "paint"})
            EXPECT_NE(zgetfn(field, gensym(method)), nullptr) << method;
    });
}

}  // namespace
