// The platform's text service on Linux: ICU for UTF-8/UTF-16 and composed
// normalisation, glibc's iconv for the character-set converter.
#include "platform/textconv.h"

#include <climits>
#include <cstring>
#include <iconv.h>
#include <new>

#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

// Converts text between UTF-8 and UTF-16, composes it to NFC, and wraps the system's character-set
// converter in a handle. Decoding and composing call ICU twice, first with no buffer to learn the
// length, then to fill a string of exactly that size; encoding takes one call into a buffer of the
// largest possible size. Results are built aside and moved to the caller's string only on success.
// A converter is opened, used for any number of conversions and then closed, with its state reset
// before every conversion.
struct textconv_iconv {
    iconv_t cd;
};

namespace {

// ICU counts in int32_t; longer texts are refused rather than cut.
bool textconv_fits(size_t count)
{
    return count <= static_cast<size_t>(INT32_MAX);
}

// The kernel's converter names that glibc knows by another name. Every
// place that opens a conversion goes through this table.
struct IconvAlias {
    const char *kernel;
    const char *system;
};
constexpr IconvAlias kIconvAliases[] = {
    {"MACROMAN", "MACINTOSH"},
};

}  // namespace

bool textconv_fromutf8(const char *text, size_t bytes, textconv_string &out) noexcept
{
    if (!text || !textconv_fits(bytes))
        return false;
    try {
        UErrorCode status = U_ZERO_ERROR;
        int32_t units = 0;
        u_strFromUTF8(nullptr, 0, &units, text, static_cast<int32_t>(bytes), &status);
        // The overflow status is the expected answer to a call without a buffer, and units then
        // holds the needed length. Other failures, such as ill-formed bytes, end here.
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
            return false;
        textconv_string result(static_cast<size_t>(units), u'\0');
        // ICU functions do nothing when the status passed in is already a failure, so the overflow
        // left by the measuring call must be cleared first.
        status = U_ZERO_ERROR;
        // The bytes C3 A9 measure as one unit and are written here as U+00E9. No room is left for
        // a terminator; ICU reports that as a warning, which U_FAILURE does not count.
        u_strFromUTF8(result.data(), units, &units, text, static_cast<int32_t>(bytes), &status);
        if (U_FAILURE(status))
            return false;
        out = std::move(result);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool textconv_toutf8(const char16_t *units, size_t count, std::string &out) noexcept
{
    // A null pointer is accepted with a count of zero and gives an empty string.
    if ((!units && count) || !textconv_fits(count))
        return false;
    try {
        std::string result(textconv_utf8_maxsize(count), '\0');
        // The count may fit in int32_t while three times the count does not: 715827882 units pass,
        // one more is refused.
        if (!textconv_fits(result.size()))
            return false;
        UErrorCode status = U_ZERO_ERROR;
        int32_t bytes = 0;
        u_strToUTF8WithSub(result.data(), static_cast<int32_t>(result.size()), &bytes, units,
                           static_cast<int32_t>(count), 0xfffd, nullptr, &status);
        if (U_FAILURE(status))
            return false;
        // Cuts the buffer to the bytes really written: one unit U+00E9 reserves 3 bytes and keeps
        // 2.
        result.resize(static_cast<size_t>(bytes));
        out = std::move(result);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool textconv_normalize_nfc(textconv_string &text) noexcept
{
    if (!textconv_fits(text.size()))
        return false;
    try {
        UErrorCode status = U_ZERO_ERROR;
        // The normaliser belongs to ICU and is shared, so it must not be closed here.
        const UNormalizer2 *nfc = unorm2_getNFCInstance(&status);
        if (U_FAILURE(status) || !nfc)
            return false;
        auto length = static_cast<int32_t>(text.size());
        // Text already in composed form returns untouched, without allocating. A failed check is
        // not final: the status is cleared and the full normalisation decides.
        if (unorm2_isNormalized(nfc, text.data(), length, &status) && U_SUCCESS(status))
            return true;
        status = U_ZERO_ERROR;
        // Measures the composed length: "e" followed by U+0301 is two units and needs one, U+00E9.
        int32_t needed = unorm2_normalize(nfc, text.data(), length, nullptr, 0, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
            return false;
        textconv_string result(static_cast<size_t>(needed), u'\0');
        status = U_ZERO_ERROR;
        unorm2_normalize(nfc, text.data(), length, result.data(), needed, &status);
        if (U_FAILURE(status))
            return false;
        text = std::move(result);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

const char *textconv_iconvname(const char *name) noexcept
{
    if (!name)
        return nullptr;
    for (const IconvAlias &alias : kIconvAliases) {
        // The comparison is exact, including case. The result points either into the static table
        // or at the caller's own name, so it may live only as long as that name.
        if (std::strcmp(alias.kernel, name) == 0)
            return alias.system;
    }
    return name;
}

textconv_iconv *textconv_iconv_open(const char *from, const char *to) noexcept
{
    if (!from || !to)
        return nullptr;
    // iconv_open takes the destination first, the reverse of this function's parameters.
    iconv_t cd = iconv_open(textconv_iconvname(to), textconv_iconvname(from));
    if (cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    auto *conversion = new (std::nothrow) textconv_iconv{cd};
    // The handle could not be allocated, so the system converter is closed here, as nobody else
    // holds it.
    if (!conversion)
        iconv_close(cd);
    return conversion;
}

long textconv_iconv_convert(textconv_iconv *cd, const char *in, size_t bytes, char *out, size_t size,
                            size_t *produced) noexcept
{
    // Cleared before the arguments are checked, so a refused call also reports zero bytes.
    if (produced)
        *produced = 0;
    if (!cd || !in || !out)
        return -1;
    // A conversion that failed earlier may have left a shift state behind.
    iconv(cd->cd, nullptr, nullptr, nullptr, nullptr);
    char *source = const_cast<char *>(in);  // iconv's interface is not const
    char *target = out;
    size_t left = bytes;
    size_t room = size;
    size_t result = iconv(cd->cd, &source, &left, &target, &room);
    // iconv lowers room as it writes, also before it stops at an error. With size 16 and 10 left,
    // 6 bytes were produced, and they are reported even when the result is -1.
    if (produced)
        *produced = size - room;
    if (result == static_cast<size_t>(-1))
        return -1;
    return static_cast<long>(result);
}

void textconv_iconv_close(textconv_iconv *cd) noexcept
{
    if (!cd)
        return;
    // The descriptor is read from the handle, so it must be closed before the handle is deleted.
    iconv_close(cd->cd);
    delete cd;
}
