// The threads the remote objects hand work to: a peer's exchange, and the
// socket read of a main-thread client call. Each job runs on a thread of
// its own, as a detached thread would run it, but a thread that finished
// an earlier job stays parked for a while and takes the next one. Starting
// and ending a thread per exchange costs more than the rest of the
// exchange: the system unmaps the ended thread's stack on every processor
// the program runs on, and a new thread waits behind everything runnable
// on a loaded machine before it first runs, where a parked thread that is
// woken runs at once.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "app/remote/remote_internal.h"
#include "kiv/systhread.h"

namespace {

// What a parked thread answers to while it waits.
constexpr const char *kParkedName = "kivremote";
// Threads parked at once; one finishing a job while this many wait ends.
constexpr size_t kParkedMax = 8;
// A parked thread given no job for this long ends.
constexpr auto kParkedTime = std::chrono::seconds(30);

struct Job {
    void (*entry)(void *) = nullptr;
    void *arg = nullptr;
    const char *name = nullptr;  // static text; null keeps the parked name
};

// One thread of the pool. Its fields are under the pool's lock.
struct Worker {
    std::condition_variable wake;  // a job was handed to this thread
    Job job;
    bool hasjob = false;
};

struct ThreadPool {
    std::mutex lock;               // guards parked and each worker's job
    std::vector<Worker *> parked;  // waiting for a job; the most recent last
};

// Made at the first job and never freed: a parked thread may still wait
// on it while the process ends.
ThreadPool *s_pool = nullptr;
std::once_flag s_poolmade;

// A child process has none of its parent's threads: the parked ones the
// pool remembers are not there (their records are left as they are).
void pool_forked() { s_pool = new (std::nothrow) ThreadPool(); }

ThreadPool *pool()
{
    std::call_once(s_poolmade, [] {
        s_pool = new (std::nothrow) ThreadPool();
        pthread_atfork(nullptr, nullptr, pool_forked);
    });
    return s_pool;
}

void job_run(const Job &job)
{
    if (job.name)
        systhread_set_name(job.name);
    job.entry(job.arg);
    if (job.name)
        systhread_set_name(kParkedName);
}

// Parks the thread until a job comes; false when none came in time or
// enough threads are parked already (the thread then ends).
bool worker_park(ThreadPool *p, Worker *w)
{
    std::unique_lock<std::mutex> hold(p->lock);
    if (p->parked.size() >= kParkedMax)
        return false;
    w->hasjob = false;
    p->parked.push_back(w);
    if (w->wake.wait_for(hold, kParkedTime, [w] { return w->hasjob; }))
        return true;
    // Still parked (a job is handed only to a thread taken out of the list).
    for (auto at = p->parked.begin(); at != p->parked.end(); ++at) {
        if (*at == w) {
            p->parked.erase(at);
            break;
        }
    }
    return false;
}

void *worker_thread(void *arg)
{
    auto *w = static_cast<Worker *>(arg);
    ThreadPool *p = s_pool;
    systhread_set_name(kParkedName);
    do {
        Job job;
        {
            std::lock_guard<std::mutex> hold(p->lock);
            job = w->job;
        }
        job_run(job);
    } while (worker_park(p, w));
    delete w;
    return nullptr;
}

}  // namespace

long kivremote_runthread(void (*entry)(void *), void *arg, const char *name)
{
    ThreadPool *p = pool();
    if (!entry || !p)
        return -1;
    const Job job{entry, arg, name};
    {
        std::lock_guard<std::mutex> hold(p->lock);
        if (!p->parked.empty()) {
            Worker *w = p->parked.back();
            p->parked.pop_back();
            w->job = job;
            w->hasjob = true;
            w->wake.notify_one();
            return 0;
        }
    }
    auto *w = new (std::nothrow) Worker();
    if (!w)
        return -1;
    w->job = job;
    w->hasjob = true;
    long err = systhread_create(worker_thread, w, 0, 0, 0, nullptr);
    if (err != 0)
        delete w;
    return err;
}
