// The older class-building calls where they meet the plug-in part: further
// names from the class-name table, and memory marked low when a class record
// cannot be had at the first try.
#include <gtest/gtest.h>

#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kiv/class.h"
#include "kiv/classlookup.h"
#include "kiv/nametab.h"
#include "kiv/object.h"
#include "kiv/oldclass.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "plugins/nametab.h"
#include "plugins/plugins.h"
#include "plugins/plugins_internal.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/syslog_capture.h"

namespace {

using kivtest::SyslogCapture;

struct Old {
    t_object ob;
    t_atom_long value;
};

void *old_new(t_symbol *, long, t_atom *) { return nullptr; }

t_kivclass *class_of(t_messlist *list) { return reinterpret_cast<t_kivclass *>(list[0].m_sym); }

class OldClass : public testing::Test {
protected:
    void SetUp() override { holder_ = t_messlist{}; }
    // Opens a record as the plug-in loader does around an entry point.
    void open_plugin(const char *classname, short pathid, const char *filename)
    {
        c_setup(&holder_, gensym(classname), pathid, gensym(filename));
    }
    t_messlist holder_;
};

TEST_F(OldClass, TheClassNameTableNamesFurtherAliasesOfAPluginsClass)
{
    kiv_plugins_init();
    nametab_add(gensym("oc_listed_a"), gensym("oc_tabled"), nullptr, nullptr);
    nametab_add(gensym("oc_listed_b"), gensym("oc_tabled"), nullptr, nullptr);
    nametab_add(gensym("OC_Taken"), gensym("oc_tabled"), nullptr, nullptr);
    t_kivclass *taken = classbuild<Old>::make<old_new, nullptr>("oc_taken").klass();
    ASSERT_EQ(class_register(gensym("box"), taken), 0);
    open_plugin("oc_tabled", 5, "oc_tabled.kvo");
    t_kivclass *c = classbuild<Old>::make<old_new, nullptr>("oc_tabled").klass();
    ASSERT_EQ(class_register(gensym("box"), c), 0);
    c_install(nullptr);
    for (const char *name : {"oc_listed_a", "oc_listed_b"}) {
        t_kivclass *alias = class_getifloaded(gensym("box"), gensym(name));
        ASSERT_NE(alias, nullptr) << name;
        EXPECT_EQ(alias->c_messlist, c->c_messlist) << name;
        EXPECT_TRUE(alias->c_flags & KIV_CLASS_FLAG_ALIAS) << name;
    }
    // A name whose class is loaded already (in any letter case) keeps it.
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("OC_Taken")), nullptr);
    EXPECT_EQ(class_getifloaded_casefree(gensym("box"), gensym("OC_Taken")), taken);
    class_set_lookup_seams(nullptr);
}

TEST_F(OldClass, AClassRecordRefusedOnceMarksMemoryLowAndIsMadeOnTheSecondTry)
{
    SyslogCapture log;
    c_setup(nullptr, nullptr, 0, nullptr);
    c_new(gensym("oc_lowmemory"), nullptr, sizeof(Old), 0, 0);
    t_messlist *cv = nullptr;
    kivtest::fail_nth_allocation(1);
    c_install(&cv);
    kivtest::fail_nth_allocation(0);
    ASSERT_NE(cv, nullptr);
    EXPECT_EQ(class_getifloaded(gensym("nobox"), gensym("oc_lowmemory")), class_of(cv));
    EXPECT_TRUE(plugins_memory_islow());
    plugins_memory_test_clear();
}

}  // namespace
