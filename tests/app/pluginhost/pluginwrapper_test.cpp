// Plug-in hosting through "jpluginwrapper", with a VST3 gain built by the
// toolkit's own plug-in client (vst3testplugin.cpp): loading and the
// description cache, the creation errors, processing audio and MIDI,
// channel counts, parameters, programs, preset files, state blobs and the
// editor window. Plug-in instances need the toolkit's message loop, so
// every test runs on the private display.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/pluginhost/pluginwrapper.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/fileformat.h"
#include "kiv/hashtab.h"
#include "kiv/lockfreequeue.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"
#include "tests/support/ondisplay.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

// The owner: hears parameter changes and hands out its time record.
struct Owner {
    // The header comes first, since the same pointer is used both as a t_object and as an Owner.
    t_object ob;
    long changes;
    long index;
    float value;
    long timeupdates;
    // Borrowed from the test that sets it: the owner neither copies nor frees it, so it must be
    // cleared before the test's buffer goes.
    char *record;
};

void owner_parameterchanged(Owner *o, long index, float value)
{
    // Only the latest index and value are kept, beside a count of all changes, so a test looks at
    // what was heard last.
    ++o->changes;
    o->index = index;
    o->value = value;
}

void owner_timeupdate(Owner *o, char **record)
{
    // Counted before the answer is given, so a test can see that it was asked even when the record
    // is null.
    ++o->timeupdates;
    *record = o->record;
}

class PluginHost : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        OnDisplayTest::SetUp();
        // A skip in the base class's SetUp returns from that function only, so it must be asked
        // for here before anything touches the toolkit.
        if (IsSkipped())
            return;
        jpluginwrapper_initclass();
        // Static, so the class is built once for the whole program while each test allocates an
        // owner of its own.
        static t_kivclass *owner_class = kivtest::nobox_class("test_pluginowner", sizeof(Owner), [](t_kivclass *c) {
            classbuild<Owner> b(c);
            b.addmethod<owner_parameterchanged, A_CANT>("parameterchanged");
            b.addmethod<owner_timeupdate, A_CANT>("timeupdate");
        });
        owner = static_cast<t_object *>(object_alloc(owner_class));
        const fs::path plugin(KIV_TEST_VST3);
        keep_loaded(plugin);
        char name[KIV_PATH_CHARS];
        // Turns the plug-in's parent directory into the short folder number that object creation
        // takes; name is only room for the call to write in.
        ASSERT_EQ(path_frompathname(plugin.parent_path().c_str(), &folder, name), 0);
        bundle = plugin.filename().string();
        identifier = plugin.string();
    }
    void TearDown() override
    {
        // Runs after a skipped SetUp as well, when both pointers are still null. The wrapper goes
        // before the owner it was given, and both go before the base class takes its part down.
        if (x)
            object_free(x);
        if (owner)
            object_free(owner);
        OnDisplayTest::TearDown();
    }

    // The toolkit unloads the plug-in when it shuts down after each test;
    // the test program holds the plug-in's library for its whole life, so
    // every test, and the leak checker at exit, meets the same loaded copy
    // with its thread-local blocks still in place.
    static void keep_loaded(const fs::path &bundle)
    {
        // The lambda runs on the first call only; later calls reuse the handle it returned,
        // whatever bundle they name.
        static void *held = [&bundle] {
            // A VST3 bundle is a directory with the library inside: KivTestGain.vst3 leads to
            // KivTestGain.vst3/Contents/x86_64-linux/KivTestGain.so.
            const fs::path library = bundle / "Contents" / "x86_64-linux" / (bundle.stem().string() + ".so");
            // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test,
            // RTLD_LOCAL keeps the plug-in's symbols out of other libraries' lookups, and
            // RTLD_NODELETE keeps the library mapped whatever is closed later.
            return dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        }();
        ASSERT_NE(held, nullptr) << dlerror();
    }

    // Uses the fixture's folder and owner. The result is the caller's: it is put in x, which
    // TearDown frees.
    t_object *make(const char *format, const char *file, const char *ident, long uniqueid = 0)
    {
        return static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpluginwrapper"), gensym(format), file,
                                                  static_cast<long>(folder), owner, ident, uniqueid));
    }
    void load()
    {
        x = make("VST3", bundle.c_str(), identifier.c_str());
        ASSERT_NE(x, nullptr);
    }

    // The function's signature is built from the arguments as they are passed, so each must have
    // exactly the type the method declares: 0L and not 0 for a long, 0.5 for a double, and a cast
    // null for a queue pointer.
    template <typename R, typename... A>
    R call(const char *name, A... args)
    {
        auto fn = reinterpret_cast<R (*)(t_object *, A...)>(
            reinterpret_cast<void (*)(void)>(object_getmethod(x, gensym(name))));
        EXPECT_NE(fn, nullptr) << name;
        return fn(x, args...);
    }
    // The plug-in writes its output over the samples in channels. There must be at least one
    // channel, and all must be of one length, since the first one's size is given for all.
    void perform(std::vector<std::vector<float>> &channels, t_lockfreequeue *in = nullptr,
                 t_lockfreequeue *out = nullptr)
    {
        std::vector<float *> arrays;
        for (auto &c : channels)
            arrays.push_back(c.data());
        call<void>("perform", arrays.data(), static_cast<long>(arrays.size()),
                   static_cast<long>(channels[0].size()), in, out);
    }
    static fs::path preferences()
    {
        short path = 0;
        char native[KIV_PATH_CHARS];
        EXPECT_EQ(preferences_path(nullptr, 1, &path), 0);
        EXPECT_EQ(path_toabsolutesystempath(path, "", native), 0);
        return fs::path(native);
    }

    t_object *owner = nullptr;
    // The wrapper under test, owned by the fixture. A test that frees it must clear or replace the
    // pointer at once, or TearDown would free it a second time.
    t_object *x = nullptr;
    short folder = 0;
    std::string bundle;
    // The plug-in's full path. Given as the identifier it becomes the wrapper's title; with an
    // empty identifier the title is the bundle's name instead.
    std::string identifier;
};

TEST_F(PluginHost, TheFirstCreationScansAndCachesTheSecondReadsTheCacheOnly)
{
    const fs::path cache = preferences() / "VST3_Scanned_64.xml";
    // A cache left by an earlier test would make the first creation a reading one; removing a file
    // that does not exist is no error.
    fs::remove(cache);
    load();
    ASSERT_TRUE(fs::exists(cache));
    const auto written = fs::last_write_time(cache);
    const auto xml = juce::parseXML(juce::File(cache.string()));
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("KNOWNPLUGINS"));
    EXPECT_EQ(xml->getNumChildElements(), 1);
    EXPECT_EQ(std::string(object_attr_getsym(x, gensym("title"))->s_name), identifier);
    EXPECT_EQ(object_attr_getchar(x, gensym("listwindow")), 1);
    EXPECT_EQ(object_attr_getchar(x, gensym("acceptsmidi")), 1);
    EXPECT_EQ(object_attr_getchar(x, gensym("producesmidi")), 1);
    EXPECT_EQ(object_attr_getchar(x, gensym("issynth")), 0);
    // Its three, and the bypass and program parameters the VST3 client adds.
    EXPECT_EQ(object_attr_getlong(x, gensym("parametercount")), 5);
    EXPECT_EQ(object_attr_getlong(x, gensym("programcount")), 2);
    // Starts as something other than null, so that the null expected afterwards must have been
    // written by the method.
    t_hashtab *ids = reinterpret_cast<t_hashtab *>(1);
    call<void>("getidtab", &ids);
    EXPECT_EQ(ids, nullptr) << "a file of one plug-in has no id table";
    object_free(x);
    x = nullptr;

    load();
    EXPECT_EQ(fs::last_write_time(cache), written) << "a cached description is not scanned or written again";
    // Without an identifier the file is found from its folder and name.
    object_free(x);
    x = make("vst3", bundle.c_str(), "");
    ASSERT_NE(x, nullptr) << "the format's name is matched without regard to case";
    EXPECT_EQ(std::string(object_attr_getsym(x, gensym("title"))->s_name), bundle);
}

TEST_F(PluginHost, CreationErrorsAreFailuresWithTheirTexts)
{
    kivtest::ConsoleSink console;
    kivtest::TempTree tree;
    ASSERT_TRUE(tree.ok());
    // An empty directory with the right ending: it is found on the disk, so the creation gets past
    // the missing file error and fails for want of a plug-in inside.
    fs::create_directories(fs::path(tree.root()) / "Hollow.vst3");
    short hollow = 0;
    char name[KIV_PATH_CHARS];
    ASSERT_EQ(path_frompathname(tree.root().c_str(), &hollow, name), 0);
    // Each case has one thing wrong: an unaccepted format with a real file, then a good format
    // with a missing file, then a file that exists but holds nothing.
    struct Case {
        const char *format, *file;
        short path;
        const char *text;
    } cases[] = {
        {"VST", "KivTestGain.vst3", folder, "VST: not a valid plug-in format"},
        {"AudioUnit", "KivTestGain.vst3", folder, "AudioUnit: not a valid plug-in format"},
        {"VST3", "Missing.vst3", folder, "Missing.vst3: plugin file not found"},
        {"VST3", "Hollow.vst3", hollow, "Hollow.vst3: no format VST3 exists"},
    };
    for (const Case &c : cases) {
        // Without this a text posted for an earlier case could satisfy a later one.
        console.clear();
        // Not made through make(), which always uses the fixture's folder, while the hollow bundle
        // lies in a temporary one.
        t_object *made = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpluginwrapper"),
                                                            gensym(c.format), c.file, static_cast<long>(c.path),
                                                            owner, "", 0L));
        EXPECT_EQ(made, nullptr) << c.text;
        EXPECT_TRUE(console.contains(c.text)) << c.text << " among " << testing::PrintToString(console.texts());
    }
}

TEST_F(PluginHost, PerformProcessesTheCallersArraysInPlaceOnlyOncePrepared)
{
    load();
    std::vector<std::vector<float>> audio(2, std::vector<float>(64, 0.8f));
    perform(audio);
    EXPECT_EQ(audio[0][10], 0.8f) << "before prepare the signal stays";
    // Parameter 0 is the gain, so from here on processed samples are halved: 0.8 becomes 0.4 and
    // 0.6 becomes 0.3.
    call<void>("setparameter", 0L, 0.5);
    double value = -1;
    call<void>("getparameter", 0L, &value);
    EXPECT_NEAR(value, 0.5, 1e-6);
    call<void>("prepare", 44100L, 64L, 0L);
    EXPECT_EQ(call<long>("canperform64"), 0);
    EXPECT_EQ(call<long>("usingperform64"), 0);
    for (int round = 0; round < 2; ++round) {
        // Processing is in place, so the input is filled anew for each round; otherwise the second
        // would start from 0.4 and end at 0.2.
        audio.assign(2, std::vector<float>(64, 0.8f));
        perform(audio);
    }
    EXPECT_FLOAT_EQ(audio[0][10], 0.4f);
    EXPECT_FLOAT_EQ(audio[1][63], 0.4f);
    // One channel where the plug-in uses two: its second is a spare one,
    // never past the caller's array.
    std::vector<std::vector<float>> mono(1, std::vector<float>(64, 0.6f));
    perform(mono);
    EXPECT_FLOAT_EQ(mono[0][0], 0.3f);
    // Double precision is refused by a plug-in without it: nothing changes.
    std::vector<double> d(64, 1.0);
    // Both channels may share one buffer, because the refused call is expected to write to
    // neither.
    double *arrays[2] = {d.data(), d.data()};
    call<void>("perform64", arrays, 2L, 64L, static_cast<t_lockfreequeue *>(nullptr),
               static_cast<t_lockfreequeue *>(nullptr));
    EXPECT_EQ(d[5], 1.0);
}

TEST_F(PluginHost, TheOwnerHearsParameterChangesAndIsAskedForTheTime)
{
    load();
    auto *o = reinterpret_cast<Owner *>(owner);
    call<void>("setparameter", 1L, 0.125);
    // At least one, as a single setting may be reported more than once; index and value are those
    // of the last report.
    EXPECT_GE(o->changes, 1);
    EXPECT_EQ(o->index, 1);
    EXPECT_FLOAT_EQ(o->value, 0.125f);

    // A record playing at 90 beats per minute in 3/4, two quarter notes in.
    std::vector<char> record(128, 0);
    const double ppq = 2.0, bpm = 90.0;
    const int32_t num = 3, den = 4;
    const uint64_t flags = 2 | 4 | 8 | 16;
    // The fields go in by byte offset, so the record is plain bytes and memcpy needs no alignment.
    // The last one, the tempo at 120, takes 8 bytes and ends at 128, the size of the record.
    std::memcpy(&record[24], &ppq, 8);
    std::memcpy(&record[32], &num, 4);
    std::memcpy(&record[40], &den, 4);
    std::memcpy(&record[96], &flags, 8);
    std::memcpy(&record[120], &bpm, 8);
    // Set before perform, since the wrapper asks for the record while it processes.
    o->record = record.data();
    call<void>("prepare", 44100L, 64L, 0L);
    std::vector<std::vector<float>> audio(2, std::vector<float>(64, 0.0f));
    perform(audio);
    EXPECT_GE(o->timeupdates, 1) << "the plug-in's host asks its play head at each vector";
    // The buffer ends with this function but the owner lives on until TearDown, so it must not
    // keep the pointer.
    o->record = nullptr;
}

TEST_F(PluginHost, MidiGoesInAsTwoOrThreeBytesAndComesOutAsFour)
{
    // Items are four bytes wide, the size of one MIDI message with padding, and push and pop move
    // a whole item at a time.
    t_lockfreequeue *in = lockfreequeue_new(64, 4);
    t_lockfreequeue *out = lockfreequeue_new(64, 4);
    // Program change (0xC5) and channel pressure (0xD0) have one data byte, so their 99 is padding
    // that must be dropped; note on (0x90) and control change (0xB1) have two.
    const std::array<unsigned char, 4> events[] = {{0xC5, 7, 99, 0}, {0xD0, 40, 99, 0}, {0x90, 60, 100, 0},
                                                   {0xB1, 7, 64, 0}};
    for (const auto &e : events)
        ASSERT_EQ(lockfreequeue_push(in, e.data()), 0);
    juce::MidiBuffer midi;
    // Empties the queue into the buffer in the order of pushing, which the sizes 2, 2, 3, 3
    // confirm.
    pluginwrapper_midi_fromqueue(in, midi);
    std::vector<int> sizes;
    for (const auto event : midi)
        sizes.push_back(event.numBytes);
    EXPECT_EQ(sizes, (std::vector<int>{2, 2, 3, 3}));
    EXPECT_EQ(lockfreequeue_isempty(in), 1);

    // Through the plug-in, which sends what it hears back out.
    load();
    call<void>("prepare", 44100L, 64L, 0L);
    const unsigned char noteon[4] = {0x90, 60, 100, 0};
    ASSERT_EQ(lockfreequeue_push(in, noteon), 0);
    std::vector<std::vector<float>> audio(2, std::vector<float>(64, 0.0f));
    perform(audio, in, out);
    std::array<unsigned char, 4> got{};
    ASSERT_EQ(lockfreequeue_pop(out, got.data()), 0);
    // The note on has three bytes, and its fourth comes out as zero.
    EXPECT_EQ(got, (std::array<unsigned char, 4>{0x90, 60, 100, 0}));
    // Two steps for each queue: lockfreequeue_free needs the block still valid, and sysmem_freeptr
    // then gives back the block itself.
    lockfreequeue_free(in);
    lockfreequeue_free(out);
    sysmem_freeptr(in);
    sysmem_freeptr(out);
}

TEST_F(PluginHost, ChannelCountsTryTheAskedNumberThenFewer)
{
    kivtest::SyslogCapture syslog;
    load();
    EXPECT_EQ(object_attr_getlong(x, gensym("numinputs")), 2);
    EXPECT_EQ(object_attr_getlong(x, gensym("nummainoutputs")), 2);
    // Read-only to users and code, the count still has its set method,
    // which owners call directly.
    t_object *attr = nullptr;
    long get = -1;
    // get starts at -1, so the 0 expected below is known to have been written by this call.
    method set = object_attr_method(x, gensym("numinputs"), &attr, &get);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(get, 0);
    t_atom six;
    atom_setlong(&six, 6);
    auto setter = reinterpret_cast<t_kiv_err (*)(t_object *, t_object *, long, t_atom *)>(
        reinterpret_cast<void (*)(void)>(set));
    // Success is returned although fewer channels were given than asked for, so a caller has to
    // read the attribute back to learn the count.
    EXPECT_EQ(setter(x, attr, 1, &six), 0);
    EXPECT_EQ(object_attr_getlong(x, gensym("numinputs")), 2) << "6, 5, 4 and 3 refused, then 2";
    EXPECT_EQ(object_attr_getlong(x, gensym("initialdelay")), 0);
}

TEST_F(PluginHost, ParametersAndProgramsByIndexAndName)
{
    load();
    char *text = nullptr;
    // The text is only lent: it is not freed here, unlike the state blob in a later test.
    call<void>("getparametername", 1L, &text);
    EXPECT_STREQ(text, "pan");
    call<void>("getparametername", 100000L, &text);
    EXPECT_STREQ(text, "") << "out of range: the empty symbol's text";
    double value = -1;
    // An index below the range writes 0 rather than leaving the value alone, which the starting -1
    // makes visible.
    call<void>("getparameter", -1L, &value);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(call<long>("getparameterindex", gensym("gain")), 0) << "the first of two of that name";
    EXPECT_EQ(call<long>("getparameterindex", gensym("nothing")), -1);
    call<void>("getprogramname", 1L, &text);
    EXPECT_STREQ(text, "two");
    call<void>("getpluginname", &text);
    EXPECT_STREQ(text, "KivTestGain");
    // There is room for two entries though one is expected, and count starts at -1 so that an
    // unwritten count shows.
    t_fourcc types[2] = {};
    t_symbol *exts[2] = {};
    short count = -1;
    call<void>("presetfiletypes", types, exts, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(types[0], fileformat_fourcc("V3ps"));
    EXPECT_STREQ(exts[0]->s_name, "vst3preset");
    EXPECT_EQ(object_attr_getlong(x, gensym("presetcount")), 0);
    long ac = 0;
    t_atom *av = nullptr;
    // With no atoms passed in, the call allocates them, and the caller frees them with
    // sysmem_freeptr.
    ASSERT_EQ(object_attr_getvalueof(x, gensym("windowrect"), &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    // The place before an editor has been opened: the origin and a size of 500 by 200. Once
    // opened, as in the last test, it stands at 100 100.
    EXPECT_EQ((std::vector<double>{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2),
                                   atom_getfloat(av + 3)}),
              (std::vector<double>{0, 0, 500, 200}));
    sysmem_freeptr(av);
}

TEST_F(PluginHost, StateBlobsAndPresetFilesRestoreTheState)
{
    load();
    call<void>("setparameter", 0L, 0.25);
    long length = 0;
    char *blob = nullptr;
    call<void>("getpresetblobbase64", 0L, &length, &blob);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(length, static_cast<long>(std::strlen(blob)) + 1) << "the length counts the zero byte";
    // Moves the gain away from the saved 0.25, so that reading 0.25 again can only come from the
    // blob.
    call<void>("setparameter", 0L, 0.75);
    call<void>("setpresetblobbase64", 0L, static_cast<const char *>(blob));
    double value = -1;
    call<void>("getparameter", 0L, &value);
    EXPECT_NEAR(value, 0.25, 1e-6);
    // The blob was allocated for the caller, who frees it once it has been applied.
    sysmem_freeptr(blob);

    kivtest::TempTree tree;
    ASSERT_TRUE(tree.ok());
    short dir = 0;
    char name[KIV_PATH_CHARS];
    ASSERT_EQ(path_frompathname(tree.root().c_str(), &dir, name), 0);
    // Dots at the end are taken off before the ending is added, a name that already has the ending
    // is kept, and one with another ending, such as .old, gets the preset ending after it.
    const struct {
        const char *given, *written;
    } names[] = {{"pad..", "pad.vst3preset"}, {"pad.vst3preset", "pad.vst3preset"},
                 {"pad.vst3preset.old", "pad.vst3preset.old.vst3preset"}};
    for (const auto &n : names) {
        call<void>("savepresetfile", n.given, static_cast<long>(dir), 0L);
        EXPECT_TRUE(fs::exists(fs::path(tree.root()) / n.written)) << n.given;
    }
    call<void>("setparameter", 0L, 0.9);
    // The file was saved after the blob had restored 0.25, so loading it replaces the 0.9 just
    // set.
    call<void>("loadpresetfile", "pad.vst3preset", static_cast<long>(dir), 0L);
    call<void>("getparameter", 0L, &value);
    EXPECT_NEAR(value, 0.25, 1e-6);
}

TEST_F(PluginHost, TheEditorWindowOpensAtItsPlaceAndItsCloseButtonForgetsIt)
{
    load();
    juce::Component *editor = reinterpret_cast<juce::Component *>(1);
    call<void>("getcomponent", &editor);
    EXPECT_EQ(editor, nullptr);
    EXPECT_EQ(call<long>("openeditor", 0L, 0L, 0L), 0);
    call<void>("getcomponent", &editor);
    ASSERT_NE(editor, nullptr);
    auto *window = dynamic_cast<juce::DocumentWindow *>(editor->getTopLevelComponent());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->getName(), "KivTestGain");
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(x, gensym("windowrect"), &ac, &av), 0);
    EXPECT_EQ(atom_getfloat(av), 100);
    EXPECT_EQ(atom_getfloat(av + 1), 100);
    sysmem_freeptr(av);
    // The toolkit calls this when the close button is pressed, so calling it directly stands for
    // the click.
    window->userTriedToCloseWindow();
    call<void>("getcomponent", &editor);
    EXPECT_EQ(editor, nullptr);
    // Opened again and closed by message, and open when the wrapper goes.
    call<long>("openeditor", 0L, 0L, 0L);
    call<void>("closeeditor");
    call<void>("getcomponent", &editor);
    EXPECT_EQ(editor, nullptr);
    // Left open on purpose, so that TearDown frees the wrapper with its window still showing.
    call<long>("openeditor", 0L, 200L, 150L);

    // The generic editor an owner embeds: a view whose scroll bars follow
    // the two attributes.
    t_object *view = call<t_object *>("geteditor");
    ASSERT_NE(view, nullptr);
    juce::Component *component = nullptr;
    // Looked up by hand because call() sends its messages to the wrapper x, while this method
    // belongs to the view.
    auto patchercomponent = reinterpret_cast<void (*)(t_object *, juce::Component **)>(
        reinterpret_cast<void (*)(void)>(object_getmethod(view, gensym("patchercomponent"))));
    ASSERT_NE(patchercomponent, nullptr);
    patchercomponent(view, &component);
    auto *viewport = dynamic_cast<juce::Viewport *>(component);
    ASSERT_NE(viewport, nullptr);
    EXPECT_NE(dynamic_cast<juce::GenericAudioProcessorEditor *>(viewport->getViewedComponent()), nullptr);
    EXPECT_FALSE(viewport->isVerticalScrollBarShown());
    // A 7 reads back as 1: the attribute is on or off, not a number. Only the vertical bar
    // appears, so the two attributes work apart from each other.
    object_attr_setlong(view, gensym("enablevscroll"), 7);
    EXPECT_EQ(object_attr_getchar(view, gensym("enablevscroll")), 1);
    EXPECT_TRUE(viewport->isVerticalScrollBarShown());
    EXPECT_FALSE(viewport->isHorizontalScrollBarShown());
    // The view was handed to the caller, who frees it here, while the wrapper it was made from
    // still exists.
    object_free(view);
}

}  // namespace
