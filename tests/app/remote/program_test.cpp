// The kiv program runs a patch from disk that starts the remote server; a
// peer of raw sockets (no Kiv code) then creates, calls and frees its
// objects, and the listener is on the loopback address alone unless the
// user's own preferences open it to other hosts: a patch cannot.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/kivprocess.h"
#include "tests/support/program_run.h"
#include "tests/app/remote/remote_fixture.h"
#include "tests/support/temp_tree.h"

namespace {

using namespace std::string_literals;

std::string box(const std::string &id, const std::string &text, int inlets, int outlets, int y)
{
    return "{ \"box\" : { \"kivclass\" : \"newobj\", \"text\" : \"" + text + "\", \"id\" : \"" + id +
           "\", \"numinlets\" : " + std::to_string(inlets) + ", \"numoutlets\" : " + std::to_string(outlets) +
           ", \"patching_rect\" : [ 20.0, " + std::to_string(y) + ".0, 300.0, 22.0 ] } }";
}

std::string cord(const std::string &from, int outlet, const std::string &to)
{
    return "{ \"patchline\" : { \"source\" : [ \"" + from + "\", " + std::to_string(outlet) +
           " ], \"destination\" : [ \"" + to + "\", 0 ] } }";
}

// loadbang -> t b b: first the preference (when asked for), then
// "; kiv startkivserver <port>".
std::string patch(int port, bool everyone)
{
    return "{ \"patcher\" : { \"fileversion\" : 1, \"classnamespace\" : \"box\", \"rect\" : [ 100.0, 100.0, 600.0, "
           "400.0 ], \"boxes\" : [ " +
           box("obj-1", "loadbang", 1, 1, 20) + ", " + box("obj-2", "t b b", 1, 2, 60) + ", " +
           box("obj-3", "if 1 then send kiv startkivserver " + std::to_string(port), 1, 0, 100) + ", " +
           box("obj-4", "if 1 then send kiv remoteserverallinterfaces " + std::string(everyone ? "1" : "0"), 1, 0,
               140) +
           " ], \"lines\" : [ " + cord("obj-1", 0, "obj-2") + ", " + cord("obj-2", 0, "obj-3") + ", " +
           cord("obj-2", 1, "obj-4") + " ] } }";
}

std::string request(const std::string &head, const std::string &args = "")
{
    return "remote message " + head + (args.empty() ? "" : " " + args + '\0') + "\r\n";
}

std::string response(const std::string &selector, const std::string &args)
{
    return "remote message " + selector + " " + args + '\0' + "\r\n";
}

class RemoteProgram : public testing::Test {
protected:
    // Where the user's preferences live in the program's home.
    std::string settings() const { return tree.path("home/.local/share/Vantrel/Kiv 8/Settings/kivpreferences.kivpref"); }

    // Runs the program on the patch until its server listens.
    std::unique_ptr<kivtest::KivProcess> run(bool everyone)
    {
        port = kivtest::free_port();
        const std::string file = tree.path("remote.kivpat");
        std::ofstream(file) << patch(port, everyone);
        tree.make("home");
        // The run's own limit only stops a program a test lost: each test
        // ends its run itself. Ten minutes, inside the slowest tree's limit
        // for a test: filling a dictionary with 10 MB took over two under
        // the thread checker on a loaded machine.
        auto kiv = std::make_unique<kivtest::KivProcess>(
            std::vector<std::string>{"--run-for=600000", file}, "",
            std::vector<std::string>{"HOME=" + tree.path("home"), "XDG_RUNTIME_DIR=" + runtime.root(),
                                     "TMPDIR=" + tree.root()});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Reading what it writes meanwhile, so it never waits on a full pipe.
        while (kivtest::listening_address(port).empty() && std::chrono::steady_clock::now() < until)
            kiv->waitForLine([](const std::string &) { return false; }, 20);
        return kiv;
    }

    // Whether a console line holds the text, reading for up to 10 s.
    static bool console_says(kivtest::KivProcess &kiv, const std::string &text)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            for (const std::string &line : kiv.console())
                if (line.find(text) != std::string::npos)
                    return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            kiv.waitForLine([](const std::string &) { return false; }, 20);
        }
    }

    std::string ask(const std::string &bytes) { return kivtest::exchange_fd(kivtest::connect_tcp(port), bytes); }

    kivtest::TempTree tree{"kivremoteprogram"};
    kivtest::PrivateRuntime runtime;
    int port = 0;
};

TEST_F(RemoteProgram, APeerOfRawSocketsMakesCallsAndFreesObjects)
{
    auto kiv = run(false);
    ASSERT_EQ(kivtest::listening_address(port), "0100007F") << "the loopback address alone";
    EXPECT_EQ(ask(request("object_new_typed", "\"nobox\" \"dictionary\"")), response("object_new_typed_response", "0 1"));
    EXPECT_EQ(ask(request("object_new_typed", "\"nobox\" \"dictwrap\"")), response("object_new_typed_response", "0 2"));
    EXPECT_EQ(ask(request("object_method_typed", "2 \"setparse\" \"inner\" \"x\" 2"))
                  .rfind("remote message object_method_typed_response 0", 0),
              0u);
    // An object handed back travels as its class name and serialised form
    // ("getkeys": an atom array of the keys)...
    const std::string keys = ask(request("object_method_typed", "2 \"getkeys\""));
    EXPECT_EQ(keys.rfind("remote content-length ", 0), 0u) << keys;
    EXPECT_NE(keys.find("message object_method_typed_response 0 \"atomarray\""s + '\0' + "\r\n"), std::string::npos)
        << keys;
    EXPECT_NE(keys.find("inner"), std::string::npos) << keys;
    // ... and one that cannot be serialised (a dictwrap of the inner
    // dictionary) as 0.
    EXPECT_EQ(ask(request("object_method_typed", "2 \"get\" \"inner\"")),
              response("object_method_typed_response", "0 0"));
    EXPECT_EQ(ask(request("object_free", "2")), response("object_free_response", "0"));
    EXPECT_EQ(ask(request("object_free", "1")), response("object_free_response", "0"));
    EXPECT_EQ(ask(request("object_free", "1")), response("object_free_response", "-1"));
    EXPECT_EQ(ask(request("kiv_unheard_of", "1")), response("kiv_unheard_of_response", "-1"));
    EXPECT_EQ(ask(request("object_new_typed", "\"box\" \"kivtest_no_such_class\"")),
              response("object_new_typed_response", "-1 0"));
    EXPECT_TRUE(kiv->waitForLine([](const std::string &l) { return l.find("loading audio lib!") != std::string::npos; }))
        << "a class not made is tried again after the signal framework";
    // A length beyond the limit ends the request: the connection just closes.
    EXPECT_EQ(ask("remote content-length 300000000 message object_free 1\r\n"), "");
    EXPECT_EQ(ask(request("object_free", "7")), response("object_free_response", "-1"));
}

// Which interfaces the server listens on is the user's choice alone: the
// patch's "; kiv remoteserverallinterfaces 1" is refused by name, the
// listener stays on the loopback address and nothing of it is saved, so
// no later run listens on the network either. The user's own preferences
// file opens it.
TEST_F(RemoteProgram, OnlyTheUsersPreferenceOpensTheServerToOtherHosts)
{
    auto kiv = run(true);
    EXPECT_EQ(kivtest::listening_address(port), "0100007F") << "the loopback address alone";
    EXPECT_TRUE(console_says(*kiv, "remoteserverallinterfaces: only the user may change this preference"));
    EXPECT_EQ(ask(request("object_new_typed", "\"nobox\" \"dictionary\"")), response("object_new_typed_response", "0 1"));
    kiv->signal(SIGTERM);
    EXPECT_EQ(kiv->finish(), 0);
    const std::string saved = kivtest::read_file(settings());
    EXPECT_NE(saved.find("\"remoteserverallinterfaces\" : 0"), std::string::npos) << saved;

    tree.write("home/.local/share/Vantrel/Kiv 8/Settings/kivpreferences.kivpref",
               "{ \"preferences\" : { \"remoteserverallinterfaces\" : 1 } }\n");
    kiv = run(false);
    EXPECT_EQ(kivtest::listening_address(port), "00000000");
    EXPECT_EQ(ask(request("object_new_typed", "\"nobox\" \"dictionary\"")), response("object_new_typed_response", "0 1"));
}

// A peer asks the program for a reply of about 10 MB (the keys of a
// dictionary, 350 of 30,000 letters) and reads none of it: another peer is
// still answered at once, well within the bound allowed here (the reply
// waits for its reader beside the main thread, not on it).
TEST_F(RemoteProgram, APeerThatDoesNotReadItsReplyHoldsNoOtherPeer)
{
    auto kiv = run(false);
    ASSERT_EQ(ask(request("object_new_typed", "\"nobox\" \"dictwrap\"")), response("object_new_typed_response", "0 1"));
    for (int k = 0; k < 350; ++k) {
        const std::string key = "k" + std::to_string(k) + std::string(30000, 'x');
        const std::string got = ask(request("object_method_typed", "1 \"setparse\" \"" + key + "\" \"x\" 2"));
        ASSERT_EQ(got.rfind("remote message object_method_typed_response 0", 0), 0u) << got.substr(0, 200);
    }
    // A peer that reads nothing, its receive window small: most of the
    // reply waits on the server's side.
    const int stuck = kivtest::connect_tcp(port, 4096);
    ASSERT_GE(stuck, 0);
    ASSERT_TRUE(kivtest::send_all(stuck, request("object_method_typed", "1 \"getkeys\"")));
    pollfd begun = {stuck, POLLIN, 0};
    ASSERT_EQ(poll(&begun, 1, 60000), 1) << "the reply has begun";

    // The second peer gives up after 20 s (it waited for ever before).
    const timeval limit = {20, 0};
    double slowest = 0;
    for (int i = 0; i < 3; ++i) {
        const int fd = kivtest::connect_tcp(port);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(kivtest::exchange_fd(fd, request("object_free", "99")), response("object_free_response", "-1"));
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
    }
    RecordProperty("second_peer_ms", static_cast<int>(slowest));
    EXPECT_LT(slowest, 2000.0) << "a correctness bound for a loaded machine";
    close(stuck);
}

}  // namespace
