// Fuzz target for the compressed clipboard text: any bytes are read as a
// text to paste (as they are, between the marker lines, and as headless
// data), and compressed and read back. Beside the sanitizers' checks it
// asserts that a refused text leaves the handle as it was, that whatever
// reads back is at most the limit, that reading a text is the same as
// reading it once more after compressing what it gave, and that any bytes
// compress to a text that reads back to exactly them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "kiv/clipboardtext.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

const std::string kBegin = "----------begin_kiv5_patcher----------";
const std::string kEnd = "-----------end_kiv5_patcher-----------";

[[noreturn]] void fail(const char *what)
{
    kivfuzz::fail("clipboard_fuzz", what);
}

// 0 and the bytes read, or -1 (the handle checked unchanged).
long read_text(const std::string &text, bool headless, std::string *out)
{
    t_handle h = sysmem_newhandle(0);
    sysmem_appendtextptrtohand("kept", h);
    long err = headless ? compression_decompressjson_headless(text.data(), static_cast<long>(text.size()), h)
                        : compression_decompressjson(text.data(), static_cast<long>(text.size()), h);
    if (err == 0) {
        t_ptr_size size = sysmem_handlesize(h);
        if (size == 0 || (*h)[size - 1] != 0)
            fail("the text read has no 0 byte behind it");
        if (size - 1 > COMPRESSION_MAX_DECOMPRESSED)
            fail("more than the limit came back");
        out->assign(*h, size - 1);
    } else if (err != -1 || sysmem_handlesize(h) != 5 || std::strcmp(*h, "kept") != 0) {
        fail("a refused text changed the handle");
    }
    sysmem_freehandle(h);
    return err;
}

std::string compress(const std::string &bytes, bool headless)
{
    t_handle h = sysmem_newhandle(0);
    long err = headless ? compression_compressjson_headless(bytes.data(), static_cast<long>(bytes.size()), h)
                        : compression_compressjson(bytes.data(), static_cast<long>(bytes.size()), h);
    if (err != 0)
        fail("compressing failed");
    std::string text(*h);
    sysmem_freehandle(h);
    return text;
}

// A text that decoded once decodes again the same after a round trip.
void check_stable(const std::string &decoded)
{
    std::string again;
    if (read_text(compress(decoded, false), false, &again) != 0 || again != decoded)
        fail("a decoded text does not survive compressing and reading again");
}

void check(const std::string &input)
{
    std::string out;
    compression_istextcompressedjson(input.data(), static_cast<long>(input.size()));
    if (read_text(input, false, &out) == 0)
        check_stable(out);
    std::string wrapped = "<pre><code>\r\n" + kBegin + "\n" + input + "\n" + kEnd + "\r</code></pre>";
    if (compression_istextcompressedjson(wrapped.data(), static_cast<long>(wrapped.size())) != 1)
        fail("the begin marker was not found");
    if (read_text(wrapped, false, &out) == 0)
        check_stable(out);
    if (read_text(input, true, &out) == 0)
        check_stable(out);

    // Any bytes go through compressing and back unchanged.
    std::string back;
    if (read_text(compress(input, false), false, &back) != 0 || back != input)
        fail("compressed text does not read back");
    if (read_text(compress(input, true), true, &back) != 0 || back != input)
        fail("headless text does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        started = true;
        systhread_init();
    }
    check(std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}
