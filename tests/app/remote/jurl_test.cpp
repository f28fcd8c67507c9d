// URL requests from dictionaries against a small HTTP server on the
// loopback address: the request line, parameters, POST body and its type,
// what reaches the receiver (body, headers, status), a refused port, a
// request while one runs, and a receiver that goes before its answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "tests/app/remote/remote_fixture.h"
#include "tests/support/console_sink.h"

namespace {

// Answers each request with "ok" and a header of its own, after the test
// lets it (hold() keeps the answers back); the requests are kept whole.
class TinyHttp {
public:
    // Port 0 lets the system choose a free one, and getsockname reads it back. The socket listens
    // before the thread starts, so url() can be used at once and early connections queue.
    TinyHttp()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &size);
        port_ = ntohs(a.sin_port);
        listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: release() frees a serving thread that waits to answer, shutdown wakes one
    // blocked in accept, and only then can join return.
    ~TinyHttp()
    {
        release();
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }

    std::string url(const std::string &path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Call it before sending; an answer already past the wait is not held back.
    void hold() { held_ = true; }
    void release()
    {
        // The flag changes under the lock, so serve() can't test it, miss the notification and
        // then sleep for good.
        std::lock_guard<std::mutex> l(lock_);
        held_ = false;
        cond_.notify_all();
    }
    // Returns a copy, because the serving thread may append at any moment.
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> l(lock_);
        return requests_;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> l(lock_);
        return requests_.size();
    }

private:
    void serve()
    {
        for (;;) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            std::string request = read_request(c);
            {
                std::unique_lock<std::mutex> l(lock_);
                // Recorded before the wait, so a count of 1 under hold() means the request has
                // arrived and its answer is still due. The wait gives up the lock, which lets
                // count() run meanwhile. Connections are served one at a time, so later ones stay
                // queued.
                requests_.push_back(request);
                cond_.wait(l, [this] { return !held_; });
            }
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Kiv: yes\r\nContent-Length: 2\r\n"
                "Connection: close\r\n\r\nok";
            kivtest::send_all(c, answer);
            close(c);
        }
    }
    // Reads until the blank line after the headers and then as many bytes as Content-Length says.
    // The body {"a":1} needs 7 more; a GET without the header needs none and returns at once. If
    // the client closes early, what came so far is returned.
    static std::string read_request(int c)
    {
        std::string got;
        char buffer[4096];
        size_t body = std::string::npos;
        long length = 0;
        for (;;) {
            if (body != std::string::npos && got.size() >= body + static_cast<size_t>(length))
                return got;
            ssize_t n = recv(c, buffer, sizeof buffer, 0);
            if (n <= 0)
                return got;
            got.append(buffer, static_cast<size_t>(n));
            size_t end = got.find("\r\n\r\n");
            if (body == std::string::npos && end != std::string::npos) {
                body = end + 4;
                // Header names are read without regard to case.
                std::string head = got.substr(0, end);
                for (char &ch : head)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                size_t at = head.find("content-length: ");
                // The lowered copy has the same length as the original, so a position found in one
                // holds in the other; 16 is the length of "content-length: ".
                length = at != std::string::npos ? std::atol(got.c_str() + at + 16) : 0;
            }
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable cond_;
    std::vector<std::string> requests_;
    // Atomic because hold() sets it without the lock.
    std::atomic<bool> held_{false};
};

// The receiver: what its method was given.
struct t_receiver {
    t_object ob;
};
struct Heard {
    int calls = 0;
    std::string body;
    std::string header;
    // -1 stands for never called, since 0 is a status the receiver can really be given.
    long status = -1;
};
Heard g_heard;
std::atomic<bool> g_watchedfree{false};
t_kivclass *g_receiverclass = nullptr;

void *receiver_new() { return object_alloc(g_receiverclass); }
void receiver_response(t_receiver *, t_object *, const char *body, t_hashtab *headers, long status)
{
    ++g_heard.calls;
    // A null body is written as "(null)" to keep it apart from an empty one.
    g_heard.body = body ? body : "(null)";
    t_symbol *value = nullptr;
    // Stays empty if there is no table or no X-Kiv in it.
    g_heard.header = headers && hashtab_lookupsym(headers, gensym("X-Kiv"), &value) == 0 && value ? value->s_name : "";
    g_heard.status = status;
}

// A receiver also watches: it hears when an object it attached to goes.
void receiver_notify(t_receiver *, t_symbol *, t_symbol *msg, void *, void *)
{
    if (msg == gensym("free"))
        g_watchedfree = true;
}

t_object *receiver()
{
    if (!g_receiverclass) {
        auto b = classbuild<t_receiver>::make<receiver_new, nullptr>("kivtest_urlreceiver");
        b.addmethod<receiver_response, A_CANT>("response");
        // The same function under a second name, for requests that choose their method with
        // receiver_method.
        b.addmethod<receiver_response, A_CANT>("heard");
        b.addmethod<receiver_notify, A_CANT>("notify");
        b.registerclass("nobox");
        g_receiverclass = b.klass();
    }
    return static_cast<t_object *>(object_new(gensym("nobox"), gensym("kivtest_urlreceiver")));
}

class UrlRequest : public testing::Test {
protected:
    void SetUp() override { g_heard = Heard(); }
    // A test that gives up an object before the end sets its pointer to null, or it would be freed
    // twice here.
    void TearDown() override
    {
        if (url)
            object_free(url);
        if (r)
            object_free(r);
    }

    // A request dictionary; the receiver is held by reference.
    t_dictionary *request(const std::string &address, t_object *to)
    {
        t_dictionary *d = dictionary_new();
        dictionary_appendsym(d, gensym("url"), gensym(address.c_str()));
        // By reference, so that freeing the dictionary in send() leaves the receiver alive.
        if (to)
            dictionary_appendobject_flags(d, gensym("receiver"), to, DICTIONARY_FLAG_REFERENCE);
        return d;
    }

    // The dictionary is freed as soon as the call returns, even if the request is still running,
    // so the caller must not use it again. out is for requests without a receiver.
    void send(t_dictionary *d, char **out = nullptr)
    {
        object_method(url, gensym("dictionary"), d, out);
        object_free(d);
    }

    bool heard() { return kivtest::serve_until([] { return g_heard.calls > 0; }); }

    t_object *url = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jurl")));
    t_object *r = receiver();
    TinyHttp http;
    kivtest::ConsoleSink console;
};

TEST_F(UrlRequest, AGetWithParametersReachesTheReceiver)
{
    t_dictionary *d = request(http.url("/path"), r);
    t_dictionary *params = dictionary_new();
    dictionary_appendsym(params, gensym("q"), gensym("hello world"));
    t_atom both[2];
    atom_setlong(both, 12);
    atom_setsym(both + 1, gensym("more words"));
    // Two atoms under one key become one value joined by a space: 12 and "more words" give "12
    // more words", with its spaces encoded.
    dictionary_appendatoms(params, gensym("long"), 2, both);
    dictionary_appenddictionary(d, gensym("params"), reinterpret_cast<t_object *>(params));
    send(d);
    ASSERT_TRUE(heard());
    EXPECT_EQ(g_heard.body, "ok");
    EXPECT_EQ(g_heard.header, "yes");
    EXPECT_EQ(g_heard.status, 200);
    ASSERT_EQ(http.count(), 1u);
    const std::string line = http.requests()[0].substr(0, http.requests()[0].find("\r\n"));
    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    EXPECT_EQ(line.rfind("GET /path?", 0), 0u) << line;
    // Symbols without quotes; each value whole, in key order.
    EXPECT_TRUE(line.find("q=hello+world&long=12+more+words") != std::string::npos ||
                line.find("q=hello%20world&long=12%20more%20words") != std::string::npos)
        << line;
}

TEST_F(UrlRequest, APostCarriesItsBodyAsJsonUnlessTold)
{
    struct Case {
        const char *mimetype;  // null: not given
        const char *expected;
    };
    for (const Case &c : {Case{nullptr, "application/json"}, Case{"", "application/json"}, Case{"text/csv", "text/csv"}}) {
        // Without the reset, heard() would return at once on the call counted in the round before.
        g_heard = Heard();
        t_dictionary *d = request(http.url("/post"), r);
        dictionary_appendstring(d, gensym("postdata"), "{\"a\":1}");
        if (c.mimetype)
            dictionary_appendstring(d, gensym("postdatamimetype"), c.mimetype);
        dictionary_appendstring(d, gensym("receiver_method"), "heard");
        send(d);
        ASSERT_TRUE(heard());
        const std::string got = http.requests().back();
        EXPECT_EQ(got.rfind("POST /post ", 0), 0u) << got;
        EXPECT_NE(got.find(std::string("Content-Type: ") + c.expected + "\r\n"), std::string::npos) << got;
        EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "{\"a\":1}") << got;
        EXPECT_EQ(g_heard.body, "ok");
    }
}

TEST_F(UrlRequest, ARefusedPortGivesStatusZeroAndNoBody)
{
    // The port was free a moment ago and nobody listens on it, so the connection is refused.
    t_dictionary *d = request("http://127.0.0.1:" + std::to_string(kivtest::free_port()) + "/", r);
    dictionary_appendlong(d, gensym("timeout"), 2000);
    send(d);
    ASSERT_TRUE(heard());
    EXPECT_EQ(g_heard.status, 0);
    EXPECT_EQ(g_heard.body, "");
    EXPECT_EQ(g_heard.header, "");
}

TEST_F(UrlRequest, ASecondRequestWhileOneRunsIsRefused)
{
    http.hold();
    send(request(http.url("/first"), r));
    // Makes sure the first request is really under way before the second is tried.
    ASSERT_TRUE(kivtest::serve_until([&] { return http.count() == 1; }));
    send(request(http.url("/second"), r));
    // The refusal is posted during the call itself, so it is checked without serving.
    EXPECT_TRUE(console.contains("url is busy"));
    http.release();
    ASSERT_TRUE(heard());
    EXPECT_EQ(http.count(), 1u) << "the second was never sent";
}

TEST_F(UrlRequest, AReceiverFreedFirstIsNeverCalled)
{
    http.hold();
    send(request(http.url("/"), r));
    ASSERT_TRUE(kivtest::serve_until([&] { return http.count() == 1; }));
    // The answer is still held back here, so the receiver goes while the request is running.
    object_free(r);
    r = nullptr;
    // The answer then frees the request object itself.
    t_object *watcher = receiver();
    g_watchedfree = false;
    // Once the request object has freed itself its pointer can't be looked at, so a second object
    // attached to it listens for "free". url is cleared because TearDown must not free it again.
    ASSERT_EQ(object_attach_byptr(watcher, url), 0);
    url = nullptr;
    http.release();
    EXPECT_TRUE(kivtest::serve_until([] { return g_watchedfree.load(); }));
    EXPECT_EQ(g_heard.calls, 0);
    object_free(watcher);
}

TEST_F(UrlRequest, WithoutAReceiverTheRequestRunsAtOnce)
{
    char *text = nullptr;
    // The text is there when the call returns, with no serving in between, and it is the caller's
    // to free.
    send(request(http.url("/now"), nullptr), &text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ok");
    sysmem_freeptr(text);

    t_dictionary *d = dictionary_new();
    // Starts as a pointer that is not null, to show that a refused request still sets it to null.
    text = reinterpret_cast<char *>(1);
    send(d, &text);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(console.contains("dictionary: no url"));
}

}  // namespace
