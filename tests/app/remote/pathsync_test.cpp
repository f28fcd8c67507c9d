// The search path kept in step with a partner: the partner is a peer of raw
// sockets that makes our "remotekivpathsync" through our server on the
// loopback address and serves the remote port itself, answering the look-up
// of its instance and recording the calls it gets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/appshell.h"
#include "app/audioload.h"
#include "app/remote/kivserver.h"
#include "app/remote/remotekivpathsync.h"
#include "kernel/files/path_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/remote.h"
#include "kiv/symbol.h"
#include "tests/app/remote/remote_fixture.h"
#include "tests/support/temp_tree.h"

namespace {

// The partner's server: answers "object_get" of its instance with id 7 and
// every "object_method_typed" with 0, and keeps the requests' lines.
class Partner {
public:
    // The thread starts only after bind and listen succeed, so once ok() is true a connection
    // queues in the backlog even if serve() has not polled yet.
    explicit Partner(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        // Lets the port be bound again while closed connections of an earlier test still linger on
        // it.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd_, 8) == 0;
        if (ok_)
            thread_ = std::thread([this] { serve(); });
    }
    // The flag comes first, then the join, then the close: serve() uses the descriptor until it
    // returns. The thread is not joinable when the port could not be bound.
    ~Partner()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        close(fd_);
    }
    bool ok() const { return ok_; }

    // The calls made on the partner's instance: "addpath <name> <flag>".
    std::vector<std::string> calls() const
    {
        // The list grows on the partner's thread while the test reads it, so a copy is handed out
        // under the lock.
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    long lookups() const { return lookups_; }

private:
    void serve()
    {
        while (!stop_) {
            // Waiting at most 20 ms keeps the loop looking at stop_. A bare accept() would block
            // with no peer, and the destructor's join would never return.
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            // One connection carries one request, and they are served in turn on this thread.
            answer(c, kivtest::read_reply(c));
            close(c);
        }
    }

    // One request: "remote message <selector> <arguments>\0\r\n".
    void answer(int c, const std::string &line)
    {
        const std::string head = "remote message ";
        // The zero byte ends the arguments. A line without one is taken whole, as find() then
        // gives npos.
        std::string body = line.substr(0, line.find('\0'));
        // A line with another head gets no answer, and serve() just closes the connection.
        if (body.compare(0, head.size(), head) != 0)
            return;
        body = body.substr(head.size());
        std::string selector = body.substr(0, body.find(' '));
        std::string reply;
        if (selector == "object_get") {
            ++lookups_;
            // The error comes first, then the id: "peer" is found as 7, and another name gives
            // error -1 with id 0.
            reply = body.find("\"peer\"") != std::string::npos ? "0 7" : "-1 0";
        } else if (selector == "object_method_typed") {
            std::lock_guard<std::mutex> hold(lock_);
            std::string call = body.substr(body.find(' ') + 1);  // 7 "addpath" "/x" 1
            // Traced: after the selector goes, `7 "addpath" "/x" 1` is left. This cut drops the
            // instance's id and the loop below drops the quotes, so "addpath /x 1" is kept. A
            // quote inside a name would be lost too.
            call = call.substr(call.find(' ') + 1);
            std::string words;
            for (char ch : call)
                if (ch != '"')
                    words += ch;
            // Recorded before the reply is sent, so whoever has the reply can already find the
            // call in calls().
            calls_.push_back(words);
            reply = "0 0";
        } else {
            reply = "-1";
        }
        // The zero byte is added as a char, since inside a literal it would end the string there.
        kivtest::send_all(c, "remote message " + selector + "_response " + reply + '\0' + "\r\n");
    }

    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Mutable, so that the const calls() can take it.
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    std::atomic<long> lookups_{0};
};

// Runs our server and the partner in one process. Requests go in through ask(), our own calls come
// out at the partner, and the search path they share is process-wide, so it is reset on both sides
// of a test.
class PathSync : public testing::Test {
protected:
    void SetUp() override
    {
        tree.emplace("kivpathsync");
        ASSERT_TRUE(tree->ok());
        path_test_reset();
        remotekivpathsync_initclass();
        kivremote_prepare("kiv", 2);
        ad_setframeworksfolder("");
        port = kivtest::free_port();
        // A port of 0 means none was found, and the partner's port is derived from it.
        ASSERT_NE(port, 0);
        // The program's partner listens on the port after its server's.
        partner.emplace(port + 1);
        ASSERT_TRUE(partner->ok());
        t_atom a;
        atom_setlong(&a, port);
        kivserver_startkivserver(1, &a);
        // The listener may come up after the start call returns, so the test goes on only when the
        // port is seen listening.
        ASSERT_TRUE(kivtest::serve_until([&] { return !kivtest::listening_address(port).empty(); }));
        ASSERT_EQ(kivtest::listening_address(port), "0100007F") << "the server listens on the loopback address";
    }

    void TearDown() override
    {
        // The instances are freed by requests, so this must come before the server stops. The
        // partner is still up then and goes only afterwards.
        for (const std::string &id : made)
            ask("object_free", id);
        kivserver_stopkivserver();
        kivremote_prepare("kiv", 2);
        ad_setframeworksfolder(nullptr);
        partner.reset();
        path_test_reset();
        tree.reset();
    }

    std::string ask(const std::string &selector, const std::string &args)
    {
        // The lambda takes a copy of the port and so holds no reference to the fixture.
        const int p = port;
        std::string request = "remote message " + selector + " " + args + '\0' + "\r\n";
        return kivtest::served_exchange([p] { return kivtest::connect_tcp(p); }, request);
    }

    // The answer's words after the selector.
    static std::string words(const std::string &reply)
    {
        // For "remote message object_free_response 0" this gives "0"; 10 is the length of
        // "_response ". An answer without that mark comes back behind a "?", so a failed
        // comparison shows what arrived.
        std::string body = reply.substr(0, reply.find('\0'));
        size_t at = body.find("_response ");
        return at == std::string::npos ? "?" + body : body.substr(at + 10);
    }

    // Our instance made by the partner, naming the partner's "peer"; its id.
    std::string make_sync()
    {
        // The answer is an error and an id: "0 2" gives the id "2". It joins made, so TearDown
        // frees it unless the test does so itself and clears the list.
        std::string id = words(ask("object_new_typed", "\"nobox\" \"remotekivpathsync\" \"peer\""));
        EXPECT_EQ(id.compare(0, 2, "0 "), 0) << id;
        id = id.substr(2);
        made.push_back(id);
        return id;
    }

    std::vector<std::string> top_level()
    {
        std::vector<std::string> out;
        // The head's first word is read as the pointer to the first node, and a symbol bound to
        // nothing counts as an empty list. A node that is its own root was added itself; a
        // subfolder's node names another root and is passed over.
        t_object *head = gensym("__pathlist_search__")->s_thing;
        for (t_pathlink *node = head ? *reinterpret_cast<t_pathlink **>(head) : nullptr; node; node = node->l_next)
            if (node->l_root == node->l_path)
                out.push_back(pathname(node->l_path));
        return out;
    }

    static std::string pathname(short path)
    {
        char name[KIV_PATH_CHARS];
        return path_topathname(path, "", name) == 0 ? name : "?";
    }

    // Calls reach the partner on its own thread some time after the change, so tests wait here
    // before they look. More calls than asked for also end the wait, so the tests compare the
    // contents or the count as well.
    bool partner_heard(size_t count)
    {
        return kivtest::serve_until([&] { return partner->calls().size() >= count; }, 30000);
    }

    // Optional, so that SetUp makes them when their inputs are known and TearDown destroys them in
    // its own order rather than the members'.
    std::optional<kivtest::TempTree> tree;
    std::optional<Partner> partner;
    kivtest::PrivateRuntime runtime;
    std::vector<std::string> made;
    int port = 0;
};

TEST_F(PathSync, LocalChangesReachThePartnerAndItsChangesComeBackWithoutAnEcho)
{
    std::string id = make_sync();
    std::string lib = tree->make("lib");
    tree->make("lib/inner/deeper");

    // A recursive folder: one call for it, none for its subfolders.
    path_addnamed(PATHLIST_KIND_SEARCH, lib.c_str(), 1);
    ASSERT_EQ(top_level().size(), 1u);
    // The expected call is built from the name the search path gives back, which need not be
    // spelled like the string passed in.
    std::string libname = top_level()[0];
    ASSERT_TRUE(partner_heard(1));
    EXPECT_EQ(partner->calls(), (std::vector<std::string>{"addpath " + libname + " 1"}));

    // The partner adds one of its own: it joins, and nothing goes back.
    std::string other = tree->make("other");
    // The first 0 is the error of the call, the second what the method returned. The change is in
    // place once the answer is here, so the list can be checked without waiting.
    EXPECT_EQ(words(ask("object_method_typed", id + " \"addpath\" \"" + other + "\" 0")), "0 0");
    ASSERT_EQ(top_level().size(), 2u);
    // An echo arriving later than this check would take index 1 in calls() and fail the comparison
    // of the removal below.
    EXPECT_EQ(partner->calls().size(), 1u) << "no echo";
    // Its removal neither.
    EXPECT_EQ(words(ask("object_method_typed", id + " \"removepath\" \"" + other + "\"")), "0 0");
    EXPECT_EQ(top_level().size(), 1u);

    // A local removal goes out with the flag 0.
    path_removenamed(1, lib.c_str());
    ASSERT_TRUE(partner_heard(2));
    EXPECT_EQ(partner->calls()[1], "removepath " + libname + " 0");
    // Two calls went out by now, the addition and the removal, on a single "object_get".
    EXPECT_EQ(partner->lookups(), 1) << "the partner's instance is looked up once and kept";
}

TEST_F(PathSync, NamesFromThePartnerMustBeAbsolute)
{
    std::string id = make_sync();
    std::string folder = tree->make("abs");
    struct Case {
        std::string args;
        std::string answer;
    };
    // "0 -1" means the method was reached and returned -1. The last case shows that a list is
    // taken whole or not at all: its first folder is absolute, but the relative name after it
    // keeps both out.
    const Case cases[] = {
        {"\"addpath\" \"abs\" 1", "0 -1"},
        {"\"addpath\" \"./abs\" 1", "0 -1"},
        {"\"addpath\"", "0 -1"},
        {"\"removepath\"", "0 -1"},
        {"\"addpaths\" \"" + folder + "\" 1 \"relative\" 0", "0 -1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(words(ask("object_method_typed", id + " " + c.args)), c.answer) << c.args;
    EXPECT_TRUE(top_level().empty()) << "nothing was added";

    // Pairs, an odd last atom passed over.
    std::string second = tree->make("second");
    EXPECT_EQ(words(ask("object_method_typed", id + " \"addpaths\" \"" + folder + "\" 1 \"" + second + "\" 0 \"odd\"")),
              "0 0");
    // Five atoms make two pairs, and "odd" is left over without causing an error.
    EXPECT_EQ(top_level().size(), 2u);
    EXPECT_TRUE(partner->calls().empty());
}

TEST_F(PathSync, AllPathsArePairsOfTopLevelEntriesAndAnEmptyListLeavesTheAnswer)
{
    t_atom arg;
    atom_setsym(&arg, gensym("peer"));
    // Made directly and not through the server, so it has no entry in made and the test frees it
    // itself.
    auto *sync = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("remotekivpathsync"), 1, &arg));
    ASSERT_NE(sync, nullptr);
    // No entries: nothing is put in the answer (which the dispatcher
    // hands over empty).
    t_atom rv;
    // A number to start with, so the type check below can tell that no object was put in.
    atom_setlong(&rv, 1234);
    EXPECT_EQ(object_method_typed(sync, gensym("getallpaths"), 0, nullptr, &rv), 0);
    EXPECT_NE(atom_gettype(&rv), A_OBJ);

    std::string a = tree->make("a");
    tree->make("a/sub");
    std::string b = tree->make("b");
    path_addnamed(PATHLIST_KIND_SEARCH, a.c_str(), 1);
    path_addnamed(PATHLIST_KIND_SEARCH, b.c_str(), 0);
    std::vector<std::string> roots = top_level();
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(object_method_typed(sync, gensym("getallpaths"), 0, nullptr, &rv), 0);
    ASSERT_EQ(atom_gettype(&rv), A_OBJ);
    auto *pairs = static_cast<t_atomarray *>(atom_getobj(&rv));
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(pairs, &ac, &av);
    // Two top-level folders with a name and a flag each. "a/sub" was picked up by the recursive
    // flag of "a" and gets no pair of its own.
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(std::string(atom_getsym(av)->s_name), roots[0]);
    EXPECT_EQ(atom_getlong(av + 1), 1);
    EXPECT_EQ(std::string(atom_getsym(av + 2)->s_name), roots[1]);
    EXPECT_EQ(atom_getlong(av + 3), 0);
    // The array belongs to the caller once it is in the answer.
    object_free(pairs);
    object_free(sync);
}

TEST_F(PathSync, TheNewestInstanceIsTheOneTheSearchPathTells)
{
    t_symbol *binding = gensym("##remotekivpathsync_instance##");
    auto *first = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("remotekivpathsync"), 0, nullptr));
    // The symbol's s_thing is the link to the current instance: a new one takes it over, and an
    // instance that is freed clears it only if it is still its own.
    EXPECT_EQ(binding->s_thing, first);
    t_symbol *remote = object_attr_getsym(first, gensym("remoteobjid"));
    // Both a missing symbol and an empty one count as no id.
    EXPECT_TRUE(!remote || !remote->s_name[0]) << "no remote id without an argument";
    t_symbol *local = object_attr_getsym(first, gensym("localobjid"));
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->s_thing, first) << "the partner reaches it by its local id";
    // Made through the server and with a remote id, unlike the first.
    std::string id = make_sync();
    t_object *second = binding->s_thing;
    EXPECT_NE(second, first);
    object_free(first);
    EXPECT_EQ(binding->s_thing, second) << "freeing the older one leaves the binding";
    EXPECT_EQ(local->s_thing, nullptr);

    // Without a remote id a change goes nowhere; the newest sends it.
    std::string folder = tree->make("seen");
    path_addnamed(PATHLIST_KIND_SEARCH, folder.c_str(), 0);
    ASSERT_TRUE(partner_heard(1));
    EXPECT_EQ(partner->calls()[0], "addpath " + top_level()[0] + " 0");
    // The id is freed by the next request, so it must not be left for TearDown to free again.
    made.clear();
    EXPECT_EQ(words(ask("object_free", id)), "0");
    EXPECT_EQ(binding->s_thing, nullptr);
}

}  // namespace
