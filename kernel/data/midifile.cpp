// MIDI files: the nobox class "jmidifile". The toolkit's MIDI classes do the
// coding of Standard MIDI Files; this file decides what is merged, what is
// dropped, how seconds become ticks again, and which tracks are written.
//
// Times inside the sequences are seconds; the interface speaks
// milliseconds. Files are written at 960 ticks per quarter note, the tempo
// before the first tempo event being 120 beats per minute.
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/data/midifile_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Without a folder id, the name itself is used up to this many bytes.
constexpr size_t kNameMax = 512;
constexpr int kWriteBuffer = 16384;
// The largest delta time a file can code; the first event's delta is its
// tick, so no written tick may lie beyond it.
constexpr double kMaxTick = 0x0FFFFFFF;

struct MidifileState {
    // Made once by jmidifile_initclass (std::call_once); read from any
    // thread afterwards.
    std::once_flag once;
    t_kivclass *klass = nullptr;
};

MidifileState s_midifile;

void midifile_initclass_once()
{
    auto b = classbuild<t_jmidifile>::make<jmidifile_new, jmidifile_free>("jmidifile");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<jmidifile_read, A_CANT>("read");
    b.addmethod<jmidifile_write, A_CANT>("write");
    b.addmethod<jmidifile_getnumevents>("getnumevents");
    b.addmethod<jmidifile_geteventatindex, A_CANT>("getevent");
    b.addmethod<jmidifile_delayevents, A_FLOAT>("delayevents");
    b.addmethod<jmidifile_scaleevents, A_FLOAT>("scaleevents");
    b.addmethod<jmidifile_clear>("clear");
    b.addmethod<jmidifile_setinitialdelay, A_FLOAT>("setinitialdelay");
    b.addmethod<jmidifile_addbyte, A_CANT>("addbyte");
    if (class_register(gensym("nobox"), c) == 0)
        s_midifile.klass = c;
}

// ---- reading ---------------------------------------------------------------------------

// A file whose time format divides by zero gives times that are not
// numbers; such times would reach the scheduler, so the file is refused.
// A time format of 0 (no ticks per quarter note) is refused too: the
// toolkit would leave its ticks standing as seconds.
bool midifile_times_finite(const juce::MidiFile &file)
{
    if (file.getTimeFormat() == 0)
        return false;
    for (int t = 0; t < file.getNumTracks(); ++t) {
        for (const auto *holder : *file.getTrack(t)) {
            if (!std::isfinite(holder->message.getTimeStamp()))
                return false;
        }
    }
    return true;
}

// All tracks in one sequence, without meta events and without the damaged
// messages a file cannot hold again, note-offs paired.
std::unique_ptr<juce::MidiMessageSequence> midifile_merge(const juce::MidiFile &file)
{
    juce::MidiMessageSequence all;
    for (int t = 0; t < file.getNumTracks(); ++t)
        all.addSequence(*file.getTrack(t), 0.0);
    auto merged = std::make_unique<juce::MidiMessageSequence>();
    for (const auto *holder : all) {
        if (!holder->message.isMetaEvent() && jmidifile_writable(holder->message))
            merged->addEvent(holder->message);
    }
    merged->updateMatchedPairs();
    return merged;
}

// ---- seconds to ticks ---------------------------------------------------------------

// From start on (seconds) the tempo is msPerTick; ticks is the tick count
// reached at start.
struct TempoSegment {
    double start;
    double ticks;
    double msPerTick;
};

std::vector<TempoSegment> midifile_tempo_map(const juce::MidiMessageSequence &tempos)
{
    std::vector<TempoSegment> map{{0.0, 0.0, kMidifileDefaultMsPerTick}};
    for (const auto *holder : tempos) {
        const juce::MidiMessage &m = holder->message;
        // The toolkit reads a tempo's three bytes whatever the event's
        // size: one cut short by a damaged file gives no tempo.
        if (!m.isTempoMetaEvent() || m.getRawDataSize() < 6 || !jmidifile_writable(m))
            continue;
        // A tempo of 0 microseconds per quarter note would make every later
        // time infinitely many ticks: such an event changes nothing.
        double msPerTick = m.getTempoSecondsPerQuarterNote() * 1000.0 / kMidifileTicksPerQuarter;
        if (!(msPerTick > 0.0))
            continue;
        double at = std::max(m.getTimeStamp(), 0.0);
        TempoSegment &last = map.back();
        if (at <= last.start) {
            last.msPerTick = msPerTick;  // a later event at the same time wins
            continue;
        }
        double ticks = last.ticks + (at - last.start) * 1000.0 / last.msPerTick;
        map.push_back({at, ticks, msPerTick});
    }
    return map;
}

double midifile_ticks_at(const std::vector<TempoSegment> &map, double seconds)
{
    // The last segment starting before the time; times before 0 continue
    // the first segment backwards.
    auto after = std::upper_bound(map.begin(), map.end(), seconds,
                                  [](double t, const TempoSegment &s) { return t <= s.start; });
    const TempoSegment &s = after == map.begin() ? map.front() : *(after - 1);
    return s.ticks + (seconds - s.start) * 1000.0 / s.msPerTick;
}

// ---- writing ----------------------------------------------------------------------------

void midifile_strip_end_of_track(juce::MidiMessageSequence &seq)
{
    int n = seq.getNumEvents();
    if (n > 0 && seq.getEventPointer(n - 1)->message.isEndOfTrackMetaEvent())
        seq.deleteEvent(n - 1, false);
}

juce::MidiMessageSequence midifile_track_in_ticks(const juce::MidiMessageSequence &track,
                                                  const juce::MidiMessageSequence &tempos)
{
    juce::MidiMessageSequence copy(track);
    convertSecondsToTicks(copy, tempos);
    midifile_strip_end_of_track(copy);
    return copy;
}

bool midifile_track_uses_channel(const juce::MidiMessageSequence &track, int channel)
{
    for (const auto *holder : track) {
        if (holder->message.isForChannel(channel))
            return true;
    }
    return false;
}

// The events added byte by byte, into the tracks made from the source:
// messages that belong to no channel (meta and system messages) join the
// first track, each channel's messages the first source track already
// using that channel, or a new track at the end.
void midifile_place_added(const juce::MidiMessageSequence &added, juce::MidiMessageSequence &tempos,
                          std::vector<juce::MidiMessageSequence> &tracks)
{
    const size_t sourceTracks = tracks.size();
    juce::MidiMessageSequence copy(added);
    for (const auto *holder : copy) {
        if (holder->message.isTempoMetaEvent())
            tempos.addEvent(holder->message);
    }
    convertSecondsToTicks(copy, tempos);
    juce::MidiMessageSequence common;
    for (const auto *holder : copy) {
        const juce::MidiMessage &m = holder->message;
        if (m.isMetaEvent() || m.getChannel() == 0)
            common.addEvent(m);
    }
    if (common.getNumEvents() > 0) {
        common.updateMatchedPairs();
        if (tracks.empty())
            tracks.push_back(common);
        else
            tracks.front().addSequence(common, 0.0);
    }
    for (int channel = 1; channel <= 16; ++channel) {
        juce::MidiMessageSequence messages;
        copy.extractMidiChannelMessages(channel, messages, false);
        if (messages.getNumEvents() == 0)
            continue;
        messages.updateMatchedPairs();
        size_t i = 0;
        while (i < sourceTracks && !midifile_track_uses_channel(tracks[i], channel))
            ++i;
        if (i < sourceTracks)
            tracks[i].addSequence(messages, 0.0);
        else
            tracks.push_back(messages);
    }
}

// Adds the track to the file, without the events a file cannot hold. False
// when an event lies beyond the last tick a file can reach (a delta time
// has at most four 7-bit bytes): the toolkit would write a time that reads
// back as garbage, losing the events after it. Times before 0 (after a
// negative scale) are written at 0.
bool midifile_add_track(juce::MidiFile &out, juce::MidiMessageSequence &track)
{
    for (int i = track.getNumEvents() - 1; i >= 0; --i) {
        juce::MidiMessage &m = track.getEventPointer(i)->message;
        const double tick = m.getTimeStamp();
        if (!(tick < kMaxTick + 0.5))  // also a time that is not a number
            return false;
        if (tick < 0.0)
            m.setTimeStamp(0.0);
        if (!jmidifile_writable(m))
            track.deleteEvent(i, false);
    }
    out.addTrack(track);
    return true;
}

bool midifile_build(t_jmidifile *x, t_atom_long keeptracks, juce::MidiFile &out)
{
    juce::MidiFile made;
    const juce::MidiFile *source = x->m_source;
    if (!keeptracks) {
        made.addTrack(*x->m_sequence);
        source = &made;
    }
    juce::MidiMessageSequence tempos;
    if (source)
        source->findAllTempoEvents(tempos);
    out.setTicksPerQuarterNote(kMidifileTicksPerQuarter);
    const int count = source ? source->getNumTracks() : 0;
    if (!keeptracks) {
        juce::MidiMessageSequence merged;
        for (int t = 0; t < count; ++t)
            merged.addSequence(midifile_track_in_ticks(*source->getTrack(t), tempos), 0.0);
        return midifile_add_track(out, merged);
    }
    std::vector<juce::MidiMessageSequence> tracks;
    for (int t = 0; t < count; ++t)
        tracks.push_back(midifile_track_in_ticks(*source->getTrack(t), tempos));
    if (x->m_added && x->m_added->getNumEvents() > 0)
        midifile_place_added(*x->m_added, tempos, tracks);
    for (auto &track : tracks) {
        if (!midifile_add_track(out, track))
            return false;
    }
    return true;
}

// Writes through a temporary file beside the target, which then replaces
// it: a failed write never leaves a half-written file in its place.
t_kiv_err midifile_write_file(t_jmidifile *x, const juce::File &target, t_atom_long keeptracks)
{
    juce::TemporaryFile temp(target);
    {
        juce::FileOutputStream out(temp.getFile(), kWriteBuffer);
        if (!out.openedOk() || !out.setPosition(0))
            return -1;
        if (jmidifile_writestream(x, out, keeptracks) != 0)
            return -1;
        out.flush();
        if (out.getStatus().failed())
            return -1;
    }
    return temp.getFile().replaceFileIn(target) ? 0 : -1;
}

}  // namespace

// ---- internals shared with the byte assembler and the tests ---------------------------

juce::File jmidifile_getmidifile(const char *name, short path, bool mustexist)
{
    char filename[KIV_PATH_CHARS] = {0};
    short folder = path;
    if (path != 0 || path_frompotentialpathname(name, &folder, filename) != 0) {
        folder = path;
        std::strncpy(filename, name, kNameMax);
        filename[kNameMax] = 0;
    }
    char full[KIV_PATH_CHARS] = {0};
    char native[KIV_PATH_CHARS] = {0};
    if (path_topotentialname(folder, filename, full, mustexist ? 1 : 0) != 0)
        return {};
    if (path_nameconform(full, native, PATH_STYLE_NATIVE, PATH_TYPE_BOOT) != 0 || native[0] != '/')
        return {};
    return juce::File(juce::String::fromUTF8(native));
}

// A file codes 0xFF as the start of a meta event (type, length, data) and
// 0xF7 as an escape followed by a length; the toolkit reads a system
// exclusive up to the first byte with the top bit set and writes a channel
// message's data bytes after its status as they are (or alone, under
// running status). So a live stream's system reset or stray end of
// exclusive, a meta event cut short by the end of a damaged track, an
// exclusive without its 0xF7, and a short message whose data bytes are not
// data would each swallow or garble the events after them in a file.
bool jmidifile_writable(const juce::MidiMessage &m)
{
    const juce::uint8 *data = m.getRawData();
    const int size = m.getRawDataSize();
    if (size <= 0 || data[0] < 0x80 || data[0] == 0xF7)
        return false;
    if (data[0] == 0xF0)
        return size >= 2 && data[size - 1] == 0xF7;
    if (data[0] == 0xFF) {
        if (size < 3)
            return false;
        const auto length = juce::MidiMessage::readVariableLengthValue(data + 2, size - 2);
        return length.isValid() && 2 + length.bytesUsed + length.value == size;
    }
    for (int i = 1; i < size; ++i) {
        if (data[i] >= 0x80)
            return false;
    }
    return true;
}

void convertSecondsToTicks(juce::MidiMessageSequence &seq, const juce::MidiMessageSequence &tempos)
{
    const std::vector<TempoSegment> map = midifile_tempo_map(tempos);
    for (auto *holder : seq)
        holder->message.setTimeStamp(midifile_ticks_at(map, holder->message.getTimeStamp()));
    seq.updateMatchedPairs();
}

t_kiv_err jmidifile_readstream(t_jmidifile *x, juce::InputStream &in)
{
    auto file = std::make_unique<juce::MidiFile>();
    if (!file->readFrom(in, true))
        return -1;
    file->convertTimestampTicksToSeconds();
    if (!midifile_times_finite(*file))
        return -1;
    std::unique_ptr<juce::MidiMessageSequence> merged = midifile_merge(*file);
    delete x->m_sequence;
    x->m_sequence = merged.release();
    delete x->m_source;
    x->m_source = file->getNumTracks() >= 2 ? file.release() : nullptr;
    return 0;
}

t_kiv_err jmidifile_writestream(t_jmidifile *x, juce::OutputStream &out, t_atom_long keeptracks)
{
    juce::MidiFile file;
    if (!midifile_build(x, keeptracks, file))
        return -1;
    return file.writeTo(out, 1) ? 0 : -1;
}

// ---- the class -------------------------------------------------------------------------

extern "C" void jmidifile_initclass(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    std::call_once(s_midifile.once, midifile_initclass_once);
}

extern "C" t_jmidifile *jmidifile_new(void) noexcept
{
    std::call_once(s_midifile.once, midifile_initclass_once);
    if (!s_midifile.klass)
        return nullptr;
    return static_cast<t_jmidifile *>(object_alloc(s_midifile.klass));
}

extern "C" void jmidifile_free(t_jmidifile *x) noexcept
{
    if (!x)
        return;
    delete x->m_sequence;
    delete x->m_source;
    delete x->m_added;
    sysmem_freeptr(x->m_buffer);
    x->m_sequence = nullptr;
    x->m_source = nullptr;
    x->m_added = nullptr;
    x->m_buffer = nullptr;
}

extern "C" t_kiv_err jmidifile_read(t_jmidifile *x, const char *name, short path) noexcept
{
    if (!x || !name)
        return -1;
    try {
        juce::File file = jmidifile_getmidifile(name, path, true);
        if (file == juce::File() || !file.existsAsFile())
            return -1;
        juce::FileInputStream in(file);
        if (!in.openedOk())
            return -1;
        return jmidifile_readstream(x, in);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

extern "C" t_kiv_err jmidifile_write(t_jmidifile *x, const char *name, short path, t_atom_long keeptracks) noexcept
{
    if (!x || !name || !x->m_sequence)
        return -1;
    try {
        juce::File file = jmidifile_getmidifile(name, path, false);
        if (file == juce::File() || file.isDirectory())
            return -1;  // never replace a folder by a file
        return midifile_write_file(x, file, keeptracks);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

extern "C" t_atom_long jmidifile_getnumevents(t_jmidifile *x) noexcept
{
    return x && x->m_sequence ? x->m_sequence->getNumEvents() : 0;
}

extern "C" t_kiv_err jmidifile_geteventatindex(t_jmidifile *x, t_atom_long index, t_midifile_event *e) noexcept
{
    if (!x || !e || !x->m_sequence || index < 0 || index >= x->m_sequence->getNumEvents())
        return -1;
    const juce::MidiMessage &m = x->m_sequence->getEventPointer(static_cast<int>(index))->message;
    e->time = m.getTimeStamp() * 1000.0;
    e->size = m.getRawDataSize();
    e->bytes = m.getRawData();
    return 0;
}

extern "C" t_kiv_err jmidifile_delayevents(t_jmidifile *x, double ms) noexcept
{
    if (!x || ms == 0.0 || !x->m_sequence)
        return -1;
    juce::MidiMessageSequence &seq = *x->m_sequence;
    double first = seq.getNumEvents() > 0 ? seq.getEventTime(0) : 0.0;
    if (first + ms / 1000.0 < 0.0)
        return -1;
    seq.addTimeToMessages(ms / 1000.0);
    return 0;
}

extern "C" void jmidifile_scaleevents(t_jmidifile *x, double factor) noexcept
{
    if (!x || !x->m_sequence)
        return;
    for (auto *holder : *x->m_sequence)
        holder->message.setTimeStamp(holder->message.getTimeStamp() * factor);
}

extern "C" void jmidifile_clear(t_jmidifile *x) noexcept
{
    if (!x)
        return;
    if (x->m_sequence)
        x->m_sequence->clear();
    if (x->m_added)
        x->m_added->clear();
    delete x->m_source;
    x->m_source = nullptr;
}

extern "C" t_kiv_err jmidifile_setinitialdelay(t_jmidifile *x, double ms) noexcept
{
    if (!x || ms < 0.0 || !x->m_sequence)
        return -1;
    juce::MidiMessageSequence &seq = *x->m_sequence;
    if (seq.getNumEvents() == 0)
        return 0;
    seq.addTimeToMessages(ms / 1000.0 - seq.getEventTime(0));
    return 0;
}
