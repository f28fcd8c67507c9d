// Fuzz target for old 8-bit text: the first four bytes choose an encoding
// number (any number; the low bits most often land on a known one), the
// rest is converted by fontinfo_convert, zero bytes included. Beside the
// sanitizers' checks it asserts what callers rely on: a converted text is
// valid UTF-8, terminated at its end, and the result is written only on
// success or fall-backs.
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "kiv/charset.h"
#include "kiv/fontinfo.h"
#include "kiv/sysmem.h"

namespace {

constexpr const char *kTarget = "fontinfo_convert_fuzz";

constexpr uint32_t kKnown[] = {0, 1, 2, 3, 7, 29, 37, 152, 0x201, 0x202, 0x205, 0x20F, 0x400, 0x500, 0x501,
                               0x508, 0xA01, 0xA03, 0x940, 0x08000100};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    if (size < 4)
        return 0;
    uint32_t encoding = 0;
    std::memcpy(&encoding, data, 4);
    if (encoding & 0x80000000u)
        encoding = kKnown[encoding % (sizeof kKnown / sizeof kKnown[0])];
    // The text in a block of its own, not terminated, so a read past it is seen.
    std::vector<char> text(data + 4, data + size);
    char sentinel = 0;
    char *out = &sentinel;
    long status = fontinfo_convert(nullptr, text.empty() ? "" : text.data(), static_cast<long>(text.size()),
                                   encoding, &out);
    if (status != 0 && status != FONTINFO_FALLBACKS_USED) {
        if (out != &sentinel)
            kivfuzz::fail(kTarget, "a failed conversion wrote its result");
        return 0;
    }
    if (out == &sentinel || !out)
        kivfuzz::fail(kTarget, "a conversion gave no text");
    // Zero bytes of the input stay in the output: check every piece.
    long length = static_cast<long>(sysmem_ptrsize(out)) - 1;
    if (length < 0 || out[length] != 0)
        kivfuzz::fail(kTarget, "a text not terminated at its end");
    for (long at = 0; at < length;) {
        long piece = static_cast<long>(std::strlen(out + at));
        if (piece > 0 && !charset_isvalidutf8(out + at, piece, nullptr))
            kivfuzz::fail(kTarget, "a converted text that is not UTF-8");
        at += piece + 1;
    }
    sysmem_freeptr(out);
    return 0;
}
