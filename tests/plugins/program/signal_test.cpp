// The signal framework and plug-ins where the program stands: the framework
// loaded from the program's "Frameworks" folder at start, hzkey~ and
// tapeloom loaded by the plug-in loader from their bundles, a chain of
// ramp~ -> hzkey~ -> capture~ rendered offline, and the names each binary
// leaves for the loader: only names the exported headers declare.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/classlookup.h"
#include "kiv/message.h"
#include "kiv/nametab.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "tests/support/boxtext.h"
#include "tests/support/elf_symbols.h"

namespace {

namespace fs = std::filesystem;

t_symbol *sym(const char *s) { return gensym(s); }

// Every function and variable name the exported headers declare.
std::set<std::string> declared_names()
{
    const std::regex function(R"(KIV_EXPORT[^;{]*?\b(\w+)\s*\()");
    const std::regex variable(R"(KIV_EXPORT\s+extern\s+[^;(]*?\b(\w+)\s*;)");
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(std::string(KIV_INCLUDE_DIR) + "/kiv")) {
        std::ifstream in(entry.path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::regex &re : {function, variable})
            for (auto m = std::sregex_iterator(text.begin(), text.end(), re); m != std::sregex_iterator(); ++m)
                names.insert((*m)[1]);
    }
    return names;
}

bool runtime_name(const std::string &name)
{
    static void *libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    static void *libm = dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
    for (const char *prefix : {"__asan_", "__ubsan_", "__lsan_", "__sanitizer_", "_ITM_", "__gmon_start__",
                               "__cxa_finalize"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return dlsym(libc, name.c_str()) || dlsym(libm, name.c_str());
}

std::vector<std::string> undeclared(const std::string &binary, const std::set<std::string> &declared)
{
    std::vector<std::string> out;
    for (const std::string &name : kivtest::elf_symbols(binary).undefined) {
        const std::string bare = name.substr(0, name.find('@'));
        if (!declared.count(bare) && !runtime_name(bare))
            out.push_back(bare);
    }
    return out;
}

TEST(SignalPlugins, BindOnlyNamesTheExportedHeadersDeclare)
{
    const std::set<std::string> declared = declared_names();
    ASSERT_TRUE(declared.count("z_dsp_setup") && declared.count("object_alloc"));
    for (const std::string &binary : {std::string(KIV_PLUGINS_DIR) + "/hzkey.kvo/Contents/Linux/hzkey",
                                      std::string(KIV_PLUGINS_DIR) + "/tapeloom.kvo/Contents/Linux/tapeloom"})
        EXPECT_EQ(undeclared(binary, declared), std::vector<std::string>{}) << binary;
    // The framework takes from the program only declared names (the rest
    // from the C++ runtime and libsndfile) and exports the signal
    // interface, declared too, and nothing more.
    const std::set<std::string> program = kivtest::elf_symbols(KIV_LIBKIV_PATH).defined;
    for (const std::string &name : kivtest::elf_symbols(KIV_AUDIO_FRAMEWORK).undefined) {
        if (program.count(name)) {
            EXPECT_TRUE(declared.count(name)) << name;
        }
    }
    const std::set<std::string> exported = kivtest::elf_symbols(KIV_AUDIO_FRAMEWORK).defined;
    EXPECT_EQ(exported, (std::set<std::string>{"atom_getintarg", "class_dspinit", "dsp_add", "dsp_add64",
                                               "set_zero64", "sys_getsr", "z_dsp_free", "z_dsp_setup",
                                               "z_sysinit"}));
    for (const std::string &name : exported)
        EXPECT_TRUE(declared.count(name)) << name;
}

class SignalProgram : public testing::Test {
protected:
    void SetUp() override
    {
        short path = 0;
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(KIV_PLUGINS_DIR, &path, name), 0);
        path_setdefault(path, 1);
        nametab_add(sym("hzkey~"), sym("hzkey"), nullptr, nullptr);
        // The test bundle's file writer, no part of the program: its code
        // stays loaded for the run, as the plug-in loader leaves it.
        static void *capture = dlopen((std::string(KIV_TEST_BUNDLES) + "/capture.kvo/Contents/Linux/capture").c_str(), RTLD_NOW);
        ASSERT_NE(capture, nullptr) << dlerror();
        auto entry = reinterpret_cast<void (*)(void *)>(dlsym(capture, "ext_main"));
        ASSERT_NE(entry, nullptr);
        entry(capture);
        char made[] = "/tmp/kivsignalXXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        folder = made;
    }
    void TearDown() override { fs::remove_all(folder); }

    static t_object *make(const char *name, const char *args) { return kivtest::make_box(name, args); }
    static void send(t_object *x, const char *msg, long n = -1)
    {
        t_atom a;
        atom_setlong(&a, n);
        object_method_typed(x, sym(msg), n < 0 ? 0 : 1, &a, nullptr);
    }

    std::string folder;
};

TEST_F(SignalProgram, TheFrameworkRunsHzkeyFromItsBundle)
{
    t_object *dsp = sym("dsp")->s_thing;
    ASSERT_NE(dsp, nullptr);
    ASSERT_NE(class_findbyname_casefree(sym("box"), sym("hzkey~")), nullptr);
    t_object *ramp = make("ramp~", "880");
    t_object *hz = make("hzkey~", "");
    const std::string file = folder + "/out";
    t_object *sink = make("capture~", ("\"" + file + "\"").c_str());
    ASSERT_TRUE(ramp && hz && sink);
    ASSERT_EQ(outlet_add(outlet_nth(ramp, 0), hz), 0);
    ASSERT_EQ(outlet_add(outlet_nth(hz, 0), sink), 0);
    object_attr_setsym(dsp, sym("driver"), sym("NonRealTime"));
    send(dsp, "start");
    send(dsp, "render", 128);
    send(dsp, "stop");
    outlet_rm(outlet_nth(hz, 0), sink);
    object_free(sink);
    outlet_rm(outlet_nth(ramp, 0), hz);
    object_free(hz);
    object_free(ramp);

    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 128 * sizeof(double));
    for (size_t k = 0; k < 128; ++k) {
        double v;
        std::memcpy(&v, bytes.data() + k * sizeof v, sizeof v);
        ASSERT_EQ(v, 81.00000000969396) << k;
    }
}

// The program names the recorder's plug-in under both of the recorder's
// names; its library is its own copy, reached by name in the bundle.
TEST_F(SignalProgram, TapeloomLoadsAndExportsItsLibrary)
{
    ASSERT_NE(class_findbyname_casefree(sym("box"), sym("mc.tapeloom~")), nullptr);
    ASSERT_NE(class_findbyname_casefree(sym("box"), sym("tapeloom~")), nullptr);
    void *code = dlopen((std::string(KIV_PLUGINS_DIR) + "/tapeloom.kvo/Contents/Linux/tapeloom").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(code, nullptr);
    auto buffersize = reinterpret_cast<long (*)(long)>(dlsym(code, "sf_verify_buffersize"));
    ASSERT_NE(buffersize, nullptr);
    EXPECT_EQ(buffersize(0), 483840);
    for (const char *name : {"aq_new", "aq_copyfrom", "aq_float2samptype_interp_ext", "sf_mulaw_encode",
                             "byteorder_swap_pointer_32", "ieee_80_to_double", "double_to_ieee_80",
                             "common_symbols_init", "sfile_open", "sfile_importopen", "sfile_searchmarkers",
                             "buffer_err_callback", "sfile_async_done"})
        EXPECT_NE(dlsym(code, name), nullptr) << name;
    // Its copies are its own: the program's double_to_ieee_80 is another.
    EXPECT_NE(dlsym(code, "double_to_ieee_80"), dlsym(RTLD_DEFAULT, "double_to_ieee_80"));
    dlclose(code);
}

}  // namespace
