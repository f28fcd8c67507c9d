// Class lookup by name loading a bundle where the program stands: over
// libkiv.so, in the program's run mode, the console on standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "kiv/atom.h"
#include "kiv/classlookup.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"

namespace {

namespace fs = std::filesystem;

// What the console wrote on standard output while fn ran.
template <typename Fn>
std::string console_of(Fn fn)
{
    // Text already buffered must go to the real output now, or it would be flushed into the file
    // and counted as fn's.
    std::fflush(stdout);
    char name[] = "/tmp/kivconsoleXXXXXX";
    int file = mkstemp(name);
    int saved = dup(STDOUT_FILENO);
    dup2(file, STDOUT_FILENO);
    fn();
    // This flush has to come before descriptor 1 is put back, or what fn printed would miss the
    // file.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // Seeking to the end yields the file's size, and pread then reads from offset 0 whatever the
    // current position is.
    std::string text(static_cast<size_t>(lseek(file, 0, SEEK_END)), '\0');
    pread(file, text.data(), text.size(), 0);
    close(file);
    unlink(name);
    return text;
}

TEST(ProgramLoad, BoxTextFindsTheBundlesClass)
{
    char made[] = "/tmp/kivprogramXXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const fs::path folder = fs::canonical(made);
    for (const char *name : {"good.kvo", "noentry.kvo"})
        fs::copy(fs::path(KIV_TEST_BUNDLES) / name, folder / name, fs::copy_options::recursive);
    short path = 0;
    char file[KIV_PATH_CHARS];
    ASSERT_EQ(path_frompathname(folder.c_str(), &path, file), 0);
    path_setdefault(path, 1);

    t_kivclass *c = nullptr;
    // A load that succeeds writes nothing to the console.
    EXPECT_EQ(console_of([&] { c = class_findbyname_casefree(gensym("box"), gensym("good")); }), "");
    ASSERT_NE(c, nullptr);
    t_atom three;
    atom_setlong(&three, 3);
    auto *x = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("good"), 1, &three));
    ASSERT_NE(x, nullptr);
    // The method's pointer-sized result carries the integer itself, here the 3 given as the
    // creation argument.
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, gensym("getvalue"))), 3);
    object_free(x);

    // The inner check runs while output is captured, so its failure message would land in the
    // compared text and fail the outer check too.
    EXPECT_EQ(console_of([] { EXPECT_EQ(class_findbyname_casefree(gensym("box"), gensym("noentry")), nullptr); }),
              "error: noentry: unable to load extern, object has no function named 'ext_main' or 'main'\n");
    fs::remove_all(folder);
}

}  // namespace
