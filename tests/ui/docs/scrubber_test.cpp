// The scrub bar box: its value from a press or drag along it (held within
// 0 to 1, 0 on a bar too narrow), "set" held the same way, and each mouse
// message told to the attached clients.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/classfactory.h"
#include "kiv/jbox.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "tests/ui/uitest.h"
#include "ui/docs/scrubber.h"

namespace {

struct Client {
    t_object ob;
};
// The messages in the order they reached the client. The list is static and so shared by
// everything in this file that notifies.
std::vector<std::string> &told()
{
    static std::vector<std::string> t;
    return t;
}
// Keeps only the name of the message, so the test can compare the whole sequence as plain strings.
t_kiv_err client_notify(Client *, t_symbol *, t_symbol *msg, void *, void *)
{
    told().push_back(msg->s_name);
    return KIV_ERR_NONE;
}

// The box's mouse methods are direct calls of this form.
using MouseFn = void (*)(t_object *, t_object *, t_pt, long);
void mouse(t_object *box, const char *message, double x)
{
    // A failed ASSERT_NE returns from this helper alone. The calling test goes on and then fails
    // on the value it expects.
    method m = zgetfn(box, gensym(message));
    ASSERT_NE(m, nullptr) << message;
    // The detour through void (*)() is the customary way to change a function pointer's type
    // without a compiler warning. MouseFn must match the method's real signature, because the call
    // itself checks nothing.
    reinterpret_cast<MouseFn>(reinterpret_cast<void (*)()>(m))(box, nullptr, t_pt{x, 5}, 0);
}

TEST(Scrubber, PressesAndDragsSetItsValueAndTellItsClients)
{
    scrubber_initclass();
    static t_kivclass *c = [] {
        auto b = classbuild<Client>::make<nullptr, nullptr>("scrubbertestclient");
        b.addmethod<client_notify, A_CANT>("notify");
        b.registerclass("nobox");
        return b.klass();
    }();
    t_object *p = kivtest::ui_patcher(kivtest::ui_document({}));
    ASSERT_NE(p, nullptr);
    // The width is chosen for round numbers: with 3.5 left over at each end, 207 - 7 = 200 is the
    // length of travel, so x = 103.5 gives (103.5 - 3.5) / 200 = 0.5.
    t_object *box = newobject_sprintf(p, "@kivclass scrubber @patching_rect 0 0 207 10");
    ASSERT_NE(box, nullptr);
    t_object *bar = jbox_get_object(box);
    // At 7 wide the two ends take up the whole bar and the travel is 0, which would otherwise be a
    // division by zero.
    t_object *narrow = jbox_get_object(newobject_sprintf(p, "@kivclass scrubber @patching_rect 0 20 7 10"));
    auto *client = static_cast<t_object *>(object_alloc(c));
    object_attach_byptr_register(client, bar, gensym("nobox"));
    // Cleared after attaching, so that only messages from the mouse calls below are counted.
    told().clear();
    // By the same sum 900 would give 4.4825 and is held to 1, while -20 would give -0.1175 and is
    // held to 0. The release sets the value too.
    const struct {
        const char *message;
        double x, value;
    } cases[] = {{"mousedown", 3.5, 0}, {"mousedrag", 103.5, 0.5}, {"mousedrag", 900, 1}, {"mouseup", -20, 0}};
    for (const auto &k : cases) {
        mouse(bar, k.message, k.x);
        EXPECT_DOUBLE_EQ(scrubber_valueof(bar), k.value) << k.message << " at " << k.x;
    }
    EXPECT_EQ(told(), (std::vector<std::string>{"mousedown", "mousedrag", "mousedrag", "mouseup"}));
    mouse(narrow, "mousedown", 5);
    EXPECT_DOUBLE_EQ(scrubber_valueof(narrow), 0) << "a bar too narrow to scrub";
    // Not-a-number compares false with both limits, so a plain clamp could let it through; it has
    // to end as 0.
    const struct {
        double set, value;
    } sets[] = {{0.25, 0.25}, {7, 1}, {-1, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto &k : sets) {
        object_method_float(bar, gensym("set"), k.set, nullptr);
        EXPECT_DOUBLE_EQ(scrubber_valueof(bar), k.value) << k.set;
    }
    // The client lets go of the bar before either is freed, so neither is left pointing at the
    // other.
    object_detach_byptr(client, bar);
    object_free(client);
    object_free(p);
}

}  // namespace
