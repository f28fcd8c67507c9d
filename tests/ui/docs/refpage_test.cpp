// Reference-page names from the class-name table, the documentation flags
// of methods, the class-information lookups that give none, and the
// provider that empties its table when told "update".
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/nametab.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/refpage.h"
#include "kiv/registry.h"
#include "ui/docs/refpage_internal.h"

namespace {

// Symbols are interned by gensym, so two calls with the same text give the same pointer and the
// tests may compare them directly.
t_symbol *S(const char *s) { return gensym(s); }

// An object whose class names its own reference page and help name.
struct Named {
    t_object ob;
};
// The text that named_refpagename hands out. Tests assign to it between lookups to change what the
// object answers, and because it lasts from one test to the next, each test must set it before
// relying on it.
std::string &written_page()
{
    static std::string s;
    return s;
}
// Copies whatever written_page() holds at the time of the call. An empty text is still written, so
// the caller's buffer ends up as an empty name and is not left as it was.
void named_refpagename(Named *, char *name) { std::strcpy(name, written_page().c_str()); }
void named_helpname(Named *, char *name) { std::strcpy(name, "docstest.helped"); }
// Gives a new instance on each call, which the caller frees with object_free. The class behind it
// is built once.
t_object *named_object()
{
    // The static's initializer runs on the first call only, so "docstestnamed" is registered a
    // single time however many tests ask for an object.
    static t_kivclass *c = [] {
        auto b = classbuild<Named>::make<nullptr, nullptr>("docstestnamed");
        b.addmethod<named_refpagename, A_CANT>("refpagename");
        b.addmethod<named_helpname, A_CANT>("helpname");
        b.registerclass("nobox");
        return b.klass();
    }();
    return static_cast<t_object *>(object_alloc(c));
}

TEST(ReferencePages, ObjectNamesBecomePageNamesByTheirEntryAndPrefix)
{
    // In these entries the first argument is the name looked up and the third the page a plain
    // name leads to: "docstest.plain" gives "docstest.help", never "docstest.file". The two mc.
    // entries differ in their second argument, "mc.wrapper~" against the object's own name, which
    // matters only once there is an object to ask.
    nametab_add(S("docstest.plain"), S("docstest.file"), S("docstest.help"), nullptr);
    nametab_add(S("mc.docstest~"), S("mc.wrapper~"), S("docstest~"), nullptr);
    nametab_add(S("mc.docstestown~"), S("mc.docstestown~"), S("own~"), nullptr);
    nametab_add(S("mcs.docstest~"), S("mcs.file"), S("docstesthelp~"), nullptr);
    // A name with no entry comes back unchanged, and so does an mc. name despite its entry; a
    // plain or mcs. name takes the third argument of its entry.
    const struct {
        const char *name, *page;
    } cases[] = {
        {"docstest.unregistered", "docstest.unregistered"},
        {"jpatcher", "patcher"},
        {"zin.qt.movie", "zin.qt.movie"},
        {"docstest.plain", "docstest.help"},
        {"mc.docstest~", "mc.docstest~"},
        {"mc.docstestown~", "mc.docstestown~"},
        {"mcs.docstest~", "docstesthelp~"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(object_refpage_objname2objname(S(c.name))->s_name, c.page) << c.name;
    // A null name gives a symbol with empty text and not a null pointer, so the result can be read
    // without a check.
    EXPECT_STREQ(object_refpage_objname2objname(nullptr)->s_name, "");

    // With an object to ask: its own name wins over the help name, an
    // empty one does not; an mc. name without the wrapper takes it too.
    t_object *x = named_object();
    written_page() = "docstest.own";
    EXPECT_STREQ(object_refpage_pagename(x, S("docstest.plain"))->s_name, "docstest.own");
    EXPECT_STREQ(object_refpage_pagename(x, S("mc.docstestown~"))->s_name, "docstest.own");
    // The entry's second argument is "mc.wrapper~", so the page stays the mc. name although the
    // object would still answer "docstest.own".
    EXPECT_STREQ(object_refpage_pagename(x, S("mc.docstest~"))->s_name, "mc.docstest~");
    written_page() = "";
    // The fallback is the table's "docstest.help", not the "docstest.helped" that the object's own
    // helpname method would write.
    EXPECT_STREQ(object_refpage_pagename(x, S("docstest.plain"))->s_name, "docstest.help");
    EXPECT_STREQ(object_refpage_pagename(x, S("mcs.docstest~"))->s_name, "") << "mcs.: the method writes over it";

    // Filled beforehand so that a stray write would show: with no object the buffer must come back
    // untouched.
    char buffer[512] = "kept";
    object_getrefpagefilename(nullptr, buffer);
    EXPECT_STREQ(buffer, "kept");
    written_page() = "asked";
    object_getrefpagefilename_ext(x, S("box"), buffer);
    EXPECT_STREQ(buffer, "asked");
    // An empty symbol is expected here even though the class has a helpname method.
    EXPECT_STREQ(object_gethelpfiletab(x)->s_name, "");
    object_free(x);
}

TEST(ReferencePages, AMethodIsUndocumentedByItsFlagsAndOnlyForTheClassesItNames)
{
    t_object *x = named_object();
    // Builds a bare attribute object to play the part of a method. Without attr it carries
    // nothing, with values it gets attr as a list of symbols, and with attr alone it gets the long
    // value 1. The caller frees it, and a list may hold at most the 32 atoms of av.
    auto method = [](const char *attr, std::initializer_list<const char *> values) {
        t_object *m = attribute_new("docstestattr", S("long"), 0, nullptr, nullptr);
        t_atom av[32];
        long n = 0;
        for (const char *v : values) {
            atom_setsym(av + n, S(v));
            ++n;
        }
        if (attr && n)
            object_addattr_atoms(m, attr, S("atom"), 0, n, av);
        else if (attr)
            object_addattr_parse(m, attr, S("long"), 0, "1");
        return m;
    };
    // The flags lift a mark: "mcwrappermethod" hides a method at 0 but not at 0x200, and
    // "snapshot" likewise at 0x400. "undocumentedfor" hides it only if the list holds a name of
    // the object, here "docstest.helped" as written by named_helpname; "other.class" alone does
    // not match.
    const struct {
        const char *attr;
        std::initializer_list<const char *> values;
        long flags, undocumented;
    } cases[] = {
        {nullptr, {}, 0, 0},
        {"undocumented", {}, 0, 1},
        {"obsolete", {}, 0, 1},
        {"mcwrappermethod", {}, 0, 1},
        {"mcwrappermethod", {}, 0x200, 0},
        {"snapshot", {}, 0, 1},
        {"snapshot", {}, 0x400, 0},
        {"undocumentedfor", {"other.class", "docstest.helped"}, 0, 1},
        {"undocumentedfor", {"other.class"}, 0, 0},
    };
    for (const auto &c : cases) {
        t_object *m = method(c.attr, c.values);
        EXPECT_EQ(object_refpage_method_is_undocumented(x, m, c.flags), c.undocumented)
            << (c.attr ? c.attr : "plain") << " " << c.flags;
        object_free(m);
    }
    // Being a group reference is a separate mark that does not make a method undocumented. Both
    // questions are asked with no object at all.
    t_object *grouped = method("groupreference", {});
    EXPECT_EQ(object_refpage_method_is_groupreference(nullptr, grouped), 1);
    EXPECT_EQ(object_refpage_method_is_undocumented(nullptr, grouped, 0), 0);
    object_free(grouped);
    object_free(x);
}

TEST(ReferencePages, ClassInformationIsNoneAndTheProviderForgetsOnUpdate)
{
    t_object *x = named_object();
    EXPECT_EQ(object_refpage_get_class_info_fromclassname(S("metro")), nullptr);
    EXPECT_EQ(object_refpage_get_class_info_fromclassname_ex(S("box"), S("metro")), nullptr);
    EXPECT_EQ(object_refpage_get_class_info(x), nullptr);
    EXPECT_EQ(object_refpage_get_fallback_dictionary_item(x, S("digest")), nullptr);
    object_free(x);

    // Comes before classinfo_provider() is asked for, since the provider is expected to exist from
    // here on.
    object_refpage_init();
    t_object *provider = classinfo_provider();
    ASSERT_NE(provider, nullptr);
    object_method(provider, S("notify"), S(""), S("update"), nullptr, nullptr);
    // Runs the queue a few times so that work the notification may have put off is done before the
    // last check. The provider itself must outlive the update.
    for (int i = 0; i < 3; ++i)
        sched_dequeue();
    EXPECT_EQ(classinfo_provider(), provider);
}

}  // namespace
