// The posting interface: kinds, flags and exact texts reach the console; the
// 2,047-character cut; formatted text never formatted again.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>

#include "kernel/services/appflags.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/post.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"

namespace {

using kivtest::ConsoleSink;
using kivtest::PostRow;

TEST(Post, KindsFlagsAndObjects)
{
    ConsoleSink sink;
    t_object *obj = reinterpret_cast<t_object *>(0x1234);
    post("p %d", 1);
    error("e %s", "x");
    warn("w");
    bug("b");
    object_post(obj, "op");
    object_error(obj, "oe");
    object_warn(obj, "ow");
    object_bug(obj, "ob");
    const std::vector<PostRow> rows = sink.rows();
    struct Expect {
        t_object *object;
        long kind;
        const char *text;
    };
    const Expect expected[] = {
        {nullptr, 0, "p 1"}, {nullptr, 1, "e x"}, {nullptr, 2, "w"}, {nullptr, 3, "b"},
        {obj, 0, "op"},      {obj, 1, "oe"},      {obj, 2, "ow"},    {obj, 3, "ob"},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].object, expected[i].object) << i;
        EXPECT_EQ(rows[i].kind, expected[i].kind) << i;
        EXPECT_EQ(rows[i].flags, KIV_POSTFLAGS_TEXT) << i;
        EXPECT_EQ(rows[i].text, expected[i].text) << i;
    }
}

TEST(Post, LongTextIsCutAt2047)
{
    ConsoleSink sink;
    std::string text(3000, 'a');
    post("%s", text.c_str());
    poststring(text.c_str());
    ASSERT_EQ(sink.texts().size(), 2u);
    EXPECT_EQ(sink.texts()[0], std::string(2047, 'a'));
    EXPECT_EQ(sink.texts()[1], std::string(2047, 'a'));
}

TEST(Post, PercentInArgumentsIsNeverFormattedAgain)
{
    ConsoleSink sink;
    post("%s", "100%d %s %n");
    poststring("50%s");
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"100%d %s %n", "50%s"}));
}

TEST(Post, PostatomAppendsOneBlankAndSkipsEmptyText)
{
    ConsoleSink sink;
    t_atom a;
    a.a_type = A_LONG;
    a.a_w.w_long = 42;
    postatom(&a);
    t_atom nothing;
    nothing.a_type = A_NOTHING;
    nothing.a_w.w_long = 0;
    postatom(&nothing);
    postatom(nullptr);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"42 "}));
}

// The console mirrors each post once; the kernel adds no line of its own,
// so a mirrored post is never in the log twice.
TEST(Post, TheKernelLeavesMirroringToTheConsole)
{
    ConsoleSink sink;
    kivtest::SyslogCapture log;
    kiv_setmirrortoconsole(1);
    post("shown");
    error("failed");
    kiv_setmirrortoconsole(0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"shown", "failed"}));
}

TEST(Post, DebugPrintfKeeps199Characters)
{
    kivtest::SyslogCapture log;
    std::string text(300, 'd');
    debug_printf("%s", text.c_str());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], std::string(199, 'd'));
}

TEST(Post, TheCaptureFileIsPostedThroughItsDescriptorAndDeleted)
{
    ConsoleSink sink;
    long saved = g_kiv_target_flags;
    g_kiv_target_flags = 0;
    int fd = postredirect_file();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(postredirect_file(), fd) << "one file until its text is posted";
    std::string name = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
    const std::string text = "first line\n\n" + std::string(300, 'z') + "\nlast";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));

    // A link planted under the name neither supplies the text nor is
    // followed when the file is deleted.
    const std::string victim = name + ".victim";
    { std::ofstream(victim) << "planted\n"; }
    ASSERT_EQ(unlink(name.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);

    install_postredirect();
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{" first line", " " + std::string(255, 'z'), " last"}));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(name)));
    EXPECT_TRUE(std::filesystem::exists(victim));
    std::filesystem::remove(victim);

    // Posted once: the next capture has a new file.
    sink.clear();
    install_postredirect();
    EXPECT_TRUE(sink.texts().empty());
    int next = postredirect_file();
    ASSERT_GE(next, 0);
    ASSERT_EQ(write(next, "again\n", 6), 6);

    // In the application (target flag 0x4) nothing is posted and the file
    // stays for a later capture.
    g_kiv_target_flags = KIV_TARGET_NO_POSTREDIRECT;
    install_postredirect();
    EXPECT_TRUE(sink.texts().empty());
    EXPECT_EQ(postredirect_file(), next);
    g_kiv_target_flags = 0;
    install_postredirect();
    EXPECT_EQ(sink.texts(), std::vector<std::string>{" again"});
    g_kiv_target_flags = saved;
}

}  // namespace
