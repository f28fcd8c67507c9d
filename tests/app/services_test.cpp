// The application's service objects: their registration with the kernel in
// order, the kernel's forwarders reaching the application's answers
// through them, and the headless console behind the core interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "graphics/colour/defaults.h"
#include "tests/app/registered.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "tests/support/as_method.h"

namespace {

using apptest::RegisteredServices;
using apptest::StdoutCapture;

// ---- Recording the registration --------------------------------------------------

std::vector<std::string> g_setters;

template <typename I>
void (*recorder(const char *name))(I *)
{
    static const char *recorded;
    recorded = name;
    // A null object is logged with "(null)" added, so passing one fails the comparison even when
    // the order is right.
    return [](I *object) { g_setters.push_back(std::string(recorded) + (object ? "" : "(null)")); };
}

TEST(Services, TheFiveObjectsAreRegisteredOnceEachInOrder)
{
    // The fields are filled by position, so this list has to follow the order in which
    // kivapp_setters declares them.
    const kivapp_setters recording = {
        recorder<kivcore_interface>("kivcore_set_interface"),
        recorder<kivpatcher_interface>("kivpatcher_set_interface"),
        recorder<interface_jed>("set_jed_interface"),
        recorder<interface_kivdb>("set_kivdb_interface"),
        recorder<interface_project>("set_project_interface"),
    };
    // The log is global; rows left by an earlier run in the same process would spoil the count.
    g_setters.clear();
    register_kivcore_interface_with(recording);
    // Comparing the whole vector catches a missing, repeated or misplaced registration at once.
    EXPECT_EQ(g_setters, (std::vector<std::string>{"kivcore_set_interface", "kivpatcher_set_interface",
                                                   "set_jed_interface", "set_kivdb_interface",
                                                   "set_project_interface"}));
}

TEST_F(RegisteredServices, TheKernelReachesTheApplicationsAnswers)
{
    EXPECT_EQ(interface_preferences_getdefaultfontname(), gensym("Arial"));
    EXPECT_EQ(interface_preferences_getsystemfontname(), gensym("Lato Regular"));
    EXPECT_EQ(interface_preferences_getdefaultfontsize(), 12.0);
    EXPECT_EQ(interface_ShiftKeyDown(), 0);
    EXPECT_EQ(interface_CmdKeyDown(), 0);

    // Dialogs are cancelled: nothing is chosen without a user.
    char name[KIV_PATH_CHARS] = "untouched";
    short path = 0;
    unsigned type = 0;
    // 1 is the cancelled answer. Both dialogs get the same buffer, and the check after them shows
    // that neither wrote to it.
    EXPECT_EQ(interface_open_dialog(name, &path, &type, nullptr, 0), 1);
    EXPECT_EQ(interface_saveasdialog_extended(name, &path, &type, nullptr, 0), 1);
    EXPECT_EQ(interface_getfolder(&path), 1);
    EXPECT_STREQ(name, "untouched");

    // Nothing is in a collective; a plug-in is never "loaded" from one.
    EXPECT_EQ(interface_xpcoll_extload(name, gensym("x"), 3), -1);
    EXPECT_EQ(interface_xpcoll_filesearch("x", 3, &path, &type, nullptr, 0, name), -1);
    EXPECT_EQ(interface_xpcoll_fromvolid(3), nullptr);
    EXPECT_EQ(kivcore_external_load("x.kvo", 3, gensym("x")), -1);

    // The file database keeps nothing and finds nothing.
    long id = 77;
    // The 77 shows that a failed add leaves the caller's id alone.
    EXPECT_EQ(interface_kivdb_addfile("/a/b.kvo", &id), -1);
    EXPECT_EQ(id, 77);
    EXPECT_EQ(interface_kivdb_removefile("/a/b.kvo"), -1);
    EXPECT_EQ(interface_kivdb_user_singleton_exists("/a/b.kvo"), 0);
    EXPECT_EQ(interface_kivdb_getlistener(), nullptr);
    t_dictionary *result = dictionary_new();
    // The dictionary belongs to the caller; a failed search must leave it empty, and it is freed
    // here.
    EXPECT_EQ(interface_kivdb_search(result, nullptr), -1);
    EXPECT_EQ(dictionary_getentrycount(result), 0);
    object_free(result);

    EXPECT_EQ(kivpatcher_packages_getserverpackages(), nullptr);
    kivpatcher_recent_add(name, 0, 0, 0);
    EXPECT_EQ(kivcore_event_getproject(nullptr), nullptr);
}

struct Named {
    t_object ob;
};

// The name goes back through the pointer, and the console uses it in place of the class name.
void named_postname(Named *, t_symbol **name) { *name = gensym("given"); }
void empty_postname(Named *, t_symbol **name) { *name = gensym(""); }

// Looks the class up first and makes it only when it is not there, so repeated calls and runs
// share one class. The postname method is added only to a class made here; for a class that
// already exists the argument has no effect.
t_object *object_of(const char *classname, void (*postname)(Named *, t_symbol **) = nullptr)
{
    t_kivclass *c = class_getifloaded(gensym("nobox"), gensym(classname));
    if (!c) {
        c = class_new(classname, nullptr, nullptr, sizeof(Named), nullptr, 0);
        if (postname)
            class_addmethod(c, dispatch_as_method(postname), "postname", A_CANT, 0);
        class_register(gensym("nobox"), c);
    }
    // Allocated directly, as a class made here has no new method for object_new to run.
    return static_cast<t_object *>(object_alloc(c));
}

TEST_F(RegisteredServices, TheHeadlessConsoleWritesOneNamedRowPerPost)
{
    t_object *zzz = object_of("zzz");
    t_object *named = object_of("svc_named", named_postname);
    // Its postname answer is not used: the row below carries the class name, svc_unnamed.
    t_object *unnamed = object_of("svc_unnamed", empty_postname);
    t_object *patcher = object_of("jpatcher");
    // Capturing starts once the objects exist, so only output from the posts below is compared.
    StdoutCapture out;
    object_post(zzz, "hi");
    object_post(named, "text");
    object_post(unnamed, "falls back");
    object_post(patcher, "in a patcher");
    // The trailing CR and line feeds are dropped and one line feed is added, so the row is "no
    // object\n".
    post("no object\r\n\n");
    object_error(zzz, "went wrong");
    object_warn(zzz, "careful");
    object_bug(zzz, "fault");
    kivcore_object_poststring(zzz, 4, 0, "watched\n");
    // Without an object there is no name in front, and the two line feeds shrink to one blank row.
    kivcore_object_poststring(nullptr, 0, 0, "\n\n");
    object_poststring(zzz, 0, 7, "direct");
    // One string holds the rows in order, so an extra row or line feed anywhere fails. The
    // severity stands before the name, and a jpatcher object is shown as "patcher".
    EXPECT_EQ(out.text(), "zzz: hi\n"
                          "given: text\n"
                          "svc_unnamed: falls back\n"
                          "patcher: in a patcher\n"
                          "no object\n"
                          "error: zzz: went wrong\n"
                          "warning: zzz: careful\n"
                          "bug: zzz: fault\n"
                          "zzz: watched\n"
                          "\n"
                          "zzz: direct\n");
    for (t_object *x : {zzz, named, unnamed, patcher})
        freeobject(x);
}

TEST_F(RegisteredServices, TheCoreInterfaceReachesThePluginPartsAnswers)
{
    // Both objects have the same bare layout, so only the class name can make the two answers
    // differ.
    t_object *box = object_of("newobj");
    t_object *other = object_of("svc_notabox");
    EXPECT_EQ(kivcore_isnewex(box), 1);
    EXPECT_EQ(kivcore_isnewex(other), 0);
    StdoutCapture out;
    // Besides answering -1 this call prints a row of its own, so the capture has to be running
    // already.
    EXPECT_EQ(kivcore_textpreferences_default(1), -1);
    // The arguments are formatted before the row is written: "alert %d" with 3 comes out as
    // "warning: alert 3".
    kivcore_ouchstring("alert %d", 3);
    kivcore_object_error_obtrusive(other, "obtrusive %s", "error");
    EXPECT_EQ(out.text(), "bug: textprefernces_default: not longer supported\n"
                          "warning: alert 3\n"
                          "error: svc_notabox: obtrusive error\n");
    freeobject(box);
    freeobject(other);
}

// The core interface's theme colour calls reach the drawing part: a marked
// colour attribute is readied and its class marked theme-capable, and the
// menu's Object Defaults store is the one bound to "defs".
TEST_F(RegisteredServices, TheCoreInterfaceReachesTheThemeColours)
{
    // An array attribute needs two places in the object: the values and the count of those in use,
    // both found by offset.
    struct Themed {
        t_object ob;
        long tintcount;
        double tint[4];
    };
    t_kivclass *c = class_new("svc_themed", nullptr, nullptr, sizeof(Themed), nullptr, 0);
    ASSERT_NE(c, nullptr);
    // Up to four float64 values, with no getter or setter of its own.
    class_addattr(c, attr_offset_array_new("tint", gensym("float64"), 4, 0, nullptr, nullptr,
                                           offsetof(Themed, tintcount), offsetof(Themed, tint)));
    // The mark is attached to the attribute, so the attribute has to be added first, and the init
    // call after it has to find the mark.
    class_attr_addattr_parse(c, "tint", "dynamiccolor_default", gensym("symbol"), 0, "svc_theme");
    kivcore_class_attr_dynamiccolor_init(c, gensym("tint"), 0);
    EXPECT_NE(c->c_flags & 0x1000000, 0);
    // The test never adds attr_attr_save itself, so finding it shows that the init call did.
    EXPECT_NE(class_attr_attr_get(c, gensym("tint"), gensym("attr_attr_save")), nullptr);
    t_object *defaults = defaults_getinstance();
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(object_classname(defaults), gensym("defaults"));
    // Binding means that the symbol's s_thing points at the object; it has to be the very instance
    // returned above, not a second store.
    EXPECT_EQ(gensym("defs")->s_thing, defaults);
    // Registered, the class goes with the others at the end of the run.
    EXPECT_EQ(class_register(gensym("nobox"), c), 0);
}

}  // namespace
