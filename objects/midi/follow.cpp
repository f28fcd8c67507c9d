// follow: a score follower. It is a seq whose sequence is the score: while
// following, each pitch played is looked for among the score's notes from
// the current one on, a few wrong or missing notes allowed, and the numbers
// of the notes passed go out of the left outlet. Notes skipped to find a
// match and played late, within a window of score time, are absorbed.
//
// seq's playback and "next" send the score's bytes out of an outlet that
// belongs to no box, connected to an inlet of no box that turns each byte
// into "in1": a small parser there sends the pitch of every note-on out of
// the right outlet.
#include <cstdint>

#include "kernel/host.h"
#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/midifile.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "objects/midi/seq.h"
#include "objects/stdobj.h"

namespace {

constexpr int kSkippedNotes = 16;
constexpr int16_t kDefaultSkipLimit = 2;
constexpr int16_t kDefaultWindow = 150;
// The velocity of the note-ons recorded for played pitches.
constexpr t_atom_long kRecordVelocity = 60;

struct follow_skipped {
    t_atom_long time;  // score time, whole ms
    int16_t pitch;     // 0: an empty entry
};

struct t_follow {
    t_midiseq seq;
    void *noteout;
    int16_t skiplimit;
    int16_t window;
    t_atom_long notecount;  // -1 before the first note
    double current;         // the current event's score time
    double lastmatch;       // the score time of the last note matched
    void *inlet;            // the internal path's inlet
    void *pitchout;
    follow_skipped skipped[kSkippedNotes];
    t_atom_long pending;
    t_atom_long parsestate;  // 0 no note-on status, 1 waiting for a pitch, 2 for a velocity
    char octave;
};

struct FollowState {
    t_kivclass *s_follow_class = nullptr;
};

FollowState s_follow;

bool is_note(t_atom_long size, const unsigned char *bytes)
{
    return size == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0;
}

// The pitch matches, or lies an octave away when octaves count. The score's
// pitch is small, so the sums cannot overflow whatever was played.
bool pitch_matches(const t_follow *x, t_atom_long score, t_atom_long played)
{
    return score == played || (x->octave && (score - 12 == played || score + 12 == played));
}

void empty_table(t_follow *x)
{
    for (follow_skipped &s : x->skipped)
        s.pitch = 0;
}

// ---- Stepping (the sequence held) -----------------------------------------------------

// One note forward: false, and nothing changed, at the end of the score.
bool fwd_held(t_follow *x)
{
    t_midiseq &s = x->seq;
    if (s.index >= jmidifile_getnumevents(s.events))
        return false;
    x->notecount += 1;
    t_midifile_event e;
    for (;;) {
        s.index += 1;
        if (jmidifile_geteventatindex(s.events, s.index, &e) != 0)
            break;
        x->current = e.time;
        if (is_note(e.size, e.bytes))
            break;
    }
    return true;
}

bool follow_fwd(t_follow *x)
{
    bool moved;
    {
        std::lock_guard<std::mutex> hold(*x->seq.lock);
        moved = fwd_held(x);
    }
    if (!moved)
        object_post(&x->seq.ob, "still end of score");
    return moved;
}

// ---- Following a played pitch -----------------------------------------------------------

// A pitch skipped earlier and played within the window is taken out of the
// table; entries older than the window go.
bool absorb(t_follow *x, t_atom_long p)
{
    for (follow_skipped &s : x->skipped) {
        if (!s.pitch)
            continue;
        if (x->lastmatch - static_cast<double>(s.time) >= x->window) {
            s.pitch = 0;
            continue;
        }
        if (pitch_matches(x, s.pitch, p)) {
            s.pitch = 0;
            return true;
        }
    }
    return false;
}

// After a match: the notes skipped in this search, then (when fewer than 16)
// the older entries still holding a pitch.
void rewrite_table(t_follow *x, const follow_skipped *list, t_atom_long noted)
{
    follow_skipped fresh[kSkippedNotes] = {};
    int k = 0;
    for (t_atom_long i = 0; i < noted % kSkippedNotes; ++i)
        fresh[k++] = list[i];
    for (int j = 0; noted < kSkippedNotes && j < kSkippedNotes && k < kSkippedNotes; ++j) {
        if (x->skipped[j].pitch)
            fresh[k++] = x->skipped[j];
    }
    for (int j = 0; j < kSkippedNotes; ++j)
        x->skipped[j] = fresh[j];
}

struct SearchResult {
    bool matched = false;
    t_atom_long from = 0;  // the note numbers to send
    t_atom_long to = 0;
    long faults = 0;       // events met that are no score notes
};

// Looks for the pitch from the current note on (the sequence held).
SearchResult search_held(t_follow *x, t_atom_long p)
{
    SearchResult r;
    t_midiseq &s = x->seq;
    const t_atom_long savedindex = s.index;
    const t_atom_long savedcount = x->notecount;
    const double savedcurrent = x->current;
    auto restore = [&] {
        s.index = savedindex;
        x->notecount = savedcount;
        x->current = static_cast<double>(midiseq_wholems(savedcurrent));
        return r;
    };
    t_midifile_event e;
    if (jmidifile_geteventatindex(s.events, s.index, &e) != 0)
        return restore();
    t_atom_long skipcount = 0;
    bool passed = false;
    double limittime = 0.0;
    follow_skipped list[kSkippedNotes] = {};
    t_atom_long noted = 0;
    for (;;) {
        if (passed && x->current > limittime)
            return restore();  // a wrong note
        // An event that is no score note is taken by its second byte, if any.
        const bool note = is_note(e.size, e.bytes);
        r.faults += note ? 0 : 1;
        const t_atom_long pitch = e.size > 1 ? e.bytes[1] : 0;
        if ((note || e.size > 1) && pitch_matches(x, pitch, p))
            break;
        if (!passed && ++skipcount > x->skiplimit) {
            passed = true;
            limittime = x->current + x->window;
        }
        list[noted % kSkippedNotes] = {midiseq_wholems(x->current), static_cast<int16_t>(pitch)};
        noted += 1;
        fwd_held(x);
        if (jmidifile_geteventatindex(s.events, s.index, &e) != 0)
            return restore();
    }
    x->lastmatch = x->current;
    rewrite_table(x, list, noted);
    fwd_held(x);
    r.matched = true;
    r.from = savedcount + 1;
    r.to = x->notecount;
    return r;
}

void follow_int(t_follow *x, t_atom_long p)
{
    t_midiseq *s = &x->seq;
    if (s->recording) {
        midiseq_int(s, 0x90);
        midiseq_int(s, p);
        midiseq_int(s, kRecordVelocity);
        return;
    }
    if (!s->following || absorb(x, p))
        return;
    SearchResult r;
    {
        std::lock_guard<std::mutex> hold(*s->lock);
        r = search_held(x, p);
    }
    for (long i = 0; i < r.faults; ++i)
        object_bug(&s->ob, "follow_check");
    for (t_atom_long n = r.from; r.matched && n <= r.to; ++n)
        outlet_int(x->noteout, n);
}

// ---- Messages ------------------------------------------------------------------------------

void follow_follow(t_follow *x, t_atom_long n)
{
    t_midiseq *s = &x->seq;
    midiseq_stop(s);
    empty_table(x);
    s->index = -1;
    s->following = 1;
    x->notecount = -1;
    x->current = 0.0;
    x->lastmatch = 0.0;
    // Past the end every further step would only say so again.
    bool moved = follow_fwd(x);
    for (t_atom_long i = 0; moved && i < n; ++i)
        moved = follow_fwd(x);
    outlet_int(x->noteout, x->notecount);
}

void follow_next(t_follow *x)
{
    t_midiseq *s = &x->seq;
    empty_table(x);
    if (!s->following) {
        object_error(&s->ob, "next: need to turn on follow");
        return;
    }
    midiseq_event e;
    if (!midiseq_event_at(s, s->index, &e)) {
        object_post(&s->ob, "end of score");
    } else {
        if (!is_note(e.size, e.bytes()))
            object_bug(&s->ob, "follow_next");
        for (t_atom_long k = 0; k < e.size && k < 3; ++k)
            outlet_int(s->out, e.bytes()[k]);
        follow_fwd(x);
    }
    x->lastmatch = 0.0;
    outlet_int(x->noteout, x->notecount);
}

// The internal path's parser: the pitch of every note-on, velocity 0 too.
void follow_in1(t_follow *x, t_atom_long b)
{
    if (b >= 128) {
        x->parsestate = ((b & 0xFF) >> 4) == 9 ? 1 : 0;
    } else if (x->parsestate == 1) {
        x->pending = b;
        x->parsestate = 2;
    } else if (x->parsestate == 2) {
        x->parsestate = 1;
        outlet_int(x->pitchout, x->pending & 127);
    }
}

void follow_assist(t_follow *, void *, long kind, long index, char *text)
{
    stdobj_assist_pick(text, kind, index, {" MIDI Pitch Input, Many Other Messages"},
                       {" Number of Note In Score", " MIDI Pitch Output"});
}

// ---- Creation ------------------------------------------------------------------------------

int16_t low16(t_atom_long v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

// "follow" ["-o"] [file name] [skip limit] [window]; the object is made
// whatever is wrong with them.
void follow_args(t_follow *x, long ac, t_atom *av)
{
    long i = 0;
    if (ac > 0 && atom_gettype(av) == A_SYM && atom_getsym(av) == gensym("-o")) {
        x->octave = 1;
        i = 1;
    }
    if (ac > i) {
        if (atom_gettype(av + i) != A_SYM) {
            object_error(&x->seq.ob, "bad filename");
        } else {
            x->seq.filename = atom_getsym(av + i);
            if (midiseq_locate(&x->seq, x->seq.filename->s_name) != 0)
                object_error(&x->seq.ob, "couldn't read %s", x->seq.filename->s_name);
        }
    }
    if (ac > i + 1) {
        if (atom_gettype(av + i + 1) == A_LONG) {
            int16_t limit = low16(atom_getlong(av + i + 1));
            x->skiplimit = limit < 0 ? 0 : limit;
        } else {
            object_error(&x->seq.ob, "third arg needs an integer");
        }
    }
    if (ac > i + 2) {
        if (atom_gettype(av + i + 2) == A_LONG)
            x->window = low16(atom_getlong(av + i + 2));
        else
            object_error(&x->seq.ob, "fourth arg needs an integer");
    }
}

void follow_free(t_follow *x)
{
    if (x->seq.out && x->inlet)
        outlet_rm(x->seq.out, x->inlet);
    if (x->inlet)
        object_free(x->inlet);
    midiseq_free(&x->seq);
    if (x->seq.out)
        object_free(x->seq.out);
}

void *follow_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_follow *>(object_alloc(s_follow.s_follow_class));
    if (!x)
        return nullptr;
    bool made = midiseq_setup(&x->seq);
    x->seq.doneout = nullptr;
    x->pitchout = intout(x);
    x->noteout = intout(x);
    x->skiplimit = kDefaultSkipLimit;
    x->window = kDefaultWindow;
    x->seq.out = outlet_new(nullptr, "int");
    x->inlet = inlet4(nullptr, x, "int", "in1");
    made = made && x->pitchout && x->noteout && x->seq.out && x->inlet;
    if (!made || outlet_add(x->seq.out, x->inlet) != 0) {
        object_free(x);
        return nullptr;
    }
    follow_args(x, ac, av);
    return x;
}

void follow_build()
{
    auto b = classbuild<t_follow>::make<follow_new, follow_free>("follow");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<follow_int>("int");
    b.addmethod<stdfloat>("float");
    b.addmethod<follow_follow>("follow");
    b.addmethod<follow_next>("next");
    b.addmethod<follow_in1>("in1");
    classbuild<t_midiseq> seq(c);
    seq.addmethod<midiseq_start, A_DEFLONG>("start");
    seq.addmethod<midiseq_bang>("bang");
    seq.addmethod<midiseq_stop>("stop");
    seq.addmethod<midiseq_record>("record");
    seq.addmethod<midiseq_append>("append");
    seq.addmethod<midiseq_delay>("delay");
    seq.addmethod<midiseq_rw>("read");
    seq.addmethod<midiseq_rw>("write");
    seq.addmethod<midiseq_dump>("dump");
    seq.addmethod<midiseq_print>("print");
    b.addmethod<follow_assist, A_CANT>("assist");
    b.registerclass("box");
    s_follow.s_follow_class = c;
}

constexpr class_deferred_name kFollowNames[] = {{"box", "follow"}};

}  // namespace

// Only ever made by name: the class registers when its name is first asked
// for.
void follow_initclass()
{
    static bool deferred = false;
    if (deferred)
        return;
    deferred = true;
    class_defer_build("follow", kFollowNames, 1, follow_build);
}

// follow belongs to the application's own classes, registered after the
// standard ones; until the application's class step exists it is
// registered here, right after them.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_OBJECTS + 330, follow_initclass);
