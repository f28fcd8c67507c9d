// One remote "object_method_typed" exchange (connect, send the request,
// the server's listener reads it, the main thread runs it and replies, the
// client reads the reply and closes) over loopback TCP and over a local
// socket, beside a bare C client and server doing the same connect, send,
// receive and close with no protocol, queue or threads of their own. The
// client is this process's main thread calling its own server, which it
// serves while it waits, as a partner process's call would be served.
// Target: Kiv's exchange within 1.5x of the bare one.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/remote/kivserver.h"
#include "kernel/host.h"
#include "kiv/message.h"
#include "kiv/remote.h"
#include "kiv/systimer.h"

namespace {

const char kRequest[] = "remote message object_method_typed 1 \"getsize\" \"k\"\0\r\n";
const char kReply[] = "remote message object_method_typed_response 0 0\0\r\n";

std::string s_folder;  // the private runtime folder of this run

// The port of the loopback TCP socket this process listens on (0 when
// none): each listener here binds port 0 and the system picks a free one,
// so no port is chosen beforehand that another program could take first.
int listening_port()
{
    std::set<std::string> inodes;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // 0A: listening; 0100007F: 127.0.0.1 as the table writes it.
        if (state == "0A" && local.rfind("0100007F:", 0) == 0 && inodes.count(inode))
            return static_cast<int>(std::stoul(local.substr(9), nullptr, 16));
    }
    return 0;
}

// ---- The bare peer ----------------------------------------------------------------------

// A blocking socket of the family, connected to the port or path.
int bare_connect(bool local, int port, const std::string &path)
{
    if (local) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        return fd;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return fd;
}

// Reads up to and with the line feed.
void read_line(int fd)
{
    char buffer[256];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || std::memchr(buffer, '\n', static_cast<size_t>(n)))
            return;
    }
}

// Accepts one connection at a time: reads the request line, writes the
// reply, waits for the client to close.
class BareServer {
public:
    BareServer(bool local, const std::string &path) : local_(local), path_(path)
    {
        if (local) {
            unlink(path.c_str());
            fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a = {};
            a.sun_family = AF_UNIX;
            std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
            bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        } else {
            fd_ = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof a;
            bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &size);
            port_ = ntohs(a.sin_port);
        }
        listen(fd_, 128);
        thread_ = std::thread([this] {
            for (;;) {
                int c = accept(fd_, nullptr, nullptr);
                if (c < 0 || stop_)
                    return;
                read_line(c);
                send(c, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
                char byte;
                while (recv(c, &byte, 1, 0) > 0) {
                }
                close(c);
            }
        });
    }
    ~BareServer()
    {
        stop_ = true;
        close(bare_connect(local_, port_, path_));
        thread_.join();
        close(fd_);
        if (local_)
            unlink(path_.c_str());
    }
    int port() const { return port_; }

private:
    bool local_;
    std::string path_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void bare_exchange(bool local, int port, const std::string &path)
{
    int fd = bare_connect(local, port, path);
    send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
    read_line(fd);
    close(fd);
}

void BM_BareExchange(benchmark::State &state)
{
    const bool local = state.range(0) != 0;
    const std::string path = s_folder + "/bare";
    BareServer server(local, path);
    for (auto _ : state)
        bare_exchange(local, server.port(), path);
    state.SetLabel(local ? "local socket" : "loopback TCP");
}

// ---- Kiv's exchange ---------------------------------------------------------------------

// Starts the server (port 0: one the system picks, or the local socket)
// and serves until it listens: the first call that gets through.
t_object *kiv_proxy(bool local)
{
    kivserver_stopkivserver();
    t_atom port;
    atom_setlong(&port, 0);
    kivserver_startkivserver(local ? 0 : 1, &port);
    const double until = systimer_gettime() + 10000;
    t_object *proxy = nullptr;
    while (!proxy && systimer_gettime() < until) {
        kiv_host_serve(1);
        const int listening = local ? 0 : listening_port();
        if (!local && listening == 0)
            continue;
        const std::string address = local ? "kfv64_KIV_VERSION_MAJORKIV_VERSION_MINORKIV_VERSION_REV_LS"
                                           : "kivremote://127.0.0.1:" + std::to_string(listening);
        proxy = remote_object_new_typed(address.c_str(), gensym("nobox"), gensym("dictwrap"), 0, nullptr, 0, nullptr);
    }
    return proxy;
}

void BM_KivExchange(benchmark::State &state)
{
    const bool local = state.range(0) != 0;
    t_object *proxy = kiv_proxy(local);
    if (!proxy) {
        state.SkipWithError("no server");
        return;
    }
    t_atom rv, key;
    atom_setsym(&key, gensym("k"));
    for (auto _ : state) {
        if (remote_object_method_typed(proxy, gensym("getsize"), 1, &key, &rv, 0, nullptr) != 0) {
            state.SkipWithError("the exchange failed");
            break;
        }
    }
    object_free(proxy);
    kivserver_stopkivserver();
    state.SetLabel(local ? "local socket" : "loopback TCP");
}

// Alternating, so a change of the machine's load meets both.
BENCHMARK(BM_BareExchange)->Arg(0)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_KivExchange)->Arg(0)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_BareExchange)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_KivExchange)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(5);

}  // namespace

int main(int argc, char **argv)
{
    char folder[] = "/tmp/kivremotebench.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    setenv("XDG_RUNTIME_DIR", folder, 1);
    s_folder = std::string(folder) + "/kiv";
    mkdir(s_folder.c_str(), 0700);
    if (kiv_host_start(KIV_TARGET_NO_TIMERTHREAD | KIV_TARGET_UNIT_TEST) != 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kiv_host_stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
