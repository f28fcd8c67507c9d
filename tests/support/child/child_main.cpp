// The child process of the process and shared-memory tests. What it does is
// chosen by KIV_TEST_CHILD_MODE, so that its arguments stay exactly what
// the launch under test passed:
//   args     writes each argument after its own path, one per line, to the
//            file KIV_TEST_CHILD_OUT;
//   sleep    sleeps (at most a minute, so a forgotten child still ends);
//   waitsem  waits (at most a minute) for the semaphore named by its first
//            argument, then ends;
//   sempost  posts the semaphore named by its first argument;
//   shm      opens the shared memory named by its first argument, checks
//            that it begins with the text of its second argument and writes
//            its third argument at offset 2048.
// It ends with status 0 when it did what it was asked, else 2.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kiv/sysprocess.h"

namespace {

constexpr int kFailed = 2;
constexpr int kPatienceMs = 60000;

int write_args(int argc, char **argv)
{
    const char *out = std::getenv("KIV_TEST_CHILD_OUT");
    if (!out)
        return kFailed;
    FILE *file = std::fopen(out, "w");
    if (!file)
        return kFailed;
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, "%s\n", argv[i]);
    return std::fclose(file) == 0 ? 0 : kFailed;
}

int wait_semaphore(const char *name)
{
    t_syssem sem = nullptr;
    if (syssem_open(&sem, name) != 0)
        return kFailed;
    int waited = 0;
    while (syssem_trywait(sem) != 0 && waited < kPatienceMs) {
        ::usleep(1000);
        ++waited;
    }
    syssem_close(sem);
    return waited < kPatienceMs ? 0 : kFailed;
}

int post_semaphore(const char *name)
{
    t_syssem sem = nullptr;
    if (syssem_open(&sem, name) != 0)
        return kFailed;
    long posted = syssem_post(sem);
    syssem_close(sem);
    return posted == 0 ? 0 : kFailed;
}

int use_shared_memory(const char *name, const char *expect, const char *reply)
{
    t_sysshmem shm = nullptr;
    if (sysshmem_open(&shm, name, 0) != 0)
        return kFailed;
    auto *bytes = static_cast<char *>(sysshmem_getptr(shm));
    size_t size = sysshmem_getsize(shm);
    bool ok = size > 2048 + std::strlen(reply) && std::strncmp(bytes, expect, std::strlen(expect)) == 0;
    if (ok)
        std::memcpy(bytes + 2048, reply, std::strlen(reply) + 1);
    return sysshmem_close(shm) == 0 && ok ? 0 : kFailed;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *mode = std::getenv("KIV_TEST_CHILD_MODE");
    std::string m = mode ? mode : "";
    if (m == "args")
        return write_args(argc, argv);
    if (m == "sleep") {
        ::sleep(kPatienceMs / 1000);
        return 0;
    }
    if (m == "waitsem" && argc > 1)
        return wait_semaphore(argv[1]);
    if (m == "sempost" && argc > 1)
        return post_semaphore(argv[1]);
    if (m == "shm" && argc > 3)
        return use_shared_memory(argv[1], argv[2], argv[3]);
    return kFailed;
}
