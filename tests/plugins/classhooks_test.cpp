// Class-registration hooks: order of registration, exact names, names
// without hooks, running under another name, and registration from a
// static initialiser before anything else has used the registry.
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
    register_class_registration_hook("hooks_static", hook_b);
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

TEST(ClassHooks, HooksRunInOrderOfRegistrationForTheExactName)
{
    register_class_registration_hook("hooks_jpatcher", hook_a);
    register_class_registration_hook("hooks_jpatcher", hook_b);
    register_class_registration_hook("hooks_jpatcher", hook_a);
    register_class_registration_hook(nullptr, hook_a);
    register_class_registration_hook("hooks_jpatcher", nullptr);
    g_ran.clear();
    run_class_registration(new_class("hooks_jpatcher"));
    EXPECT_EQ(g_ran, (std::vector<std::string>{"a:hooks_jpatcher", "b:hooks_jpatcher", "a:hooks_jpatcher"}));
    g_ran.clear();
    run_class_registration(new_class("hooks_JPatcher"));
    run_class_registration(new_class("hooks_nohooks"));
    run_class_registration(nullptr);
    EXPECT_TRUE(g_ran.empty());
}

TEST(ClassHooks, AClassRunsTheHooksOfAnotherNameWhenAsked)
{
    g_ran.clear();
    run_class_registration_with_name(new_class("hooks_box"), "hooks_static");
    EXPECT_TRUE(s_registered_early);
    EXPECT_EQ(g_ran, std::vector<std::string>{"b:hooks_box"});
}

}  // namespace
