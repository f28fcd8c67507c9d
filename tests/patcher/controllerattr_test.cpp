// The controller's attribute commands: lists it refuses, attributes of the
// patcher and of named objects, colours and dictionaries of attributes,
// and the reset of boxes to their defaults, each as a step that undo takes
// back (or, for named objects, none).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/post.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/console_sink.h"
#include "patcher/parameters/paramhub_internal.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// "stylebox": a box with a style, a parent style, an attribute whose
// default is named rather than given, and "value" and "label" as the test
// box has them.
struct StyleBox {
    // Has to stay the first member: stylebox_new casts the pointer testbox_new_method returns to
    // StyleBox, and the "value" attribute is registered with its offset in TestBox, which holds
    // here only while base sits at offset 0.
    TestBox base;
    t_symbol *style;
    t_symbol *parentstyle;
    t_atom_long named;
};

// Builds on the test box's constructor and passes a null result on. The two style symbols are
// filled in together, and only while style is still null, so a style that is already set keeps its
// value and parentstyle is then left alone too.
void *stylebox_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<StyleBox *>(testbox_new_method(s, ac, av));
    if (x && !x->style) {
        x->style = gensym("bright");
        x->parentstyle = gensym("base");
    }
    return x;
}

void stylebox_free(StyleBox *x) { testbox_free(&x->base); }

// Registers the class on the first call and returns the registered one afterwards; SetUp calls it
// before every test, so it must bear repeated calls.
t_kivclass *stylebox_class()
{
    if (t_kivclass *c = class_getifloaded(gensym("box"), gensym("stylebox")))
        return c;
    auto b = classbuild<StyleBox>::make<stylebox_new, stylebox_free>("stylebox");
    t_kivclass *c = b.klass();
    jbox_initclass(c, 0);
    class_addattr(c, attr_offset_new("value", gensym("long"), 0, nullptr, nullptr, offsetof(TestBox, value)));
    // This default is what DefaultsComeBackAsOneStep expects "value" to return to.
    class_attr_addattr_parse(c, "value", "default", gensym("long"), 0, "0");
    class_addattr(c, attr_offset_new("style", gensym("symbol"), 0, nullptr, nullptr, offsetof(StyleBox, style)));
    class_addattr(c, attr_offset_new("parentstyle", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(StyleBox, parentstyle)));
    class_addattr(c, attr_offset_new("named", gensym("long"), 0, nullptr, nullptr, offsetof(StyleBox, named)));
    // Gives the attribute a "defaultname" and no "default", which is the case "setdefaults" must
    // report and leave unchanged.
    class_attr_addattr_parse(c, "named", "defaultname", gensym("symbol"), 0, "somedefault");
    b.registerclass("box");
    return c;
}

t_atom sym_atom(const char *s)
{
    t_atom a;
    atom_setsym(&a, gensym(s));
    return a;
}
t_atom long_atom(t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    return a;
}
t_atom obj_atom(t_object *o)
{
    t_atom a;
    atom_setobj(&a, o);
    return a;
}

// Opens a fresh document for each test with three boxes: obj-1 is the plain test box whose value
// starts at 1, obj-2 a stylebox and obj-3 a box with the colour flag. Edits go either through
// send, which exercises the parsing of the message's list, or straight to the controller's
// functions; steps then tells whether an edit was recorded.
class AttributeCommands : public UndoDocuments {
protected:
    void SetUp() override
    {
        UndoDocuments::SetUp();
        // Both box classes are registered before the document is opened, because its records name
        // them.
        stylebox_class();
        testbox_class("undocolorbox", JBOX_FLAG_COLOR);
        p_ = open("a.kivpat",
                  undodocument({undobox("obj-1", 10, 10, 40, 20, 1),
                                R"({ "box" : { "id" : "obj-2", "kivclass" : "stylebox", "patching_rect" : [ 0, 0, 9, 9 ] } })",
                                R"({ "box" : { "id" : "obj-3", "kivclass" : "undocolorbox", "patching_rect" : [ 0, 0, 9, 9 ] } })"}));
        ASSERT_NE(p_, nullptr);
        c_ = controller_of(p_);
    }
    // Delivers the list as a message. The pointer-sized result carries an integer code, so it is
    // cast back to compare with 0 or -1.
    t_atom_long send(const char *msg, std::vector<t_atom> av)
    {
        return reinterpret_cast<t_atom_long>(typedmess(&c_->ob, gensym(msg), static_cast<long>(av.size()), av.data()));
    }
    long steps() { return static_cast<long>(linklist_getsize(c_->undomanager->undostack)); }

    t_object *p_ = nullptr;
    t_jpatchercontroller *c_ = nullptr;
};

}  // namespace

// Lists too short or malformed are refused before any transaction opens.
TEST_F(AttributeCommands, MalformedListsAreRefused)
{
    t_atom box = obj_atom(jpatcher_getboxfromid(p_, gensym("obj-1")));
    // The lists follow the pattern name, -1, value count, values, targets for "setattr". The first
    // row therefore promises one value and gives none, the second has an empty name, the third a
    // negative count, the fourth a value but no target, and the fifth a number where the name
    // belongs. The "setpatcherattr" rows lack the count or promise three values and give one. The
    // "setglobalattr" rows name an unbound object, an empty name, or lack the count. The
    // "setparameterattr" row is well formed, but this document has no parameter called "volume".
    const struct {
        const char *msg;
        std::vector<t_atom> av;
    } refused[] = {
        {"setattr", {sym_atom("value"), long_atom(-1), long_atom(1)}},
        {"setattr", {sym_atom(""), long_atom(-1), long_atom(0), box}},
        {"setattr", {sym_atom("value"), long_atom(-1), long_atom(-1), box}},
        {"setattr", {sym_atom("value"), long_atom(-1), long_atom(1), long_atom(5)}},
        {"setattr", {long_atom(3), long_atom(-1), long_atom(0), box}},
        {"setpatcherattr", {sym_atom("gridsize")}},
        {"setpatcherattr", {sym_atom("gridsize"), long_atom(3), long_atom(1)}},
        {"setglobalattr", {sym_atom("undotest_nobody"), sym_atom("value"), long_atom(0)}},
        {"setglobalattr", {sym_atom(""), sym_atom("value"), long_atom(0)}},
        {"setglobalattr", {sym_atom("undotest_global"), sym_atom("value")}},
        {"setparameterattr", {sym_atom("volume"), sym_atom("parameter_longname"), long_atom(1), sym_atom("gain")}},
        {"adddependency", {}},
        {"setdependency", {sym_atom("x")}},
        {"removedependency", {}},
        {"restoredependencies", {}},
    };
    for (const auto &r : refused)
        EXPECT_EQ(send(r.msg, r.av), -1) << r.msg << " " << r.av.size();
    EXPECT_EQ(steps(), 0);
    // A null command shows that no refusal left a transaction open, which would otherwise swallow
    // later edits into its step.
    EXPECT_EQ(c_->command, nullptr);
    t_atom v = long_atom(2);
    // The direct calls refuse as the messages do: an unknown parameter here, and a target count of
    // zero in the next call.
    EXPECT_EQ(jpatchercontroller_setparameterattr(c_, gensym("volume"), gensym("parameter_longname"), 1, &v), -1);
    EXPECT_EQ(jpatchercontroller_setattr(c_, 0, &box, gensym("value"), -1, 1, &v), -1);
    // Targets that name nothing: the transaction still opens and ends, and
    // leaves no step.
    t_atom nobody = sym_atom("obj-99");
    EXPECT_EQ(jpatchercontroller_setattr(c_, 1, &nobody, gensym("value"), -1, 1, &v), 0);
    // The 0 returned just before reports only that the command ran, so a caller cannot take it as
    // proof that a target was found.
    EXPECT_EQ(steps(), 0);
}

// The patcher's own attribute: its dependants hear "patcherattrchange"
// with the name; repeated changes in a step keep the first and the last.
TEST_F(AttributeCommands, PatcherAttributesAreStepsItsDependantsHear)
{
    // The view stands in for any dependant of the patcher: it is attached to it and keeps the
    // names of the messages it hears, which are counted below.
    SelectView *client = selectview_new();
    ASSERT_EQ(object_attach_byptr_register(&client->ob, p_, gensym("nobox")), 0);
    const std::string before = attr_text(p_, "gridsize");
    // The outer transaction gathers the three edits, 20, 25 and 30, into one step. Its undo list
    // keeps a single entry with the size from before 20, and its do list a single entry with 30;
    // 20 and 25 need not be replayed. Dependants still hear all three changes.
    jpatchercontroller_begintransaction(c_, "grid");
    for (double g : {20.0, 25.0, 30.0}) {
        t_atom size[2];
        atom_setfloat(size, g);
        atom_setfloat(size + 1, g);
        EXPECT_EQ(jpatchercontroller_setpatcherattr(c_, gensym("gridsize"), 2, size), 0);
    }
    jpatchercontroller_endtransaction(c_);
    EXPECT_EQ(attr_text(p_, "gridsize"), "30. 30.");
    auto changes = [client] { return std::count(client->heard->begin(), client->heard->end(), "patcherattrchange"); };
    EXPECT_EQ(changes(), 3);
    t_undoable_command *top = undomanager_topundo(c_->undomanager);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(linklist_getsize(top->undolist), 1);
    EXPECT_EQ(linklist_getsize(top->dolist), 1);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(attr_text(p_, "gridsize"), before);
    EXPECT_EQ(changes(), 4) << "the replay is heard too";
    jpatchercontroller_redo(c_);
    EXPECT_EQ(attr_text(p_, "gridsize"), "30. 30.");
    // The client is detached while both objects are alive, and freed only then.
    object_detach_byptr(&client->ob, p_);
    object_free(client);
}

// A named object's attribute changes, but the Undo item still offers the
// step before it.
TEST_F(AttributeCommands, NamedObjectsChangeWithoutAStep)
{
    t_atom box = obj_atom(jpatcher_getboxfromid(p_, gensym("obj-1")));
    t_atom v = long_atom(9);
    // Leaves one ordinary step, named "setattr", so that the checks below can tell an unrecorded
    // edit from an empty history.
    jpatchercontroller_setattr(c_, 1, &box, gensym("value"), -1, 1, &v);
    clock_.later();
    TestBox *named = testbox_new("undobox", p_);
    ASSERT_NE(named, nullptr);
    // Binding the object to the symbol is what lets the command find it by name; without it the
    // same list is refused, as in MalformedListsAreRefused.
    gensym("undotest_global")->s_thing = ob(named);
    EXPECT_EQ(send("setglobalattr", {sym_atom("undotest_global"), sym_atom("value"), long_atom(1), long_atom(77)}), 0);
    EXPECT_EQ(named->value, 77);
    EXPECT_EQ(steps(), 1);
    EXPECT_STREQ(jpatchercontroller_topundoname(c_), "setattr");
    // Symbols outlive the test, so the binding is cleared before the object is freed; otherwise
    // the name would lead to freed memory.
    gensym("undotest_global")->s_thing = nullptr;
    object_free(ob(named));
}

// A parameter's attribute found by its long name: a rename undoes by the
// new name and redoes by the old one; each change is one step named for
// parameter edits, and a name that names nothing changes nothing.
TEST_F(AttributeCommands, ParameterAttributesAreStepsFoundByLongName)
{
    paramdial_class("attrdial");
    t_object *box = objectbox(p_, "attrdial");
    ASSERT_NE(box, nullptr);
    t_object *dial = jbox_get_object(box);
    // The parameter is enabled before it is asked for, since the rest of the test needs the
    // parameter object behind the dial.
    object_attr_setlong(dial, gensym("parameter_enable"), 1);
    t_object *param = object_parameter_getparameter(dial);
    ASSERT_NE(param, nullptr);
    object_attr_setsym(param, gensym("parameter_longname"), gensym("volume"));
    jpatcher_gethub(p_, 1);
    auto longname = [param] { return std::string(object_attr_getsym(param, gensym("parameter_longname"))->s_name); };
    auto shortname = [param] { return std::string(object_attr_getsym(param, gensym("parameter_shortname"))->s_name); };
    const std::string short_before = shortname();

    t_atom v = sym_atom("gain");
    ASSERT_EQ(jpatchercontroller_setparameterattr(c_, gensym("volume"), gensym("parameter_longname"), 1, &v), 0);
    EXPECT_EQ(longname(), "gain");
    EXPECT_EQ(steps(), 1);
    EXPECT_NE(std::string(jpatchercontroller_topundoname(c_)), "setattr");
    // The clock moves on between the two edits, which are expected to count as two steps.
    clock_.later();
    v = sym_atom("vol");
    ASSERT_EQ(send("setparameterattr", {sym_atom("gain"), sym_atom("parameter_shortname"), long_atom(1), v}), 0);
    EXPECT_EQ(shortname(), "vol");
    EXPECT_EQ(steps(), 2);

    // Order matters here. The short name is undone while the parameter is still called "gain",
    // then the rename is undone by looking up "gain". Redo runs the other way: the rename finds
    // "volume" first, and only then does the short name's step find "gain" again.
    jpatchercontroller_undo(c_);
    EXPECT_EQ(shortname(), short_before);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(longname(), "volume") << "found under its new name";
    jpatchercontroller_redo(c_);
    EXPECT_EQ(longname(), "gain") << "found again under the old one";
    jpatchercontroller_redo(c_);
    EXPECT_EQ(shortname(), "vol");

    // Unknown names, short lists and wrong types leave everything as it is.
    const long before = steps();
    // After the redos the parameter is called "gain", so "volume" names nothing. The other rows
    // lack the count, give a number as the attribute name, promise two values but give one, or
    // give a negative count.
    const std::vector<std::vector<t_atom>> refused = {
        {sym_atom("volume"), sym_atom("parameter_shortname"), long_atom(1), sym_atom("x")},
        {sym_atom("gain"), sym_atom("parameter_shortname")},
        {sym_atom("gain"), long_atom(3), long_atom(0)},
        {sym_atom("gain"), sym_atom("parameter_shortname"), long_atom(2), sym_atom("x")},
        {sym_atom("gain"), sym_atom("parameter_shortname"), long_atom(-1)},
    };
    for (const auto &av : refused)
        EXPECT_EQ(send("setparameterattr", av), -1) << av.size();
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(shortname(), "vol");
    EXPECT_EQ(longname(), "gain");
}

// Colours go as four floats; a dictionary sets "<prefix>_<key>" of each
// entry in its order, the steps of one name merging.
TEST_F(AttributeCommands, ColoursAndDictionariesOfAttributes)
{
    t_object *colorbox = jpatcher_getboxfromid(p_, gensym("obj-3"));
    t_atom target = obj_atom(colorbox);
    const std::string before = attr_text(colorbox, "color");
    t_jrgba red{1, 0, 0, 0.5};
    EXPECT_EQ(jpatchercontroller_setcolorattr(c_, 1, &target, gensym("color"), -1, &red), 0);
    EXPECT_EQ(attr_text(colorbox, "color"), "1. 0. 0. 0.5");
    // A null colour is refused and records nothing, so the single undo that follows takes back the
    // red.
    EXPECT_EQ(jpatchercontroller_setcolorattr(c_, 1, &target, gensym("color"), -1, nullptr), -1);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(attr_text(colorbox, "color"), before);
    clock_.later();

    t_object *plain = jpatcher_getboxfromid(p_, gensym("obj-1"));
    // The two added attributes share the fields behind "value" and "label". With the prefix "pre",
    // the key "value" becomes "pre_value", and the result can be read back through the plain
    // attribute.
    object_addattr(plain, attr_offset_new("pre_value", gensym("long"), 0, nullptr, nullptr, offsetof(TestBox, value)));
    object_addattr(plain, attr_offset_new("pre_label", gensym("symbol"), 0, nullptr, nullptr, offsetof(TestBox, label)));
    t_dictionary *d = dict_from_json(R"({"label": "tagged", "value": 31})");
    target = obj_atom(plain);
    EXPECT_EQ(jpatchercontroller_dictionary_setattr(c_, gensym("pre"), d, -1, 1, &target), 0);
    // The dictionary belongs to the caller and is freed before the undo, so the recorded step must
    // not depend on it.
    object_free(d);
    EXPECT_EQ(attr_text(plain, "value"), "31");
    EXPECT_EQ(attr_text(plain, "label"), "tagged");
    // The colour step was undone earlier, so the one step counted here holds both entries of the
    // dictionary.
    EXPECT_EQ(steps(), 1);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(attr_text(plain, "value"), "1");
    EXPECT_EQ(attr_text(plain, "label"), "none");
}

// "setdefaults" empties the style and parent style (unless keeping them),
// gives changed attributes their defaults, and says which attribute only
// names its default; undo takes it all back.
TEST_F(AttributeCommands, DefaultsComeBackAsOneStep)
{
    ConsoleSink console;
    t_object *plain = jpatcher_getboxfromid(p_, gensym("obj-1"));
    t_object *styled = jpatcher_getboxfromid(p_, gensym("obj-2"));
    auto *s = reinterpret_cast<StyleBox *>(styled);
    // These values are set directly on the boxes and not through the controller, so they add no
    // steps and the count of 1 below belongs to "setdefaults" alone.
    ASSERT_EQ(set_text(plain, "value", "3"), 0);
    ASSERT_EQ(set_text(styled, "value", "4"), 0);
    ASSERT_EQ(set_text(styled, "named", "6"), 0);
    // The first pass keeps the styles and the second empties them. The undo at the end of each
    // pass restores 3, 4 and both style symbols, so the second pass starts from the same state.
    for (long keepstyle : {1L, 0L}) {
        t_atom boxes[2] = {obj_atom(plain), obj_atom(styled)};
        EXPECT_EQ(jpatchercontroller_setdefaults(c_, 2, boxes, keepstyle), 0);
        EXPECT_EQ(attr_text(plain, "value"), "0") << keepstyle;
        EXPECT_EQ(attr_text(styled, "value"), "0") << keepstyle;
        EXPECT_EQ(s->named, 6) << keepstyle;
        EXPECT_EQ(s->style, gensym(keepstyle ? "bright" : "")) << keepstyle;
        EXPECT_EQ(s->parentstyle, gensym(keepstyle ? "base" : "")) << keepstyle;
        EXPECT_EQ(steps(), 1) << keepstyle;
        jpatchercontroller_undo(c_);
        EXPECT_EQ(attr_text(plain, "value"), "3") << keepstyle;
        EXPECT_EQ(attr_text(styled, "value"), "4") << keepstyle;
        EXPECT_EQ(s->style, gensym("bright")) << keepstyle;
        EXPECT_EQ(s->parentstyle, gensym("base")) << keepstyle;
        // The undo moved the step to the redo stack; clearing it lets the next pass start without
        // history.
        linklist_clear(c_->undomanager->redostack);
        clock_.later();
    }
    // One message per pass makes two: obj-1 has no "named" attribute, and the undos post nothing.
    EXPECT_EQ(console.texts(KIV_POST_BUG),
              std::vector<std::string>(2, "stylebox: named attr uses defaultname, no longer supported"));
}
