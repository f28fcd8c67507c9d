// The ALSA driver's coding of MIDI: bytes sent one to three at a time
// become sequencer events, and events become complete messages with their
// status bytes; no sequencer device is needed.
#include <gtest/gtest.h>

#include <vector>

#include "externals/mididrivers/coremidi/alsacodec.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Runs each test with two codecs opened afresh, one for turning bytes into sequencer events and
// one for turning events back into bytes, so state kept from earlier bytes in one direction cannot
// affect the other or the next test.
class AlsaCodec : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(alsacodec_open(&enc_));
        ASSERT_TRUE(alsacodec_open(&dec_));
    }
    void TearDown() override
    {
        alsacodec_close(&enc_);
        alsacodec_close(&dec_);
    }

    // Every event the bytes complete, each decoded again.
    std::vector<Bytes> roundtrip(const Bytes &stream)
    {
        std::vector<Bytes> out;
        for (unsigned char b : stream) {
            snd_seq_event_t ev;
            // Bytes in the middle of a message complete nothing, so ev is read only after a true
            // return.
            if (!alsacodec_encode_byte(&enc_, b, &ev))
                continue;
            Bytes decoded(static_cast<size_t>(alsacodec_decoded_size(&ev)));
            long n = alsacodec_decode(&dec_, &ev, decoded.data(), static_cast<long>(decoded.size()));
            // The buffer is sized before decoding, then cut to the count actually written. An
            // event that decodes to nothing stays in the list as an empty entry, so a comparison
            // still shows it.
            decoded.resize(static_cast<size_t>(n));
            out.push_back(decoded);
        }
        return out;
    }

    alsacodec enc_;
    alsacodec dec_;
};

TEST_F(AlsaCodec, EncodesCompleteEvents)
{
    struct Case {
        Bytes bytes;
        snd_seq_event_type_t type;
    };
    const Case cases[] = {{{0x93, 60, 100}, SND_SEQ_EVENT_NOTEON},       {{0x83, 60, 0}, SND_SEQ_EVENT_NOTEOFF},
                          {{0xB1, 7, 99}, SND_SEQ_EVENT_CONTROLLER},     {{0xC2, 5}, SND_SEQ_EVENT_PGMCHANGE},
                          {{0xE0, 0, 64}, SND_SEQ_EVENT_PITCHBEND},      {{0xF8}, SND_SEQ_EVENT_CLOCK},
                          {{0xF0, 1, 2, 0xF7}, SND_SEQ_EVENT_SYSEX}};
    for (const Case &c : cases) {
        snd_seq_event_t ev;
        bool complete = false;
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            complete = alsacodec_encode_byte(&enc_, c.bytes[i], &ev);
            // Only the last byte may report completion: for F0 01 02 F7 the first three calls must
            // return false and the fourth true.
            EXPECT_EQ(complete, i + 1 == c.bytes.size()) << static_cast<int>(c.bytes[0]) << " byte " << i;
        }
        EXPECT_EQ(ev.type, c.type) << static_cast<int>(c.bytes[0]);
    }
    snd_seq_event_t ev;
    for (unsigned char b : {0x92, 61, 33})
        alsacodec_encode_byte(&enc_, b, &ev);
    // The low four bits of the status byte 0x92 give channel 2, counted from zero.
    EXPECT_EQ(ev.data.note.channel, 2);
    EXPECT_EQ(ev.data.note.note, 61);
    EXPECT_EQ(ev.data.note.velocity, 33);
}

TEST_F(AlsaCodec, DecodesEveryMessageWithItsStatus)
{
    // Covers running status: 61, 0 follows without a status byte and reuses 0x90. The clock byte
    // 0xF8 does not cancel it, so 62, 1 is still a note on. Likewise 0xC4, 7, 8 makes two program
    // changes, each decoded with its own 0xC4.
    const Bytes stream = {0x90, 60, 100, 61, 0, 0xF8, 62, 1, 0xF0, 1, 2, 3, 0xF7, 0xC4, 7, 8, 0xF2, 1, 2};
    EXPECT_EQ(roundtrip(stream), (std::vector<Bytes>{{0x90, 60, 100},
                                                     {0x90, 61, 0},
                                                     {0xF8},
                                                     {0x90, 62, 1},
                                                     {0xF0, 1, 2, 3, 0xF7},
                                                     {0xC4, 7},
                                                     {0xC4, 8},
                                                     {0xF2, 1, 2}}));
}

TEST_F(AlsaCodec, RefusesWhatDoesNotFitOrIsNoMidi)
{
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    // A port announcement belongs to the sequencer and has no MIDI bytes, so decoding gives 0.
    ev.type = SND_SEQ_EVENT_PORT_START;
    unsigned char out[8];
    EXPECT_EQ(alsacodec_decode(&dec_, &ev, out, sizeof out), 0);
    for (unsigned char b : {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7})
        alsacodec_encode_byte(&enc_, b, &ev);
    // The loop ignores the return values, and ev held the port announcement before it, so this
    // confirms that 0xF7 completed the message before its size is checked.
    ASSERT_EQ(ev.type, SND_SEQ_EVENT_SYSEX);
    // Eight data bytes plus the framing 0xF0 and 0xF7.
    EXPECT_EQ(alsacodec_decoded_size(&ev), 10);
    EXPECT_EQ(alsacodec_decode(&dec_, &ev, out, sizeof out), 0) << "10 bytes do not fit 8";
    EXPECT_EQ(alsacodec_decode(&dec_, nullptr, out, sizeof out), 0);
}

}  // namespace
