// Listeners and info providers: following a parameter's value and a
// patcher's set of parameters by long name, one "modified" on the main
// thread for several changes, and what the provider reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/dictionary.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/paramobject_internal.h"
#include "tests/support/console_sink.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// A client counting the "modified" notices it hears.
struct Follower {
    // Must stay the first member: the tests hand a Follower to keep() and object_attach_byptr as
    // an object, and keep() casts the bare pointer to t_object.
    t_object ob;
    long modified;
};

// Called for each notice from an object this client is attached to. Only "modified" is counted, so
// other notices can't upset the totals the tests compare.
t_kiv_err follower_notify(Follower *x, t_symbol *, t_symbol *msg, void *, void *)
{
    if (msg == gensym("modified"))
        ++x->modified;
    return 0;
}

Follower *follower()
{
    // The class is registered on the first call only; later calls, from either test, find it by
    // name and just allocate another instance.
    if (!class_getifloaded(gensym("nobox"), gensym("plfollower"))) {
        auto b = classbuild<Follower>::make<nullptr, nullptr>("plfollower");
        b.addmethod<follower_notify, A_CANT>("notify");
        b.registerclass("nobox");
    }
    return static_cast<Follower *>(object_alloc(class_getifloaded(gensym("nobox"), gensym("plfollower"))));
}

// object_method returns a pointer-sized result, and these methods put a status in it: 0 for
// success, -1 when the name isn't known. The cast through t_ptr_int keeps the sign.
long answer(void *r) { return static_cast<long>(reinterpret_cast<t_ptr_int>(r)); }

// Copies the symbols' text, so the atoms may be freed afterwards. Every atom must hold a symbol; a
// count of 0 gives an empty vector and av is never read. Freeing av stays with the caller.
std::vector<std::string> texts(long ac, t_atom *av)
{
    std::vector<std::string> out;
    for (long i = 0; i < ac; ++i)
        out.push_back(atom_getsym(av + i)->s_name);
    return out;
}

class ParamListen : public testing::Test {
protected:
    void SetUp() override { paramdial_class("pldial"); }
    // Runs before the fixture's members are destroyed, so the kept objects go while patcher_ still
    // exists. They are freed in the order they were kept.
    void TearDown() override
    {
        for (t_object *o : made_)
            object_free(o);
    }
    t_object *keep(void *o)
    {
        made_.push_back(static_cast<t_object *>(o));
        return static_cast<t_object *>(o);
    }
    // A parameter dial of the long name: its box.
    t_object *dial(const char *name, const char *type = "0", const char *items = nullptr)
    {
        t_object *box = objectbox(patcher_.get(), "pldial");
        t_object *o = box ? jbox_get_object(box) : nullptr;
        if (!o)
            return nullptr;
        object_attr_setlong(o, sym("parameter_enable"), 1);
        t_object *p = object_parameter_getparameter(o);
        set_text(p, "parameter_type", type);
        if (items)
            set_text(p, "parameter_enum", items);
        object_attr_setsym(p, sym("parameter_longname"), sym(name));
        return box;
    }
    // Reads the dial's own field, which checks the effect of a set without going through the
    // listener. The box must come from dial() and not be null.
    static double value(t_object *box) { return reinterpret_cast<ParamDial *>(jbox_get_object(box))->value; }

    ConsoleSink sink_;
    Patcher patcher_;
    std::vector<t_object *> made_;
};

TEST_F(ParamListen, AListenerFollowsItsParameterOnceItExists)
{
    t_object *listener = keep(object_new(gensym("nobox"), gensym("paramlistener"), patcher_.get(), gensym("cutoff")));
    ASSERT_NE(listener, nullptr);
    // A listener without a name is refused, so there is nothing to keep or free.
    EXPECT_EQ(object_new(gensym("nobox"), gensym("paramlistener"), patcher_.get(), nullptr), nullptr);
    Follower *client = follower();
    keep(client);
    ASSERT_EQ(object_attach_byptr(client, listener), 0) << "the listener is registered for its clients";

    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(answer(object_method(listener, gensym("getvalue"), &ac, &av)), -1) << "no such parameter yet";

    // The dial is made after the listener, so the listener has to pick up a parameter that appears
    // later under its name.
    t_object *box = dial("cutoff");
    t_atom a;
    atom_setfloat(&a, 0.25);
    // The atom count travels as a pointer argument. No sched_dequeue runs between this change to
    // 0.25 and the next to 0.5, so both are pending together and must merge into one notice.
    EXPECT_EQ(answer(object_method(listener, gensym("setvalue"), reinterpret_cast<void *>(1), &a)), 0);
    atom_setfloat(&a, 0.5);
    object_method(listener, gensym("setvalue"), reinterpret_cast<void *>(1), &a);
    EXPECT_EQ(value(box), 0.5);
    // On success the atoms are newly allocated and belong to the caller, hence the sysmem_freeptr
    // below.
    ASSERT_EQ(answer(object_method(listener, gensym("getvalue"), &ac, &av)), 0);
    ASSERT_GE(ac, 1);
    EXPECT_EQ(atom_getfloat(av), 0.5);
    sysmem_freeptr(av);
    EXPECT_EQ(client->modified, 0) << "told on the main thread's queue, not at once";
    sched_dequeue();
    EXPECT_EQ(client->modified, 1) << "two changes, one notice";

    // Silently: the value is set all the same, and the listener tells nobody.
    atom_setfloat(&a, 0.75);
    EXPECT_EQ(answer(object_method(listener, gensym("setvalue_silent"), reinterpret_cast<void *>(1), &a)), 0);
    EXPECT_EQ(value(box), 0.75);
    // Empties the queue first, so a notice wrongly queued by the silent set would raise the count
    // to 2.
    sched_dequeue();
    EXPECT_EQ(client->modified, 1);
    t_object *unknown = keep(object_new(gensym("nobox"), gensym("paramlistener"), patcher_.get(), gensym("nothere")));
    EXPECT_EQ(answer(object_method(unknown, gensym("setvalue_silent"), reinterpret_cast<void *>(1), &a)), -1);
    object_detach_byptr(client, listener);
}

TEST_F(ParamListen, AProviderReportsNamesInfoAndChanges)
{
    // Created before alpha, yet expected after it below: names are reported in alphabetical order,
    // not order of creation.
    dial("beta", "2", "lo mid hi");
    t_object *alpha = dial("alpha");
    t_object *provider = keep(object_new(gensym("nobox"), gensym("paraminfoprovider"), patcher_.get()));
    ASSERT_NE(provider, nullptr);
    Follower *client = follower();
    keep(client);
    object_attach_byptr(client, provider);

    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(answer(object_method(provider, gensym("getnames"), &ac, &av)), 0);
    EXPECT_EQ(texts(ac, av), (std::vector<std::string>{"alpha", "beta"}));
    sysmem_freeptr(av);

    t_dictionary *info = nullptr;
    t_object *box = nullptr;
    ASSERT_EQ(answer(object_method(provider, gensym("getinfo"), gensym("beta"), &info, &box)), 0);
    ASSERT_NE(info, nullptr);
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(info, &n, &keys);
    std::vector<std::string> order;
    for (long i = 0; i < n; ++i)
        order.push_back(keys[i]->s_name);
    dictionary_freekeys(info, n, keys);
    // Both the keys and their order are compared, so adding, dropping or moving a key in the
    // provider's dictionary fails here.
    EXPECT_EQ(order, (std::vector<std::string>{"longname", "shortname", "scriptname", "type", "visibility", "enumvals",
                                               "min", "max", "exponent"}));
    t_symbol *type = nullptr;
    dictionary_getsym(info, gensym("type"), &type);
    EXPECT_EQ(type, gensym("enum"));
    double max = 0;
    dictionary_getfloat(info, gensym("max"), &max);
    // Three items, lo, mid and hi, have indices 0 to 2, so the maximum is 2.
    EXPECT_EQ(max, 2);
    EXPECT_NE(box, nullptr);
    object_free(info);
    EXPECT_EQ(answer(object_method(provider, gensym("getinfo"), gensym("gamma"), &info, &box)), -1);

    long ac2 = 0;
    t_atom *av2 = nullptr;
    // The provider remembers which names it has reported. The first call lists both as added, and
    // the next finds no difference and gives two zero counts. The answer is -1 even though names
    // come back, so look at the counts rather than the status.
    EXPECT_EQ(answer(object_method(provider, gensym("getchanges"), &ac, &av, &ac2, &av2)), -1);
    EXPECT_EQ(texts(ac, av), (std::vector<std::string>{"alpha", "beta"})) << "at first every name is new";
    EXPECT_EQ(ac2, 0);
    sysmem_freeptr(av);
    object_method(provider, gensym("getchanges"), &ac, &av, &ac2, &av2);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(ac2, 0);

    // Delivers whatever creating the dials had queued and then clears the count, so only the
    // changes below are measured.
    sched_dequeue();
    client->modified = 0;
    dial("gamma");
    // Freeing the box takes its parameter away, which is why alpha turns up in the removed list.
    object_free(alpha);
    sched_dequeue();
    EXPECT_EQ(client->modified, 1) << "a name came and an owner went: one notice";
    // Added names come in the first pair and removed names in the second; each array is freed
    // separately.
    object_method(provider, gensym("getchanges"), &ac, &av, &ac2, &av2);
    EXPECT_EQ(texts(ac, av), std::vector<std::string>{"gamma"});
    EXPECT_EQ(texts(ac2, av2), std::vector<std::string>{"alpha"});
    sysmem_freeptr(av);
    sysmem_freeptr(av2);
    object_detach_byptr(client, provider);
}

}  // namespace
