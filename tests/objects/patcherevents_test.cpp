// active, closebang, freebang and savebang answering the calls their
// patcher makes by name (the events themselves come from the patcher and
// its views): what each sends, closebang's once in a life, retriggering.
#include <gtest/gtest.h>

#include <string>

#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "tests/objects/patch.h"

namespace {

using objtest::Log;

// Plays the patcher's part: it calls closebang, freebang and savebang by method name, sends active
// plain ints, and compares what the probes on their outlets logged. Reading the log also empties
// it, so each expectation covers just the calls since the last one. Help texts and the label of
// the dblclick method are checked alongside.
class PatcherEvents : public objtest::Patch {};

TEST_F(PatcherEvents, ActiveSendsOneOrZero)
{
    t_object *a = heard("active");
    for (t_atom_long n : {1, 0, -3, 7})
        sendint(a, 0, n);
    // Any nonzero int leaves as 1, so -3 and 7 both log "0: int 1".
    EXPECT_EQ(heard_now(), (Log{"0: int 1", "0: int 0", "0: int 1", "0: int 1"}));
    EXPECT_EQ(assist(a, 1, 0), " 1 When Window Active, O When Window Inactive");
    EXPECT_EQ(assist(a, 2, 0), " 1 When Window Active, O When Window Inactive");
    EXPECT_EQ(assist(a, 2, 1), "(none)");
}

TEST_F(PatcherEvents, ClosebangFiresOnceInItsLifeAndRetriggers)
{
    t_object *c = heard("closebang");
    object_method(c, gensym("closebang"));
    object_method(c, gensym("closebang"));  // the window closed again
    EXPECT_EQ(heard_now(), Log{"0: bang"});
    send(c, "bang");
    object_method(c, gensym("dblclick"));
    object_method(c, gensym("closebang"));
    // The incoming bang and the dblclick each send one; the third closebang call adds nothing,
    // because the first used it up.
    EXPECT_EQ(heard_now(), (Log{"0: bang", "0: bang"}));
}

TEST_F(PatcherEvents, FreebangAndSavebangFireEveryTime)
{
    struct Case {
        const char *name;
        const char *help;
    };
    const Case cases[] = {{"freebang", " Sends bang When Patcher Is Freed"},
                          {"savebang", " Sends bang When Patcher Is Saved"},
                          {"closebang", " Sends bang When Patcher Window Is Closed"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *x = heard(c.name);
        if (std::string(c.name) != "closebang") {
            for (int i = 0; i < 3; ++i)
                object_method(x, gensym(c.name));
        }
        send(x, "bang");
        object_method(x, gensym("dblclick"));
        // The event called three times plus bang and dblclick makes 5; closebang skips the loop
        // and gives 2.
        EXPECT_EQ(heard_now().size(), std::string(c.name) == "closebang" ? 2u : 5u);
        EXPECT_EQ(assist(x, 1, 0), c.help);
        EXPECT_EQ(assist(x, 2, 0), c.help);
        EXPECT_EQ(assist(x, 1, 1), "(none)");
        t_object *mo = class_getmethod_object(class_findbyname(gensym("box"), gensym(c.name)), gensym("dblclick"));
        ASSERT_NE(mo, nullptr);
        EXPECT_EQ(object_attr_getsym(mo, gensym("label")), gensym("Retrigger"));
    }
}

}  // namespace
