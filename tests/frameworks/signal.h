// The signal framework's tests: the framework started in process, objects
// made by name and joined by cords as patch cords join them, the engine's
// settings, offline rendering, and the doubles a capture~ wrote.
#ifndef KIV_TESTS_FRAMEWORKS_SIGNAL_H
#define KIV_TESTS_FRAMEWORKS_SIGNAL_H

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/dsp.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "tests/support/temp_tree.h"

namespace sigtest {

inline t_symbol *sym(const char *s) { return gensym(s); }

// The engine bound to "dsp" (the framework is started on first use).
t_object *engine();

// What the test signal class "count~" saw: its "dsp64"/"dsp" calls, its
// routine's runs and whether the last ran on a thread marked as the audio
// thread. count~ copies its input to its output.
struct Counts {
    std::atomic<long> builds{0};
    std::atomic<long> performs{0};
    std::atomic<bool> audiothread{false};
    std::atomic<long> vectorsize{0};
    std::atomic<double> samplerate{0};
};
Counts &counts();

// Loads the hzkey plug-in from the build (once).
bool load_hzkey();
// Loads the tapeloom plug-in from the build (once); its code, for the
// names it exports, or null.
void *load_tapeloom();

class Signal : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // An object made by name from box text, freed after the test.
    t_object *make(const char *name, const char *args = "");
    // Frees a made object now.
    void free_now(t_object *x);
    // Connects outlet n of a to inlet m of b; true when connected.
    static bool connect(t_object *a, long n, t_object *b, long m);
    static void disconnect(t_object *a, long n, t_object *b, long m);

    // The engine's settings (NonRealTime driver unless changed).
    static void set(const char *attr, t_atom_long v);
    static void set(const char *attr, double v);
    static void set(const char *attr, const char *v);
    static t_atom_long getlong(const char *attr);
    static double getfloat(const char *attr);
    static void send(const char *msg, t_atom_long v);
    static void send(const char *msg);
    static void start() { send("start"); }
    static void stop() { send("stop"); }
    static void render(t_atom_long samples) { send("render", samples); }

    // A file name for a capture~ in the test's folder.
    std::string file(const char *name) const { return tree.path(name); }
    // A capture~ writing to the named file: "capture~ <path> [more]".
    t_object *capture(const char *name, const char *more = "");
    // The doubles the file holds (read after its capture~ is freed).
    static std::vector<double> doubles(const std::string &path);

    kivtest::TempTree tree{"kivsignal"};
    std::vector<t_object *> made;
};

}  // namespace sigtest

#endif
