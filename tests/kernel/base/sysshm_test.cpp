// Named semaphores and named shared memory: values and bytes shared with a
// child process, fresh objects on every create, read-only mappings, owner-
// only permissions, and failures that leave nothing open.
#include <gtest/gtest.h>

#include <dirent.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/base/sysmem_internal.h"
#include "kiv/sysprocess.h"
#include "tests/kernel/base/sysprocess_testutil.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/temp_tree.h"

namespace {

using kivtest::kChild;
using kivtest::wait_child;

// Sorts out -1 first, since wait_child gives it when it has no status. A child ended by a signal
// counts as a failure too.
bool exited_ok(int status)
{
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The permission bits of the file that stands for a named object.
unsigned mode_of(const std::string &file)
{
    // The mask 07777 allows at most 0xfff, so the 0xffff given for a missing file cannot be taken
    // for real permissions.
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xffff;
}

// The permissions column of /proc/self/maps for the mapping at the address.
std::string mapping_permissions(const void *address)
{
    // A line starts like "1000-2000 rw-s", read as a hexadecimal start, the dash, an end and the
    // permissions. The end is exclusive: 1fff lies in that mapping and 2000 does not.
    std::ifstream maps("/proc/self/maps");
    auto want = reinterpret_cast<uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        std::istringstream in(line);
        uintptr_t from = 0, to = 0;
        char dash = 0;
        std::string perms;
        in >> std::hex >> from >> dash >> to >> perms;
        if (want >= from && want < to)
            return perms;
    }
    // An address in no mapping gives an empty string, which matches none of the permissions the
    // tests expect.
    return "";
}

// The count includes the two dot entries and the descriptor opendir itself uses. Those are the
// same at each call, so what matters is the difference between two counts, not the number.
int open_descriptors()
{
    int count = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// Shared memory and semaphores have separate name spaces, so one name serves both. TearDown
// unlinks it in each, and where there is nothing to remove the call just fails.
class SysshmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        name = "/kivtest.shm." + std::to_string(::getpid());
    }
    void TearDown() override
    {
        ::shm_unlink(name.c_str());
        ::sem_unlink(name.c_str());
    }

    // The id is not kept for clean-up here, so each caller must reap the child with wait_child,
    // which kills it if it hangs.
    long launch_child(const char *mode, const std::string &args)
    {
        tree.setenv("KIV_TEST_CHILD_MODE", mode);
        return sysprocess_launch(kChild, args.c_str());
    }

    kivtest::TempTree tree{"sysshm"};
    std::string name;
};

// ---- Shared memory

TEST_F(SysshmTest, MemoryMadeHereIsReadAndWrittenByAnotherProcess)
{
    t_sysshmem shm = nullptr;
    ASSERT_EQ(sysshmem_alloc(&shm, name.c_str(), 4096, 0), 0);
    ASSERT_NE(shm, nullptr);
    EXPECT_EQ(sysshmem_getsize(shm), 4096u);
    auto *bytes = static_cast<char *>(sysshmem_getptr(shm));
    ASSERT_NE(bytes, nullptr);
    // Written before the launch, because the child compares these bytes with its second argument.
    std::strcpy(bytes, "hello from the parent");

    // The quotes keep each text together as one argument, so the child receives three: the name,
    // the text to expect and the text to write.
    long pid = launch_child("shm", name + " \"hello from the parent\" \"hello from the child\"");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(exited_ok(wait_child(pid))) << "the child saw the parent's bytes";
    // The child writes at byte 2048, halfway through the 4096, so its answer does not overwrite
    // the parent's text.
    EXPECT_STREQ(bytes + 2048, "hello from the child");
    EXPECT_EQ(sysshmem_close(shm), 0);
}

TEST_F(SysshmTest, AReadOnlyOpenSharesTheBytesWithoutWriteAccess)
{
    t_sysshmem writer = nullptr;
    t_sysshmem reader = nullptr;
    ASSERT_EQ(sysshmem_alloc(&writer, name.c_str(), 4096, 0), 0);
    ASSERT_EQ(sysshmem_open(&reader, name.c_str(), SYSSHMEM_READONLY), 0);
    // The open is given no size, so it has to come from the object itself.
    EXPECT_EQ(sysshmem_getsize(reader), 4096u) << "the whole object is mapped";
    // Written after the reader was opened, so the reader can see it just because both map the same
    // memory.
    std::strcpy(static_cast<char *>(sysshmem_getptr(writer)), "shared");
    EXPECT_STREQ(static_cast<const char *>(sysshmem_getptr(reader)), "shared");
    // The final s marks a shared mapping; a private copy would show p.
    EXPECT_EQ(mapping_permissions(sysshmem_getptr(reader)), "r--s");
    EXPECT_EQ(mapping_permissions(sysshmem_getptr(writer)), "rw-s");
    EXPECT_EQ(sysshmem_close(reader), 0);
    EXPECT_EQ(sysshmem_close(writer), 0);
}

TEST_F(SysshmTest, AllocatingANameAgainMakesAFreshObject)
{
    t_sysshmem first = nullptr;
    t_sysshmem second = nullptr;
    t_sysshmem opened = nullptr;
    ASSERT_EQ(sysshmem_alloc(&first, name.c_str(), 4096, 0), 0);
    std::strcpy(static_cast<char *>(sysshmem_getptr(first)), "old");
    // The first mapping is still open here. The new object takes over the name, while the old
    // memory lasts as long as something maps it.
    ASSERT_EQ(sysshmem_alloc(&second, name.c_str(), 8192, 0), 0);
    EXPECT_EQ(sysshmem_getsize(second), 8192u);
    EXPECT_EQ(static_cast<const char *>(sysshmem_getptr(second))[0], 0) << "fresh, zeroed";
    ASSERT_EQ(sysshmem_open(&opened, name.c_str(), 0), 0);
    EXPECT_EQ(sysshmem_getsize(opened), 8192u) << "the name leads to the new object";
    EXPECT_STREQ(static_cast<const char *>(sysshmem_getptr(first)), "old") << "the old mapping lives on";
    EXPECT_EQ(sysshmem_close(first), 0);
    EXPECT_EQ(sysshmem_close(second), 0);
    EXPECT_EQ(sysshmem_close(opened), 0);
}

TEST_F(SysshmTest, ObjectsAreOpenOnlyToTheirOwner)
{
    // With a mask of 077 a call asking for 0666 would still produce 0600 and pass; with 0 the file
    // shows exactly what was asked for.
    mode_t previous = ::umask(0);  // the permissions must come from the call, not the mask
    t_sysshmem shm = nullptr;
    t_syssem sem = nullptr;
    // The results are kept and checked later, because a failed ASSERT at this point would return
    // with the mask still at 0.
    long made = sysshmem_alloc(&shm, name.c_str(), 4096, 0);
    long semmade = syssem_create(&sem, name.c_str(), 0, 0);
    ::umask(previous);
    ASSERT_EQ(made, 0);
    ASSERT_EQ(semmade, 0);
    // On Linux the objects appear as files in /dev/shm without the leading slash, semaphores with
    // the prefix "sem.".
    std::string base = name.substr(1);
    EXPECT_EQ(mode_of("/dev/shm/" + base), 0600u);
    EXPECT_EQ(mode_of("/dev/shm/sem." + base), 0600u);
    sysshmem_close(shm);
    syssem_close(sem);
}

TEST_F(SysshmTest, FailuresGiveMinusOneAndLeaveThePlaceEmpty)
{
    // A non-null value that is not dereferenced: finding null afterwards proves that the failed
    // call cleared it.
    t_sysshmem shm = reinterpret_cast<t_sysshmem>(this);
    EXPECT_EQ(sysshmem_open(&shm, name.c_str(), 0), -1) << "nothing of that name";
    EXPECT_EQ(shm, nullptr);
    shm = reinterpret_cast<t_sysshmem>(this);
    EXPECT_EQ(sysshmem_alloc(&shm, name.c_str(), 4096, SYSSHMEM_READONLY), -1) << "cannot size read-only";
    EXPECT_EQ(shm, nullptr);
    EXPECT_EQ(sysshmem_alloc(&shm, "/no/slashes/inside", 4096, 0), -1);
    EXPECT_EQ(sysshmem_alloc(&shm, nullptr, 4096, 0), -1);
    EXPECT_EQ(sysshmem_alloc(nullptr, name.c_str(), 4096, 0), -1);
    // More than a signed file size can hold, so the object cannot be given this length.
    EXPECT_EQ(sysshmem_alloc(&shm, name.c_str(), UINT64_MAX, 0), -1);
    EXPECT_EQ(sysshmem_getsize(nullptr), 0u);
    EXPECT_EQ(sysshmem_getptr(nullptr), nullptr);
    EXPECT_EQ(sysshmem_close(nullptr), -1);
}

TEST_F(SysshmTest, AHandleThatCannotBeHadLeavesNothingOpen)
{
    // Counted before the failing call, so a descriptor left open on that path would show as a
    // higher number.
    int before = open_descriptors();
    kivtest::SyslogCapture log;
    t_sysshmem shm = nullptr;
    // Makes the next sysmem allocation fail, which is the one for the handle.
    sysmem_test_failnth(1);
    long result = sysshmem_alloc(&shm, name.c_str(), 4096, 0);
    // Switched off before the checks, so that allocations made from here on succeed again.
    sysmem_test_failnth(0);
    EXPECT_EQ(result, -1) << "not a success without a handle";
    EXPECT_EQ(shm, nullptr);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines().at(0).find("sysmem_newptr: unable to allocate block of size"), std::string::npos);
    // The object itself was made and can be opened.
    ASSERT_EQ(sysshmem_open(&shm, name.c_str(), 0), 0);
    EXPECT_EQ(sysshmem_close(shm), 0);
}

// ---- Semaphores

TEST_F(SysshmTest, SemaphoresCountAndEveryCreateStartsAfresh)
{
    t_syssem sem = nullptr;
    t_syssem other = nullptr;
    ASSERT_EQ(syssem_create(&sem, name.c_str(), 0, 2), 0);
    ASSERT_EQ(syssem_open(&other, name.c_str()), 0);
    EXPECT_EQ(syssem_trywait(other), 0);
    // The count goes from 2 to 1 with the try above and to 0 here, so this wait does not block and
    // the next try fails.
    EXPECT_EQ(syssem_wait(sem), 0);
    EXPECT_EQ(syssem_trywait(sem), -1) << "both handles share one value";
    EXPECT_EQ(syssem_post(other), 0);
    EXPECT_EQ(syssem_post(other), 0);
    // Closing one handle leaves the other usable, and the two posts have brought the shared count
    // back to 2.
    EXPECT_EQ(syssem_close(other), 0);

    t_syssem fresh = nullptr;
    // The same name while the old semaphore is still open and stands at 2. The new one allows a
    // single try, so it did not take over that count.
    ASSERT_EQ(syssem_create(&fresh, name.c_str(), 0, 1), 0);
    EXPECT_EQ(syssem_trywait(fresh), 0);
    EXPECT_EQ(syssem_trywait(fresh), -1) << "the new initial value, not the old count";
    EXPECT_EQ(syssem_trywait(sem), 0) << "the old semaphore keeps its own";
    EXPECT_EQ(syssem_close(fresh), 0);
    EXPECT_EQ(syssem_close(sem), 0);
}

TEST_F(SysshmTest, ASemaphorePostedByAnotherProcessIsSeenHere)
{
    t_syssem sem = nullptr;
    // Starts at 0, so the try below can succeed just through the child's post.
    ASSERT_EQ(syssem_create(&sem, name.c_str(), 0, 0), 0);
    long pid = launch_child("sempost", name);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(exited_ok(wait_child(pid)));
    // The child has ended by now, so its post must have happened. A try rather than a wait makes a
    // missing post fail the test instead of hanging it.
    EXPECT_EQ(syssem_trywait(sem), 0);
    EXPECT_EQ(syssem_close(sem), 0);
}

TEST_F(SysshmTest, SemaphoreCallsRefuseWhatTheyCannotUse)
{
    t_syssem sem = reinterpret_cast<t_syssem>(this);
    EXPECT_EQ(syssem_open(&sem, name.c_str()), -1) << "nothing of that name";
    EXPECT_EQ(sem, nullptr);
    // As an unsigned count -1 would be 4294967295, more than a semaphore can hold.
    EXPECT_EQ(syssem_create(&sem, name.c_str(), 0, -1), -1);
    EXPECT_EQ(sem, nullptr);
    EXPECT_EQ(syssem_create(nullptr, name.c_str(), 0, 0), -1);
    EXPECT_EQ(syssem_create(&sem, nullptr, 0, 0), -1);
    EXPECT_EQ(syssem_open(&sem, nullptr), -1);
    // Closing a null semaphore counts as success, unlike closing null shared memory, which gives
    // -1.
    EXPECT_EQ(syssem_close(nullptr), 0);
    // A null handle is refused at once; the wait must not block on it.
    EXPECT_EQ(syssem_wait(nullptr), -1);
    EXPECT_EQ(syssem_trywait(nullptr), -1);
    EXPECT_EQ(syssem_post(nullptr), -1);
}

}  // namespace
