// The ALSA driver on a machine without sound devices: it says why it cannot
// offer the system's ports and is not kept; Kiv runs on without them.
#include <sys/stat.h>

#include "kiv/sysmem.h"

#include "tests/objects/midi_fixture.h"

// The ALSA driver's class set-up (its sources are linked into the test).
extern "C" void coremidi_classinit(void);

namespace {

using miditest::MidiLayer;

class CoreMidi : public MidiLayer {};

TEST_F(CoreMidi, WithoutASequencerItWarnsAndIsUnavailable)
{
    struct stat info;
    if (stat("/dev/snd/seq", &info) == 0)
        GTEST_SKIP() << "this machine has a sequencer";
    coremidi_classinit();
    auto *driver = static_cast<t_object *>(object_new(gensym("box"), gensym("coremidi")));
    ASSERT_NE(driver, nullptr);
    auto *fields = reinterpret_cast<t_sysmididriver *>(driver);
    EXPECT_EQ(fields->name, gensym("coremidi"));
    object_method(driver, gensym("mididriverinfo"));
    EXPECT_EQ(fields->available, 0);
    auto texts = posts();
    ASSERT_EQ(texts.size(), 1u);
    const std::string head = "coremidi: ALSA sequencer not available (";
    const std::string tail = "): MIDI runs without system ports";
    EXPECT_EQ(texts[0].rfind(head, 0), 0u) << texts[0];
    ASSERT_GT(texts[0].size(), head.size() + tail.size());
    EXPECT_EQ(texts[0].substr(texts[0].size() - tail.size()), tail);
    // Sending to a port of a driver that never opened does nothing.
    t_midiportinfo *p = sysmidi_createport(1, 0, gensym("x"), driver, 0, SYSMIDI_PORT_UNREGISTERED);
    ASSERT_NE(p, nullptr);
    sysmidi_sendbytes(p, 3, 0x90, 1, 2);
    sysmem_freeptr(p);
    object_free(driver);
}

}  // namespace
