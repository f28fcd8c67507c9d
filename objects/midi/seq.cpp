// seq: records MIDI bytes with their arrival times and plays them back at
// the recorded speed, at a speed given as a ratio to 1024, or driven by
// "tick" messages (24 to the quarter note at 120 beats per minute). The
// events live in a jmidifile; seq feeds it bytes while recording and reads
// events from it by index while playing, so a sequence replaced during
// playback is read on within its own bounds.
#include "kernel/object/class_seams.h"
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/inlet.h"
#include "kiv/midifile.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/scheduler.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "objects/midi/seq.h"
#include "objects/stdobj.h"

namespace {

// One tick's worth of sequence time, and the bounds of the real time
// between two ticks (the upper one is 60 ticks).
constexpr double kTickMs = 20.83333333;
constexpr double kTickMin = 2.0;
constexpr double kTickMax = 1249.9999997999998;
// The speed that plays as recorded: start divides this by its argument, so 1024 gives a scale of
// 1.
constexpr double kRecordedSpeed = 1024.0;
constexpr t_atom_long kPrintEvents = 16;

struct SeqState {
    t_kivclass *klass = nullptr;
};

SeqState s_seq;

// The time comes from the scheduler that serves this object, so record times and tick intervals
// share one time base.
double midiseq_now(t_midiseq *x)
{
    double t = 0.0;
    scheduler_gettime(scheduler_fromobject(&x->ob), &t);
    return t;
}

// Milliseconds since recording began, moved on by the offset append sets. With recstart 5000, an
// offset of 1000 and the time now 5250, a byte is stamped 1250.
double midiseq_recordtime(t_midiseq *x) { return midiseq_now(x) - x->recstart + x->appendoffset; }

// Takes the lock itself, and std::mutex is not recursive, so a caller must not already hold it.
void midiseq_addbyte(t_midiseq *x, double time, t_atom_long byte)
{
    t_midifile_byte b{time, static_cast<unsigned char>(byte & 0xFF)};
    std::lock_guard<std::mutex> hold(*x->lock);
    jmidifile_addbyte(x->events, &b);
}

// Reads the time alone, which spares the copy (and a possible allocation) that midiseq_event_at
// makes. False, with *time untouched, when there is no such event.
bool midiseq_time_at(t_midiseq *x, t_atom_long index, double *time)
{
    t_midifile_event e;
    std::lock_guard<std::mutex> hold(*x->lock);
    if (jmidifile_geteventatindex(x->events, index, &e) != 0)
        return false;
    *time = e.time;
    return true;
}

// ---- Playback ---------------------------------------------------------------------------

// Plays event index when the playhead has reached it, then sets the clock
// for the next one (in tick mode only when the ticks have already passed
// it).
void midiseq_play(t_midiseq *x)
{
    // A clock set before a stop still fires and ends here.
    if (!x->playing)
        return;
    midiseq_event e;
    // Returning without setting the clock is enough in tick mode, since the next tick moves the
    // playhead on and calls this again.
    if (!midiseq_event_at(x, x->index, &e) || x->playhead < e.time)
        return;
    // Events that begin with 255 (meta events in a MIDI file) send nothing, yet they still take
    // their place in the timing below. The bytes sent come from the local copy, so a receiver may
    // change the sequence meanwhile.
    if (e.size > 0 && e.bytes()[0] != 255) {
        for (t_atom_long i = 0; i < e.size; ++i)
            outlet_int(x->out, e.bytes()[i]);
    }
    double next = 0.0;
    if (!midiseq_time_at(x, x->index + 1, &next)) {
        // Cleared before the bang, so that a receiver answering the bang with start keeps the
        // playing flag that start sets.
        x->playing = 0;
        if (x->doneout)
            outlet_bang(x->doneout);
        return;
    }
    // The gap in sequence time; the scale turns it into real time. Events at 1000 and 1500 played
    // at speed 2048 (scale 0.5) come 250 ms apart.
    const double delta = next - e.time;
    x->index += 1;
    if (x->mode == 0.0) {
        // On the internal clock the playhead jumps ahead to the next event at once, so the test at
        // the top passes when the clock fires.
        x->playhead = next;
        clock_fdelay(x->clock, delta * x->scale);
    } else if (x->playhead >= next) {
        // Several events can fall within one tick, and the clock spreads them out. With events at
        // 10, 30 and 50, the second tick brings the playhead from 10 to 30.83: the event at 10
        // plays and the clock is set for the one at 30, while the one at 50 waits for the third
        // tick.
        clock_fdelay(x->clock, delta * x->scale);
    }
}

void midiseq_tick(t_midiseq *x)
{
    const double t = midiseq_now(x);
    const t_atom_long previous = x->lasttick;
    // Noted even when nothing plays, so the interval is always measured from the tick just before.
    // It is kept in whole milliseconds: after a tick at 1000.6, one at 1021.2 measures 21.2.
    x->lasttick = stdobj_truncate(t);
    if (!x->playing || x->mode == 0.0)
        return;
    if (++x->tickcount == 1)
        return;  // the first tick after a start only notes the time
    double e = t - static_cast<double>(previous);
    e = e < kTickMin ? kTickMin : e > kTickMax ? kTickMax : e;
    // An interval of 21.2 ms gives a scale of about 1.018. The bounds keep the scale between about
    // 0.096 and 60, so a long pause between ticks cannot stretch the delays without limit.
    x->scale = e / kTickMs;
    // The playhead moves by the same amount of sequence time however far apart the ticks are; the
    // tempo acts through how often they come.
    x->playhead += kTickMs;
    midiseq_play(x);
}

// ---- Delays and scaling -----------------------------------------------------------------

void midiseq_addeventdelay(t_midiseq *x, double ms)
{
    if (midiseq_count(x) == 0) {
        object_warn(&x->ob, "empty");
        return;
    }
    // A shift that is no number would leave no time a number.
    if (ms == 0.0 || !std::isfinite(ms))
        return;
    t_kiv_err err;
    {
        // This block ends before the warning, because nothing may be posted while the lock is
        // held.
        std::lock_guard<std::mutex> hold(*x->lock);
        err = jmidifile_delayevents(x->events, ms);
    }
    if (err != 0)
        object_warn(&x->ob, "first event delayed before time 0");
}

// Multiplies the event times and the playhead by the same factor, so playback keeps its place:
// with factor 2, a playhead at 1500 and the event at 1500 both move to 3000. A clock already set
// keeps its old delay.
void midiseq_hook(t_midiseq *x, double factor)
{
    if (!std::isfinite(factor))
        return;
    {
        std::lock_guard<std::mutex> hold(*x->lock);
        jmidifile_scaleevents(x->events, factor);
    }
    x->playhead *= factor;
}

// Empties the sequence but leaves the playing and recording flags alone. A playback step that
// comes later finds no event at its index and returns.
void midiseq_clear(t_midiseq *x)
{
    std::lock_guard<std::mutex> hold(*x->lock);
    jmidifile_clear(x->events);
}

// ---- Print ------------------------------------------------------------------------------

// The lines are made while the sequence is held and posted after.
struct PrintLines {
    // An exclusive takes two lines and other events one, so 16 events need at most 32 of these 34.
    static constexpr int kMax = 2 * kPrintEvents + 2;
    char text[kMax][160];
    int count = 0;

    void add(const char *fmt, ...) KIV_PRINTF(2, 3)
    {
        if (count >= kMax)
            return;
        va_list args;
        va_start(args, fmt);
        // vsnprintf cuts a longer line at 159 characters and ends it with a null.
        std::vsnprintf(text[count++], sizeof text[0], fmt, args);
        va_end(args);
    }
};

// The first 16 bytes, stopping after an end of exclusive; true when the
// report stays open (no end of exclusive in the event).
bool print_sysex(PrintLines &lines, long t, const t_midifile_event &e)
{
    lines.add("(%ld) -> sysex start", t);
    // Large enough for the longest report: 16 bytes of up to four characters each make 64, and
    // "... 247" adds 7 and the final null.
    char text[128] = "";
    size_t used = 0;
    bool ended = false;
    for (t_atom_long k = 0; k < e.size && k < 16 && !ended; ++k) {
        used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, "%d ", e.bytes[k]));
        ended = e.bytes[k] == 247;
    }
    if (!ended && e.size > 16) {
        // Past the first 16 bytes only the presence of an end marker matters, both for the text
        // and for whether the exclusive stays open.
        ended = std::memchr(e.bytes + 16, 247, static_cast<size_t>(e.size - 16)) != nullptr;
        std::snprintf(text + used, sizeof text - used, "... %s", ended ? "247" : "");
    }
    lines.add(" -> %s", text);
    return !ended;
}

// Picks the line by the first byte, then by size. sysexopen carries over from one event to the
// next, so a 247 that starts an event is shown as the end of an open exclusive, and as an error
// when none is open.
void print_event(PrintLines &lines, const t_midifile_event &e, bool *sysexopen)
{
    const long t = static_cast<long>(midiseq_wholems(e.time));
    // Must come before the first byte is read, since an empty event has none.
    if (e.size <= 0) {
        lines.add("(%ld)-> empty", t);
        return;
    }
    const int first = e.bytes[0];
    if (first == 255)
        lines.add("(%ld) -> meta event", t);
    else if (first == 240 || (first == 247 && *sysexopen))
        *sysexopen = print_sysex(lines, t, e);
    else if (first == 247)
        lines.add("(%ld) -> erroneous sysex end marker", t);
    else if (e.size == 3)
        lines.add("(%ld) %d %d %d", t, first, e.bytes[1], e.bytes[2]);
    else if (e.size == 2)
        lines.add("(%ld) %d %d", t, first, e.bytes[1]);
    else
        lines.add("(%ld) -> unknown event %02x", t, first);
}

// ---- The class -------------------------------------------------------------------------

void midiseq_assist(t_midiseq *, void *, long kind, long index, char *text)
{
    stdobj_assist_pick(text, kind, index, {" MIDI Data In, Many Other Messages"},
                       {" MIDI Data Out When Playing", " bang When Sequence Done"});
}

}  // namespace

// ---- Shared with follow -------------------------------------------------------------------

midiseq_event::~midiseq_event()
{
    if (large_)
        sysmem_freeptr(large_);
}

bool midiseq_event::assign(const t_midifile_event &e)
{
    time = e.time;
    // Set first, so that a failed allocation below leaves an event without bytes.
    size = 0;
    if (e.size <= 0 || !e.bytes)
        return true;
    unsigned char *to = small_;
    // Events of up to 32 bytes stay in the built-in buffer, so ordinary MIDI messages need no
    // allocation during playback. Longer ones go into a block that this object owns and its
    // destructor frees.
    if (e.size > static_cast<t_atom_long>(sizeof small_)) {
        if (large_)
            sysmem_freeptr(large_);
        large_ = reinterpret_cast<unsigned char *>(sysmem_newptr(static_cast<t_ptr_size>(e.size)));
        if (!large_)
            return false;
        to = large_;
    }
    std::memcpy(to, e.bytes, static_cast<size_t>(e.size));
    size = e.size;
    return true;
}

t_atom_long midiseq_wholems(double ms)
{
    // The tolerance grows with the value. 1000.9999999999999 lies about 1e-13 from 1001, within
    // the 1e-9 allowed there, and gives 1001; 1000.7 is too far off and truncates to 1000.
    const double nearest = std::round(ms);
    return stdobj_truncate(std::fabs(ms - nearest) <= std::fabs(nearest) * 1e-12 ? nearest : ms);
}

// The count may be out of date once the lock is let go, so callers still check the result when
// they read an event.
t_atom_long midiseq_count(t_midiseq *x)
{
    std::lock_guard<std::mutex> hold(*x->lock);
    return jmidifile_getnumevents(x->events);
}

bool midiseq_event_at(t_midiseq *x, t_atom_long index, midiseq_event *e)
{
    t_midifile_event found;
    std::lock_guard<std::mutex> hold(*x->lock);
    // The copy is made under the lock, while the bytes found still belong to the sequence. False
    // also when memory for the copy ran out.
    return jmidifile_geteventatindex(x->events, index, &found) == 0 && e->assign(found);
}

bool midiseq_setup(t_midiseq *x)
{
    x->clock = clock_new(x, classbuild<t_midiseq>::entry<midiseq_play>().fn);
    x->events = jmidifile_new();
    x->lock = new (std::nothrow) std::mutex;
    x->scale = 1.0;
    // One test covers the three parts, since midiseq_free accepts whichever of them are null.
    return x->clock && x->events && x->lock;
}

void midiseq_free(t_midiseq *x)
{
    // The clock goes first because its callback uses the sequence and the lock freed below.
    if (x->clock)
        object_free(x->clock);
    if (x->events) {
        jmidifile_clear(x->events);
        object_free(x->events);
    }
    delete x->lock;
    x->clock = nullptr;
    x->events = nullptr;
    x->lock = nullptr;
}

void midiseq_start(t_midiseq *x, t_atom_long speed)
{
    x->mode = speed < 0 ? -1.0 : 0.0;
    x->scale = kRecordedSpeed / (speed <= 0 ? kRecordedSpeed : static_cast<double>(speed));
    midiseq_stop(x);
    double first = 0.0;
    // An empty sequence leaves playing clear, and no bang is sent for it.
    if (midiseq_count(x) > 0 && midiseq_time_at(x, 0, &first)) {
        x->playing = 1;
        x->index = 0;
        // In tick mode this skips the silence before the first event, which plays at the second
        // tick. The internal clock waits that silence out, scaled, through the delay set below.
        x->playhead = first;
        x->tickcount = 0;
        if (x->mode == 0.0)
            clock_fdelay(x->clock, first * x->scale);
    }
    x->insysex = 0;
}

void midiseq_bang(t_midiseq *x) { midiseq_start(x, static_cast<t_atom_long>(kRecordedSpeed)); }

// An exclusive left open is closed: in the recording, or for the receivers
// of the playback. A clock already set stays set and finds playing clear.
void midiseq_stop(t_midiseq *x)
{
    if (x->insysex) {
        object_post(&x->ob, "incomplete sysex");
        // Has to run before recording is cleared below, as that flag decides where the closing 247
        // goes.
        if (x->recording)
            midiseq_addbyte(x, midiseq_recordtime(x), 247);
        else
            outlet_int(x->out, 247);
        x->insysex = 0;
    }
    x->playing = 0;
    x->recording = 0;
    x->following = 0;
}

void midiseq_int(t_midiseq *x, t_atom_long byte)
{
    if (!x->recording)
        return;
    // Masked before the comparisons, so 496 counts as 240.
    byte &= 0xFF;
    if (byte == 254)
        return;  // active sensing
    if (byte == 240)
        x->insysex = 1;
    else if (byte == 247 && x->insysex)
        x->insysex = 0;
    midiseq_addbyte(x, midiseq_recordtime(x), byte);
}

void midiseq_record(t_midiseq *x)
{
    // The old sequence goes first, so an exclusive left open in it needs no closing 247 and
    // insysex is simply reset.
    midiseq_clear(x);
    x->playing = 0;
    x->recording = 1;
    x->recstart = midiseq_now(x);
    x->insysex = 0;
    x->appendoffset = 0.0;
}

void midiseq_append(t_midiseq *x)
{
    // Stopping first puts the 247 of an open exclusive into the sequence before its last time is
    // read. With the last event at 4000, a byte arriving 250 ms from now is stamped 4250.
    midiseq_stop(x);
    double last = 0.0;
    t_atom_long n = midiseq_count(x);
    if (n <= 0 || !midiseq_time_at(x, n - 1, &last))
        last = 0.0;
    x->appendoffset = last;
    x->recording = 1;
    x->recstart = midiseq_now(x);
    x->insysex = 0;
}

void midiseq_delay(t_midiseq *x, t_atom_long ms)
{
    if (midiseq_count(x) == 0) {
        object_warn(&x->ob, "empty");
        return;
    }
    t_kiv_err err;
    {
        std::lock_guard<std::mutex> hold(*x->lock);
        err = jmidifile_setinitialdelay(x->events, static_cast<double>(ms));
    }
    if (err != 0)
        object_warn(&x->ob, "cannot set delay before time 0");
}

void midiseq_print(t_midiseq *x)
{
    PrintLines lines;
    t_atom_long n = 0;
    {
        // Held over the whole loop, because the events read here point into the sequence; the
        // finished lines are posted after it is let go.
        std::lock_guard<std::mutex> hold(*x->lock);
        n = jmidifile_getnumevents(x->events);
        bool sysexopen = false;
        t_midifile_event e;
        for (t_atom_long i = 0; i < n && i < kPrintEvents; ++i) {
            if (jmidifile_geteventatindex(x->events, i, &e) == 0)
                print_event(lines, e, &sysexopen);
        }
    }
    if (n <= 0) {
        post("no sequence");
        return;
    }
    post("midiseq:");
    for (int i = 0; i < lines.count; ++i)
        post("%s", lines.text[i]);
    if (n > kPrintEvents)
        post("...");
}

void *midiseq_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_midiseq *>(object_alloc(s_seq.klass));
    if (!x)
        return nullptr;
    // The bang outlet is made before the byte outlet, the reverse of the order in which the assist
    // text names them.
    x->doneout = bangout(x);
    x->out = intout(x);
    if (!x->doneout || !x->out || !midiseq_setup(x)) {
        // The free method copes with whatever midiseq_setup managed to make.
        object_free(x);
        return nullptr;
    }
    if (ac > 0 && atom_gettype(av) == A_SYM) {
        x->filename = atom_getsym(av);
        // A file that cannot be found is reported, but the object is still made, with an empty
        // sequence.
        if (midiseq_locate(x, x->filename->s_name) != 0)
            object_error(&x->ob, "could not locate %s", x->filename->s_name);
    }
    return x;
}

void midiseq_initclass()
{
    auto b = classbuild<t_midiseq>::make<midiseq_new, midiseq_free>("seq");
    b.addmethod<midiseq_int>("int");
    // Without an argument start receives 0, which plays at recorded speed.
    b.addmethod<midiseq_start, A_DEFLONG>("start");
    b.addmethod<midiseq_tick>("tick");
    b.addmethod<midiseq_bang>("bang");
    b.addmethod<midiseq_delay>("delay");
    b.addmethod<midiseq_addeventdelay>("addeventdelay");
    b.addmethod<midiseq_print>("print");
    b.addmethod<midiseq_stop>("stop");
    b.addmethod<midiseq_record>("record");
    b.addmethod<midiseq_append>("append");
    b.addmethod<midiseq_clear>("clear");
    // read and write share one method, which tells them apart by the message name.
    b.addmethod<midiseq_rw>("read");
    b.addmethod<midiseq_rw>("write");
    b.addmethod<midiseq_hook>("hook");
    b.addmethod<midiseq_dump>("dump");
    b.addmethod<stdfloat>("float");
    b.addmethod<midiseq_assist, A_CANT>("assist");
    b.registerclass("box");
    objectmaker_words w{};
    // The other words stay null through the empty initializer; this one lets the old text format
    // create a seq.
    w.seq = midiseq_new;
    objectmaker_set_words(&w);
    s_seq.klass = b.klass();
}

// ---- The families in the built-in table ---------------------------------------------------

namespace {

constexpr class_deferred_name kSeqNames[] = {{"box", "seq"}, {"#N", "seq"}};

}  // namespace

KIV_BUILTIN_FAMILY("seq", 330, midiseq_initclass, kSeqNames);
