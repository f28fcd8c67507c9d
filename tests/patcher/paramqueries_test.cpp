// Exported parameter queries: information by code, automation and focus,
// the partner device's context menu, and the help text hook without a
// partner-edition kernel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/parameter.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/paramhub_internal.h"
#include "tests/support/console_sink.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// A partner device that records the context-menu messages it gets.
struct MenuDevice {
    // Comes first, so that one address serves both as the MenuDevice and as its t_object.
    t_object ob;
    // Owned by the object and held by pointer, since object_alloc gives untyped memory:
    // menudevice_new makes the vector and menudevice_free deletes it.
    std::vector<std::string> *heard;
};

// The parameter's index arrives as an integer carried in the pointer. The method reports two items
// without filling any in, which is enough for the caller's count to show that the device was
// asked.
void menudevice_items(MenuDevice *x, void *index, long *count, void *, void *, void *)
{
    x->heard->push_back("items " + std::to_string(reinterpret_cast<t_ptr_int>(index)));
    if (count)
        *count = 2;
}

void menudevice_action(MenuDevice *x, void *index, void *action)
{
    x->heard->push_back("action " + std::to_string(reinterpret_cast<t_ptr_int>(index)) + " " +
                        std::to_string(reinterpret_cast<t_ptr_int>(action)));
}

void *menudevice_new()
{
    // Finds the class by name, so SetUp must have registered it before an object of this class is
    // made.
    auto *x = static_cast<MenuDevice *>(object_alloc(class_getifloaded(gensym("nobox"), gensym("pqmenudevice"))));
    if (x)
        x->heard = new std::vector<std::string>;
    return x;
}

void menudevice_free(MenuDevice *x) { delete x->heard; }

class ParamQueries : public testing::Test {
protected:
    void SetUp() override
    {
        paramdial_class("pqdial");
        // A class stays registered for the whole process while SetUp runs before each test, so
        // only the first run builds it.
        if (!class_getifloaded(gensym("nobox"), gensym("pqmenudevice"))) {
            auto b = classbuild<MenuDevice>::make<menudevice_new, menudevice_free, A_CANT>("pqmenudevice");
            b.addmethod<menudevice_items, A_CANT>("contextmenu_items");
            b.addmethod<menudevice_action, A_CANT>("contextmenu_action");
            b.registerclass("nobox");
        }
    }
    // The type is passed as text: "0" is Float and "2" is Enum. Parameter mode goes on first,
    // because the type is set on the parameter object that belongs to the enabled owner.
    t_object *dial(const char *type = "0")
    {
        t_object *box = objectbox(patcher_.get(), "pqdial");
        t_object *o = box ? jbox_get_object(box) : nullptr;
        if (!o)
            return nullptr;
        object_attr_setlong(o, sym("parameter_enable"), 1);
        set_text(object_parameter_getparameter(o), "parameter_type", type);
        return o;
    }
    static t_param_object *companion(t_object *o) { return param_object_cast(object_parameter_getparameter(o)); }
    // Returns the first atom of the answer as a number, or -999 when the call fails or answers
    // with no atoms. The atoms come in a block the caller must free, so the value is read out
    // before that.
    static double info(t_object *o, t_atom_long code)
    {
        long ac = 0;
        t_atom *av = nullptr;
        if (object_parameter_getinfo(o, code, &ac, &av) != 0 || ac < 1)
            return -999;
        double v = atom_getfloat(av);
        sysmem_freeptr(av);
        return v;
    }

    ConsoleSink sink_;
    Patcher patcher_;
};

TEST_F(ParamQueries, CodesAnswerTheCurrentValueInEachForm)
{
    t_object *e = dial("2");
    set_text(object_parameter_getparameter(e), "parameter_enum", "a b c d e");
    // Written straight into the companion, past the setters. With five items the last index is 4,
    // so code 41 gives 2 / 4 = 0.5 while code 42 gives the index itself.
    companion(e)->vellval = 2;
    EXPECT_EQ(info(e, 41), 0.5) << "Enum of five items at 2";
    EXPECT_EQ(info(e, 42), 2);

    t_object *f = dial("0");
    set_text(object_parameter_getparameter(f), "parameter_range", "0 10");
    set_text(object_parameter_getparameter(f), "parameter_exponent", "2");
    // Code 41 gives the plain position in the range, 5 / 10 = 0.5. Code 40 applies the exponent to
    // it and scales back: 0.5 squared times 10 is 2.5.
    companion(f)->vellval = 5;
    EXPECT_EQ(info(f, 40), 2.5) << "curved";
    EXPECT_EQ(info(f, 41), 0.5);
    EXPECT_EQ(info(f, 1), 0) << "code 1 is the type";
    EXPECT_EQ(info(f, 19), -999) << "an unassigned code";

    // The device state needs the patcher's hub.
    t_object *lone = static_cast<t_object *>(object_new(gensym("nobox"), gensym("pqmenudevice")));
    EXPECT_EQ(info(lone, 35), -999) << "outside any patcher";
    object_free(lone);
    jpatcher_gethub(patcher_.get(), 1);
    EXPECT_EQ(info(f, 35), 0);

    object_attr_setlong(f, sym("parameter_enable"), 0);
    EXPECT_EQ(info(f, 1), -999) << "parameter mode off";
}

TEST_F(ParamQueries, OnlyAutomatedParametersOfferContextMenuItems)
{
    t_object *shown = dial();
    t_object *stored = dial();
    object_attr_setlong(object_parameter_getparameter(stored), sym("parameter_invisible"), 1);
    // Different indices, so that the log below tells which of the two parameters reached the
    // device.
    companion(shown)->index = 4;
    companion(stored)->index = 5;
    EXPECT_EQ(object_parameter_is_automated(shown), 1);
    EXPECT_EQ(object_parameter_is_automated(stored), 0) << "Stored Only";

    auto *device = static_cast<MenuDevice *>(object_new(gensym("nobox"), gensym("pqmenudevice")));
    for (t_object *o : {shown, stored}) {
        // Both companions get the recording device by hand, with device_cached set, so the silence
        // for the stored one cannot come from a lack of a device.
        companion(o)->device = &device->ob;
        companion(o)->device_cached = 1;
    }
    // Starts at -1, so the 0 expected next shows that the refused query still writes the count.
    long count = -1;
    object_parameter_getcontextmenuitems(stored, &count, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(device->heard->empty());
    object_parameter_getcontextmenuitems(shown, &count, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 2);
    object_parameter_contextaction(shown, reinterpret_cast<void *>(7));
    // One entry for each call that got through: index 4 asked for its items, then index 4 with
    // action 7. Nothing with index 5 may appear.
    EXPECT_EQ(*device->heard, (std::vector<std::string>{"items 4", "action 4 7"}));
    EXPECT_EQ(object_parameter_is_in_kivtilde(shown), 0);
    // Cleared before the device is freed, or the companions would keep pointers to freed memory.
    for (t_object *o : {shown, stored}) {
        companion(o)->device = nullptr;
        companion(o)->device_cached = 0;
    }
    object_free(device);

    EXPECT_EQ(object_parameter_get_order(shown), companion(shown)->order);
    object_attr_setlong(shown, sym("parameter_enable"), 0);
    EXPECT_EQ(object_parameter_wants_focus(shown), -1) << "parameter mode off";
    object_attr_setlong(shown, sym("parameter_enable"), 1);
    object_attr_setsym(object_parameter_getparameter(shown), sym("parameter_longname"), sym("shown"));
    EXPECT_EQ(object_parameter_wants_focus(shown), 0) << "the hub is made with the named parameter";
    EXPECT_EQ(gensym("kfv_kernel")->s_thing, nullptr);
    // With nothing bound to the symbol there is no receiver, and the call hands back the symbol
    // itself.
    EXPECT_EQ(object_parameter_vellinfo_clear(), gensym("kfv_kernel")) << "no partner-edition kernel: nothing sent";
}

}  // namespace
