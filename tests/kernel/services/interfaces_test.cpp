/*
 * Checks kernel service interfaces from two sides: the order of their virtual tables, and the free
 * functions that forward to a registered implementation. The layout tests turn pointers to virtual
 * members into slot numbers and compare them with fixed positions. The forwarding tests call with
 * nothing registered, then hand fakes to the setter functions and look at what the fakes recorded
 * and what came back. A registration outlives the test that made it, while the fakes are locals of
 * the test bodies, so registrations must be cleared with nullptr, either at the end of the test or
 * in the fixture's teardown.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "tests/support/fake_patcher.h"

namespace {

// The slot of a virtual operation in its class's table (Itanium C++ ABI: a
// pointer to a virtual member holds 1 + the byte offset of its slot).
template <typename C, typename M>
long slot_of(M C::*pm)
{
    // Mirrors the two machine words of a member pointer; their order must match the ABI, because
    // the bytes are copied over as they are.
    struct {
        uintptr_t ptr;
        // The adjustment of the object pointer. It plays no part in the slot number but must be
        // here for the sizes to agree.
        ptrdiff_t adj;
    } rep;
    // Stops the build on an ABI whose member pointers have another size, where the copy below
    // would read the wrong bytes.
    static_assert(sizeof pm == sizeof rep);
    // A member pointer can't be cast to an integer, so its bytes are copied out.
    std::memcpy(&rep, &pm, sizeof rep);
    // The low bit marks a virtual member. With 8-byte pointers the third operation holds 17, and
    // (17 - 1) / 8 gives slot 2. A non-virtual member gives -1, which matches no expected slot, so
    // an operation that loses its virtual fails the tests.
    return (rep.ptr & 1) ? static_cast<long>((rep.ptr - 1) / sizeof(void *)) : -1;
}

// C is named by the caller and M is deduced anew for each pointer, so operations with different
// signatures fit into one call.
template <typename C, typename... M>
std::vector<long> slots(M C::*...pm)
{
    // The pack expands in argument order, so element i belongs to the i-th pointer passed.
    return {slot_of<C>(pm)...};
}

// Builds the expected slot list: zero_to(3) is {0, 1, 2}. The bound itself is left out, and a
// bound of 0 gives an empty list.
std::vector<long> zero_to(long n)
{
    std::vector<long> v;
    for (long i = 0; i < n; ++i)
        v.push_back(i);
    return v;
}

// The application's core implementation depends on every slot; operations
// added later go into their own place, never shift another.
TEST(ServiceInterfaces, CoreInterfaceKeepsItsFortyTwoSlots)
{
    using K = kivcore_interface;
    // The order of this list is the expected order of the table. If an operation were inserted
    // before isnewex, which stands at index 9, isnewex would report 10 and the comparison would
    // fail. A new operation must therefore not be squeezed in between these.
    std::vector<long> got = slots<K>(
        &K::attribute_isstyleattr, &K::class_buildprototype, &K::class_cloneprototype, &K::class_parameter_init,
        &K::dictionary_copyunique_defaults, &K::event_getproject, &K::event_locatefile_collectiveload,
        &K::external_load, &K::filepreferences_update, &K::isnewex, &K::jbox_get_object, &K::loadbang_clearqueue,
        &K::loadbang_dequeue, &K::loader_setdisablesetoldreadatom, &K::loader_setpath, &K::kiv_unlockoverdrive,
        &K::object_consolepurge, &K::object_parameter_alloc, &K::object_poststring,
        &K::object_refpage_get_class_info_fromclassname, &K::object_reveal, &K::ouchstring,
        &K::object_error_obtrusive, &K::packages_getpackagepath_caseinsensitive, &K::packages_getsearchpaths,
        &K::packages_path_build, &K::packages_resume_startup, &K::packages_suspend_startup, &K::parameter_free,
        &K::parameter_map_global_midievent, &K::primload, &K::single_check, &K::textpreferences_default,
        &K::wiretap_redraw, &K::kivwindow_showoutput, &K::popup_new, &K::popup_free, &K::popup_show,
        &K::kivwindowcontroller_showstandalone, &K::dynamiccolor_init, &K::class_attr_dynamiccolor_init,
        &K::object_dynamiccolor_postprocess);
    // Compares number and order at once. Only listed operations are looked at, so one declared
    // after the last of them needs its own entry here and a higher bound.
    EXPECT_EQ(got, zero_to(42));
}

// Operations the kernel never calls still hold their places.
TEST(ServiceInterfaces, OperationsWithoutForwardersKeepTheirPlaces)
{
    // Slot 0 also shows that no other virtual member, such as a destructor, stands before this
    // one. Each number below counts the slots ahead of the operation, so a single check notices
    // anything inserted or removed earlier in that table.
    EXPECT_EQ(slot_of(&input_state_interface::CmdPeriodDown), 0);
    EXPECT_EQ(slot_of(&input_state_interface::ShiftKeyDown), 2);
    EXPECT_EQ(slot_of(&input_state_interface::IsKeyDown), 6);
    EXPECT_EQ(slot_of(&input_state_interface::IsLeftMouseButtonDown), 9);
    EXPECT_EQ(slot_of(&interface_jpatchercontroller::jpatchercontroller_autosavesnapshot), 5);
    EXPECT_EQ(slot_of(&interface_jpatchercontroller::jpatchercontroller_parameterbanks_editbank), 15);
    EXPECT_EQ(slot_of(&interface_jpatcher::jpatcher_get_toppatcher), 3);
    EXPECT_EQ(slot_of(&interface_jpatcherediting::jpatcher_workspace_kfv_restore), 0);
    EXPECT_EQ(slot_of(&interface_jpatcherediting::jpatcher_restoredependencies), 10);
    EXPECT_EQ(slot_of(&interface_kivdb::kivdb_user_singleton_getall), 13);
    EXPECT_EQ(slot_of(&interface_kivdb::kivdb_search), 15);
    EXPECT_EQ(slot_of(&interface_wind::wind_clean), 1);
    EXPECT_EQ(slot_of(&interface_xpcoll::xpcoll_extload), 8);
    EXPECT_EQ(slot_of(&kivpatcher_interface::appbuilder_logfile_forstandalonecopy), 5);
    EXPECT_EQ(slot_of(&kivpatcher_interface::recent_add), 8);
    EXPECT_EQ(slot_of(&kivpatcher_interface::jgraphics_destroy), 10);
    EXPECT_EQ(slot_of(&interface_templates::templates_loaddefault), 1);
}

// ---- Nothing registered ------------------------------------------------------------------

TEST(ServiceInterfaces, UnregisteredForwardersDoNothingAndAnswerZero)
{
    // These starting values are all different from zero or empty, so that even a forwarder that
    // merely cleared its out-parameters would be caught at the end.
    char name[16] = "keep";
    short path = 5;
    unsigned type = 7;
    double d = 1.5;
    long l = 9;
    // Relies on the other tests having cleared their registrations; a service left behind would be
    // called here instead.
    EXPECT_EQ(interface_open_dialog(name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(interface_getfolder(&path), 0);
    // There is no result to compare for a void forwarder; the check is that the call returns.
    interface_saveas_promptset("Save Snapshot...");
    EXPECT_EQ(interface_ShiftKeyDown(), 0);
    EXPECT_EQ(interface_CmdKeyDown(), 0);
    EXPECT_EQ(interface_jboxview_can_display_containingview(nullptr), 0);
    EXPECT_EQ(interface_jfont_create("Arial", 0, 0, 12.0), nullptr);
    EXPECT_EQ(interface_jfont_get_heighttocharheightratio(nullptr), 0.0);
    EXPECT_EQ(interface_jpatchercontroller_mapping_update(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(interface_jpatcher_get_outletsdisabled(nullptr), 0);
    EXPECT_EQ(interface_jpatcher_get_toppatcher(nullptr), nullptr);
    // One double serves as all four double outputs, since a write through any of them would spoil
    // the 1.5 checked below.
    interface_textfield_getlayoutinfo(nullptr, 0, &d, &d, &l, &d, &d);
    EXPECT_EQ(interface_kivdb_addfile("/tmp/x", &l), 0);
    EXPECT_EQ(interface_kivdb_getlistener(), nullptr);
    EXPECT_EQ(interface_preferences_getdefaultfontname(), nullptr);
    EXPECT_EQ(interface_preferences_getdefaultfontsize(), 0.0);
    EXPECT_EQ(interface_project_getdefaultpotentialvol(true), 0);
    EXPECT_EQ(interface_wind_advise_explain(nullptr, "t", "e", "OK", nullptr, nullptr), 0);
    EXPECT_EQ(interface_xpcoll_filesearch("a", 1, &path, &type, nullptr, 0, name), 0);
    EXPECT_EQ(interface_xpcoll_fromvolid(1), nullptr);
    EXPECT_EQ(kivpatcher_jmouse_getobject(), nullptr);
    EXPECT_EQ(kivpatcher_snippet_file_to_dbid("s", 1), 0);
    // Nothing written through the pointers.
    EXPECT_STREQ(name, "keep");
    EXPECT_EQ(path, 5);
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(l, 9);
}

// ---- The patcher service ------------------------------------------------------------------

// Records the outlet flag per top patcher, as the application keeps one
// flag byte in each patcher record.
class FakePatcherService final : public kivtest::TopIsSelfPatcher {
public:
    // Filled in call order by the two void operations; the getters leave no entry, so expected
    // lists hold only errors and flag changes.
    std::vector<std::string> calls;
    // Borrowed from the test, and returned whatever patcher is asked about.
    t_object *top = nullptr;
    // A single flag answers for every patcher argument, null included.
    char disabled = 0;

    void jpatcher_error_obtrusive_owner(_jpatcher *, t_object *, const char *text, t_object *, long, const char *,
                                        const char *, t_symbol *) override
    {
        calls.push_back(std::string("error ") + text);
    }
    char jpatcher_get_outletsdisabled(t_object *) override { return disabled; }
    void jpatcher_set_outletsdisabled(t_object *, char on) override
    {
        disabled = on;
        // The char is promoted to int here, so a flag of 1 is logged as "1" and not as a control
        // character.
        calls.push_back("set_outletsdisabled " + std::to_string(on));
    }
    t_object *jpatcher_get_toppatcher(t_object *) override { return top; }
};

// The editing layer's service: only the workspace's adding is watched.
class FakeEditingService final : public interface_jpatcherediting {
public:
    std::vector<std::string> calls;

    void jpatcher_workspace_kfv_restore(_jpatcher *, t_hashtab *) override {}
    void jpatcher_workspace_recoveredits(_jbox *) override {}
    void jpatcher_workspace_add(_jpatcher *) override { calls.push_back("workspace_add"); }
    void jpatcher_workspace_remove(_jpatcher *) override {}
    void jpatcher_toolbarmods_appendtodictionary(_jpatcher *, _dictionary *) override {}
    void jpatcher_toolbarmods_fromdictionary(_jpatcher *, _dictionary *) override {}
    void jpatcher_cleardependencies(_jpatcher *) override {}
    void jpatcher_cleardependencylist(_jpatcher *) override {}
    void jpatcher_doappenddependencycachetodictionary(_jpatcher *, _dictionary *, long) override {}
    void jpatcher_savedependencies(_jpatcher *, _dictionary *) override {}
    void jpatcher_restoredependencies(_jpatcher *, _dictionary *) override {}
};

// Clears both registrations after each test, also when a failed ASSERT has left the body early.
// Without this, the next test could call into a fake that no longer exists.
class PatcherServiceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        set_jpatcher_interface(nullptr);
        set_jpatcherediting_interface(nullptr);
    }
};

TEST_F(PatcherServiceTest, OutletFlagAndTopPatcherReachTheRegisteredService)
{
    FakePatcherService service;
    t_object top{};
    service.top = &top;
    set_jpatcher_interface(&service);
    interface_jpatcher_set_outletsdisabled(&top, 1);
    // Read between the two writes, so that both the set and the cleared state are seen coming back
    // from the service.
    EXPECT_EQ(interface_jpatcher_get_outletsdisabled(&top), 1);
    interface_jpatcher_error_obtrusive_owner(nullptr, nullptr, "stack overflow", nullptr, 0, nullptr, nullptr,
                                             nullptr);
    interface_jpatcher_set_outletsdisabled(&top, 0);
    EXPECT_EQ(interface_jpatcher_get_outletsdisabled(&top), 0);
    // A null patcher is still passed on once a service is registered; the forwarder tests the
    // service, not the argument.
    EXPECT_EQ(interface_jpatcher_get_toppatcher(nullptr), &top);
    EXPECT_EQ(service.calls, (std::vector<std::string>{"set_outletsdisabled 1", "error stack overflow",
                                                       "set_outletsdisabled 0"}));
}

TEST_F(PatcherServiceTest, ASecondRegistrationReplacesTheFirst)
{
    FakeEditingService first, second;
    set_jpatcherediting_interface(&first);
    // No nullptr is set in between: registering again is enough to switch over, and the first
    // service gets no further calls.
    set_jpatcherediting_interface(&second);
    interface_jpatcher_workspace_add(nullptr);
    EXPECT_TRUE(first.calls.empty());
    EXPECT_EQ(second.calls, std::vector<std::string>{"workspace_add"});
    // Setting nullptr brings back the unregistered state, so the next call goes nowhere and the
    // count stays at 1.
    set_jpatcherediting_interface(nullptr);
    interface_jpatcher_workspace_add(nullptr);
    EXPECT_EQ(second.calls.size(), 1u);
}

// The editing layer's operations reach only its own service, the patcher
// part's only the patcher service.
TEST_F(PatcherServiceTest, TheTwoHalvesReachTheirOwnServices)
{
    FakePatcherService patcher;
    FakeEditingService editing;
    set_jpatcher_interface(&patcher);
    // With only the patcher service registered, an editing operation must be dropped rather than
    // fall back to that service.
    interface_jpatcher_workspace_add(nullptr);
    EXPECT_TRUE(patcher.calls.empty());
    set_jpatcherediting_interface(&editing);
    interface_jpatcher_set_outletsdisabled(nullptr, 1);
    interface_jpatcher_workspace_add(nullptr);
    EXPECT_EQ(patcher.calls, std::vector<std::string>{"set_outletsdisabled 1"});
    EXPECT_EQ(editing.calls, std::vector<std::string>{"workspace_add"});
}

// The header comes first, so a pointer to the whole struct and one to its t_object have the same
// address, as the casts from object_alloc need.
struct Boxed {
    t_object ob;
};

// The object layer's top-patcher lookup asks the patcher service about the
// object's own patcher.
TEST_F(PatcherServiceTest, ObjectTopPatcherAsksTheService)
{
    // The static local makes and registers the class once per process, so repeating the test does
    // not register the name again.
    static t_kivclass *c = [] {
        t_kivclass *k = class_new("ift_boxed", nullptr, nullptr, sizeof(Boxed), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    auto *patcher = static_cast<Boxed *>(object_alloc(c));
    auto *x = static_cast<Boxed *>(object_alloc(c));
    // The lookup finds an object's own patcher under this symbol. A plain object can play the
    // patcher, because the fake does not look into it.
    ASSERT_EQ(object_obex_store(x, gensym("#P"), &patcher->ob), 0);
    EXPECT_EQ(object_top_patcher(&x->ob), nullptr);  // no service: no top patcher
    FakePatcherService service;
    t_object top{};
    service.top = &top;
    set_jpatcher_interface(&service);
    EXPECT_EQ(object_top_patcher(&x->ob), &top);
    // The object goes first, since it still refers to the patcher it was given above.
    freeobject(&x->ob);
    freeobject(&patcher->ob);
}

// ---- Results and arguments pass unchanged --------------------------------------------------

class FakeWind final : public interface_wind {
public:
    // Set by the test before each call; it is a short so that the forwarder has to do the
    // widening.
    short answer = 0;
    std::string seen;
    short wind_advise_explain(t_object *, const char *title, const char *explanation, const char *b1,
                              const char *b2, const char *b3) override
    {
        // The last two buttons may be null and are logged as "-", which keeps their places
        // visible. Title, explanation and first button must not be null, because they go straight
        // into strings.
        seen = std::string(title) + "|" + explanation + "|" + b1 + "|" + (b2 ? b2 : "-") + "|" + (b3 ? b3 : "-");
        return answer;
    }
    void wind_clean(t_object *) override { seen = "clean"; }
    void wind_allclean() override {}
    void wind_quit() override { seen = "quit"; }
};

// Only the file search works on its arguments; the other operations return constants, or do
// nothing.
class FakeCollective final : public interface_xpcoll {
public:
    short answer = 0;
    // Derives each output from an input, so the test can tell that path, type list, count and name
    // all arrived. The name buffer must have room for the terminator too.
    short xpcoll_filesearch(const char *name, short path, short *outpath, unsigned *outtype, const unsigned *types,
                            short ntypes, char *outname) override
    {
        *outpath = static_cast<short>(path + 1);
        *outtype = ntypes ? types[ntypes - 1] : 0;
        std::strcpy(outname, name);
        return answer;
    }
    t_object *xpcoll_fromvolid(short) override { return nullptr; }
    short xpcoll_getpath(t_object *) override { return 0; }
    short xpcoll_gettemppath_forinstance(t_object *) override { return 0; }
    short xpcoll_gettype(const char *, short, const unsigned *, short, unsigned *) override { return -1; }
    short xpcoll_openfile(const char *, short, _filestruct **, short) override { return 0; }
    short xpcoll_sourcetype(char *, short) override { return 1; }
    void xpcoll_voltoname(short, char *) override {}
    short xpcoll_extload(char *, t_symbol *, short) override { return -1; }
};

// The two 16-bit answers come back widened with their sign.
TEST(ServiceInterfaces, SixteenBitAnswersAreWidenedWithTheirSign)
{
    FakeWind wind;
    FakeCollective coll;
    set_wind_interface(&wind);
    set_xpcoll_interface(&coll);
    // Covers zero, a positive value, -1 and the smallest short. Widening without the sign would
    // turn -1 into 65535 and -32768 into 32768.
    const short answers[] = {0, 2, -1, -32768};
    for (short a : answers) {
        wind.answer = a;
        coll.answer = a;
        // Fresh outputs in each round keep the results of the round before from satisfying the
        // checks.
        char name[32] = "";
        short outpath = 0;
        unsigned outtype = 0;
        // The two types differ, so getting the second one back proves that the count 2 arrived
        // along with the array.
        const unsigned types[] = {0x54455854u, 0x4a534f4eu};
        // The null between two given buttons shows that an absent button is passed on in its
        // place, not closed up.
        EXPECT_EQ(interface_wind_advise_explain(nullptr, "Save?", "Changes", "Save", nullptr, "Cancel"),
                  static_cast<long>(a));
        EXPECT_EQ(interface_xpcoll_filesearch("song.kvpat", 41, &outpath, &outtype, types, 2, name),
                  static_cast<long>(a));
        EXPECT_EQ(outpath, 42);
        EXPECT_EQ(outtype, 0x4a534f4eu);
        EXPECT_STREQ(name, "song.kvpat");
    }
    EXPECT_EQ(wind.seen, "Save?|Changes|Save|-|Cancel");
    interface_wind_quit();
    EXPECT_EQ(wind.seen, "quit");
    EXPECT_EQ(interface_xpcoll_gettype("a", 1, nullptr, 0, nullptr), -1);
    EXPECT_EQ(interface_xpcoll_sourcetype(nullptr, 1), 1);
    // There is no fixture here to clean up. The checks above are all EXPECTs, which carry on after
    // a failure, so these lines are still reached.
    set_wind_interface(nullptr);
    set_xpcoll_interface(nullptr);
}

// Gives each getter its own answer, so that two forwarders crossed by mistake would show up.
class FakePreferences final : public interface_preferences {
public:
    std::string defined;
    t_symbol *preferences_getdefaultfontname() override { return gensym("Lato"); }
    t_symbol *preferences_getsystemfontname() override { return gensym("Inter"); }
    double preferences_getdefaultfontsize() override { return 12.5; }
    // Writes a count and returns an error together, to show that neither hides the other. The atom
    // pointer is not touched, so the test may pass null for it.
    t_kiv_err preferences_attr_gettemplate_enum(t_object *, void *, long *ac, t_atom **) override
    {
        *ac = 3;
        return -4;
    }
    // Joins all nine arguments in order, which makes any swap visible in one comparison. The two
    // methods are reduced to whether they are present.
    void preferences_define(const char *name, const char *type, const char *label, const char *style,
                            const char *category, long attrflags, method getter, method setter,
                            long flags) override
    {
        defined = std::string(name) + "," + type + "," + label + "," + style + "," + category + "," +
                  std::to_string(attrflags) + "," + (getter ? "get" : "-") + "," + (setter ? "set" : "-") + "," +
                  std::to_string(flags);
    }
    // Writing through the flag proves that the caller's own variable is passed, not a copy.
    void preferences_defineoption(const char *name, const char *, const char *, char *flag, method, long) override
    {
        *flag = 1;
        defined = name;
    }
};

// Only its address matters: the fake tests it for null and does not call it.
void *dummy_method(void *, ...) { return nullptr; }

TEST(ServiceInterfaces, ArgumentsAndResultsPassUnchanged)
{
    FakePreferences prefs;
    set_preferences_interface(&prefs);
    EXPECT_EQ(interface_preferences_getdefaultfontname(), gensym("Lato"));
    EXPECT_EQ(interface_preferences_getsystemfontname(), gensym("Inter"));
    EXPECT_EQ(interface_preferences_getdefaultfontsize(), 12.5);
    long ac = 0;
    EXPECT_EQ(interface_preferences_attr_gettemplate_enum(nullptr, nullptr, &ac, nullptr), -4);
    EXPECT_EQ(ac, 3);
    interface_preferences_define("snap", "long", "Snap to Grid", "onoff", "Patching", 0x100, dummy_method,
                                 nullptr, 2);
    // The flags given as 0x100 appear in decimal as 256, and the null setter as "-".
    EXPECT_EQ(prefs.defined, "snap,long,Snap to Grid,onoff,Patching,256,get,-,2");
    char flag = 0;
    interface_preferences_defineoption("eventprobing", "Event Probing", "Debugging", &flag, nullptr, 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(prefs.defined, "eventprobing");
    set_preferences_interface(nullptr);
}

}  // namespace
