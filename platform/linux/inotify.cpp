// Folder-change subscriptions through inotify (see platform/inotify.h).
//
// Locks: `lifecycle` serialises subscribing and unsubscribing (and so the
// start and end of the reader thread) and is taken first; `lock` guards the
// watch table and is held while callbacks run, which is what makes an
// ended subscription safe to free. The reader never takes `lifecycle`.
#include "platform/inotify.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

struct folderwatch_subscription {
    int wd;  // -1 once the system dropped the watch (the folder went away), or before it is placed
    folderwatch_callback fn;
    void *arg;
};

namespace {

// A subscription whose watch the reader places at `due` (steady clock, ms).
struct LaterWatch {
    folderwatch_subscription *sub;
    std::string folder;
    double due;
    uint64_t digest;
    bool digested;
};

double steady_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

namespace {

// Everything that changes what a folder lists or what its files hold, and
// the folder itself going away.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct InotifyState {
    std::mutex lifecycle;
    std::mutex lock;
    // Written under both locks, read under either.
    int fd = -1;
    int wake = -1;
    std::thread reader;
    long subscriptions = 0;
    int failure = 0;  // test-only: every subscription fails with it
    int startpause = 0;  // test-only: ms the starter waits once the reader runs
    std::unordered_map<int, std::vector<folderwatch_subscription *>> bywd;  // under lock
    std::vector<LaterWatch> later;  // under lock: watches still to place
    // Under lock: when the reader wakes by itself next (steady clock, ms;
    // infinity: not before a report or a wake). A later watch due before
    // it wakes the reader; one due after it waits for that wake, so a
    // burst of subscriptions wakes the reader once.
    double wakesat = std::numeric_limits<double>::infinity();
    std::atomic<bool> stopping{false};  // under lifecycle; read by the reader
    // Under lifecycle. The host's wake-up for later watches (null: none);
    // wakeless: no reader is to start for them (the process ends while
    // none runs, or none could be started), until the last subscription
    // ends.
    folderwatch_waker waker = nullptr;
    bool wakeless = false;
};

// Never destroyed: the reader may still be leaving when static objects of
// the program are torn down. Made in static storage, so that the first use
// cannot run out of memory.
InotifyState &state()
{
    alignas(InotifyState) static unsigned char storage[sizeof(InotifyState)];
    static InotifyState *s = new (storage) InotifyState();
    return *s;
}

struct Batch {
    std::set<int> changed;
    std::set<int> dropped;
    bool overflow = false;
};

// Reads every report waiting; false when the descriptor failed.
bool read_reports(int fd, Batch &batch)
{
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0)
            return errno == EAGAIN || errno == EINTR;
        if (got == 0)
            return true;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW)
                batch.overflow = true;
            else if (event->mask & IN_IGNORED)
                batch.dropped.insert(event->wd);
            else
                batch.changed.insert(event->wd);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
}

void deliver(const Batch &batch)
{
    InotifyState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    // A batch names a few watches among possibly thousands (one per cached
    // folder): those are looked up, not the whole table walked, since
    // subscribing waits for this lock.
    auto tell = [](std::vector<folderwatch_subscription *> &subs) {
        for (folderwatch_subscription *sub : subs)
            sub->fn(sub->arg, sub);
    };
    if (batch.overflow) {
        for (auto &entry : s.bywd)
            tell(entry.second);
    } else {
        for (int wd : batch.changed) {
            auto it = s.bywd.find(wd);
            if (it != s.bywd.end())
                tell(it->second);
        }
    }
    for (int wd : batch.dropped) {
        auto it = s.bywd.find(wd);
        if (it == s.bywd.end())
            continue;
        for (folderwatch_subscription *sub : it->second)
            sub->wd = -1;
        s.bywd.erase(it);
    }
}

// Under lock: a watch for the subscription (shared with the folder's
// other subscriptions); 0 or an errno value.
int watch_place(InotifyState &s, folderwatch_subscription *sub, const char *folder)
{
    int wd = inotify_add_watch(s.fd, folder, kMask);
    if (wd < 0)
        return errno;
    try {
        s.bywd[wd].push_back(sub);
    } catch (const std::bad_alloc &) {
        // A watch nobody holds is not kept.
        auto it = s.bywd.find(wd);
        if (it == s.bywd.end() || it->second.empty()) {
            inotify_rm_watch(s.fd, wd);
            if (it != s.bywd.end())
                s.bywd.erase(it);
        }
        return ENOMEM;
    }
    sub->wd = wd;
    return 0;
}

// Places the watches that are due, each reported as changed when its
// folder's digest moved meanwhile; the wait until the next one is due (ms,
// -1: none).
int place_due_watches()
{
    InotifyState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    double now = steady_ms();
    double next = -1;
    for (size_t i = 0; i < s.later.size();) {
        LaterWatch &w = s.later[i];
        if (w.due > now) {
            next = next < 0 ? w.due - now : std::min(next, w.due - now);
            ++i;
            continue;
        }
        // Placed first, then compared: a change after the digest is seen
        // by one or the other.
        watch_place(s, w.sub, w.folder.c_str());
        uint64_t digest = 0;
        bool digested = folderwatch_digest(w.folder.c_str(), &digest);
        if (digested != w.digested || digest != w.digest)
            w.sub->fn(w.sub->arg, w.sub);
        s.later.erase(s.later.begin() + static_cast<std::ptrdiff_t>(i));
    }
    int wait = next < 0 ? -1 : static_cast<int>(std::ceil(next));
    s.wakesat = wait < 0 ? std::numeric_limits<double>::infinity() : now + wait;
    return wait;
}

void reader_run(int fd, int wake)
{
    pthread_setname_np(pthread_self(), "folderwatch");
    // Started by the waker, it would have that thread's (perhaps real-time)
    // scheduling; the reader only waits.
    struct sched_param plain = {};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &plain);
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        int timeout = -1;
        try {
            timeout = place_due_watches();
        } catch (const std::bad_alloc &) {
            timeout = 1000;  // tried again later
            std::lock_guard<std::mutex> hold(state().lock);
            state().wakesat = steady_ms() + timeout;
        }
        int ready = poll(fds, 2, timeout);
        if (ready == 0)
            continue;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents) {
            // A new deadline, or the end.
            uint64_t count = 0;
            ssize_t got = read(wake, &count, sizeof count);
            (void)got;
            if (state().stopping.load())
                return;
            if (!fds[0].revents)
                continue;
        }
        Batch batch;
        bool ok = true;
        try {
            ok = read_reports(fd, batch);
        } catch (const std::bad_alloc &) {
            // The reports that could not be kept read as an overflow: every
            // watch is told (the rest wait in the descriptor).
            batch.overflow = true;
        }
        try {
            deliver(batch);
        } catch (const std::bad_alloc &) {
        }
        if (!ok)
            return;
    }
}

// Under lifecycle: the instance and its reader, made on first need.
int instance_start(InotifyState &s)
{
    if (s.fd >= 0)
        return 0;
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return errno == EMFILE ? ENOSPC : errno;
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        int err = errno;
        close(fd);
        return err;
    }
    // The instance is in place before the reader starts: started from the
    // host's wake-up, its first act is to place watches already due, and
    // placed on no instance they were lost (their folders' earlier changes
    // were still reported, but nothing after).
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.fd = fd;
        s.wake = wake;
        s.wakesat = std::numeric_limits<double>::infinity();
    }
    try {
        s.reader = std::thread(reader_run, fd, wake);
    } catch (const std::exception &) {  // no thread, or no memory to start one
        std::lock_guard<std::mutex> hold(s.lock);
        s.fd = -1;
        s.wake = -1;
        close(fd);
        close(wake);
        return EAGAIN;
    }
    if (s.startpause > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(s.startpause));
    return 0;
}

// Under lifecycle, with no subscription left: ends the reader and the
// instance.
void instance_stop(InotifyState &s)
{
    s.wakeless = false;
    if (s.fd < 0)
        return;
    s.stopping.store(true);
    uint64_t one = 1;
    ssize_t written = write(s.wake, &one, sizeof one);
    (void)written;
    if (s.reader.joinable())
        s.reader.join();
    s.stopping.store(false);
    std::lock_guard<std::mutex> hold(s.lock);
    close(s.fd);
    close(s.wake);
    s.fd = -1;
    s.wake = -1;
    s.bywd.clear();
    s.later.clear();
    s.wakesat = std::numeric_limits<double>::infinity();
}

}  // namespace

namespace {

// A subscription whose watch is placed now (delayms below 0) or later.
int subscribe(const char *folder, double delayms, const uint64_t *given, folderwatch_callback fn, void *arg,
              folderwatch_subscription **out)
{
    if (out)
        *out = nullptr;
    if (!folder || !fn || !out)
        return EINVAL;
    if (delayms >= 0) {
        // The errors a watch would meet now, but for the limit.
        struct stat info;
        if (stat(folder, &info) != 0)
            return errno;
        if (!S_ISDIR(info.st_mode))
            return ENOTDIR;
        if (access(folder, R_OK) != 0)
            return errno;
    }
    InotifyState &s = state();
    std::lock_guard<std::mutex> life(s.lifecycle);
    if (s.failure)
        return s.failure;
    // With no reader running, a later watch waits for the host's wake-up
    // instead of starting one.
    bool lent = delayms >= 0 && s.fd < 0 && (s.wakeless || (s.waker && s.waker(delayms)));
    if (!lent)
        if (int err = instance_start(s))
            return err;
    auto *sub = new (std::nothrow) folderwatch_subscription{-1, fn, arg};
    int err = sub ? 0 : ENOMEM;
    bool wake = false;
    if (!err && delayms < 0) {
        std::lock_guard<std::mutex> hold(s.lock);
        err = watch_place(s, sub, folder);
        if (!err)
            s.subscriptions++;
    } else if (!err) {
        uint64_t digest = given ? *given : 0;
        bool digested = given || folderwatch_digest(folder, &digest);
        std::lock_guard<std::mutex> hold(s.lock);
        try {
            double due = steady_ms() + delayms;
            s.later.push_back({sub, folder, due, digest, digested});
            s.subscriptions++;
            wake = !lent && due < s.wakesat;
            if (wake)
                s.wakesat = due;
        } catch (const std::bad_alloc &) {
            err = ENOMEM;
        }
    }
    if (err) {
        delete sub;
        if (s.subscriptions == 0)
            instance_stop(s);
        return err;
    }
    if (wake) {
        // The reader learns of the new deadline.
        uint64_t one = 1;
        ssize_t written = write(s.wake, &one, sizeof one);
        (void)written;
    }
    *out = sub;
    return 0;
}

}  // namespace

int folderwatch_subscribe(const char *folder, folderwatch_callback fn, void *arg,
                          folderwatch_subscription **out)
{
    return subscribe(folder, -1, nullptr, fn, arg, out);
}

int folderwatch_subscribe_later(const char *folder, double delayms, folderwatch_callback fn, void *arg,
                                folderwatch_subscription **out)
{
    return subscribe(folder, delayms < 0 ? 0 : delayms, nullptr, fn, arg, out);
}

int folderwatch_subscribe_later_digested(const char *folder, double delayms, uint64_t digest, folderwatch_callback fn,
                                         void *arg, folderwatch_subscription **out)
{
    return subscribe(folder, delayms < 0 ? 0 : delayms, &digest, fn, arg, out);
}

void folderwatch_unsubscribe(folderwatch_subscription *sub)
{
    if (!sub)
        return;
    InotifyState &s = state();
    std::lock_guard<std::mutex> life(s.lifecycle);
    {
        std::lock_guard<std::mutex> hold(s.lock);
        for (auto at = s.later.begin(); at != s.later.end(); ++at)
            if (at->sub == sub) {
                s.later.erase(at);
                break;
            }
        auto it = sub->wd >= 0 ? s.bywd.find(sub->wd) : s.bywd.end();
        if (it != s.bywd.end()) {
            std::vector<folderwatch_subscription *> &subs = it->second;
            for (auto at = subs.begin(); at != subs.end(); ++at)
                if (*at == sub) {
                    subs.erase(at);
                    break;
                }
            if (subs.empty()) {
                inotify_rm_watch(s.fd, it->first);
                s.bywd.erase(it);
            }
        }
        s.subscriptions--;
    }
    delete sub;
    if (s.subscriptions == 0)
        instance_stop(s);
}

void folderwatch_stop_soon()
{
    InotifyState &s = state();
    std::lock_guard<std::mutex> life(s.lifecycle);
    if (s.fd < 0 && s.subscriptions > 0)
        s.wakeless = true;
    if (s.fd < 0 || s.stopping.load())
        return;
    // Left set until the instance stops (instance_stop clears it).
    s.stopping.store(true);
    uint64_t one = 1;
    ssize_t written = write(s.wake, &one, sizeof one);
    (void)written;
}

void folderwatch_set_waker(folderwatch_waker arrange)
{
    InotifyState &s = state();
    std::lock_guard<std::mutex> life(s.lifecycle);
    s.waker = arrange;
}

void folderwatch_wake()
{
    InotifyState &s = state();
    std::lock_guard<std::mutex> life(s.lifecycle);
    if (s.fd >= 0 || s.wakeless)
        return;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.later.empty())
            return;
    }
    if (instance_start(s) != 0 && !(s.waker && s.waker(1000)))
        s.wakeless = true;  // nothing left to try: the folders go unwatched
}

long folderwatch_watchcount()
{
    InotifyState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return static_cast<long>(s.bywd.size());
}

void folderwatch_test_setstartpause(int ms)
{
    InotifyState &s = state();
    std::lock_guard<std::mutex> life(s.lifecycle);
    s.startpause = ms;
}

void folderwatch_test_setfailure(int err)
{
    InotifyState &s = state();
    std::lock_guard<std::mutex> life(s.lifecycle);
    s.failure = err;
}

namespace {

// FNV-1a over each entry, the entries summed so that their order does not
// matter.
constexpr uint64_t kDigestBasis = 14695981039346656037ull;

uint64_t digest_mix(uint64_t h, const void *data, size_t size)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

uint64_t digest_mixstat(uint64_t h, const struct stat &info)
{
    int64_t fields[] = {static_cast<int64_t>(info.st_ino), static_cast<int64_t>(info.st_size),
                        static_cast<int64_t>(info.st_mode), info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
                        info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
    return digest_mix(h, fields, sizeof fields);
}

}  // namespace

uint64_t folderwatch_digest_begin(const struct stat *folder)
{
    return folder ? digest_mixstat(kDigestBasis, *folder) : 0;
}

void folderwatch_digest_add(uint64_t *sum, const char *name, const struct stat *info)
{
    if (!sum || !name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return;
    uint64_t h = digest_mix(kDigestBasis, name, std::strlen(name));
    *sum += info ? digest_mixstat(h, *info) : h;
}

bool folderwatch_digest(const char *folder, uint64_t *out)
{
    if (!folder || !out)
        return false;
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    struct stat info;
    uint64_t sum = folderwatch_digest_begin(fstat(fd, &info) == 0 ? &info : nullptr);
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;  // left out of the digest: not worth a status query
        bool known = fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
        folderwatch_digest_add(&sum, entry->d_name, known ? &info : nullptr);
    }
    closedir(dir);
    *out = sum;
    return true;
}

folderwatch_stamp folderwatch_stampof(const struct stat &info)
{
    return folderwatch_stamp{static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                             static_cast<uint64_t>(info.st_size), static_cast<uint64_t>(info.st_ino),
                             static_cast<uint64_t>(info.st_dev)};
}

bool folderwatch_filestamp(const char *path, folderwatch_stamp *out)
{
    struct stat info;
    if (!path || !out || stat(path, &info) != 0)
        return false;
    *out = folderwatch_stampof(info);
    return true;
}

int folderwatch_loadplugin(const char *path, const char *function, void **fn)
{
    if (fn)
        *fn = nullptr;
    if (!path || !function)
        return -1;
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return -1;
    void *found = dlsym(library, function);
    if (!found)
        return 0;
    if (fn)
        *fn = found;
    return 1;
}
