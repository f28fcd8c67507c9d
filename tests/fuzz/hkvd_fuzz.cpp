// Fuzz target for the device-file reader: any bytes are read from memory
// as a device file, block by block as the loader reads one ("hkpf", then
// "ptch" after it) and every block whatever its tag, and the "ptch" data
// is made into a patcher as a device load does (sniffed, a frozen device's
// collective opened and its main entry read, the patcher's version parsed;
// no loader is installed, so no patcher is made). Beside the sanitizers'
// checks it asserts that a block never claims more bytes than the file
// holds after its header and that no collective stays open. Run with
// -malloc_limit_mb set low: a block's size must not make the reader take
// memory the file does not hold.
#include <cstdint>
#include <string>

#include "kiv/fileformat.h"
#include "kiv/linklist.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/xpcoll.h"
#include "tests/fuzz/fuzz_support.h"

// The patcher part's block reader and test reset
// (patcher/collectives/xpcoll.h, patcher/collectives/xpcoll_internal.h),
// declared here since the fuzz targets stand on the kernel's headers.
extern "C" short loader_loadhkvd_nextblock_oftype(t_filehandle fh, t_fourcc *tag, uint32_t *size, t_handle *data);
void xpcoll_test_reset(void);
t_linklist *xpcoll_list(void);

namespace {

constexpr const char *kTarget = "hkvd_fuzz";

short next_block(t_filehandle fh, t_fourcc wanted, uint32_t *size, t_handle *data, size_t total)
{
    t_fourcc tag = wanted;
    short result = loader_loadhkvd_nextblock_oftype(fh, &tag, size, data);
    if (result == 0 && (*size > total || !*data || sysmem_handlesize(*data) != *size))
        kivfuzz::fail(kTarget, "a block holds more than the file");
    if (result != 0 && (*data || *size || tag))
        kivfuzz::fail(kTarget, "a failed read left an output set");
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::isolate_home();
    kivfuzz::start_quietly();
    std::string bytes(reinterpret_cast<const char *>(data), size);
    t_filehandle fh = nullptr;
    if (sysfile_openptrsize(bytes.data(), bytes.size(), 0, &fh) != 0)
        return 0;
    uint32_t n = 0;
    t_handle block = nullptr;
    if (next_block(fh, fileformat_fourcc("hkpf"), &n, &block, size) == 0)
        sysmem_freehandle(block);
    block = nullptr;
    if (next_block(fh, fileformat_fourcc("ptch"), &n, &block, size) == 0) {
        t_object *p = lowload_jpatcher_fromhkvd_data(gensym("fuzz.hkvd"), *block, n, nullptr);
        if (p)
            kivfuzz::fail(kTarget, "a patcher was made without a loader");
        sysmem_freehandle(block);
    }
    sysfile_setpos(fh, SYSFILE_FROMSTART, 0);
    for (int i = 0; i < 64; ++i) {
        block = nullptr;
        if (next_block(fh, 0, &n, &block, size) != 0)
            break;
        sysmem_freehandle(block);
    }
    sysfile_close(fh);
    if (linklist_getsize(xpcoll_list()) != 0)
        kivfuzz::fail(kTarget, "a collective stayed open");
    xpcoll_test_reset();
    return 0;
}
