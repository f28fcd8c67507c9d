// The program's identity and the system facts: the version and system
// texts, the application name read from the executable, and the getters
// against what the system says itself.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/appshell.h"
#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysinfo.h"
#include "kiv/sysmem.h"

namespace {

TEST(Sysinfo, VersionAndSystemTexts)
{
    char version[1024];
    // The buffer is filled with non-zero bytes so that the text ends properly only if the call
    // writes its own terminator.
    std::memset(version, 'x', sizeof version);
    sysabout_getversion(version);
    std::string text(version);
    EXPECT_EQ(text.rfind("Version 8.2.2 (", 0), 0u) << text;
    // The expected ending is 13 characters long, hence the 13 taken off the size.
    EXPECT_EQ(text.substr(text.size() - 13), ") (x64 linux)") << text;
    EXPECT_EQ(text.find("rosetta"), std::string::npos);

    struct utsname u = {};
    ASSERT_EQ(uname(&u), 0);
    std::string os = sysinfo_getosversionstring();
    EXPECT_EQ(os.rfind("Mac OS X ", 0), 0u) << os;
    EXPECT_EQ(os.substr(os.size() - std::strlen(u.release)), u.release) << os;
    EXPECT_EQ(os.find("Rosetta"), std::string::npos);
}

TEST(Sysinfo, ApplicationNameFromTheExecutable)
{
    // This call fills both name globals checked below. The check on the symbol's s_thing compares
    // addresses, so it must point at the global buffer itself, not at an equal copy.
    sysinfo_copyappname();
    EXPECT_STREQ(g_kiv_appname, "app_tests");
    EXPECT_STREQ(g_kiv_appfilename, "app_tests");
    // The start-up bound the name for code without the globals.
    EXPECT_EQ(reinterpret_cast<const char *>(gensym("__#appname#__")->s_thing), g_kiv_appname);
    // Not standalone: the version word is the kernel's own.
    long before = kivversion();
    get_kivversion();
    EXPECT_EQ(kivversion(), before);
}

TEST(Sysinfo, GettersAnswerWhatTheSystemSays)
{
    struct utsname u = {};
    ASSERT_EQ(uname(&u), 0);
    // Starting at -1 makes a part that was left unset show up as a mismatch in the text built
    // below.
    long major = -1, minor = -1, bugfix = -1;
    sysinfo_gestalt_get_sysvers(&major, &minor, &bugfix);
    char release[64];
    std::snprintf(release, sizeof release, "%ld.%ld.%ld", major, minor, bugfix);
    // Only the beginning has to match, since a release may carry a suffix: 6.8.0-45-generic starts
    // with 6.8.0.
    EXPECT_EQ(std::string(u.release).rfind(release, 0), 0u) << u.release;
    // Release 6.8.0 gives 60800. A bugfix above 99 runs into the minor's digits: 5.15.160 gives
    // 51660.
    EXPECT_EQ(sysinfo_gestalt_get_sysv(), major * 10000 + minor * 100 + bugfix);
    EXPECT_EQ(sysinfo_gestalt_get_systemversion(), gensym(release));
    sysinfo_gestalt_get_sysvers(nullptr, nullptr, nullptr);

    EXPECT_EQ(sysinfo_gestalt_get_pid(), static_cast<long>(getpid()));
    EXPECT_EQ(sysinfo_gestalt_get_processname(), gensym("app_tests"));
    EXPECT_EQ(sysinfo_gestalt_get_processorcount(), sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_GT(sysinfo_gestalt_get_physicalmemory(), 0);
    // Zeroing the buffer and passing one byte less keeps a terminator even if the host name is cut
    // short.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(sysinfo_gestalt_get_hostname(), gensym(host));

    long count = 0;
    t_atom *atoms = nullptr;
    ASSERT_EQ(sysinfo_gestalt_get_arguments(&count, &atoms), 0);
    ASSERT_GT(count, 0);
    EXPECT_NE(std::string(atom_getsym(atoms)->s_name).find("app_tests"), std::string::npos);
    // The caller owns the returned array; it is freed here because the environment call below
    // reuses the pointer.
    sysmem_freeptr(atoms);

    // The variable must be set before the environment is read; it comes back as one NAME=value
    // symbol.
    setenv("KIV_SYSINFO_PROBE", "seen", 1);
    ASSERT_EQ(sysinfo_gestalt_get_environment(&count, &atoms), 0);
    bool found = false;
    for (long i = 0; i < count; ++i)
        found |= atom_getsym(atoms + i) == gensym("KIV_SYSINFO_PROBE=seen");
    EXPECT_TRUE(found);
    sysmem_freeptr(atoms);
    EXPECT_EQ(sysinfo_gestalt_get_environment(nullptr, nullptr), -1);
}

}  // namespace
