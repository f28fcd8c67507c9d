// Class-registration hooks: order of ranks (and of registration within a
// rank), exact names, names without hooks, running under another name, and
// registration from a static initialiser before anything else has used the
// registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "plugins/classhooks.h"

namespace {

std::vector<std::string> g_ran;

void hook_a(t_kivclass *c) { g_ran.push_back(std::string("a:") + c->c_sym->s_name); }
void hook_b(t_kivclass *c) { g_ran.push_back(std::string("b:") + c->c_sym->s_name); }

// Registered while the program's static objects are made.
const bool s_registered_early = [] {
    register_class_registration_hook("hooks_static", KIV_CLASSHOOK_ONLY, hook_b);
    return true;
}();

// Classes are kept for the run once registered.
t_kivclass *new_class(const char *name)
{
    t_kivclass *c = class_getifloaded(gensym("nobox"), gensym(name));
    if (!c) {
        c = class_new(name, nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_register(gensym("nobox"), c);
    }
    return c;
}

TEST(ClassHooks, HooksOfOneRankRunInOrderOfRegistrationForTheExactName)
{
    register_class_registration_hook("hooks_jpatcher", 10, hook_a);
    register_class_registration_hook("hooks_jpatcher", 10, hook_b);
    register_class_registration_hook("hooks_jpatcher", 10, hook_a);
    register_class_registration_hook(nullptr, 10, hook_a);
    register_class_registration_hook("hooks_jpatcher", 10, nullptr);
    g_ran.clear();
    run_class_registration(new_class("hooks_jpatcher"));
    EXPECT_EQ(g_ran, (std::vector<std::string>{"a:hooks_jpatcher", "b:hooks_jpatcher", "a:hooks_jpatcher"}));
    g_ran.clear();
    run_class_registration(new_class("hooks_JPatcher"));
    run_class_registration(new_class("hooks_nohooks"));
    run_class_registration(nullptr);
    EXPECT_TRUE(g_ran.empty());
}

// The parts' static initialisers run in whatever order the link gave
// them: the ranks alone decide the order of the hooks.
TEST(ClassHooks, HooksRunInOrderOfTheirRanksWhateverTheOrderOfRegistration)
{
    void (*c)(t_kivclass *) = [](t_kivclass *k) { g_ran.push_back(std::string("c:") + k->c_sym->s_name); };
    register_class_registration_hook("hooks_ranked", 30, hook_b);
    register_class_registration_hook("hooks_ranked", 10, hook_a);
    register_class_registration_hook("hooks_ranked", 20, c);
    register_class_registration_hook("hooks_ranked", 5, hook_b);
    g_ran.clear();
    run_class_registration(new_class("hooks_ranked"));
    EXPECT_EQ(g_ran, (std::vector<std::string>{"b:hooks_ranked", "a:hooks_ranked", "c:hooks_ranked",
                                               "b:hooks_ranked"}));
}

TEST(ClassHooks, AClassRunsTheHooksOfAnotherNameWhenAsked)
{
    g_ran.clear();
    run_class_registration_with_name(new_class("hooks_box"), "hooks_static");
    EXPECT_TRUE(s_registered_early);
    EXPECT_EQ(g_ran, std::vector<std::string>{"b:hooks_box"});
}

}  // namespace
