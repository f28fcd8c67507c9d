// The MIDI objects in process: the virtual driver with two loop-back
// pairs set up as a user's automatic setup leaves them (inputs and outputs
// a at channel offset 0 and b at 16), the dispatcher's real hooks, objects
// made by name as a box makes them with probes on their outlets, packets
// queued into the inputs and taken as the scheduler's poll takes them, and
// the bytes every send hands the driver.
#ifndef KIV_TESTS_OBJECTS_MIDIOBJECTS_FIXTURE_H
#define KIV_TESTS_OBJECTS_MIDIOBJECTS_FIXTURE_H

#include <cstdio>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "objects/midi/midicommon.h"
#include "tests/objects/midi_fixture.h"
#include "tests/objects/patch.h"

namespace miditest {

using Bytes = std::vector<unsigned char>;
using Log = std::vector<std::string>;

class MidiObjects : public MidiLayer {
protected:
    void SetUp() override
    {
        MidiLayer::SetUp();
        ASSERT_NE(add_virtual(2), nullptr);
        say("#SM autosetup");
        in1_ = port("Virtual In 1");
        in2_ = port("Virtual In 2");
        out1_ = port("Virtual Out 1", 0);
        out2_ = port("Virtual Out 2", 0);
        ASSERT_TRUE(in1_ && in2_ && out1_ && out2_);
        ASSERT_EQ(in2_->chanoffset, 16);
        ASSERT_EQ(out2_->abbrev, 2);
        // The layer's fixture records the hooks' calls; these objects need
        // the real ones.
        sched_set_stdin_sendinput_method(stdin_sendinput);
        sched_set_stdin_handlemapping_method(stdin_handlemapping);
        sched_set_midiin_sendinput_method(midiin_sendinput);
        objtest::log().clear();
        forget();
        core_.clear();
    }

    void TearDown() override
    {
        free_all();
        for (t_object *p : probes_)
            object_free(p);
        probes_.clear();
        MidiLayer::TearDown();
    }

    // An object made by name from box text, freed by the fixture.
    t_object *make(const char *name, const char *args = "")
    {
        t_object *x = objtest::make_object(name, args);
        if (x)
            made_.push_back(x);
        return x;
    }
    // The same with a probe on every outlet.
    t_object *heard(const char *name, const char *args = "")
    {
        t_object *x = make(name, args);
        if (x)
            listen(x);
        return x;
    }
    void listen(t_object *x)
    {
        for (long i = 0; i < outlet_count(x); ++i) {
            auto *p = static_cast<objtest::Probe *>(object_alloc(objtest::probe_class()));
            p->outlet = i;
            probes_.push_back(&p->ob);
            outlet_add(outlet_nth(x, i), p);
        }
    }
    void free_now(t_object *x)
    {
        std::erase(made_, x);
        kivtest::disconnect_all(x);
        object_free(x);
    }
    void free_all()
    {
        for (t_object *x : made_)
            kivtest::disconnect_all(x);
        for (t_object *x : made_)
            object_free(x);
        made_.clear();
    }

    static t_midicommon *common(t_object *x) { return reinterpret_cast<t_midicommon *>(x); }

    // The packet queued into the input and dispatched by the poll.
    static void packet(t_midiportinfo *p, const Bytes &b)
    {
        sysmidi_enqbigpacket(p, b.data(), static_cast<t_atom_long>(b.size()), 1, 0.0);
        drain();
    }

    // A message written as text ("port b", "enable 0") sent to the object.
    static void msg(t_object *x, const char *text) { kivtest::send_text(x, text); }
    // An int into an inlet, as its cord delivers it ("int", "in1", "in2").
    static void in(t_object *x, long inlet, t_atom_long v)
    {
        t_atom a;
        atom_setlong(&a, v);
        std::string s = inlet ? "in" + std::to_string(inlet) : "int";
        object_method_typed(x, gensym(s.c_str()), 1, &a, nullptr);
    }

    // A float into the left inlet.
    static void flt(t_object *x, double f)
    {
        t_atom a;
        atom_setfloat(&a, f);
        object_method_typed(x, gensym("float"), 1, &a, nullptr);
    }

    // What the probes heard since the last call.
    static Log heard_now()
    {
        Log h;
        std::swap(h, objtest::log());
        return h;
    }

    // What the driver's send function was given since the last call: the
    // port's letter, then the bytes of the count (a status byte in hex).
    static Log sent_now()
    {
        Log out;
        for (const Sent &s : sent()) {
            std::string t(1, s.port && s.port->abbrev ? static_cast<char>('a' + s.port->abbrev - 1) : '?');
            for (long i = 0; i < s.count && i < 3; ++i) {
                char b[32];
                if (i == 0 && s.bytes[0] >= 0x80 && s.bytes[0] <= 0xFF)
                    std::snprintf(b, sizeof b, " 0x%lX", s.bytes[0]);
                else
                    std::snprintf(b, sizeof b, " %ld", s.bytes[i]);
                t += b;
            }
            out.push_back(t);
        }
        forget();
        return out;
    }

    // The "name" attribute.
    static std::string name_of(t_object *x)
    {
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(x, gensym("name"), &ac, &av);
        std::string n = ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av)->s_name : "?";
        sysmem_freeptr(av);
        return n;
    }

    t_midiportinfo *in1_ = nullptr, *in2_ = nullptr, *out1_ = nullptr, *out2_ = nullptr;
    std::vector<t_object *> made_;
    std::vector<t_object *> probes_;
};

}  // namespace miditest

#endif
