// Loading the test bundles (tests/plugins/bundles/) through class lookup by
// name, as box text does: what loads and how, every refusal with its exact
// console text, one attempt per burst, the capture of standard error, the
// architecture error once per top patcher, the version check of factory
// plug-ins, and the security checks with their prompt.
//
// The bundles bind the test program's exported functions when they load.
// Each test copies the bundles it needs into a search folder of its own,
// writable by nobody but its owner.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kiv/attr.h"
#include "kiv/classlookup.h"
#include "kiv/eventcontext.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "plugins/bundleload.h"
#include "plugins/classlookup.h"
#include "plugins/plugins.h"
#include "tests/kernel/files/files_testutil.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/no_collectives.h"
#include "tests/support/own_process.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

using Row = std::pair<long, std::string>;  // kind (0 post, 1 error, 3 bug), text
using Rows = std::vector<Row>;

// The console, and the core interface's road to the loader.
class LoaderConsole final : public kivcore_interface {
public:
    LoaderConsole() { kivcore_set_interface(this); }
    ~LoaderConsole() { kivcore_set_interface(nullptr); }

    short external_load(const char *name, short path, t_symbol *classname) override
    {
        ++loads;
        return ::external_load(name, path, classname);
    }
    void object_poststring(t_object *, long kind, long, const char *text) override { rows.emplace_back(kind, text); }

    Rows rows;
    int loads = 0;
};

// What the shell was asked, and how it answers.
struct ShellRecord {
    std::vector<std::string> prompts;  // title|text|label|preset toggle
    long answer = 0;
    char toggle = 0;
    int obtrusive = 0;
    long checkvalid = 1;
    std::vector<std::string> checked;
};
ShellRecord *s_shell = nullptr;

long shell_checkvalid(short) { return s_shell->checkvalid; }
void shell_markaschecked(short, const char *name) { s_shell->checked.emplace_back(name); }
void shell_obtrusiveerror() { ++s_shell->obtrusive; }
long shell_showtext(const char *title, const char *text, const char *label, char *toggle)
{
    s_shell->prompts.push_back(std::string(title) + "|" + text + "|" + label + "|" + std::to_string(*toggle));
    if (s_shell->answer == 1)
        *toggle = s_shell->toggle;
    return s_shell->answer;
}

// A stand-in patcher: class "jpatcher" with the "toppatcher" attribute.
struct FakePatcher {
    t_object ob;
    t_object *top;
};

t_kivclass *s_patcherclass = nullptr;

void *fakepatcher_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<FakePatcher *>(object_alloc(s_patcherclass));
    if (x)
        x->top = &x->ob;
    return x;
}

t_object *fake_patcher()
{
    if (!s_patcherclass) {
        auto b = classbuild<FakePatcher>::make<fakepatcher_new, nullptr>("jpatcher");
        class_addattr(b.klass(), attr_offset_new("toppatcher", gensym("object"), 0, nullptr, nullptr,
                                                 offsetof(FakePatcher, top)));
        b.registerclass("nobox");
        s_patcherclass = b.klass();
    }
    return static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
}

// Runs the loads of fn as a load of the patcher does.
template <typename Fn>
void for_patcher(t_object *patcher, Fn fn)
{
    eventcontext_begin(EVENTCONTEXT_KIND_LOADING, 0, 0, patcher);
    fn();
    eventcontext_end();
}

t_kivclass *find(const char *name) { return class_findbyname_casefree(gensym("box"), gensym(name)); }

t_atom_long value_of(t_object *x)
{
    return reinterpret_cast<t_atom_long>(object_method(x, gensym("getvalue")));
}

// What the loaded executable's entry point noted, or "(not loaded)".
std::string bundle_log(const std::string &executable)
{
    void *code = dlopen(executable.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!code)
        return "(not loaded)";
    auto log = reinterpret_cast<const char *(*)()>(dlsym(code, "testbundle_log"));
    std::string text = log ? log() : "(no log)";
    dlclose(code);
    return text;
}

class BundleLoad : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        tree.isolate();
        kivtest::path_reset();
        kiv_plugins_init();
        search = kivtest::folder_id(tree, "search");
        path_setdefault(search, 1);
        set_xpcoll_interface(&collectives);
        external_bundleload_test_reset();
        s_shell = &shell;
        static const external_bundleload_shell hooks = {shell_checkvalid, shell_markaschecked, shell_obtrusiveerror,
                                                        shell_showtext};
        external_bundleload_setshell(&hooks);
        savedflags = g_kiv_target_flags;
        // As in the full environment: security checks and the capture on.
        g_kiv_target_flags &= ~(KIV_TARGET_NO_POSTREDIRECT | KIV_TARGET_VELLWIND);
    }
    void TearDown() override
    {
        g_kiv_target_flags = savedflags;
        external_bundleload_setshell(nullptr);
        external_bundleload_test_reset();
        s_shell = nullptr;
        set_xpcoll_interface(nullptr);
        kivtest::path_reset();
    }

    // Copies the built bundle into the search folder as <as>.kvo, writable
    // by its owner alone; its folder's path.
    std::string bundle(const std::string &name, std::string as = "")
    {
        if (as.empty())
            as = name;
        const fs::path to = tree.path("search/" + as + ".kvo");
        fs::copy(fs::path(KIV_TEST_BUNDLES) / (name + ".kvo"), to, fs::copy_options::recursive);
        for (const fs::path &p : {to, to / "Contents", to / "Contents" / "Linux"})
            fs::permissions(p, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
        for (const auto &entry : fs::recursive_directory_iterator(to))
            fs::permissions(entry.path(), fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        return to.string();
    }
    std::string executable(const std::string &as, const std::string &name)
    {
        return tree.path("search/" + as + ".kvo/Contents/Linux/" + name);
    }
    // The errors among the rows.
    size_t errors() const
    {
        size_t n = 0;
        for (const Row &row : console.rows)
            n += row.first == 1;
        return n;
    }

    kivtest::TempTree tree{"kivbundles"};
    LoaderConsole console;
    kivtest::NoCollectives collectives;
    ShellRecord shell;
    short search = 0;
    long savedflags = 0;
};

TEST_F(BundleLoad, AGoodBundleMakesItsClassForBoxText)
{
    bundle("good");
    t_kivclass *c = find("good");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c, find("GOOD"));
    EXPECT_EQ(console.loads, 1) << "found in any case without loading again";
    EXPECT_TRUE(console.rows.empty());
    EXPECT_EQ(bundle_log(executable("good", "good")), "ext_main #I=good bundle=given");
    EXPECT_EQ(gensym("#I")->s_thing, nullptr) << "unbound once the record is complete";
    EXPECT_TRUE(classname_isexternal(gensym("good")));
    EXPECT_EQ(class_getproperty(c, gensym("vtlexcludefromcollectives")), gensym("yes"));
    EXPECT_EQ(shell.checked, std::vector<std::string>{"good.kvo"});

    // The object of the box text "good 5", and of the kernel's creation.
    t_atom five;
    atom_setlong(&five, 5);
    t_object *x = auxtable_checkname("good", 1, &five);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(value_of(x), 5);
    t_atom seven;
    atom_setlong(&seven, 7);
    typedmess(x, gensym("int"), 1, &seven);
    EXPECT_EQ(value_of(x), 7);
    object_free(x);
    auto *y = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("good"), 0, nullptr));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(value_of(y), 0);
    object_free(y);
}

TEST_F(BundleLoad, EntryPointsAndOldStyleDefinitions)
{
    bundle("mainonly");
    bundle("oldstyle");
    bundle("outer");
    bundle("inner");
    // "main" when there is no "ext_main".
    ASSERT_NE(find("mainonly"), nullptr);
    EXPECT_EQ(bundle_log(executable("mainonly", "mainonly")), "main #I=mainonly");

    // setup, addint, addmess and class_setname: the class "oldie", with the
    // file's name as an alias.
    ASSERT_NE(find("oldstyle"), nullptr);
    EXPECT_EQ(bundle_log(executable("oldstyle", "oldstyle")), "ext_main #I=oldstyle");
    EXPECT_NE(class_getifloaded(gensym("box"), gensym("oldie")), nullptr);
    t_atom nine;
    atom_setlong(&nine, 9);
    auto *old = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("oldie"), 1, &nine));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(value_of(old), 9);
    typedmess(old, gensym("int"), 1, &nine);
    object_free(old);

    // An entry point that loads another plug-in: each gets its own record
    // and, while it runs, its own name.
    ASSERT_NE(find("outer"), nullptr);
    EXPECT_EQ(bundle_log(executable("outer", "outer")), "before #I=outer;inner found;after #I=outer");
    EXPECT_EQ(bundle_log(executable("inner", "inner")), "ext_main #I=inner");
    EXPECT_NE(class_getifloaded(gensym("box"), gensym("inner")), nullptr);
    EXPECT_EQ(gensym("#I")->s_thing, nullptr);
    EXPECT_TRUE(console.rows.empty());
}

TEST_F(BundleLoad, RefusedBundlesSayWhyAndRegisterNothing)
{
    const std::string undef = executable("undef", "undef");
    const struct {
        const char *name;
        Rows rows;
    } cases[] = {
        {"notelf", {{1, "notelf: bundle's executable is not a shared library"}}},
        {"aarch64", {{1, "aarch64: could not load due to incorrect architecture"}}},
        {"noentry", {{1, "noentry: unable to load extern, object has no function named 'ext_main' or 'main'"}}},
        {"undef",
         {{1, "undef: unable to load object bundle executable"},
          {0, " " + undef + ": undefined symbol: kivtest_no_such_function"}}},
    };
    for (const auto &c : cases) {
        bundle(c.name);
        console.rows.clear();
        EXPECT_EQ(find(c.name), nullptr) << c.name;
        EXPECT_EQ(console.rows, c.rows) << c.name;
    }
    // The library beside "noentry" has entry points, which are not its own.
    EXPECT_EQ(bundle_log(executable("noentry", "noentry")), "");
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("noentry")), nullptr);
}

TEST_F(BundleLoad, OnlyFoldersNamedDotKvoAreLoaded)
{
    bundle("good", "upper");
    fs::rename(tree.path("search/upper.kvo"), tree.path("search/upper.KVO"));
    bundle("good", "application");
    fs::rename(tree.path("search/application.kvo"), tree.path("search/application.app"));
    tree.write("search/flat.kvo", "not a folder");
    for (const char *name : {"upper.KVO", "application.app", "flat.kvo"})
        EXPECT_EQ(external_load(name, search, gensym("x")), -1) << name;
    EXPECT_EQ(external_bundleload(this, "upper.KVO", "upper", search), -1);
    EXPECT_EQ(console.rows, (Rows{{1, "can't load extern upper.KVO from memory"}}));
    console.rows.clear();
    EXPECT_NE(external_bundleload(nullptr, "missing.kvo", "missing", search), 0);
    EXPECT_TRUE(console.rows.empty());
}

TEST_F(BundleLoad, ABurstTriesABrokenBundleOnceAndTheNextTurnAgain)
{
    bundle("undef");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(find("undef"), nullptr);
    EXPECT_EQ(console.loads, 10);
    EXPECT_EQ(errors(), 1u) << "one attempt, one error";
    kiv_host_serve(-1);
    EXPECT_EQ(find("undef"), nullptr);
    EXPECT_EQ(errors(), 2u) << "tried again after the main thread's turn";
}

TEST_F(BundleLoad, StandardErrorOfLoadsIsPostedWithTheNextFailure)
{
    bundle("chatty");
    bundle("undef");
    ASSERT_NE(find("chatty"), nullptr);
    EXPECT_TRUE(console.rows.empty()) << "captured, not posted";
    EXPECT_EQ(find("undef"), nullptr);
    ASSERT_EQ(console.rows.size(), 4u);
    EXPECT_EQ(console.rows[2], Row(0, " chatty: loading"));
    EXPECT_EQ(console.rows[3], Row(0, " " + std::string(255, 'c')));

    // In the program's mode nothing is captured and nothing more posted.
    g_kiv_target_flags |= KIV_TARGET_NO_POSTREDIRECT;
    kiv_host_serve(-1);
    console.rows.clear();
    EXPECT_EQ(find("undef"), nullptr);
    EXPECT_EQ(console.rows.size(), 2u);
}

TEST_F(BundleLoad, TheArchitectureErrorIsPostedOncePerTopPatcher)
{
    bundle("aarch64");
    t_object *first = fake_patcher();
    t_object *second = fake_patcher();
    ASSERT_TRUE(first && second);
    for_patcher(first, [] {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(find("aarch64"), nullptr);
    });
    EXPECT_EQ(errors(), 1u);
    for_patcher(second, [] { EXPECT_EQ(find("aarch64"), nullptr); });
    EXPECT_EQ(errors(), 2u);
    // Never a failure of the burst: without a patcher every attempt says so.
    EXPECT_EQ(find("aarch64"), nullptr);
    EXPECT_EQ(find("aarch64"), nullptr);
    EXPECT_EQ(errors(), 4u);
    EXPECT_EQ(console.loads, 6);
    object_free(first);
    object_free(second);
}

// A file's properties are read once for the run: asked about before its
// bundle was there, they stay empty after the bundle loads. Once for the
// run means once for the process, so the test runs in one of its own.
TEST_F(BundleLoad, PropertiesAskedForBeforeTheLoadAreKept)
{
    kivtest::in_own_process([&] {
        t_symbol *key = gensym("vtlexcludefromcollectives");
        EXPECT_EQ(classfilename_getproperty_forfile(gensym("good.kvo"), search, key), nullptr);
        bundle("good");
        ASSERT_NE(find("good"), nullptr);
        EXPECT_EQ(classfilename_getproperty_forfile(gensym("good.kvo"), search, key), nullptr);
        EXPECT_EQ(classfilename_getproperty_forfile(gensym("good.kvo"), 0, key), nullptr);
    });
}

TEST_F(BundleLoad, FactoryPluginsOfAnotherVersionAreReported)
{
    bundle("factory");
    EXPECT_NE(find("factory"), nullptr);
    EXPECT_EQ(console.rows,
              (Rows{{3, "You are using an older version of 'factory' (8.1.9) than was shipped with Kiv 8.2.2."},
                    {3, "Please verify your installation and your search paths."}}));

    // The comparison, on bundles that only declare a version.
    const struct {
        const char *name;
        const char *version;
        bool factory;
        short expected;
        const char *words;  // of the first report, or null for none
    } cases[] = {
        {"same", "8.2.2", true, 0, nullptr},
        {"older", "8.1.9", true, -1, "an older version of 'older' (8.1.9)"},
        {"newer", "8.3", true, 1, "a newer version of 'newer' (8.3.0)"},
        {"packedequal", "8.1.18", true, 0, nullptr},
        {"notfactory", "1.0", false, 0, nullptr},
        {"noversion", "", true, -1, "an older version of 'noversion' (0.0.0)"},
    };
    for (const auto &c : cases) {
        std::string plist = "<plist><dict>";
        if (c.version[0])
            plist += std::string("<key>CFBundleVersion</key><string>") + c.version + "</string>";
        if (c.factory)
            plist += "<key>VtlObjectProperties</key><dict><key>vtlfactoryexternal</key><string>yes</string></dict>";
        tree.make(std::string("search/") + c.name + ".kvo/Contents");
        tree.write(std::string("search/") + c.name + ".kvo/Contents/Info.plist", plist + "</dict></plist>");
        console.rows.clear();
        const std::string file = std::string(c.name) + ".kvo";
        EXPECT_EQ(classfilename_verify_version(file.c_str(), search, c.name, 1), c.expected) << c.name;
        ASSERT_EQ(console.rows.size(), c.words ? 2u : 0u) << c.name;
        if (c.words) {
            EXPECT_EQ(console.rows[0].second,
                      std::string("You are using ") + c.words + " than was shipped with Kiv 8.2.2.");
        }
        // Without the report flag the answer alone; path id 0 never compares.
        console.rows.clear();
        EXPECT_EQ(classfilename_verify_version(file.c_str(), search, c.name, 0), c.expected) << c.name;
        EXPECT_EQ(classfilename_verify_version(file.c_str(), 0, c.name, 1), 0) << c.name;
        EXPECT_TRUE(console.rows.empty()) << c.name;
    }
}

// ---- Security

class BundleSecurity : public BundleLoad {
protected:
    const Row refused(const std::string &name)
    {
        return Row(1, name + ": cannot be loaded due to system security policy");
    }
    void mark(const std::string &path)
    {
        ASSERT_EQ(setxattr(path.c_str(), "user.xdg.origin.url", "https://example.org/x.zip", 25, 0), 0);
    }
    bool marked(const std::string &folder)
    {
        for (const auto &entry : fs::recursive_directory_iterator(folder))
            if (lgetxattr(entry.path().c_str(), "user.xdg.origin.url", nullptr, 0) >= 0)
                return true;
        return lgetxattr(folder.c_str(), "user.xdg.origin.url", nullptr, 0) >= 0;
    }
    std::string prompt(const std::string &name, int preset)
    {
        return "External cannot be loaded due to quarantine|Kiv can attempt to remove quarantine attributes from " +
               name + ".kvo.\n\nProceed?|Apply to all for this patcher|" + std::to_string(preset);
    }
};

TEST_F(BundleSecurity, WhoMayHaveChangedTheCodeDecides)
{
    const struct {
        const char *name;
        void (*spoil)(const std::string &folder);
        bool loads;
    } cases[] = {
        {"intact", [](const std::string &) {}, true},
        {"groupexec",
         [](const std::string &f) {
             fs::permissions(f + "/Contents/Linux/good", fs::perms::group_write, fs::perm_options::add);
         },
         false},
        {"otherfolder",
         [](const std::string &f) {
             fs::permissions(f + "/Contents/Linux", fs::perms::others_write, fs::perm_options::add);
         },
         false},
        {"groupbundle",
         [](const std::string &f) { fs::permissions(f, fs::perms::group_write, fs::perm_options::add); }, false},
        {"strangerplist",
         [](const std::string &f) { ASSERT_EQ(chown((f + "/Contents/Info.plist").c_str(), 4321, 4321), 0); },
         false},
        {"strangerexec",
         [](const std::string &f) { ASSERT_EQ(chown((f + "/Contents/Linux/good").c_str(), 4321, 4321), 0); },
         false},
    };
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files to another owner needs root";
    Rows expected;
    for (const auto &c : cases) {
        c.spoil(bundle("good", c.name));
        EXPECT_EQ(find(c.name) != nullptr, c.loads) << c.name;
        if (!c.loads)
            expected.push_back(refused(c.name));
    }
    EXPECT_EQ(console.rows, expected);
    EXPECT_TRUE(shell.prompts.empty());
    EXPECT_EQ(shell.checked, std::vector<std::string>{"intact.kvo"});
    kiv_host_serve(-1);
    EXPECT_EQ(shell.obtrusive, 1) << "one obtrusive error for the burst";
}

// A link in the bundle may lead anywhere inside it, but not out of it: the
// checks of the bundle's own folders never saw what lies outside.
TEST_F(BundleSecurity, ALinkInTheBundleMayNotLeadOutOfIt)
{
    const fs::path outside = tree.path("outside");
    fs::create_directories(outside);
    fs::permissions(outside, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    // Moves the bundle's entry out of it, to outside/<as>, and links it back.
    auto moved_out = [&](const std::string &as, const std::string &entry) {
        const fs::path at = fs::path(bundle("good", as)) / entry;
        const fs::path to = outside / as;
        fs::rename(at, to);
        fs::create_symlink(to, at);
    };
    const struct {
        const char *name;
        std::function<void(const std::string &)> spoil;
        bool loads;
    } cases[] = {
        {"outexec", [&](const std::string &n) { moved_out(n, "Contents/Linux/good"); }, false},
        {"outfolder", [&](const std::string &n) { moved_out(n, "Contents/Linux"); }, false},
        {"outcontents", [&](const std::string &n) { moved_out(n, "Contents"); }, false},
        {"outplist", [&](const std::string &n) { moved_out(n, "Contents/Info.plist"); }, false},
        {"inexec",
         [&](const std::string &n) {
             const fs::path linux = fs::path(bundle("good", n)) / "Contents" / "Linux";
             fs::rename(linux / "good", linux / "good.real");
             fs::create_symlink("good.real", linux / "good");
         },
         true},
    };
    Rows expected;
    for (const auto &c : cases) {
        c.spoil(c.name);
        EXPECT_EQ(find(c.name) != nullptr, c.loads) << c.name;
        if (!c.loads)
            expected.push_back(refused(c.name));
    }
    EXPECT_EQ(console.rows, expected);
    EXPECT_TRUE(shell.prompts.empty());
}

// Only folders the shell spares skip the checks: the program's own run mode
// opens documents from anywhere, so its bundles are checked too.
TEST_F(BundleSecurity, SparedFoldersAloneSkipTheChecks)
{
    auto spoiled = [&](const std::string &name) {
        fs::permissions(bundle("good", name) + "/Contents/Linux/good", fs::perms::others_write,
                        fs::perm_options::add);
    };
    spoiled("spared");
    shell.checkvalid = 0;
    EXPECT_NE(find("spared"), nullptr);
    shell.checkvalid = 1;
    spoiled("runtime");
    g_kiv_target_flags |= KIV_TARGET_NO_POSTREDIRECT;
    EXPECT_EQ(find("runtime"), nullptr);
    spoiled("vellwind");
    g_kiv_target_flags |= KIV_TARGET_VELLWIND;
    EXPECT_EQ(find("vellwind"), nullptr);
    EXPECT_EQ(console.rows, (Rows{refused("runtime"), refused("vellwind")}));
}

TEST_F(BundleSecurity, TheDownloadMarkAsksAndAnAnswerCanHoldForATopPatcher)
{
    t_object *first = fake_patcher();
    t_object *second = fake_patcher();
    ASSERT_TRUE(first && second);
    std::vector<std::string> folders;
    for (const char *name : {"q1", "q2", "q3", "q4", "q5"})
        folders.push_back(bundle("good", name));
    mark(folders[0] + "/Contents/Info.plist");
    mark(folders[1]);
    mark(folders[2] + "/Contents/Linux/good");
    mark(folders[3]);
    mark(folders[4]);
    fs::permissions(folders[4] + "/Contents/Linux/good", fs::perms::group_write, fs::perm_options::add);

    // Cancelled: refused, the mark stays and the toggle keeps its state.
    shell.answer = 0;
    for_patcher(first, [] { EXPECT_EQ(find("q4"), nullptr); });
    EXPECT_TRUE(marked(folders[3]));
    // Accepted with the box checked: the mark goes, and the same top
    // patcher's next marked bundle loads without asking.
    shell.answer = 1;
    shell.toggle = 1;
    for_patcher(first, [] {
        EXPECT_NE(find("q1"), nullptr);
        EXPECT_NE(find("q2"), nullptr);
    });
    EXPECT_FALSE(marked(folders[0]));
    EXPECT_FALSE(marked(folders[1]));
    // Another top patcher is asked again, the box preset as last checked.
    for_patcher(second, [] { EXPECT_NE(find("q3"), nullptr); });
    // A bundle that others may have changed is refused without a prompt.
    for_patcher(second, [] { EXPECT_EQ(find("q5"), nullptr); });
    EXPECT_EQ(shell.prompts, (std::vector<std::string>{prompt("q4", 0), prompt("q1", 0), prompt("q3", 1)}));
    EXPECT_EQ(console.rows, (Rows{refused("q4"), refused("q5")}));
    object_free(first);
    object_free(second);
}

}  // namespace
