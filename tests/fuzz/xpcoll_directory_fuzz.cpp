// Fuzz target for the collective directory reader: any bytes are opened
// from memory as a collective ("kv@c") and, when the directory reads, its
// main entry and a few named ones are opened and read through to their
// end. Beside the sanitizers' checks it asserts what callers rely on: an
// entry never gives more bytes than the collective holds, and nothing
// stays open after the last reference goes. Run with -malloc_limit_mb set
// low: no length may make the reader take more memory than the file holds.
#include <cstdint>
#include <string>

#include "kiv/fileformat.h"
#include "kiv/linklist.h"
#include "kiv/sysfile.h"
#include "kiv/xpcoll.h"
#include "tests/fuzz/fuzz_support.h"

// The patcher part's switches for tests (patcher/collectives/xpcoll.h
// and patcher/collectives/xpcoll_internal.h), which the fuzz targets,
// standing on the kernel's headers, declare themselves: the directory
// trace, and the reset that lets volume ids start at 10 again for the next
// input.
extern "C" void xpcoll_setdebug(long on);
void xpcoll_test_reset(void);
t_linklist *xpcoll_list(void);

namespace {

constexpr const char *kTarget = "xpcoll_directory_fuzz";

// Reads the entry through to its end; its size.
size_t read_entry(t_filehandle fh)
{
    size_t total = 0;
    char buf[4096];
    for (int guard = 0; guard < 1 << 16; ++guard) {
        t_ptr_size n = sizeof buf;
        t_kiv_err err = sysfile_read(fh, &n, buf);
        total += n;
        if (err || n == 0)
            break;
    }
    sysfile_close(fh);
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::isolate_home();
    kivfuzz::start_quietly();
    static long inputs = 0;
    xpcoll_setdebug(++inputs % 2);
    std::string bytes(reinterpret_cast<const char *>(data), size);
    t_filehandle fh = nullptr;
    if (sysfile_openptrsize(bytes.data(), bytes.size(), 0, &fh) != 0)
        return 0;
    t_xpcoll *x = xpcoll_opensysfile("fuzz.kvf", fileformat_fourcc("kv@c"), fh, 0, 0, nullptr);
    if (!x) {
        sysfile_close(fh);
    } else {
        xpcoll_reference(x);
        short vol = xpcoll_getvol(x);
        for (const char *name : {static_cast<const char *>(nullptr), "a", "A.TXT", "main.kivpat", "x/zipfolder"}) {
            t_filehandle entry = nullptr;
            if (xpcoll_openfile(name, vol, &entry, READ_PERM) == 0 && read_entry(entry) > size)
                kivfuzz::fail(kTarget, "an entry gave more bytes than the collective holds");
        }
        xpcoll_dereference(x);
        if (linklist_getsize(xpcoll_list()) != 0)
            kivfuzz::fail(kTarget, "a collective stayed open after its last reference");
    }
    xpcoll_test_reset();
    return 0;
}
