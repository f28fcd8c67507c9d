// tapeloom~ loaded from its bundle and run by the engine: ramps recorded
// offline into files of every type and sample format, read back by
// libsndfile and by the plug-in's own streaming reader; loop recording and
// its re-ordering; the names an "open" makes; the messages' errors; and
// the real-time path on a paced device, with a writer held back.
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sys/resource.h>

#include <csignal>

#include "externals/tapeloom/sfile.h"
#include "kernel/host.h"
#include "toolkit/audiowrapper.h"
#include "kiv/asyncfile.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/inlet.h"
#include "kiv/kivcache.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "tests/frameworks/signal.h"
#include "tests/support/console_sink.h"
#include "tests/toolkit/pacedaudio.h"

namespace sigtest {
namespace {

namespace fs = std::filesystem;

constexpr double kStep = 1.0 / 65536;  // the ramps' step per sample

// A number as box text, exactly.
std::string num(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.24f", v);  // box text has no exponents
    return text;
}

std::vector<unsigned char> bytes_of(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t be32(const std::vector<unsigned char> &b, size_t at)
{
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// A file as libsndfile reads it.
struct Sound {
    SF_INFO info{};
    std::vector<double> samples;  // interleaved
    bool ok = false;
};

Sound read_sound(const std::string &path)
{
    Sound s;
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &s.info);
    if (!f)
        return s;
    s.samples.resize(static_cast<size_t>(s.info.frames * s.info.channels));
    s.ok = sf_readf_double(f, s.samples.data(), s.info.frames) == s.info.frames;
    sf_close(f);
    return s;
}

class Tapeloom : public Signal {
protected:
    void SetUp() override
    {
        Signal::SetUp();
        // Loaded before the console sink stands in for the application's
        // core interface, which the plug-in loader goes through.
        ASSERT_NE(load_tapeloom(), nullptr);
        console = std::make_unique<kivtest::ConsoleSink>();
    }
    void TearDown() override
    {
        Signal::TearDown();
        console.reset();
    }

    std::string file(const std::string &name) const { return tree.path(name); }

    // A message as a patch sends it: "open /x/t", "record 1000".
    static void msg(t_object *x, const std::string &text)
    {
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, text.c_str());
        ASSERT_GT(ac, 0);
        object_method_typed(x, atom_getsym(av), ac - 1, av + 1, nullptr);
        sysmem_freeptr(av);
    }
    // Runs what waits for the main thread (the stops queued by the
    // routine).
    static void serve() { kiv_host_serve(-1); }

    // A recorder of n inputs, input i fed by a ramp starting at
    // -0.5 + i / 64 and growing by step a sample.
    t_object *recorder(long n, const std::string &more = "", double step = kStep)
    {
        t_object *rec = make("tapeloom~", (std::to_string(n) + " " + more).c_str());
        EXPECT_NE(rec, nullptr);
        for (long i = 0; i < n && rec; ++i) {
            t_object *ramp = make("ramp~", (num(-0.5 + i / 64.0) + " " + num(step)).c_str());
            EXPECT_TRUE(connect(ramp, 0, rec, i));
        }
        return rec;
    }
    // Channel c at recorded frame k: the ramp one sample earlier (the
    // interpolating writer starts from the previous vector's last sample,
    // 0 before the first).
    static double expected(long c, long k) { return k == 0 ? 0.0 : -0.5 + c / 64.0 + (k - 1) * kStep; }

    // Records: the messages, open, "record" unless a message starts the
    // recording, then the engine renders; stop, serve.
    void record(t_object *rec, const std::string &open, const std::vector<std::string> &messages, long samples)
    {
        for (const std::string &m : messages)
            if (m.rfind("record", 0) != 0 && m.rfind("loop", 0) != 0)
                msg(rec, m);
        msg(rec, "open " + open);
        bool started = false;
        for (const std::string &m : messages)
            if (m.rfind("record", 0) == 0 || m.rfind("loop", 0) == 0) {
                msg(rec, m);
                started = true;
            }
        if (!started)
            msg(rec, "record");
        start();
        render(samples);
        msg(rec, "int 0");
        serve();
        stop();
    }

    std::unique_ptr<kivtest::ConsoleSink> console;
};

// ---- Files of every type and format --------------------------------------------------------------

TEST_F(Tapeloom, RecordsOneSecondOfStereoIntoAnAiffFile)
{
    t_object *rec = recorder(2);
    record(rec, file("t"), {"record 1000"}, 44100 + 64 * 10);
    const std::string path = file("t.aiff");
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 54u + 176400u);
    const Sound s = read_sound(path);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.info.channels, 2);
    EXPECT_EQ(s.info.samplerate, 44100);
    EXPECT_EQ(s.info.frames, 44100);
    EXPECT_EQ(s.info.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    for (long k = 0; k < 44100; ++k)
        for (long c = 0; c < 2; ++c)
            ASSERT_NEAR(s.samples[k * 2 + c], expected(c, k), 1.0 / 32768) << k << " " << c;
}

struct FormatCase {
    const char *what;
    long inputs;
    std::vector<std::string> messages;
    const char *keyword;   // before the name in "open", or ""
    const char *open;      // the name given
    const char *file;      // the file it makes
    size_t header;
    long bytes;            // per sample
    int format;            // libsndfile's
    double step;           // one quantisation step
};

TEST_F(Tapeloom, WritesEveryTypeAndFormatOtherProgramsRead)
{
    const FormatCase cases[] = {
        {"wave 16", 2, {}, "", "t.wav", "t.wav", 46, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0 / 32768},
        {"wave 3 channels", 3, {}, "", "t3.wav", "t3.wav", 68, 2, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 1.0 / 32768},
        {"wave 11 channels 24", 11, {"samptype int24"}, "", "t11.wav", "t11.wav", 68, 3,
         SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 1.0 / 8388608},
        {"au mulaw", 1, {"samptype mulaw"}, "", "t.au", "t.au", 24, 1, SF_FORMAT_AU | SF_FORMAT_ULAW, 0.04},
        {"au alaw", 1, {"samptype alaw"}, "au", "ta", "ta.au", 24, 1, SF_FORMAT_AU | SF_FORMAT_ALAW, 0.04},
        {"aifc float32", 2, {"samptype float32"}, "", "tf", "tf.aiff", 72, 4, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1e-7},
        {"aifc float64", 1, {"samptype float64"}, "", "td.aif", "td.aif", 72, 8, SF_FORMAT_AIFF | SF_FORMAT_DOUBLE,
         1e-12},
        {"aiff 24", 13, {"format 24"}, "", "t24", "t24.aiff", 54, 3, SF_FORMAT_AIFF | SF_FORMAT_PCM_24,
         1.0 / 8388608},
        {"wave int32", 1, {"samptype int32"}, "wave", "t32", "t32.wav", 46, 4, SF_FORMAT_WAV | SF_FORMAT_PCM_32,
         1.0 / 2147483648.0},
        {"wave int8", 1, {"samptype int8"}, "", "t8.wav", "t8.wav", 46, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
         1.0 / 128},
        {"aiff int8", 1, {"samptype int8"}, "", "t8", "t8.aiff", 54, 1, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8,
         1.0 / 128},
    };
    t_sfile *(*sfile_new)() = reinterpret_cast<t_sfile *(*)()>(dlsym(load_tapeloom(), "sfile_new"));
    auto sfile_open = reinterpret_cast<long (*)(t_object *, t_sfile *, t_symbol *, short, t_fourcc, long)>(
        dlsym(load_tapeloom(), "sfile_open"));
    auto sfile_free = reinterpret_cast<void (*)(t_sfile *)>(dlsym(load_tapeloom(), "sfile_free"));
    ASSERT_TRUE(sfile_new && sfile_open && sfile_free);
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.what);
        t_object *rec = recorder(c.inputs);
        record(rec, (c.keyword[0] ? std::string(c.keyword) + " " : std::string()) + file(c.open),
               {c.messages.begin(), c.messages.end()}, 64 * 40);
        free_now(rec);
        const std::string path = file(c.file);
        ASSERT_TRUE(fs::exists(path));
        EXPECT_EQ(fs::file_size(path), c.header + 64 * 40 * c.inputs * c.bytes);
        const Sound s = read_sound(path);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.info.format, c.format);
        EXPECT_EQ(s.info.channels, c.inputs);
        EXPECT_EQ(s.info.samplerate, 44100);
        ASSERT_EQ(s.info.frames, 64 * 40);
        for (long k = 0; k < s.info.frames; ++k)
            for (long ch = 0; ch < c.inputs; ++ch)
                ASSERT_NEAR(s.samples[k * c.inputs + ch], expected(ch, k), c.step) << k << " " << ch;
        // The plug-in's own reader agrees.
        t_sfile *sf = sfile_new();
        const std::string name = fs::path(path).filename();
        short folder = 0;
        char base[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree.path("").c_str(), &folder, base), 0);
        const t_fourcc type = c.file[std::strlen(c.file) - 1] == 'v'   ? SNDFILE_TYPE_WAVE
                              : c.file[std::strlen(c.file) - 1] == 'u' ? SNDFILE_TYPE_ULAW
                                                                       : SNDFILE_TYPE_AIFF;
        ASSERT_EQ(sfile_open(nullptr, sf, gensym(name.c_str()), folder, type, 0), 0);
        EXPECT_EQ(sf->sf_channels, c.inputs);
        EXPECT_EQ(sf->sf_frames, 64 * 40);
        EXPECT_EQ(sf->sf_samplerate, 44100);
        EXPECT_EQ(sf->sf_dataoffset, static_cast<int64_t>(c.header));
        sfile_free(sf);
    }
}

TEST_F(Tapeloom, HeadersAndSilenceAsTheFormatsWantThem)
{
    // mu-law au: encoding 1; A-law: 27 (G.711), not 2 (8-bit linear).
    for (const char *type : {"mulaw", "alaw"}) {
        t_object *rec = make("tapeloom~", "1");
        record(rec, file(std::string(type) + ".au"), {std::string("samptype ") + type}, 64 * 4);
        free_now(rec);
        const std::vector<unsigned char> b = bytes_of(file(std::string(type) + ".au"));
        ASSERT_GE(b.size(), 24u);
        EXPECT_EQ(be32(b, 0), 0x2E736E64u);  // ".snd"
        EXPECT_EQ(be32(b, 4), 24u);
        EXPECT_EQ(be32(b, 8), 64u * 4);
        EXPECT_EQ(be32(b, 12), type[0] == 'm' ? 1u : 27u);
    }
    // 8-bit silence: unsigned 0x80 in WAVE, signed 0x00 in AIFF.
    for (const char *name : {"s8.wav", "s8.aif"}) {
        t_object *rec = make("tapeloom~", "1");
        record(rec, file(name), {"samptype int8"}, 64 * 4);
        free_now(rec);
        const std::vector<unsigned char> b = bytes_of(file(name));
        const bool wave = name[3] == 'w';
        const size_t header = wave ? 46 : 54;
        ASSERT_EQ(b.size(), header + 256);
        for (size_t k = header; k < b.size(); ++k)
            ASSERT_EQ(b[k], wave ? 0x80 : 0x00) << name << " " << k;
    }
    // A float AIFC names its compression "fl32".
    t_object *rec = make("tapeloom~", "1");
    record(rec, file("f"), {"samptype float32"}, 64);
    const std::vector<unsigned char> b = bytes_of(file("f.aiff"));
    ASSERT_GE(b.size(), 72u);
    EXPECT_EQ(be32(b, 8), 0x41494643u);   // "AIFC"
    EXPECT_EQ(be32(b, 50), 0x666C3332u);  // "fl32"
}

TEST_F(Tapeloom, PythonsWaveModuleReadsSixteenBitWave)
{
    t_object *rec = recorder(2);
    record(rec, file("py.wav"), {}, 64 * 100);
    const std::string script = "import wave,sys\nw=wave.open(sys.argv[1])\nprint(w.getnchannels(),w.getsampwidth(),"
                               "w.getframerate(),w.getnframes())\n";
    std::ofstream(file("read.py")) << script;
    const std::string command = "python3 \"" + file("read.py") + "\" \"" + file("py.wav") + "\" > \"" +
                                file("py.out") + "\" 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream out(file("py.out"));
    std::string line;
    std::getline(out, line);
    EXPECT_EQ(line, "2 2 44100 6400");
}

// ---- Time limits, loops ---------------------------------------------------------------------------

TEST_F(Tapeloom, ElapsedTimeCountsTheRecordedFramesAndHolds)
{
    t_object *rec = recorder(1);
    t_object *sink = capture("elapsed");
    ASSERT_TRUE(connect(rec, 0, sink, 0));
    record(rec, file("e"), {"record 10"}, 64 * 20);  // 441 frames
    free_now(sink);
    const std::vector<double> ms = doubles(file("elapsed"));
    ASSERT_EQ(ms.size(), 64u * 20);
    EXPECT_NEAR(ms[0], 1000.0 / 44100, 1e-9);
    EXPECT_NEAR(ms[440], 10.0, 1e-9);
    EXPECT_NEAR(ms.back(), 10.0, 1e-9);  // held after the stop
    EXPECT_EQ(bytes_of(file("e.aiff")).size(), 54u + 441 * 2);
}

// The file's frames of a 1-second stereo loop stopped after `total`
// frames: what the loop ends with was recorded at total - 44100 + j, and
// the loop starts at total % 44100 unless sorted.
void check_loop(const std::string &path, long total, bool sorted)
{
    const Sound s = read_sound(path);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.info.frames, 44100);
    const long split = total % 44100;
    for (long j = 0; j < 44100; ++j) {
        long k;
        if (sorted)
            k = total - 44100 + j;
        else
            k = j < split ? total - split + j : total - split - 44100 + j;
        for (long c = 0; c < 2; ++c)
            ASSERT_NEAR(s.samples[j * 2 + c], -0.5 + c / 64.0 + (k - 1) * (kStep / 8), 1.0 / 32768)
                << (sorted ? "sorted " : "") << j;
    }
}

TEST_F(Tapeloom, LoopKeepsTheLastSecondInRecordingOrderOrSorted)
{
    const long total = 64 * 1723;  // 2.5 s
    for (bool sorted : {false, true}) {
        t_object *rec = make("tapeloom~", sorted ? "2 @sortloop 1" : "2");
        for (long c = 0; c < 2; ++c) {
            t_object *ramp = make("ramp~", (num(-0.5 + c / 64.0) + " " + num(kStep / 8)).c_str());
            ASSERT_TRUE(connect(ramp, 0, rec, c));
        }
        const std::string name = sorted ? "sorted" : "loop";
        record(rec, file(name), {"loop 1000"}, total);
        free_now(rec);
        EXPECT_EQ(fs::file_size(file(name + ".aiff")), 54u + 176400u);
        check_loop(file(name + ".aiff"), total, sorted);
    }
}

TEST_F(Tapeloom, LoopStoppedBeforeItsFirstWrapKeepsWhatItHas)
{
    t_object *rec = make("tapeloom~", "1 @sortloop 1");
    record(rec, file("short"), {"loop 1000"}, 64 * 100);
    const Sound s = read_sound(file("short.aiff"));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.info.frames, 6400);
}

// ---- Names ---------------------------------------------------------------------------------------

TEST_F(Tapeloom, OpenNamesFilesByTypeAndSuffix)
{
    const struct {
        std::string open;
        const char *made;
        const char *warning;
    } cases[] = {
        {"foo", "foo.aiff", nullptr},
        {"foo.wav aiff", "foo.wav.aif", nullptr},
        {"bar bar", "bar.aiff", "unsupported audio file type bar"},
        {"x.wav", "x.wav", nullptr},
        {"y.au", "y.au", nullptr},
        {"z.raw", "z.raw", nullptr},
        {"w wave", "w.wav", nullptr},
    };
    for (const auto &c : cases) {
        t_object *rec = make("tapeloom~", "1");
        console->clear();
        msg(rec, "open " + tree.path("") + "/" + c.open);
        EXPECT_TRUE(fs::exists(file(c.made))) << c.open;
        EXPECT_EQ(console->contains(c.warning ? c.warning : "unsupported audio file type bar"), c.warning != nullptr)
            << c.open;
        free_now(rec);
    }
    // A keyword first: the second is the name, and draws no warning.
    t_object *rec = make("tapeloom~", "1");
    console->clear();
    msg(rec, "open wave " + file("k"));
    EXPECT_TRUE(fs::exists(file("k.wav")));
    EXPECT_TRUE(console->texts().empty());
    // A raw file has no header.
    msg(rec, "record");
    start();
    render(64);
    msg(rec, "int 0");
    msg(rec, "open raw " + file("r"));
    msg(rec, "record");
    render(128);
    msg(rec, "int 0");
    stop();
    EXPECT_EQ(fs::file_size(file("r.raw")), 256u);
}

TEST_F(Tapeloom, OpenWithoutANameAsksTheDialogAndSd2IsRefused)
{
    t_object *rec = make("tapeloom~", "1");
    msg(rec, "open " + file("first"));
    console->clear();
    // The dialog of this build is always cancelled: nothing more happens.
    msg(rec, "open wave");
    EXPECT_TRUE(console->texts().empty());
    msg(rec, "print");
    EXPECT_TRUE(console->contains(" idle"));
    msg(rec, "open " + file("second"));
    console->clear();
    msg(rec, "open sd2");
    EXPECT_TRUE(console->contains("sd2 filetype not supported"));
    msg(rec, "print");
    EXPECT_TRUE(console->contains(" idle"));
    EXPECT_TRUE(fs::exists(file("second.aiff")));
    EXPECT_EQ(fs::file_size(file("second.aiff")), 54u);
}

// ---- Messages -------------------------------------------------------------------------------------

TEST_F(Tapeloom, MessagesReportTheirErrorsAndChangeNothing)
{
    t_object *rec = make("tapeloom~", "2");
    const struct {
        const char *message;
        const char *text;
    } cases[] = {
        {"loop 0", "loop: argument must be > 0"},
        {"loop -5", "loop: argument must be > 0"},
        {"record", "start requested without preceding 'open'"},
        {"int 1", "start requested without preceding 'open'"},
        {"format 12", "sample size 12 bits not supported"},
        {"format 64", "sample size 64 bits not supported"},  // 8-byte linear samples are no format
        {"samptype bogus", "unknown samptype bogus"},
    };
    for (const auto &c : cases) {
        console->clear();
        msg(rec, c.message);
        EXPECT_TRUE(console->contains(c.text)) << c.message;
    }
    // 16-bit floats are no format either: the float type stays whole.
    msg(rec, "samptype float32");
    console->clear();
    msg(rec, "format 16");
    EXPECT_TRUE(console->contains("sample size 16 bits not supported"));
    record(rec, file("kept"), {}, 64);
    const Sound s = read_sound(file("kept.aiff"));
    EXPECT_EQ(s.info.format, SF_FORMAT_AIFF | SF_FORMAT_FLOAT);
}

TEST_F(Tapeloom, AFailedWriteSaysSoAndLeavesTheRecorderIdle)
{
    // Files of this process may not grow past 100,000 bytes for a while.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    t_object *rec = recorder(2, "20160");  // small chunks: written while rendering
    msg(rec, "open " + file("full"));
    msg(rec, "record");
    start();
    render(44100);
    serve();
    bool said = false;
    for (const std::string &t : console->texts())
        said = said || t.rfind("error writing full.aiff, err ", 0) == 0;
    EXPECT_TRUE(said);
    console->clear();
    msg(rec, "print");
    EXPECT_TRUE(console->contains(" idle"));
    // The next stop closes the file with what could be written, in order,
    // while the file still may not grow.
    msg(rec, "int 0");
    stop();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);
    const Sound s = read_sound(file("full.aiff"));
    ASSERT_TRUE(s.ok);
    EXPECT_GT(s.info.frames, 20000);
    EXPECT_LE(fs::file_size(file("full.aiff")), 100000u);
    for (long k = 0; k < s.info.frames; ++k)
        ASSERT_NEAR(s.samples[k * 2], expected(0, k), 1.0 / 32768) << k;
}

TEST_F(Tapeloom, PrintTellsTheStateAndTheQueue)
{
    t_object *rec = make("tapeloom~", "1");
    msg(rec, "print");
    EXPECT_EQ(console->texts(), (std::vector<std::string>{"tapeloom~ status:", " idle",
                                                         " queue head 0 tail 0, 0 bytes written"}));
    msg(rec, "open " + file("p"));
    msg(rec, "record");
    console->clear();
    msg(rec, "print");
    EXPECT_TRUE(console->contains(" recording"));
    msg(rec, "int 0");
}

TEST_F(Tapeloom, FormatWhileRecordingWaitsForTheNextFile)
{
    t_object *rec = recorder(1);
    msg(rec, "open " + file("a"));
    msg(rec, "record");
    start();
    render(64 * 4);
    msg(rec, "format 24");
    render(64 * 4);
    msg(rec, "int 0");
    msg(rec, "open " + file("b"));
    msg(rec, "record");
    render(64 * 4);
    msg(rec, "int 0");
    stop();
    EXPECT_EQ(read_sound(file("a.aiff")).info.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    EXPECT_EQ(read_sound(file("a.aiff")).info.frames, 64 * 8);
    EXPECT_EQ(read_sound(file("b.aiff")).info.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_24);
}

TEST_F(Tapeloom, CreationLimitsChannelsAndNamesItsMultichannelForm)
{
    const struct {
        const char *name;
        const char *args;
        long inlets;
    } cases[] = {{"tapeloom~", "100", 64}, {"tapeloom~", "0", 1}, {"tapeloom~", "-3", 1},
                 {"tapeloom~", "5 0 1", 5}, {"mc.tapeloom~", "8", 1}};
    for (const auto &c : cases) {
        auto *x = reinterpret_cast<t_pxobject *>(make(c.name, c.args));
        ASSERT_NE(x, nullptr) << c.args;
        EXPECT_EQ(x->z_in, c.inlets) << c.name << " " << c.args;
        EXPECT_EQ((x->z_misc & Z_MC_INLETS) != 0, c.name[0] == 'm');
        char page[64] = "";
        object_method(x, gensym("refpagename"), page);
        EXPECT_STREQ(page, c.name);
        char assist[512] = "";
        object_method(x, gensym("assist"), nullptr, reinterpret_cast<void *>(1), reinterpret_cast<void *>(0), assist);
        EXPECT_STREQ(assist, c.name[0] == 'm' ? "(multi-channel signal) Record Input, 1/0 Record On/Off"
                                               : "(signal) Record Ch 1, 1/0 Record On/Off");
    }
}

TEST_F(Tapeloom, MultichannelInletRecordsEveryChannelItGets)
{
    t_object *rec = make("mc.tapeloom~", "3");
    t_object *sig = make("mc.sig~", "0.25 -0.5 0.125");
    ASSERT_TRUE(connect(sig, 0, rec, 0));
    record(rec, file("mc"), {}, 64 * 4);
    const Sound s = read_sound(file("mc.aiff"));
    ASSERT_EQ(s.info.channels, 3);
    ASSERT_EQ(s.info.frames, 256);
    EXPECT_EQ(s.samples[3 * 10 + 0], 0.25);
    EXPECT_EQ(s.samples[3 * 10 + 1], -0.5);
    EXPECT_EQ(s.samples[3 * 10 + 2], 0.125);
}

// ---- The real-time path ---------------------------------------------------------------------------

class TapeloomDevice : public Tapeloom {
protected:
    void TearDown() override
    {
        Tapeloom::TearDown();
        jaudiowrapper_shutdown();
        jaudiowrapper_setup();
    }
    static bool serve_until(const std::function<bool()> &done, int tries = 4000)
    {
        for (int i = 0; i < tries && !done(); ++i) {
            kiv_host_serve(5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    void run_device(double speed)
    {
        kivtest::PacedOptions options;
        options.speed = speed;
        ASSERT_TRUE(jaudiowrapper_addtype(kivtest::paced_type(options)));
        set("driver", "Paced");
        set("iovectorsize", t_atom_long{256});
    }
};

TEST_F(TapeloomDevice, RecordsSixteenChannelsWithoutAGapOrARepeat)
{
    run_device(8);
    const long vector = getlong("vectorsize");
    ASSERT_GT(vector, 0);
    // 24-bit samples: a ramp step is 16 quantisation steps, so a gap or a
    // repeated frame shows.
    t_object *rec = recorder(16, "", kStep / 8);
    msg(rec, "samptype int24");
    msg(rec, "open " + file("rt"));
    msg(rec, "record 10000");
    start();
    ASSERT_EQ(getlong("attr_dspstate"), 1);
    // The routine queues the stop itself once it has 10 s. A machine that
    // holds the file thread back for longer than the ring lasts makes the
    // recorder drop vectors, and say so: that is noted, not failed.
    bool dropped = false;
    ASSERT_TRUE(serve_until([&] {
        dropped = dropped || console->contains("skipping one or more vectors");
        console->clear();
        msg(rec, "print");
        return console->contains(" idle");
    }));
    // The file closes with the stop the routine queued, or this one.
    msg(rec, "int 0");
    stop();
    kiv_host_serve(-1);
    dropped = dropped || console->contains("skipping one or more vectors");
    const Sound s = read_sound(file("rt.aiff"));
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.info.channels, 16);
    ASSERT_EQ(s.info.frames, 441000);
    // Every frame follows the one before by one ramp step; the only other
    // step allowed is a jump forward by whole dropped vectors, at a
    // vector's start, in every channel alike, after the notice.
    const double step = kStep / 8;
    const double lsb = 1.5 / 8388608;
    long jumps = 0;
    for (long k = 2; k < s.info.frames; ++k) {
        // Enough dropped vectors carry the ramps past full scale, where the
        // file holds them: channel 15, which starts highest, gets there
        // first, and nothing after it can be compared.
        if (s.samples[k * 16 + 15] >= 1.0 - 2 * lsb)
            break;
        const double d0 = s.samples[k * 16] - s.samples[(k - 1) * 16];
        if (std::abs(d0 - step) > lsb) {
            const double frames = (d0 - step) / step;
            const double whole = std::round(frames / vector) * vector;
            ASSERT_TRUE(dropped) << "a gap or repeat at frame " << k << " with no vector dropped";
            ASSERT_EQ(k % vector, 0) << k;
            ASSERT_GT(whole, 0) << "a repeat at frame " << k;
            ASSERT_NEAR(frames * step, whole * step, lsb) << k;
            ++jumps;
        }
        for (long c = 1; c < 16; ++c)
            ASSERT_NEAR(s.samples[k * 16 + c] - s.samples[(k - 1) * 16 + c], d0, 2 * lsb) << k << " " << c;
    }
    if (dropped)
        std::printf("note: the machine held the file thread back; %ld run(s) of vectors were dropped\n", jumps);
}

// Holds the file thread: a request whose completion waits for the test.
struct Blocker {
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    t_asyncfile *file = nullptr;
    t_asyncfile_params params{};
    char byte = 0;

    static void hold(t_asyncfile_params *p)
    {
        auto *b = static_cast<Blocker *>(p->userdata);
        b->holding = true;
        while (!b->release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST_F(TapeloomDevice, ASlowWriterSkipsVectorsAndNeverWritesPastTheRing)
{
    run_device(4);
    for (long channels : {11L, 13L}) {
        SCOPED_TRACE(channels);
        t_object *rec = recorder(channels, "20160");  // the smallest ring: quickly full
        const std::string name = "slow" + std::to_string(channels);
        msg(rec, "open " + file(name));
        Blocker blocker;
        short folder = 0;
        char base[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree.path("").c_str(), &folder, base), 0);
        ASSERT_EQ(asyncfile_create((name + ".held").c_str(), folder, 3, 0, &blocker.file, 0), 0);
        blocker.params.handle = blocker.file;
        blocker.params.buffer = &blocker.byte;
        blocker.params.count = 1;
        blocker.params.callback = Blocker::hold;
        blocker.params.userdata = &blocker;
        ASSERT_EQ(asyncfile_write(&blocker.params), 0);
        msg(rec, "record");
        start();
        const bool skipped = serve_until([&] { return console->contains("skipping one or more vectors"); });
        blocker.release = true;
        EXPECT_TRUE(skipped);
        msg(rec, "int 0");
        stop();
        asyncfile_close(blocker.file);
        const Sound s = read_sound(file(name + ".aiff"));
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.info.channels, channels);
        EXPECT_GT(s.info.frames, 0);
        // Whole frames only: every channel keeps its own ramp.
        for (long k = 1; k < s.info.frames; ++k)
            ASSERT_NEAR(s.samples[k * channels + 1] - s.samples[k * channels], 1.0 / 64, 2.0 / 32768) << k;
        free_now(rec);
        console->clear();
    }
}

// ---- The streaming reader -------------------------------------------------------------------------

class Sfile : public Tapeloom {
protected:
    template <typename F>
    F fn(const char *name)
    {
        return reinterpret_cast<F>(dlsym(load_tapeloom(), name));
    }
    short folder()
    {
        short path = 0;
        char base[KIV_PATH_CHARS];
        EXPECT_EQ(path_frompathname(tree.path("").c_str(), &path, base), 0);
        return path;
    }
    using Open = long (*)(t_object *, t_sfile *, t_symbol *, short, long);
    t_sfile *(*make_sfile)() = fn<t_sfile *(*)()>("sfile_new");
    void (*free_sfile)(t_sfile *) = fn<void (*)(t_sfile *)>("sfile_free");
};

TEST_F(Sfile, RawFilesAreStereoSixteenBitAt44100)
{
    std::ofstream(file("raw.raw"), std::ios::binary) << std::string(176400, '\0');
    t_sfile *x = make_sfile();
    ASSERT_EQ(fn<Open>("sfile_rawopen")(nullptr, x, gensym("raw.raw"), folder(), 0), 0);
    EXPECT_EQ(x->sf_frames, 44100);
    EXPECT_EQ(x->sf_channels, 2);
    EXPECT_EQ(x->sf_samplebytes, 2);
    EXPECT_EQ(x->sf_samplerate, 44100);
    EXPECT_EQ(x->sf_bigendian, 0);
    EXPECT_EQ(x->sf_open, 1);
    EXPECT_NE(x->sf_file, nullptr);
    free_sfile(x);
}

TEST_F(Sfile, FailuresReportAndLeaveTheRecordClosed)
{
    t_sfile *x = make_sfile();
    std::ofstream(file("s.sd2")) << "x";
    EXPECT_NE(fn<Open>("sfile_sd2open")(nullptr, x, gensym("s.sd2"), folder(), 0), 0);
    EXPECT_TRUE(console->contains("error opening s.sd2, err -1"));
    console->clear();
    EXPECT_NE(fn<Open>("sfile_aiffopen")(nullptr, x, gensym("missing.aif"), folder(), 0), 0);
    EXPECT_EQ(console->texts().size(), 1u);
    EXPECT_EQ(x->sf_open, 0);
    free_sfile(x);
}

TEST_F(Sfile, AsynchronousOpenAndTheLoopMarkers)
{
    // An AIFF file with a sustain loop between markers 1 and 2, the first
    // marker's name of even length (so padded).
    std::vector<unsigned char> f;
    auto text = [&](const char *s) {
        for (int i = 0; i < 4; ++i)
            f.push_back(static_cast<unsigned char>(s[i]));
    };
    auto be = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            f.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    text("FORM"); be(0, 4); text("AIFF");
    text("COMM"); be(18, 4); be(1, 2); be(4, 4); be(16, 2);
    const unsigned char rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    f.insert(f.end(), rate, rate + 10);
    // Marker 1 at frame 1 named "ab" (two characters: a pad byte follows),
    // marker 2 at frame 3 named "c".
    text("MARK"); be(20, 4); be(2, 2);
    be(1, 2); be(1, 4); be(2, 1); f.push_back('a'); f.push_back('b'); f.push_back(0);
    be(2, 2); be(3, 4); be(1, 1); f.push_back('c');
    // A forward sustain loop from marker 1 to marker 2.
    text("INST"); be(20, 4); be(60, 1); be(0, 1); be(0, 1); be(127, 1); be(1, 1); be(127, 1); be(0, 2);
    be(1, 2); be(1, 2); be(2, 2); be(0, 2); be(0, 2); be(0, 2);
    text("SSND"); be(8 + 8, 4); be(0, 4); be(0, 4); be(0, 4); be(0, 4);
    std::ofstream(file("loop.aif"), std::ios::binary).write(reinterpret_cast<const char *>(f.data()),
                                                            static_cast<std::streamsize>(f.size()));
    t_sfile *x = make_sfile();
    ASSERT_EQ(fn<Open>("sfile_aiffopen")(nullptr, x, gensym("loop.aif"), folder(), SFILE_ASYNC), 0);
    EXPECT_EQ(x->sf_loopstart, 1);
    EXPECT_EQ(x->sf_loopend, 3);
    EXPECT_EQ(x->sf_frames, 4);
    EXPECT_NE(x->sf_async, nullptr);
    EXPECT_EQ(x->sf_file, nullptr);
    // A player's read, completed by the reader's callback.
    t_asyncfile_params *p = asyncfile_params_new();
    char data[8];
    p->handle = x->sf_async;
    p->buffer = data;
    p->count = 8;
    p->position = x->sf_dataoffset;
    p->callback = fn<t_asyncfile_callback>("sfile_async_done");
    p->userdata = x;
    x->sf_pending = 1;
    ASSERT_EQ(asyncfile_read(p), 0);
    for (int i = 0; i < 1000 && std::atomic_ref<int64_t>(x->sf_pending).load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(std::atomic_ref<int64_t>(x->sf_pending).load(), 0);
    free_sfile(x);
}

TEST_F(Sfile, ImportConvertsThroughTheBufferOnceIntoTheCache)
{
    using Import = long (*)(t_object *, t_sfile *, t_symbol **, short *, long);
    // A FLAC file: not a type the header reader knows.
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE *out = sf_open(file("tone.flac").c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    std::vector<float> v(1000, 0.25f);
    sf_writef_float(out, v.data(), 1000);
    sf_close(out);

    t_sfile *x = make_sfile();
    t_symbol *name = gensym("tone.flac");
    short path = folder();
    ASSERT_EQ(fn<Import>("sfile_importopen")(nullptr, x, &name, &path, 0), 0);
    EXPECT_STREQ(name->s_name, "tone.flac.aif");
    EXPECT_EQ(path, kivcache_getpath());
    EXPECT_EQ(x->sf_frames, 1000);
    EXPECT_EQ(x->sf_samplebytes, 3);
    free_sfile(x);
    // A second import finds the copy current and converts nothing: the
    // copy keeps the date given to it here.
    ASSERT_EQ(path_setfilemoddate("tone.flac.aif", kivcache_getpath(), uint64_t{5000000000}), 0);
    x = make_sfile();
    name = gensym("tone.flac");
    path = folder();
    ASSERT_EQ(fn<Import>("sfile_importopen")(nullptr, x, &name, &path, 0), 0);
    uint64_t date = 0;
    ASSERT_EQ(path_getfilemoddate("tone.flac.aif", kivcache_getpath(), &date), 0);
    EXPECT_EQ(date, uint64_t{5000000000});
    free_sfile(x);
    // What the buffer cannot read.
    std::ofstream(file("junk.xyz")) << "not a sound";
    x = make_sfile();
    name = gensym("junk.xyz");
    path = folder();
    EXPECT_EQ(fn<Import>("sfile_importopen")(nullptr, x, &name, &path, 0), SFILE_ERR_UNPLAYABLE);
    EXPECT_TRUE(console->contains("junk.xyz : unable to play this type of file"));
    free_sfile(x);
}

TEST_F(Sfile, CacheCopiesAreCurrentWhileNotOlderThanTheirSource)
{
    const short cache = kivcache_getpath();
    ASSERT_NE(cache, 0);
    std::ofstream(file("src.wav")) << "s";
    EXPECT_EQ(kivcache_checkfile("src.cachetest", 0, nullptr), 0);
    char native[KIV_PATH_CHARS];
    ASSERT_EQ(path_toabsolutesystempath(cache, "src.cachetest", native), 0);
    std::ofstream(native) << "copy";
    EXPECT_EQ(kivcache_checkfile("src.cachetest", 0, nullptr), 1);
    ASSERT_EQ(path_setfilemoddate("src.cachetest", cache, uint64_t{4000000000}), 0);
    ASSERT_EQ(path_setfilemoddate("src.wav", folder(), uint64_t{3000000000}), 0);
    EXPECT_EQ(kivcache_checkfile("src.cachetest", folder(), "src.wav"), 1);
    ASSERT_EQ(path_setfilemoddate("src.wav", folder(), uint64_t{4000000001}), 0);
    EXPECT_EQ(kivcache_checkfile("src.cachetest", folder(), "src.wav"), 0);
    std::remove(native);
}

}  // namespace
}  // namespace sigtest
