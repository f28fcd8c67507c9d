// The remote-object server in this process, reached by a peer of raw
// sockets and by the client calls: the six requests and their replies, ids,
// objects handed back as their serialised form, requests nobody answers,
// the addresses a start chooses, and the content that comes with a request.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/appshell.h"
#include "app/audioload.h"
#include "app/remote/kivserver.h"
#include "app/remote/remote_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/message.h"
#include "kiv/remote.h"
#include "kiv/sysmem.h"
#include "kiv/systimer.h"
#include "tests/app/remote/remote_fixture.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"

namespace {

using namespace std::string_literals;

// The objects the peer makes and calls: an adder, a method handing back a
// new dictionary, one handing back an object that cannot be serialised, an
// attribute of three values and a method that keeps the request's content.
struct t_target {
    t_object ob;
    t_atom values[3];
    long count;
};

std::atomic<int> g_alive{0};
std::string g_content;
t_kivclass *g_targetclass = nullptr;

void *target_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<t_target *>(object_alloc(g_targetclass));
    if (x) {
        ++g_alive;
        x->count = 3;
        for (int i = 0; i < 3; ++i)
            atom_setlong(x->values + i, 10 * (i + 1));
    }
    return x;
}
void target_free(t_target *) { --g_alive; }

t_kiv_err target_add(t_target *, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    atom_setlong(rv, ac >= 2 ? atom_getlong(av) + atom_getlong(av + 1) : 0);
    return 0;
}
t_kiv_err target_getdict(t_target *, t_symbol *, long, t_atom *, t_atom *rv)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("answer"), 42);
    atom_setobj(rv, d);
    return 0;
}
t_kiv_err target_getplain(t_target *, t_symbol *, long, t_atom *, t_atom *rv)
{
    atom_setobj(rv, object_new(gensym("nobox"), gensym("kivtest_remotetarget")));
    return 0;
}
t_kiv_err target_keepcontent(t_target *, t_symbol *, long, t_atom *, t_atom *rv)
{
    long length = 0;
    char *content = nullptr;
    t_kiv_err err = kivserver_getcontent(&length, &content);
    g_content = err == 0 && content ? std::string(content, static_cast<size_t>(length)) : "none";
    atom_setlong(rv, err);
    return 0;
}
// An attribute of about 10 MB of text: 200,000 words of 50 letters.
std::atomic<int> g_bigasked{0};
t_kiv_err target_big_get(t_target *, t_object *, long *ac, t_atom **av)
{
    constexpr long count = 200000;
    char alloc = 0;
    if (atom_alloc_array(count, ac, av, &alloc) != 0)
        return -1;
    t_symbol *word = gensym(std::string(50, 'b').c_str());
    for (long i = 0; i < count; ++i)
        atom_setsym(*av + i, word);
    *ac = count;
    ++g_bigasked;
    return 0;
}
t_kiv_err target_values_get(t_target *x, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc_array(x->count, ac, av, &alloc) != 0)
        return -1;
    *ac = x->count;
    for (long i = 0; i < x->count; ++i)
        (*av)[i] = x->values[i];
    return 0;
}
t_kiv_err target_values_set(t_target *x, t_object *, long ac, t_atom *av)
{
    x->count = ac < 3 ? ac : 3;
    for (long i = 0; i < x->count; ++i)
        x->values[i] = av[i];
    return 0;
}

void target_class()
{
    if (g_targetclass)
        return;
    using build = classbuild<t_target>;
    auto b = build::make<target_new, target_free>("kivtest_remotetarget");
    b.addmethod<target_add>("add");
    b.addmethod<target_getdict>("getdict");
    b.addmethod<target_getplain>("getplain");
    b.addmethod<target_keepcontent>("keepcontent");
    class_addattr(b.klass(), attribute_new("big", gensym("atom"), 0, build::getter<target_big_get>(), nullptr));
    class_addattr(b.klass(), attr_offset_array_new("values", gensym("atom"), 3, 0, build::getter<target_values_get>(),
                                                   build::setter<target_values_set>(), 0, 0));
    b.registerclass("nobox");
    g_targetclass = b.klass();
}

std::string request(const std::string &head, const std::string &args = "")
{
    return "remote message " + head + (args.empty() ? "" : " " + args + '\0') + "\r\n";
}

std::string response(const std::string &selector, const std::string &args)
{
    return "remote message " + selector + " " + args + '\0' + "\r\n";
}

class RemoteServer : public testing::Test {
protected:
    void SetUp() override
    {
        target_class();
        kivremote_prepare("kiv", 2);
        // A class that cannot be made loads the signal framework: none here,
        // unless a test gives one.
        ad_setframeworksfolder("");
        port = kivtest::free_port();
        ASSERT_NE(port, 0);
    }
    void TearDown() override
    {
        kivserver_stopkivserver();
        kivserver_test_settimes(0, 0, 0);
        kivremote_prepare("kiv", 2);
        ad_setframeworksfolder(nullptr);
    }

    // Starts the server on the port and waits until it listens.
    void start()
    {
        t_atom a;
        atom_setlong(&a, port);
        kivserver_startkivserver(1, &a);
        ASSERT_TRUE(kivtest::serve_until([&] { return !kivtest::listening_address(port).empty(); }));
    }

    // No wait of a partner's outlasts a failed call.
    static constexpr timeval partner_limit = {20, 0};

    // A loopback listener standing for a partner's server, on a port the
    // system picks; -1 when none can be made.
    static int partner_listener(int &partnerport)
    {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&a), &size) != 0 || listen(listener, 4) != 0) {
            if (listener >= 0)
                close(listener);
            return -1;
        }
        partnerport = ntohs(a.sin_port);
        setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &partner_limit, sizeof partner_limit);
        return listener;
    }

    // Makes a dictionary through the partner, serving this process's own
    // server until the partner's thread has played its part; then the
    // partner is gone.
    static t_object *call_partner(int partnerport, int listener, std::thread &partner,
                                  const std::atomic<bool> &partnerdone)
    {
        const std::string where = "kivremote://127.0.0.1:" + std::to_string(partnerport);
        t_object *proxy = remote_object_new_typed(where.c_str(), gensym("nobox"), gensym("dictionary"), 0, nullptr,
                                                  0, nullptr);
        EXPECT_NE(proxy, nullptr);
        EXPECT_TRUE(kivtest::serve_until([&] { return partnerdone.load(); }));
        partner.join();
        close(listener);
        return proxy;
    }

    std::string ask(const std::string &bytes)
    {
        const int p = port;
        return kivtest::served_exchange([p] { return kivtest::connect_tcp(p); }, bytes);
    }

    std::string address() const { return "kivremote://127.0.0.1:" + std::to_string(port); }

    kivtest::PrivateRuntime runtime;
    int port = 0;
};

TEST_F(RemoteServer, AnswersTheSixRequests)
{
    start();
    EXPECT_EQ(ask(request("object_new_typed", "\"nobox\" \"dictionary\"")),
              response("object_new_typed_response", "0 1"));
    EXPECT_EQ(ask(request("object_new_typed", "\"nobox\" \"kivtest_remotetarget\"")),
              response("object_new_typed_response", "0 2"));
    EXPECT_EQ(ask(request("object_method_typed", "2 \"add\" 3 4")), response("object_method_typed_response", "0 7"));
    EXPECT_EQ(ask(request("object_attr_getvalueof", "2 \"values\"")),
              response("object_attr_getvalueof_response", "0 10 20 30"));
    EXPECT_EQ(ask(request("object_attr_setvalueof", "2 \"values\" 5 6")),
              response("object_attr_setvalueof_response", "0"));
    EXPECT_EQ(ask(request("object_attr_getvalueof", "2 \"values\"")),
              response("object_attr_getvalueof_response", "0 5 6"));

    // A returned dictionary travels as its class name and serialised form.
    std::string dict = ask(request("object_method_typed", "2 \"getdict\""));
    EXPECT_EQ(dict.rfind("remote content-length ", 0), 0u) << dict;
    EXPECT_NE(dict.find("message object_method_typed_response 0 \"dictionary\""s + '\0' + "\r\n"), std::string::npos)
        << dict;
    EXPECT_NE(dict.find("\"answer\" : 42"), std::string::npos) << dict;
    // An object without "serializeblob" arrives as 0, and is freed here.
    const int alive = g_alive;
    EXPECT_EQ(ask(request("object_method_typed", "2 \"getplain\"")), response("object_method_typed_response", "0 0"));
    EXPECT_EQ(g_alive, alive);

    t_symbol *bound = gensym("kivtest_remote_bound");
    t_object *named = static_cast<t_object *>(object_new(gensym("nobox"), gensym("kivtest_remotetarget")));
    bound->s_thing = named;
    EXPECT_EQ(ask(request("object_get", "\"kivtest_remote_bound\"")), response("object_get_response", "0 3"));
    EXPECT_EQ(ask(request("object_get", "\"kivtest_nothing_bound\"")), response("object_get_response", "-1 0"));

    const int before = g_alive;
    EXPECT_EQ(ask(request("object_free", "2")), response("object_free_response", "0"));
    EXPECT_EQ(g_alive, before - 1) << "the object made for the peer goes with its id";
    EXPECT_EQ(ask(request("object_free", "2")), response("object_free_response", "-1"));
    EXPECT_EQ(ask(request("object_method_typed", "2 \"add\" 1 1")), response("object_method_typed_response", "-1"));
    EXPECT_EQ(ask(request("object_free", "3")), response("object_free_response", "0"));
    EXPECT_EQ(bound->s_thing, named) << "an object only looked up stays";
    EXPECT_EQ(ask(request("object_new_typed", "\"nobox\" \"kivtest_no_such_class\"")),
              response("object_new_typed_response", "-1 0"));
    EXPECT_EQ(ask(request("object_new_typed", "\"nobox\" \"dictionary\"")),
              response("object_new_typed_response", "0 4"))
        << "ids are never given out twice";
    bound->s_thing = nullptr;
    object_free(named);
}

TEST_F(RemoteServer, RequestsNobodyAnswersGetAnErrorReply)
{
    start();
    // The context's own messages ("free" would free it) are no requests.
    for (const char *selector : {"frobnicate", "free", "classname", "object_new_typed_response"})
        EXPECT_EQ(ask(request(selector, "1")), response(std::string(selector) + "_response", "-1")) << selector;
    EXPECT_EQ(ask(request("object_method_typed")), response("object_method_typed_response", "-1"));
    EXPECT_EQ(ask(request("object_new_typed", "\"nobox\"")), response("object_new_typed_response", "-1 0"));
    // A damaged request is no request: the connection just closes.
    EXPECT_EQ(ask("hello\r\n"), "");
    EXPECT_EQ(ask("remote content-length 300000000 message object_free 1\r\n"), "");
    // And the server goes on.
    EXPECT_EQ(ask(request("object_free", "99")), response("object_free_response", "-1"));
}

TEST_F(RemoteServer, ClientCallsAndProxies)
{
    start();
    const std::string where = address();
    t_atom args[2];
    atom_setlong(args, 20);
    atom_setlong(args + 1, 22);
    t_object *p = remote_object_new_typed(where.c_str(), gensym("nobox"), gensym("kivtest_remotetarget"), 0, nullptr,
                                          0, nullptr);
    ASSERT_NE(p, nullptr);
    const int alive = g_alive;
    t_atom rv;
    EXPECT_EQ(remote_object_method_typed(p, gensym("add"), 2, args, &rv, 0, nullptr), 0);
    EXPECT_EQ(atom_getlong(&rv), 42);

    // A dictionary is made here from the serialised form.
    ASSERT_EQ(remote_object_method_typed(p, gensym("getdict"), 0, nullptr, &rv, 0, nullptr), 0);
    ASSERT_EQ(atom_gettype(&rv), A_OBJ);
    t_atom_long answer = 0;
    EXPECT_EQ(dictionary_getlong(static_cast<t_dictionary *>(atom_getobj(&rv)), gensym("answer"), &answer), 0);
    EXPECT_EQ(answer, 42);
    object_free(atom_getobj(&rv));
    EXPECT_EQ(remote_object_method_typed(p, gensym("getplain"), 0, nullptr, &rv, 0, nullptr), 0);
    EXPECT_EQ(atom_gettype(&rv), A_LONG);
    EXPECT_EQ(atom_getlong(&rv), 0);

    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(remote_object_attr_getvalueof(p, gensym("values"), &ac, &av, 0, nullptr), 0);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(atom_getlong(av + 2), 30);
    sysmem_freeptr(av);
    EXPECT_EQ(remote_object_attr_setvalueof(p, gensym("values"), 2, args, 0, nullptr), 0);
    EXPECT_EQ(remote_object_attr_getvalueof(p, gensym("values"), &ac, &av, 0, nullptr), 0);
    EXPECT_EQ(ac, 2);
    sysmem_freeptr(av);
    EXPECT_EQ(remote_object_attr_getvalueof(p, gensym("values"), nullptr, &av, 0, nullptr), -1);

    // Content reaches the method that asks for it, and only while it runs.
    EXPECT_EQ(remote_object_method_typed(p, gensym("keepcontent"), 0, nullptr, &rv, 6, "colour"), 0);
    EXPECT_EQ(g_content, "colour");
    long length = 9;
    char *content = reinterpret_cast<char *>(1);
    EXPECT_EQ(kivserver_getcontent(&length, &content), -1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(content, nullptr);
    EXPECT_EQ(kivserver_getcontent(nullptr, &content), -1);

    object_free(p);
    EXPECT_EQ(g_alive, alive - 1) << "freeing the proxy frees the partner's object";
}

TEST_F(RemoteServer, ProxiesOfANamedObject)
{
    start();
    const std::string where = address();
    t_symbol *name = gensym("kivtest_remote_shared");
    t_object *named = static_cast<t_object *>(object_new(gensym("nobox"), gensym("kivtest_remotetarget")));
    name->s_thing = named;
    t_object *a = remote_object_get(where.c_str(), name, 0, nullptr);
    t_object *b = remote_object_get(where.c_str(), name, 0, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    t_atom rv;
    object_free(a);
    EXPECT_EQ(name->s_thing, named) << "a proxy of a named object does not free it";
    EXPECT_EQ(remote_object_method_typed(b, gensym("getplain"), 0, nullptr, &rv, 0, nullptr), 0)
        << "the other proxy's id still stands";
    EXPECT_EQ(remote_object_get(where.c_str(), gensym("kivtest_remote_nobody"), 0, nullptr), nullptr);

    // A detached proxy leaves the partner's object alone.
    t_object *c = remote_object_new_typed(where.c_str(), gensym("nobox"), gensym("kivtest_remotetarget"), 0, nullptr,
                                          0, nullptr);
    ASSERT_NE(c, nullptr);
    const int alive = g_alive;
    object_method(c, gensym("detach"));
    object_free(c);
    EXPECT_EQ(g_alive, alive);
    EXPECT_EQ(remote_object_method_typed(nullptr, gensym("add"), 0, nullptr, &rv, 0, nullptr), -1);
    object_free(b);
    name->s_thing = nullptr;
    object_free(named);

    // Nobody there: no proxy, and no half-made one.
    const std::string nowhere = "kivremote://127.0.0.1:" + std::to_string(kivtest::free_port());
    EXPECT_EQ(remote_object_new_typed(nowhere.c_str(), gensym("nobox"), gensym("dictionary"), 0, nullptr, 0, nullptr),
              nullptr);
}

TEST_F(RemoteServer, AStartChoosesItsAddressesByMode)
{
    struct Case {
        long mode;
        int listens;
        int partner;
    };
    const Case cases[] = {{2, 0, 1}, {1, 1, 0}};
    for (const Case &c : cases) {
        kivremote_prepare("kiv", c.mode);
        t_atom a;
        atom_setlong(&a, port);
        kivserver_startkivserver(1, &a);
        EXPECT_TRUE(kivtest::serve_until([&] { return !kivtest::listening_address(port + c.listens).empty(); }))
            << "mode " << c.mode;
        EXPECT_EQ(std::string(kivserver_getremoteurl()->s_name),
                  "kivremote://127.0.0.1:" + std::to_string(port + c.partner))
            << "mode " << c.mode;
        EXPECT_EQ(kivtest::listening_address(port + c.listens), "0100007F") << "the loopback address alone";
        kivserver_stopkivserver();
        EXPECT_TRUE(kivtest::serve_until([&] { return kivtest::listening_address(port + c.listens).empty(); }));
    }
}

TEST_F(RemoteServer, WithoutAPortItListensOnTheLocalSocket)
{
    kivserver_startkivserver(0, nullptr);
    const std::string name = "kfv64_KIV_VERSION_MAJORKIV_VERSION_MINORKIV_VERSION_REV";
    const std::string socket = runtime.folder() + "/" + name + "_LS";
    struct stat info = {};
    ASSERT_TRUE(kivtest::serve_until([&] { return stat(socket.c_str(), &info) == 0; }));
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    struct stat folder = {};
    ASSERT_EQ(stat(runtime.folder().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(std::string(kivserver_getremoteurl()->s_name), name);
    EXPECT_EQ(kivtest::served_exchange([&] { return kivtest::connect_local(socket); },
                                       request("object_new_typed", "\"nobox\" \"dictionary\"")),
              response("object_new_typed_response", "0 1"));
    // The client calls reach a partner by the bare name, in the same folder.
    t_object *p = remote_object_new_typed((name + "_LS").c_str(), gensym("nobox"), gensym("dictionary"), 0, nullptr, 0,
                                          nullptr);
    EXPECT_NE(p, nullptr);
    object_free(p);
    kivserver_stopkivserver();
    EXPECT_NE(stat(socket.c_str(), &info), 0) << "stopping removes the socket file";
}

TEST_F(RemoteServer, TheCommandLineCanStartIt)
{
    EXPECT_EQ(kivserver_getremoteurl(), nullptr) << "no server and no \"/sms\"";
    kivremote_prepare(("kiv /sms " + std::to_string(port) + " other.kivpat").c_str(), 2);
    t_symbol *url = kivserver_getremoteurl();
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(std::string(url->s_name), "kivremote://127.0.0.1:" + std::to_string(port + 1));
    EXPECT_TRUE(kivtest::serve_until([&] { return !kivtest::listening_address(port).empty(); }));
}

// A class the first attempt cannot make: the signal framework is loaded
// (here a stand-in that counts its start) and the class is tried again.
TEST_F(RemoteServer, AClassNotMadeLoadsTheSignalFrameworkAndTriesAgain)
{
    ASSERT_EQ(gensym("dsp")->s_thing, nullptr);
    ad_setframeworksfolder((std::string(KIV_TEST_FRAMEWORKS) + "/audio").c_str());
    start();
    kivtest::SyslogCapture log;
    EXPECT_EQ(ask(request("object_new_typed", "\"box\" \"kivtest_no_such_signal~\"")),
              response("object_new_typed_response", "-1 0"));
    EXPECT_TRUE(log.contains("loading audio lib!\n")) << testing::PrintToString(log.lines());
    void *framework = dlopen((std::string(KIV_TEST_FRAMEWORKS) + "/audio/KivAudioAPI.framework/Contents/Linux/KivAudioAPI").c_str(),
                             RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(framework, nullptr) << "the framework was loaded";
    auto calls = reinterpret_cast<long (*)(long *)>(dlsym(framework, "fakeaudio_calls"));
    long flags = -1;
    EXPECT_EQ(calls ? calls(&flags) : -1, 1);
    dlclose(framework);
    ad_unload_orv();
}

// While this process waits for a partner's reply, the partner's requests
// to us are answered, except those flagged (bit 0) to wait for the
// ordinary service, which run once the call has returned.
TEST_F(RemoteServer, AWaitingCallServesOnlyRequestsThatMayRunMeanwhile)
{
    start();
    ASSERT_EQ(ask(request("object_new_typed", "nobox dictionary")), response("object_new_typed_response", "0 1"));
    ASSERT_EQ(ask(request("object_new_typed", "nobox dictionary")), response("object_new_typed_response", "0 2"));
    int partnerport = 0;
    const int listener = partner_listener(partnerport);
    ASSERT_GE(listener, 0);
    const timeval limit = partner_limit;
    std::string ordinary, flagged;
    bool flaggedearly = true;
    std::atomic<bool> partnerdone{false};
    std::thread partner([&] {
        const int call = accept(listener, nullptr, nullptr);
        setsockopt(call, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        kivtest::read_reply(call);
        const int waiting = kivtest::connect_tcp(port);
        setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        kivtest::send_all(waiting, "remote flags 1 message object_free 1\0\r\n"s);
        ordinary = kivtest::exchange_fd(kivtest::connect_tcp(port), request("object_free", "2"));
        // Served in order, the flagged request's reply would be here by now.
        char byte = 0;
        flaggedearly = recv(waiting, &byte, 1, MSG_DONTWAIT) > 0;
        kivtest::send_all(call, response("object_new_typed_response", "0 5"));
        close(call);
        flagged = kivtest::read_reply(waiting);
        close(waiting);
        partnerdone = true;
    });
    t_object *proxy = call_partner(partnerport, listener, partner, partnerdone);
    EXPECT_EQ(ordinary, response("object_free_response", "0"));
    EXPECT_FALSE(flaggedearly) << "a flagged request ran while the call waited";
    EXPECT_EQ(flagged, response("object_free_response", "0"));
    if (proxy)
        object_free(proxy);
}

// A call this process makes to its own server is read and answered by the
// call's own wait, whatever the size of its request: one too large for a
// socket's buffer is taken up by the listener while the call still writes
// it (were it held for the call, the write would wait for ever).
TEST_F(RemoteServer, ACallToItsOwnServerCarriesContentOfAnySize)
{
    const std::string name = "kfv64_KIV_VERSION_MAJORKIV_VERSION_MINORKIV_VERSION_REV_LS";
    struct Case {
        bool local;
        size_t size;
    };
    const Case cases[] = {{true, 0}, {true, 4096}, {true, 4097}, {true, 300000},
                          {false, 0}, {false, 4097}, {false, 3000000}};
    for (const Case &c : cases) {
        SCOPED_TRACE((c.local ? "local socket, " : "TCP, ") + std::to_string(c.size) + " bytes");
        kivserver_stopkivserver();
        if (c.local) {
            kivserver_startkivserver(0, nullptr);
            const std::string socket = runtime.folder() + "/" + name;
            struct stat info = {};
            ASSERT_TRUE(kivtest::serve_until([&] { return stat(socket.c_str(), &info) == 0; }));
        } else {
            start();
        }
        t_object *p = remote_object_new_typed(c.local ? name.c_str() : address().c_str(), gensym("nobox"),
                                              gensym("kivtest_remotetarget"), 0, nullptr, 0, nullptr);
        ASSERT_NE(p, nullptr);
        std::string content(c.size, 'x');
        for (size_t i = 0; i < c.size; i += 7)
            content[i] = static_cast<char>('a' + i % 26);
        g_content.clear();
        t_atom rv;
        EXPECT_EQ(remote_object_method_typed(p, gensym("keepcontent"), 0, nullptr, &rv, static_cast<long>(c.size),
                                             content.data()),
                  0);
        EXPECT_EQ(atom_getlong(&rv), 0);
        EXPECT_TRUE(g_content == (c.size ? content : "none")) << "the content arrived changed";
        object_free(p);
    }
}

// A partner that calls this process back before it has finished its reply
// to our call is answered while our call waits for the rest of the reply.
TEST_F(RemoteServer, AWaitingCallAnswersAPartnerThatCallsBackMidReply)
{
    start();
    ASSERT_EQ(ask(request("object_new_typed", "nobox dictionary")), response("object_new_typed_response", "0 1"));
    int partnerport = 0;
    const int listener = partner_listener(partnerport);
    ASSERT_GE(listener, 0);
    const timeval limit = partner_limit;
    std::string callback;
    std::atomic<bool> partnerdone{false};
    std::thread partner([&] {
        const int call = accept(listener, nullptr, nullptr);
        setsockopt(call, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        kivtest::read_reply(call);
        const std::string reply = response("object_new_typed_response", "0 5");
        kivtest::send_all(call, reply.substr(0, 20));
        const int back = kivtest::connect_tcp(port);
        setsockopt(back, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        callback = kivtest::exchange_fd(back, request("object_free", "1"));
        kivtest::send_all(call, reply.substr(20));
        close(call);
        partnerdone = true;
    });
    t_object *proxy = call_partner(partnerport, listener, partner, partnerdone);
    EXPECT_EQ(callback, response("object_free_response", "0"));
    if (proxy) {
        object_method(proxy, gensym("detach"));
        object_free(proxy);
    }
}

// ---- Peers that do not play their part ----

// The number of the process's threads and open descriptors.
size_t entries_of(const char *folder)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

// Connects and sends the bytes; the socket, its reads bounded in time.
int peer_sending(int port, const std::string &bytes)
{
    const int fd = kivtest::connect_tcp(port);
    if (fd < 0)
        return -1;
    const timeval limit = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (!bytes.empty())
        kivtest::send_all(fd, bytes);
    return fd;
}

// Whether the server has closed the connection (reading whatever comes
// first, for up to the socket's time-out).
bool closed_by_server(int fd)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
    }
}

// A peer that asks for a reply of about 10 MB and reads none of it holds
// neither the main thread nor the other peers: a second peer is answered
// and the main thread keeps its turns while the first still has not read.
// Once it has not read for the time allowed it is disconnected, and says
// so on the console.
TEST_F(RemoteServer, APeerThatDoesNotReadItsReplyHoldsNobody)
{
    kivserver_test_settimes(0, 1500, 0);
    start();
    ASSERT_EQ(ask(request("object_new_typed", "nobox kivtest_remotetarget")),
              response("object_new_typed_response", "0 1"));
    kivtest::ConsoleSink sink;
    g_bigasked = 0;
    // A peer that reads nothing, its receive window small: most of the
    // reply waits on the server's side.
    const int stuck = kivtest::connect_tcp(port, 4096);
    ASSERT_GE(stuck, 0);
    const timeval limit = {30, 0};
    setsockopt(stuck, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ASSERT_TRUE(kivtest::send_all(stuck, request("object_attr_getvalueof", "1 \"big\"")));
    ASSERT_TRUE(kivtest::serve_until([] { return g_bigasked > 0; }));

    // A second peer's exchanges while the first peer's reply waits unread;
    // meanwhile the main thread's turns (which run its clocks) are timed.
    double slowest = 0, longestturn = 0;
    for (int i = 0; i < 5; ++i) {
        const double asked = systimer_gettime();
        auto reply = std::async(std::launch::async, [p = port] {
            return kivtest::exchange_fd(kivtest::connect_tcp(p), request("object_attr_getvalueof", "1 \"values\""));
        });
        double turn = systimer_gettime();
        ASSERT_TRUE(kivtest::serve_until([&] {
            const double now = systimer_gettime();
            longestturn = std::max(longestturn, now - turn);
            turn = now;
            return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        EXPECT_EQ(reply.get(), response("object_attr_getvalueof_response", "0 10 20 30"));
        slowest = std::max(slowest, systimer_gettime() - asked);
    }
    char byte = 0;
    EXPECT_EQ(recv(stuck, &byte, 1, MSG_DONTWAIT | MSG_PEEK), 1) << "the first peer's reply had begun";
    // Correctness bounds, generous for a loaded machine: without the
    // buffered reply the second peer is not answered at all.
    RecordProperty("second_peer_ms", static_cast<int>(slowest));
    RecordProperty("main_turn_ms", static_cast<int>(longestturn));
    EXPECT_LT(slowest, 2000.0);
    EXPECT_LT(longestturn, 2000.0);

    // The first peer has read nothing for the time allowed: it goes.
    ASSERT_TRUE(kivtest::serve_until([&] {
        for (const std::string &t : sink.texts(1))
            if (t == "remote objects: a peer did not read its reply within 1500 ms; it was disconnected")
                return true;
        return false;
    })) << testing::PrintToString(sink.texts());
    EXPECT_TRUE(closed_by_server(stuck));
    close(stuck);
}

// Peers that send half a request, announce more than a request may carry,
// or come in hundreds are bounded: each is disconnected (or refused) with
// a console line, no peer holds a thread of its own, and the descriptors
// they held are given back; a new peer is answered afterwards.
TEST_F(RemoteServer, HalfSentHugeAndTooManyPeersAreBounded)
{
    // Long enough that the first of the 300 peers is still waited for when
    // the last connects, even on a loaded machine: a shorter wait let the
    // early ones go before 256 were ever connected at once.
    kivserver_test_settimes(5000, 0, 0);
    start();
    const size_t threads = entries_of("/proc/self/task");
    const size_t descriptors = entries_of("/proc/self/fd");
    kivtest::ConsoleSink sink;
    // Content beyond the limit is refused before anything is read of it.
    const int huge = peer_sending(port, "remote content-length 20000000 message object_free 1\r\n");
    // 300 peers, each with half a request: past 256 they are refused.
    std::vector<int> half;
    for (int i = 0; i < 300; ++i)
        half.push_back(peer_sending(port, "remote message object_fr"));
    EXPECT_TRUE(kivtest::serve_until([&] { return closed_by_server(huge); }));
    EXPECT_LE(entries_of("/proc/self/task"), threads + 4) << "no thread per peer";
    auto said = [&](const std::string &text) {
        return kivtest::serve_until([&] {
            for (const std::string &t : sink.texts(1))
                if (t.find(text) != std::string::npos)
                    return true;
            return false;
        });
    };
    EXPECT_TRUE(said("remote objects: a request beyond the limits")) << testing::PrintToString(sink.texts());
    EXPECT_TRUE(said("remote objects: 256 peers are connected; more are refused until some have gone"));
    EXPECT_TRUE(said("remote objects: a peer sent no whole request within 5000 ms; it was disconnected"));
    int closed = 0;
    for (int fd : half) {
        closed += fd >= 0 && closed_by_server(fd) ? 1 : 0;
        close(fd);
    }
    close(huge);
    EXPECT_EQ(closed, 300);
    EXPECT_EQ(ask(request("object_new_typed", "nobox dictionary")), response("object_new_typed_response", "0 1"));
    EXPECT_TRUE(kivtest::serve_until([&] { return entries_of("/proc/self/fd") <= descriptors + 2; }))
        << "the descriptors were given back";
}

}  // namespace
