// The signal tests' fixture and the test class "count~"; the file writers
// "capture~" and "mc.capture~" are registered with it.
#include "tests/frameworks/signal.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "kernel/object/classbuild.h"
#include "kiv/binbuf.h"
#include "kiv/attr.h"
#include "kiv/classlookup.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/nametab.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "kiv/systhread.h"
#include "tests/frameworks/capture/capture.h"
#include "tests/support/boxtext.h"
#include "tests/support/objects.h"

namespace sigtest {

namespace {

// Starts the signal framework in process and lets a test drive it by messages and attributes on
// the object bound to "dsp". Each setting, reading and message goes through engine(), which sets
// up the framework and the test classes before handing that object back. Objects a test makes are
// listed in made, so that TearDown can unplug and free what free_now has not. The count~ class
// copies its input and notes its builds and runs in the shared counts(), which SetUp partly
// zeroes.
struct t_count {
    t_pxobject ob;
};

// Null until count_makeclass has registered the class; it doubles as the guard against registering
// twice.
t_kivclass *s_countclass = nullptr;

void *count_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<t_count *>(object_alloc(s_countclass));
    if (!x)
        return nullptr;
    z_dsp_setup(&x->ob, 1);
    outlet_new(x, "signal");
    return x;
}

void count_free(t_count *x) { z_dsp_free(&x->ob); }

// Both perform routines end here, so either call format counts alike: T is double for
// count_perform64 and t_sample for count_perform.
template <typename T>
void count_run(const T *in, T *out, long n)
{
    counts().performs++;
    counts().audiothread = systhread_isaudiothread() != 0;
    // Copying forward one sample at a time stays right even if in and out are the same buffer.
    for (long i = 0; i < n; ++i)
        out[i] = in[i];
}

void count_perform64(t_count *, t_object *, double **ins, long, double **outs, long, long n, long, void *)
{
    count_run(ins[0], outs[0], n);
}

// w[0] is the routine's own slot and w[1] to w[4] hold the four arguments count_dsp queued: x,
// input, output, length. Returning w + 5 steps over all of them to the next routine in the chain.
t_ptr_int *count_perform(t_ptr_int *w)
{
    count_run(reinterpret_cast<t_sample *>(w[2]), reinterpret_cast<t_sample *>(w[3]), static_cast<long>(w[4]));
    return w + 5;
}

void count_dsp64(t_count *x, t_object *chain, short *, double sr, long vs, long)
{
    counts().builds++;
    counts().vectorsize = vs;
    counts().samplerate = sr;
    dsp_add64(chain, &x->ob.z_ob, reinterpret_cast<t_perfroutine64>(&count_perform64), 0, nullptr);
}

void count_dsp(t_count *x, t_signal **sp, short *)
{
    counts().builds++;
    counts().vectorsize = sp[0]->s_n;
    counts().samplerate = sp[0]->s_sr;
    // The 4 must equal the number of arguments after it, and their order fixes the indexes
    // count_perform reads.
    dsp_add(count_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec, sp[0]->s_n);
}

void count_makeclass()
{
    // engine() comes through here on each call, so later calls must do nothing.
    if (s_countclass)
        return;
    auto b = classbuild<t_count>::make<count_new, count_free>("count~");
    class_dspinit(b.klass());
    b.addmethod<count_dsp64, A_CANT>("dsp64");
    b.addmethod<count_dsp, A_CANT>("dsp");
    b.registerclass("box");
    s_countclass = b.klass();
}

t_atom a_long(t_atom_long v)
{
    t_atom a;
    atom_setlong(&a, v);
    return a;
}

}  // namespace

Counts &counts()
{
    static Counts c;
    return c;
}

t_object *engine()
{
    z_sysinit(0);
    count_makeclass();
    capture_initclasses();
    return sym("dsp")->s_thing;
}

namespace {

// The plug-ins' folder as the default path: the loader finds bundles there.
bool plugins_on_path()
{
    short path = 0;
    char name[KIV_PATH_CHARS];
    if (path_frompathname(KIV_PLUGINS_DIR, &path, name) != 0)
        return false;
    path_setdefault(path, 1);
    return true;
}

}  // namespace

bool load_hzkey()
{
    // The static keeps the first outcome, so a failed load is not tried again in this process.
    static const bool loaded = [] {
        if (!plugins_on_path())
            return false;
        nametab_add(sym("hzkey~"), sym("hzkey"), nullptr, nullptr);
        return class_findbyname_casefree(sym("box"), sym("hzkey~")) != nullptr;
    }();
    return loaded;
}

void *load_tapeloom()
{
    static void *const code = []() -> void * {
        // The program names the plug-in of both of the recorder's names.
        if (!plugins_on_path() || !class_findbyname_casefree(sym("box"), sym("mc.tapeloom~")) ||
            !class_findbyname_casefree(sym("box"), sym("tapeloom~")))
            return nullptr;
        // RTLD_NOLOAD gives a handle only if the lookups above already brought the library in.
        // Names found through it therefore belong to the copy the engine runs, and null comes back
        // instead of a second copy.
        return dlopen((std::string(KIV_PLUGINS_DIR) + "/tapeloom.kvo/Contents/Linux/tapeloom").c_str(), RTLD_NOW | RTLD_NOLOAD);
    }();
    return code;
}

void Signal::SetUp()
{
    ASSERT_NE(engine(), nullptr);
    stop();
    set("driver", "NonRealTime");
    set("float32", t_atom_long{0});
    set("vectorsize", t_atom_long{64});
    set("samplerate", 44100.0);
    // The counters outlive a test, so they start again here; vectorsize and samplerate keep their
    // values until a count~ is next built.
    counts().builds = 0;
    counts().performs = 0;
    counts().audiothread = false;
}

void Signal::TearDown()
{
    stop();
    // Cords go in a pass of their own, while both ends still exist; freeing in the same loop would
    // leave later objects joined to freed ones.
    for (t_object *x : made)
        kivtest::disconnect_all(x);
    for (t_object *x : made)
        object_free(x);
    made.clear();
}

t_object *Signal::make(const char *name, const char *args)
{
    t_object *x = kivtest::make_box(name, args);
    if (x)
        made.push_back(x);
    return x;
}

void Signal::free_now(t_object *x)
{
    kivtest::disconnect_all(x);
    for (t_object *m : made)
        for (long n = 0; n < outlet_count(m); ++n)
            for (long i = 0; i < inlet_count(x); ++i) {
                // Inlet 0 is the object itself and the others come from inlet_nth, the same rule
                // connect uses to make the cord.
                void *in = i == 0 ? static_cast<void *>(x) : inlet_nth(x, i);
                if (outlet_connected(outlet_nth(m, n), in))
                    outlet_rm(outlet_nth(m, n), in);
            }
    // Taken off the list before it is freed, or TearDown would free it again.
    made.erase(std::remove(made.begin(), made.end(), x), made.end());
    object_free(x);
}

bool Signal::connect(t_object *a, long n, t_object *b, long m)
{
    return outlet_add(outlet_nth(a, n), m == 0 ? static_cast<void *>(b) : inlet_nth(b, m)) == 0;
}

void Signal::disconnect(t_object *a, long n, t_object *b, long m)
{
    outlet_rm(outlet_nth(a, n), m == 0 ? static_cast<void *>(b) : inlet_nth(b, m));
}

// Callers write t_atom_long{64} to choose this overload, since a bare int converts to double just
// as well.
void Signal::set(const char *attr, t_atom_long v) { object_attr_setlong(engine(), sym(attr), v); }
void Signal::set(const char *attr, double v) { object_attr_setfloat(engine(), sym(attr), v); }
void Signal::set(const char *attr, const char *v) { object_attr_setsym(engine(), sym(attr), sym(v)); }
t_atom_long Signal::getlong(const char *attr) { return object_attr_getlong(engine(), sym(attr)); }
double Signal::getfloat(const char *attr) { return object_attr_getfloat(engine(), sym(attr)); }

void Signal::send(const char *msg, t_atom_long v)
{
    t_atom a = a_long(v);
    object_method_typed(engine(), sym(msg), 1, &a, nullptr);
}

void Signal::send(const char *msg) { object_method_typed(engine(), sym(msg), 0, nullptr, nullptr); }

t_object *Signal::capture(const char *name, const char *more)
{
    // The quotes keep a path with spaces together as one argument.
    std::string args = "\"" + file(name) + "\" " + more;
    return make("capture~", args.c_str());
}

std::vector<double> Signal::doubles(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The division drops an incomplete last value: 20 bytes give 2 doubles and leave 4 bytes out.
    // A file that cannot be opened gives an empty vector, not an error.
    std::vector<double> out(bytes.size() / sizeof(double));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(double));
    return out;
}

}  // namespace sigtest
