// The "mappings" box: its messages switch a source type's mapping mode and
// read and write the patcher's mappings as ".kivmap" files from the main
// thread's queue; its "file" attribute reads a file and keeps its value.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>

#include "kernel/services/interfaces.h"
#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "tests/patcher/mapping_testutil.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/console_sink.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/temp_tree.h"

using namespace kivtest;

namespace {

// The application's file dialogs: each answers with the name and folder
// set here (result 0: chosen, otherwise cancelled) and keeps the name it
// was offered.
class FakeDialogs final : public interface_dialog {
public:
    short open_dialog(char *name, short *path, unsigned *, unsigned *, short) override { return answer(name, path); }
    void saveas_promptset(const char *) override {}
    void saveas_autoextension(bool) override {}
    void saveas_setselectedtype(unsigned) override {}
    short saveasdialog_extended(char *name, short *path, unsigned *, unsigned *, short) override
    {
        return answer(name, path);
    }
    short getfolder(short *) override { return 1; }
    void dialog_setkey(unsigned) override {}

    std::string name;
    short folder = 0;
    short result = 1;
    std::vector<std::string> offered;

private:
    short answer(char *n, short *path)
    {
        offered.push_back(n);
        if (result == 0) {
            std::snprintf(n, KIV_PATH_CHARS, "%s", name.c_str());
            *path = folder;
        }
        return result;
    }
};

class MappingsBox : public testing::Test {
protected:
    void SetUp() override
    {
        paramdial_class("mbdial");
        parameter_map_init();
        ASSERT_TRUE(tree_.ok());
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree_.root().c_str(), &folder_, name), 0);
        before_ = path_getdefault();
        path_setdefault(folder_, 0);
        t_object *b = objectbox(patcher_.get(), "mappings");
        box_ = b ? jbox_get_object(b) : nullptr;
        ASSERT_NE(box_, nullptr);
        ASSERT_NE(mapping_dial(patcher_.get(), "mbdial", "gain", 0, 1), nullptr);
        ASSERT_NE(mapping_dial(patcher_.get(), "mbdial", "pan", -1, 1), nullptr);
    }
    void TearDown() override
    {
        set_dialog_interface(nullptr);
        path_setdefault(before_, 0);
    }

    // A message to the box, and the main thread's queue served as the
    // program serves it.
    void say(const char *message, std::vector<t_atom> args = {})
    {
        object_method_typed(box_, gensym(message), static_cast<long>(args.size()), args.data(), nullptr);
        sched_dequeue();
    }
    static t_atom text(const std::string &s)
    {
        t_atom a;
        atom_setsym(&a, gensym(s.c_str()));
        return a;
    }
    static t_atom number(long n)
    {
        t_atom a;
        atom_setlong(&a, n);
        return a;
    }

    std::string section()
    {
        t_dictionary *d = dictionary_new();
        parameter_map_appendtodictionary(patcher_.get(), d);
        std::string out = json_of(d);
        object_free(d);
        return out;
    }

    std::string read_file(const std::string &name)
    {
        std::ifstream in(tree_.path(name));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void map_both()
    {
        parameter_mapinfo a = mapping_record(patcher_.get(), "7.ctrl.0.chan.midi", "gain", 0, 0.5);
        a.scale = 2;
        ASSERT_EQ(mapping_create(patcher_.get(), a), 0);
        ASSERT_EQ(mapping_create(patcher_.get(), mapping_record(patcher_.get(), "32.char.key", "pan", 1, -1, "key")), 0);
    }

    ConsoleSink sink_;
    Patcher patcher_;
    TempTree tree_{"mappingsbox"};
    t_object *box_ = nullptr;
    short folder_ = 0;
    short before_ = 0;
};

// "write mymaps" saves mymaps.kivmap in the default folder (another
// extension is replaced), and "read mymaps" brings the same mappings back
// as one step that undoes to what the patcher had.
TEST_F(MappingsBox, WriteThenReadRoundTrips)
{
    HandClock clock;
    map_both();
    const std::string saved = section();
    say("write", {text("mymaps")});
    EXPECT_NE(read_file("mymaps.kivmap").find("\"parameter_map\""), std::string::npos);
    say("write", {text("other.txt")});
    EXPECT_EQ(read_file("other.kivmap"), read_file("mymaps.kivmap"));
    EXPECT_FALSE(std::filesystem::exists(tree_.path("other.txt")));

    parameter_map_deletemaps(patcher_.get(), nullptr, 0);
    const std::string empty = section();
    ASSERT_NE(empty, saved);
    clock.later();
    say("read", {text("mymaps")});
    EXPECT_EQ(section(), saved);
    jpatchercontroller_undo(controller_of(patcher_.get()));
    EXPECT_EQ(section(), empty) << "the read is one step";
}

// A read that cannot be used leaves the mappings as they were, and a write
// that fails says so and leaves no file.
TEST_F(MappingsBox, AFailedReadOrWriteChangesNothing)
{
    map_both();
    const std::string before = section();
    tree_.write("broken.kivmap", "{ \"parameter_map\" : { \"midi\" : { \"gain\" : ");
    tree_.write("other.kivmap", "{ \"mappings\" : { } }");
    for (const char *name : {"broken", "other", "missing"}) {
        say("read", {text(name)});
        EXPECT_EQ(section(), before) << name;
    }
    EXPECT_FALSE(jpatchercontroller_canundo(controller_of(patcher_.get())));

    std::string locked = tree_.make("locked");
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // As root no permission stops a write; the process table's folder does.
    std::string folder = getuid() == 0 ? "/proc" : locked;
    say("write", {text(folder + "/mymaps")});
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    bool posted = false;
    for (const std::string &t : sink_.texts())
        posted = posted || (t.rfind("error ", 0) == 0 && t.find(" writing mymaps.kivmap") != std::string::npos);
    EXPECT_TRUE(posted) << testing::PrintToString(sink_.texts());
    EXPECT_FALSE(std::filesystem::exists(folder + "/mymaps.kivmap"));
    EXPECT_EQ(section(), before);
}

// Without a name "write" offers "Untitled.kivmap" in the save dialog and
// "read" asks with the open dialog, as does a "read" of a name not found;
// a cancelled dialog changes nothing.
TEST_F(MappingsBox, WithoutANameTheDialogsAsk)
{
    FakeDialogs dialogs;
    dialogs.folder = folder_;
    set_dialog_interface(&dialogs);
    map_both();
    const std::string saved = section();
    say("write");
    EXPECT_EQ(dialogs.offered, std::vector<std::string>{"Untitled.kivmap"});
    EXPECT_FALSE(std::filesystem::exists(tree_.path("Untitled.kivmap"))) << "cancelled";
    dialogs.result = 0;
    dialogs.name = "chosen.kivmap";
    say("write");
    EXPECT_FALSE(read_file("chosen.kivmap").empty());

    parameter_map_deletemaps(patcher_.get(), nullptr, 0);
    const std::string empty = section();
    dialogs.result = 1;
    say("read");
    EXPECT_EQ(section(), empty) << "cancelled";
    dialogs.result = 0;
    say("read", {text("missing")});
    EXPECT_EQ(section(), saved) << "a name not found asks";
    EXPECT_EQ(dialogs.offered.size(), 4u);
}

// Setting "file" reads the file it names; the attribute keeps its earlier
// value, so a patch that names a file reads it at each load.
TEST_F(MappingsBox, TheFileAttributeReadsAndKeepsItsValue)
{
    tree_.write("hand.kivmap", "{\n\t\"parameter_map\" : \t{\n\t\t\"midi\" : \t\t{\n\t\t\t\"gain\" : \t\t\t{\n"
                               "\t\t\t\t\"srcname\" : \"7.ctrl.0.chan.midi\",\n\t\t\t\t\"min\" : 0.0,\n"
                               "\t\t\t\t\"max\" : 1.0\n\t\t\t}\n\n\t\t}\n\n\t}\n\n}\n");
    object_attr_setsym(box_, gensym("file"), gensym("hand"));
    sched_dequeue();
    EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("gain")));
    EXPECT_EQ(std::string(object_attr_getsym(box_, gensym("file"))->s_name), "");
}

// "midi 1" and "key 1" switch a type's mapping mode on, 0 off; without a
// number (or with a word) the message does nothing.
TEST_F(MappingsBox, MidiAndKeySwitchMappingMode)
{
    auto mode = [&] {
        t_symbol *type = mapping_mode(patcher_.get());
        return type ? std::string(type->s_name) : std::string("off");
    };
    struct Step {
        const char *message;
        std::vector<t_atom> args;
        const char *expected;
    } steps[] = {
        {"midi", {}, "off"},
        {"midi", {number(1)}, "midi"},
        {"midi", {}, "midi"},
        {"midi", {text("off")}, "midi"},
        {"key", {number(1)}, "key"},
        {"key", {number(0)}, "off"},
        {"midi", {number(1)}, "midi"},
        {"midi", {number(0)}, "off"},
    };
    for (Step &s : steps) {
        say(s.message, s.args);
        EXPECT_EQ(mode(), s.expected) << s.message << " " << s.args.size();
    }
}

}  // namespace
