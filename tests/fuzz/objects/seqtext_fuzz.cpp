// Fuzz target for seq's text form: any text read as a sequence ("read" of a
// .txt file), printed, played through a midiparse at several speeds and from
// ticks, moved and scaled in time, and written back as text and as a MIDI
// file. Beside the sanitizers' checks it asserts that the text form is
// stable: the text written from what was read, read and written again,
// gives the same text. Not for an exclusive cut short: the sequence's byte
// assembler keeps one that a stray status byte interrupted, without its
// 247, which the text form writes as it is but a second reading cannot
// assemble again (it takes the messages after it into the exclusive).
//
// Input: the text of the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "kiv/atom.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"

namespace {

std::string s_folder;

void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    kivfuzz::start_quietly();
    // Memory-backed when there is such a folder: every write is synced.
    char shm[] = "/dev/shm/seqtext_fuzz.XXXXXX";
    char tmp[] = "/tmp/seqtext_fuzz.XXXXXX";
    char *folder = mkdtemp(shm);
    if (!folder)
        folder = mkdtemp(tmp);
    if (!folder)
        kivfuzz::fail("seqtext_fuzz", "no temporary folder");
    s_folder = folder;
}

std::string path(const char *name) { return s_folder + "/" + name; }

std::string contents(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether a message of the text form is an exclusive without its end:
// "time 240 ... b;" with b not 247.
bool has_cut_exclusive(const std::string &text)
{
    std::istringstream messages(text);
    std::string message;
    while (std::getline(messages, message, ';')) {
        std::istringstream words(message);
        std::vector<long long> numbers;
        for (long long n; words >> n;)
            numbers.push_back(n);
        if (numbers.size() >= 2 && numbers[1] == 240 && numbers.back() != 247)
            return true;
    }
    return false;
}

t_object *make(const char *name)
{
    return static_cast<t_object *>(object_new_typed(gensym("box"), gensym(name), 0, nullptr));
}

void message(t_object *x, const char *selector, const std::string &arg = "")
{
    t_atom a;
    atom_setsym(&a, gensym(arg.c_str()));
    typedmess(x, gensym(selector), arg.empty() ? 0 : 1, &a);
}

void message(t_object *x, const char *selector, double value)
{
    t_atom a;
    atom_setfloat(&a, value);
    typedmess(x, gensym(selector), 1, &a);
}

// Polls the global scheduler a few times over a second from now.
void play_for_a_while()
{
    double t = 0;
    scheduler_gettime(nullptr, &t);
    for (int i = 1; i <= 20; ++i) {
        double at = t + 50.0 * i;
        sched_takepoll(1, &at);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    {
        std::ofstream out(path("in.txt"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    t_object *x = make("seq");
    t_object *y = make("seq");
    t_object *parse = make("midiparse");
    if (!x || !y || !parse)
        kivfuzz::fail("seqtext_fuzz", "an object could not be made");
    outlet_add(outlet_nth(x, 0), parse);

    message(x, "read", path("in.txt"));
    message(x, "print");
    message(x, "write", path("once.txt"));
    message(y, "read", path("once.txt"));
    message(y, "write", path("twice.txt"));
    const std::string once = contents(path("once.txt"));
    const std::string twice = contents(path("twice.txt"));
    if (once != twice && !has_cut_exclusive(once))
        kivfuzz::fail("seqtext_fuzz", "the text form changed when read and written again", once + "\n----\n" + twice);

    message(x, "write", path("out.mid"));
    message(y, "read", path("out.mid"));
    message(y, "print");

    typedmess(x, gensym("bang"), 0, nullptr);
    play_for_a_while();
    message(x, "start", 4096.0);
    play_for_a_while();
    message(x, "start", -1.0);
    for (int i = 0; i < 4; ++i) {
        typedmess(x, gensym("tick"), 0, nullptr);
        play_for_a_while();
    }
    message(x, "hook", 0.5);
    message(x, "addeventdelay", 3.5);
    message(x, "delay", 2.0);
    message(x, "start", 512.0);
    play_for_a_while();

    object_free(x);
    object_free(y);
    object_free(parse);
    std::remove(path("in.txt").c_str());
    std::remove(path("once.txt").c_str());
    std::remove(path("twice.txt").c_str());
    std::remove(path("out.mid").c_str());
    return 0;
}
