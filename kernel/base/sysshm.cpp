// Named semaphores and named shared memory between processes: the POSIX
// calls behind handles that plug-ins and companion processes share by name.
//
// Both are made with permissions 0600, so only the user who made them can
// open them: a semaphore or memory open to every local user would let any
// of them read or change what two of our processes exchange.
#include "kiv/sysprocess.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <limits>

#include "kiv/sysmem.h"

// A shared-memory handle: a memory block the caller gets as t_sysshmem.
struct _sysshmem {
    uint64_t size;   // the mapped size
    void *address;   // the mapping
    int64_t fd;      // the open descriptor of the object
};

namespace {

constexpr mode_t kOwnerOnly = 0600;

sem_t *as_sem(t_syssem sem) { return reinterpret_cast<sem_t *>(sem); }

// Retries a call the delivery of a signal interrupted.
template <typename Fn>
long sem_call(t_syssem sem, Fn fn)
{
    if (!sem)
        return -1;
    int result;
    do
        result = fn(as_sem(sem));
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : -1;
}

// Opens (creating with the size when one is given) and sizes the object:
// its descriptor, or -1 with nothing left open.
int shm_openobject(const char *name, t_ptr_size size, bool readonly)
{
    int oflag = readonly ? O_RDONLY : O_RDWR;
    if (size) {
        ::shm_unlink(name);
        oflag |= O_CREAT;
    }
    int fd = ::shm_open(name, oflag, kOwnerOnly);
    if (fd < 0)
        return -1;
    if (size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// ---- Semaphores

long syssem_create(t_syssem *sem, const char *name, long, long value) noexcept
{
    if (!sem || !name)
        return -1;
    *sem = nullptr;
    ::sem_unlink(name);
    if (value < 0 || value > SEM_VALUE_MAX)
        return -1;
    sem_t *made = ::sem_open(name, O_CREAT, kOwnerOnly, static_cast<unsigned>(value));
    if (made == SEM_FAILED)
        return -1;
    *sem = reinterpret_cast<t_syssem>(made);
    return 0;
}

long syssem_open(t_syssem *sem, const char *name) noexcept
{
    if (!sem || !name)
        return -1;
    *sem = nullptr;
    sem_t *opened = ::sem_open(name, 0);
    if (opened == SEM_FAILED)
        return -1;
    *sem = reinterpret_cast<t_syssem>(opened);
    return 0;
}

long syssem_close(t_syssem sem) noexcept
{
    if (!sem)
        return 0;
    return ::sem_close(as_sem(sem)) == 0 ? 0 : -1;
}

long syssem_wait(t_syssem sem) noexcept
{
    return sem_call(sem, ::sem_wait);
}

long syssem_trywait(t_syssem sem) noexcept
{
    return sem_call(sem, ::sem_trywait);
}

long syssem_post(t_syssem sem) noexcept
{
    return sem ? (::sem_post(as_sem(sem)) == 0 ? 0 : -1) : -1;
}

// ---- Shared memory

long sysshmem_alloc(t_sysshmem *shm, const char *name, t_ptr_size size, long flags) noexcept
{
    if (!shm || !name)
        return -1;
    *shm = nullptr;
    if (size > static_cast<t_ptr_size>(std::numeric_limits<off_t>::max()))
        return -1;
    bool readonly = (flags & SYSSHMEM_READONLY) != 0;
    int fd = shm_openobject(name, size, readonly);
    if (fd < 0)
        return -1;
    struct stat status;
    if (::fstat(fd, &status) != 0 || status.st_size <= 0) {
        ::close(fd);
        return -1;
    }
    auto mapped = static_cast<size_t>(status.st_size);
    int protection = PROT_READ | (readonly ? 0 : PROT_WRITE);
    void *address = ::mmap(nullptr, mapped, protection, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        ::close(fd);
        return -1;
    }
    // A handle that cannot be had is a failure like any other: the mapping
    // and the descriptor go with it rather than leaking behind a success.
    auto *handle = reinterpret_cast<_sysshmem *>(sysmem_newptr(sizeof(_sysshmem)));
    if (!handle) {
        ::munmap(address, mapped);
        ::close(fd);
        return -1;
    }
    handle->size = mapped;
    handle->address = address;
    handle->fd = fd;
    *shm = handle;
    return 0;
}

long sysshmem_open(t_sysshmem *shm, const char *name, long flags) noexcept
{
    return sysshmem_alloc(shm, name, 0, flags);
}

t_ptr_size sysshmem_getsize(t_sysshmem shm) noexcept
{
    return shm ? shm->size : 0;
}

void *sysshmem_getptr(t_sysshmem shm) noexcept
{
    return shm ? shm->address : nullptr;
}

long sysshmem_close(t_sysshmem shm) noexcept
{
    if (!shm)
        return -1;
    long result = 0;
    if (shm->address && ::munmap(shm->address, static_cast<size_t>(shm->size)) != 0)
        result = -1;
    if (shm->fd >= 0 && ::close(static_cast<int>(shm->fd)) != 0)
        result = -1;
    sysmem_freeptr(shm);
    return result;
}
