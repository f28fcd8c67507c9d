// The object box's transform "Changed Attributes to Arguments": the text
// before its first "@", then every attribute written in it or changed from
// its default (its defaults file counting), at its current value; hidden
// and unsettable attributes never; long texts carried whole.
#include <gtest/gtest.h>

#include <string>

#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/dictionary.h"
#include "kiv/path.h"
#include "kiv/textfield.h"
#include "patcher/boxes/jnewobj_internal.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/temp_tree.h"

using namespace kivtest;

namespace {

// "xfbox": attributes "size", "label" and "level", a hidden "secret" and
// "fixed", which the user cannot set.
struct XfBox {
    t_object ob;
    t_atom_long size;
    t_symbol *label;
    t_atom_long level;
    t_atom_long secret;
    t_atom_long fixed;
};

// Declared ahead because xfbox_class passes it to the class builder as a template argument, while
// its body calls xfbox_class.
void *xfbox_new(t_symbol *, long ac, t_atom *av);

t_kivclass *xfbox_class()
{
    // The lambda runs on the first call only, so the class is registered once and later calls
    // return the same pointer.
    static t_kivclass *c = [] {
        auto b = classbuild<XfBox>::make<xfbox_new, nullptr>("xfbox");
        t_kivclass *k = b.klass();
        t_symbol *along = gensym("long");
        class_addattr(k, attr_offset_new("size", along, 0, nullptr, nullptr, offsetof(XfBox, size)));
        class_addattr(k, attr_offset_new("label", gensym("symbol"), 0, nullptr, nullptr, offsetof(XfBox, label)));
        class_addattr(k, attr_offset_new("level", along, 0, nullptr, nullptr, offsetof(XfBox, level)));
        class_addattr(k, attr_offset_new("secret", along, 0, nullptr, nullptr, offsetof(XfBox, secret)));
        // Marks "secret" as invisible through an attribute of the attribute itself, so "secret"
        // must have been added to the class first.
        class_attr_addattr_parse(k, "secret", "invisible", along, 0, "1");
        class_addattr(k, attr_offset_new("fixed", along, KIV_ATTR_FLAG_USER_NOSET, nullptr, nullptr,
                                         offsetof(XfBox, fixed)));
        b.registerclass("box");
        return k;
    }();
    return c;
}

void *xfbox_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<XfBox *>(object_alloc(xfbox_class()));
    if (!x)
        return nullptr;
    // The starting values go in before the typed attributes are processed; the other way round
    // they would overwrite what "@size 4" sets.
    x->size = 1;
    x->label = gensym("");
    x->level = 3;
    attr_args_process(x, static_cast<short>(ac), av);
    return x;
}

// "zin.gl.fzrot": a 3-D object's three names of its rotation and its
// bounds, which the transform leaves to the object.
struct FzRot {
    t_object ob;
    t_atom_long rotate;
    t_atom_long rotatexyz;
    t_atom_long quat;
    t_atom_long boundcalc;
};

void *fzrot_new(t_symbol *, long, t_atom *);

t_kivclass *fzrot_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<FzRot>::make<fzrot_new, nullptr>("zin.gl.fzrot");
        t_kivclass *k = b.klass();
        t_symbol *along = gensym("long");
        class_addattr(k, attr_offset_new("rotate", along, 0, nullptr, nullptr, offsetof(FzRot, rotate)));
        class_addattr(k, attr_offset_new("rotatexyz", along, 0, nullptr, nullptr, offsetof(FzRot, rotatexyz)));
        class_addattr(k, attr_offset_new("quat", along, 0, nullptr, nullptr, offsetof(FzRot, quat)));
        class_addattr(k, attr_offset_new("boundcalc", along, 0, nullptr, nullptr, offsetof(FzRot, boundcalc)));
        b.registerclass("box");
        return k;
    }();
    return c;
}

// Ignores its arguments, so this constructor does not itself apply a typed "@quat 2".
void *fzrot_new(t_symbol *, long, t_atom *) { return object_alloc(fzrot_class()); }

std::string transformed(t_object *box)
{
    t_dictionary *out = nullptr;
    object_method(box, gensym("transform_changedattrs"), nullptr, &out);
    if (!out)
        return "<none>";
    t_symbol *cls = nullptr;
    const char *text = nullptr;
    dictionary_getsym(out, gensym("kivclass"), &cls);
    dictionary_getstring(out, gensym("text"), &text);
    // Builds its own copy of both texts before the dictionary, which the caller has to free, goes
    // away.
    std::string result = std::string(cls ? cls->s_name : "?") + "|" + (text ? text : "?");
    object_free(out);
    return result;
}

class Transform : public testing::Test {
protected:
    void SetUp() override { xfbox_class(); }
    Patcher patcher_;
};

TEST_F(Transform, WrittenAndChangedAttributesBecomeArguments)
{
    t_object *box = objectbox(patcher_, "xfbox @size 4");
    ASSERT_NE(box, nullptr);
    t_object *o = jbox_get_object(box);
    // Clears the marks left by making the box, so that only the sets below count as changes.
    object_attr_cleanall(o);
    object_attr_setlong(o, gensym("size"), 8);
    // The kept text is "xfbox " with its blank, and " @size 8" is joined to it, hence two blanks.
    // The value is the current 8, not the typed 4.
    EXPECT_EQ(transformed(box), "newobj|xfbox  @size 8") << "the blank before the first \"@\" stays";
    object_attr_setsym(o, gensym("label"), gensym("two words"));
    object_attr_setlong(o, gensym("secret"), 7);
    object_attr_setlong(o, gensym("fixed"), 7);
    EXPECT_EQ(transformed(box), "newobj|xfbox  @size 8 @label \"two words\"")
        << "hidden and unsettable attributes are left out";
    // Making the arguments leaves the attribute marked as changed.
    EXPECT_TRUE(object_attr_getdirty(o, gensym("label")));
}

TEST_F(Transform, AValueEqualToItsDefaultsFileEntryCountsAsUnchanged)
{
    TempTree tree("kivxf");
    tree.make("search");
    tree.write("search/transform-defaults.json", R"({ "xfbox" : { "level" : [ 5 ] } })");
    short folder = 0;
    // Stops the test before the folder joins the search path, so a failure here leaves nothing to
    // remove.
    ASSERT_EQ(path_frompathname(tree.path("search").c_str(), &folder, nullptr), 0);
    path_addpath(folder, 0, 0);
    t_object *box = objectbox(patcher_, "xfbox 1 2");
    t_object *o = jbox_get_object(box);
    object_attr_cleanall(o);
    // The constructor set level to 3, so 5 is a real change, yet it matches the file's entry and
    // is left out; 6 below differs and is written.
    object_attr_setlong(o, gensym("level"), 5);
    EXPECT_EQ(transformed(box), "newobj|xfbox 1 2");
    object_attr_setlong(o, gensym("level"), 6);
    EXPECT_EQ(transformed(box), "newobj|xfbox 1 2 @level 6");
    path_removepath(folder);
}

TEST_F(Transform, ThreeDObjectsKeepOnlyRotatexyz)
{
    // The fixture registers only "xfbox", so this class has to be registered before its box is
    // made.
    fzrot_class();
    t_object *box = objectbox(patcher_, "zin.gl.fzrot @quat 2");
    ASSERT_NE(box, nullptr);
    t_object *o = jbox_get_object(box);
    object_attr_cleanall(o);
    object_attr_setlong(o, gensym("rotate"), 90);
    object_attr_setlong(o, gensym("rotatexyz"), 45);
    object_attr_setlong(o, gensym("boundcalc"), 1);
    // "quat" was written and "rotate" and "boundcalc" were changed, yet none of them appears.
    EXPECT_EQ(transformed(box), "newobj|zin.gl.fzrot  @rotatexyz 45");
}

TEST_F(Transform, LongTextsAreCarriedWhole)
{
    std::string text = "xfbox";
    // Each of the 600 numbers, 1000 to 1599, adds a blank and four digits, so the text is 5 + 600
    // * 5 = 3005 characters long.
    for (int i = 0; i < 600; ++i)
        text += " " + std::to_string(1000 + i);
    t_object *box = objectbox(patcher_, text.c_str());
    ASSERT_NE(box, nullptr);
    object_attr_cleanall(jbox_get_object(box));
    object_attr_setsym(jbox_get_object(box), gensym("label"), gensym(std::string(3000, 'z').c_str()));
    // The label has no blank in it, so it comes out without quotes, unlike "two words" above.
    EXPECT_EQ(transformed(box), "newobj|" + text + " @label " + std::string(3000, 'z'));
}

}  // namespace
