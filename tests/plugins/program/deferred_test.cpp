// The libraries libkiv.so opens on first use: none of them is loaded with
// the library, every function listed for them exists at the listed version
// (a wrong entry would end the program on first use), and calls through the
// library's entry points reach them with their arguments whole.
#include <dlfcn.h>
#include <sndfile.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/datetime.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/regexp.h"
#include "kiv/symbol.h"
#include "tests/support/elf_symbols.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string name;
    std::string version;  // empty: the library's default
};

// soname -> listed functions.
std::map<std::string, std::vector<Entry>> deferred_lists()
{
    std::map<std::string, std::vector<Entry>> lists;
    for (const auto &file : fs::directory_iterator(KIV_DEFERRED_LISTS)) {
        if (file.path().extension() != ".syms")
            continue;
        std::vector<Entry> &entries = lists[file.path().stem().string()];
        std::ifstream in(file.path());
        std::string line;
        while (std::getline(in, line)) {
            line.erase(0, line.find_first_not_of(" \t"));
            line.erase(line.find_last_not_of(" \t\r") + 1);
            if (line.empty() || line[0] == '#')
                continue;
            size_t at = line.find('@');
            entries.push_back({line.substr(0, at), at == std::string::npos ? "" : line.substr(at + 1)});
        }
    }
    return lists;
}

#if defined(__x86_64__)

TEST(DeferredLibraries, NoneIsLoadedWithLibkiv)
{
    auto lists = deferred_lists();
    ASSERT_FALSE(lists.empty());
    std::vector<std::string> needed = kivtest::elf_needed(KIV_LIBKIV_PATH);
    ASSERT_FALSE(needed.empty()) << "no needed libraries read from " << KIV_LIBKIV_PATH;
    std::set<std::string> imported = kivtest::elf_symbols(KIV_LIBKIV_PATH).undefined;
    for (const auto &[soname, entries] : lists) {
        if (std::find(needed.begin(), needed.end(), soname) == needed.end())
            continue;
        // Name the functions that keep it: they are missing from its list.
        std::set<std::string> defined = kivtest::elf_symbols(kivtest::elf_loaded_path(soname.c_str())).defined;
        std::vector<std::string> unlisted;
        for (const std::string &name : imported)
            if (defined.count(name.substr(0, name.find('@'))))
                unlisted.push_back(name);
        ADD_FAILURE() << soname << " is loaded with libkiv.so; add to its list: " << testing::PrintToString(unlisted);
    }
}

TEST(DeferredLibraries, EveryListedFunctionExistsAtItsVersion)
{
    for (const auto &[soname, entries] : deferred_lists()) {
        // The system's libraries by name, Kiv's own beside libkiv.so.
        void *lib = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            lib = dlopen((fs::path(KIV_LIBKIV_PATH).parent_path() / soname).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        EXPECT_FALSE(entries.empty()) << soname;
        for (const Entry &e : entries) {
            void *fn = e.version.empty() ? dlsym(lib, e.name.c_str()) : dlvsym(lib, e.name.c_str(), e.version.c_str());
            EXPECT_NE(fn, nullptr) << soname << ": " << e.name << "@" << e.version;
        }
        dlclose(lib);
    }
}

#endif

// OpenSSL (base64), PCRE (whose blocks are freed with the library's own
// free function, found at run time) and ICU's date formatter (eight arguments, two on the
// stack, and a date passed as a double) through libkiv.so's entry points.
TEST(DeferredLibraries, CallsReachTheLibrariesWithTheirArguments)
{
    char *text = nullptr;
    t_ptr_size size = 0;
    ASSERT_EQ(b64_doencode("Kiv", 3, &text, &size, 0), 0);
    EXPECT_STREQ(text, "S2l2");
    char *bytes = nullptr;
    t_ptr_size length = 0;
    ASSERT_EQ(b64_unencode_nonl(text, size - 1, &bytes, &length), 0);
    EXPECT_EQ(std::string(bytes, length), "Kiv");
    sysmem_freeptr(text);
    sysmem_freeptr(bytes);

    t_datetime when = {};
    when.year = 2031;
    when.month = 7;
    when.day = 19;
    when.hour = 14;
    when.minute = 47;
    char first[128] = {};
    char again[128] = {};
    sysdateformat_formatdatetime(&when, 0, 0, first, sizeof first);
    sysdateformat_formatdatetime(&when, 0, 0, again, sizeof again);
    EXPECT_NE(std::strstr(first, "47"), nullptr) << first;
    EXPECT_NE(std::strstr(first, "19"), nullptr) << first;
    EXPECT_STREQ(first, again);

    t_kivpcre *x = kivpcre_new("k(i+)v", nullptr);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(kivpcre_set_regex(x, "(\\d+)-(\\d+)"), 0);  // the first pattern and its tables go
    t_atomarray *result = nullptr;
    ASSERT_EQ(kivpcre_execute(x, "at 12-345", &result, nullptr), 0);
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(result, &ac, &av);
    ASSERT_GE(ac, 1);
    EXPECT_STREQ(atom_getsym(av)->s_name, "12-345");
    object_free(result);
    object_free(x);  // its free method gives the pattern and tables back
}

// The sound-file codecs through the sound file service: a FLAC file it
// writes reads back sample for sample (the encoder and the decoder), and an
// Ogg Vorbis file written by libsndfile reads back close to what was
// written (the Ogg, Vorbis and Vorbis file libraries).
class DeferredSoundFiles : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(mkdtemp(root), nullptr);
        char leaf[KIV_PATH_CHARS] = {};
        ASSERT_EQ(path_frompathname(root, &folder, leaf), 0);
        x = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jsoundfile")));
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override
    {
        if (x)
            object_free(x);
        fs::remove_all(root);
    }
    template <typename R, typename... A>
    R call(const char *name, A... args)
    {
        auto fn = reinterpret_cast<R (*)(t_object *, A...)>(
            reinterpret_cast<void (*)(void)>(object_getmethod(x, gensym(name))));
        EXPECT_NE(fn, nullptr) << name;
        return fn ? fn(x, args...) : R();
    }
    std::vector<float> read_back(const char *name, size_t frames)
    {
        std::vector<float> back(frames, 99.0f);
        if (call<long>("open", folder, name, -1, 0) != 0) {
            ADD_FAILURE() << name << " does not open";
            return back;
        }
        EXPECT_EQ(call<int64_t>("getlength"), static_cast<int64_t>(frames)) << name;
        call<void>("readfloats", back.data(), 0u, static_cast<unsigned int>(frames), 1);
        return back;
    }

    char root[64] = "/tmp/kiv_deferred_sound.XXXXXX";
    short folder = 0;
    t_object *x = nullptr;
};

std::vector<float> ramp(size_t frames)
{
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>((static_cast<long>(i % 64) - 32) / 64.0);
    return out;
}

double max_error(const std::vector<float> &a, const std::vector<float> &b)
{
    double error = a.size() == b.size() ? 0.0 : 1e9;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        error = std::max(error, static_cast<double>(std::abs(a[i] - b[i])));
    return error;
}

TEST_F(DeferredSoundFiles, FlacWrittenAndReadAndOggVorbisRead)
{
    const std::vector<float> flac = ramp(1000);
    call<long>("open", folder, "ramp.flac", -1, 0);  // not there yet: the write's target
    call<void>("format", static_cast<t_fourcc>(0x464C4143));  // "FLAC"
    call<void>("sr", 44100.0);
    ASSERT_EQ(call<long>("writefloats", flac.data(), static_cast<unsigned int>(flac.size()), 1, 16,
                         static_cast<unsigned char>(0)),
              0);
    std::vector<float> back = read_back("ramp.flac", flac.size());
    EXPECT_LT(max_error(back, flac), 1.0 / 16384) << "FLAC keeps 16 bits";

    const std::vector<float> ogg = ramp(4096);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    std::string path = std::string(root) + "/ramp.ogg";
    SNDFILE *out = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_float(out, ogg.data(), static_cast<sf_count_t>(ogg.size())),
              static_cast<sf_count_t>(ogg.size()));
    sf_close(out);
    back = read_back("ramp.ogg", ogg.size());
    EXPECT_LT(max_error(back, ogg), 0.25) << "lossy, but the ramp, not silence or noise";
}

// Kiv's own module over yaml-cpp, opened from beside libkiv.so on the
// first YAML work: a dictionary written as YAML reads back as it was.
TEST(DeferredLibraries, YamlGoesThroughTheModuleBesideLibkiv)
{
    dictionary_yaml_init();
    t_object *yaml = static_cast<t_object *>(object_new(gensym("nobox"), gensym("yaml")));
    ASSERT_NE(yaml, nullptr);
    fs::path folder = fs::temp_directory_path() / ("kiv_deferred_" + std::to_string(getpid()));
    fs::create_directories(folder);
    short path = 0;
    char leaf[KIV_PATH_CHARS] = {};
    ASSERT_EQ(path_frompathname(folder.c_str(), &path, leaf), 0);
    char name[] = "doc.yaml";
    void *where = reinterpret_cast<void *>(static_cast<t_ptr_int>(path));
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("count"), 42);
    dictionary_appendsym(d, gensym("word"), gensym("yes"));  // quoted, so it reads back as text
    void *err = object_method(yaml, gensym("dictionary_yamlwrite"), d, name, where);
    EXPECT_EQ(err, nullptr);
    t_dictionary *back = nullptr;
    err = object_method(yaml, gensym("dictionary_yamlread"), name, where, &back);
    EXPECT_EQ(err, nullptr);
    ASSERT_NE(back, nullptr);
    t_atom_long count = 0;
    t_symbol *word = nullptr;
    EXPECT_EQ(dictionary_getlong(back, gensym("count"), &count), 0);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(dictionary_getsym(back, gensym("word"), &word), 0);
    EXPECT_EQ(word, gensym("yes"));
    object_free(back);
    object_free(d);
    object_free(yaml);
    fs::remove_all(folder);
}

}  // namespace
