// Semantic versions: parsing major.minor.patch[-pre-release][+metadata] and
// ordering versions by the precedence rules of Semantic Versioning 2.0.0.
#include <cstdint>
#include <cstring>

#include "kiv/random.h"
#include "kiv/sysmem.h"

namespace {

constexpr size_t kMaxVersionText = 256;   // texts must be shorter than this
constexpr size_t kMaxNumberPart = 50;
constexpr int kMaxNumberParts = 4;

bool semver_is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool semver_is_allowed(char c)
{
    return semver_is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-'
           || c == '.';
}

// A memory block holding the text's first n bytes, terminated.
char *semver_copytext(const char *text, size_t n)
{
    char *copy = sysmem_newptr(n + 1);
    if (copy) {
        std::memcpy(copy, text, n);
        copy[n] = 0;
    }
    return copy;
}

// Reads one dot-separated part of the version numbers: at most 50 characters,
// wholly decimal (empty reads as 0) and within 32 bits.
bool semver_read_number(const char *part, size_t length, int32_t *value)
{
    if (length > kMaxNumberPart)
        return false;
    int64_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        if (!semver_is_digit(part[i]))
            return false;
        n = n * 10 + (part[i] - '0');
        if (n > INT32_MAX)
            return false;
    }
    *value = static_cast<int32_t>(n);
    return true;
}

// Reads up to four parts of the numbers; the first three are stored, and only
// when every part read is good.
bool semver_read_numbers(const char *text, t_semver *version)
{
    int32_t values[kMaxNumberParts] = {};
    int count = 0;
    const char *part = text;
    while (count < kMaxNumberParts) {
        const char *dot = std::strchr(part, '.');
        size_t length = dot ? static_cast<size_t>(dot - part) : std::strlen(part);
        if (!semver_read_number(part, length, &values[count]))
            return false;
        ++count;
        if (!dot)
            break;
        part = dot + 1;
    }
    int32_t *fields[3] = {&version->major, &version->minor, &version->patch};
    for (int i = 0; i < count && i < 3; ++i)
        *fields[i] = values[i];
    return true;
}

// Splits the text after the first occurrence of the mark off the copy into
// a block stored at *slot; false when the block cannot be had.
bool semver_split(char *copy, char mark, char **slot)
{
    char *at = std::strchr(copy, mark);
    if (!at)
        return true;
    *slot = semver_copytext(at + 1, std::strlen(at + 1));
    *at = 0;
    return *slot != nullptr;
}

bool semver_is_number(const char *id, size_t length)
{
    if (length == 0)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (!semver_is_digit(id[i]))
            return false;
    return true;
}

int semver_sign(long v)
{
    return (v > 0) - (v < 0);
}

// Compares two decimal numbers of any size: leading zeros skipped, then the
// longer is the larger, then digit by digit.
int semver_compare_numbers(const char *a, size_t alen, const char *b, size_t blen)
{
    while (alen > 1 && *a == '0') {
        ++a;
        --alen;
    }
    while (blen > 1 && *b == '0') {
        ++b;
        --blen;
    }
    if (alen != blen)
        return alen < blen ? -1 : 1;
    return semver_sign(std::memcmp(a, b, alen));
}

int semver_compare_identifiers(const char *a, size_t alen, const char *b, size_t blen)
{
    bool anum = semver_is_number(a, alen);
    bool bnum = semver_is_number(b, blen);
    if (anum && bnum)
        return semver_compare_numbers(a, alen, b, blen);
    if (anum != bnum)
        return anum ? -1 : 1;
    int byBytes = std::memcmp(a, b, alen < blen ? alen : blen);
    if (byBytes)
        return semver_sign(byBytes);
    return alen == blen ? 0 : (alen < blen ? -1 : 1);
}

int semver_compare_int(int32_t a, int32_t b)
{
    return a == b ? 0 : (a < b ? -1 : 1);
}

}  // namespace

long semver_is_valid(const char *text) noexcept
{
    if (!text)
        return 0;
    size_t length = strnlen(text, kMaxVersionText);
    if (length >= kMaxVersionText)
        return 0;
    for (size_t i = 0; i < length; ++i)
        if (!semver_is_allowed(text[i]))
            return 0;
    return 1;
}

long semver_parse(const char *text, t_semver *version) noexcept
{
    if (!version || !semver_is_valid(text))
        return -1;
    char copy[kMaxVersionText];
    std::strcpy(copy, text);   // shorter than the buffer: checked just above
    // Metadata first: a "-" after the "+" belongs to the metadata.
    if (!semver_split(copy, '+', &version->metadata))
        return -1;
    if (!semver_split(copy, '-', &version->prerelease))
        return -1;
    return semver_read_numbers(copy, version) ? 0 : -1;
}

void semver_free(t_semver *version) noexcept
{
    if (!version)
        return;
    sysmem_freeptr(version->metadata);
    sysmem_freeptr(version->prerelease);
    version->metadata = nullptr;
    version->prerelease = nullptr;
}

long semver_compare_prerelease(const char *a, const char *b) noexcept
{
    if (!a || !b)
        return a ? -1 : (b ? 1 : 0);
    for (;;) {
        size_t alen = std::strcspn(a, ".");
        size_t blen = std::strcspn(b, ".");
        int order = semver_compare_identifiers(a, alen, b, blen);
        if (order)
            return order;
        bool amore = a[alen] == '.';
        bool bmore = b[blen] == '.';
        if (!amore || !bmore)
            return amore == bmore ? 0 : (amore ? 1 : -1);
        a += alen + 1;
        b += blen + 1;
    }
}

long semver_compare(t_semver a, t_semver b) noexcept
{
    if (int order = semver_compare_int(a.major, b.major))
        return order;
    if (int order = semver_compare_int(a.minor, b.minor))
        return order;
    if (int order = semver_compare_int(a.patch, b.patch))
        return order;
    return semver_compare_prerelease(a.prerelease, b.prerelease);
}

long semver_gte(t_semver a, t_semver b) noexcept
{
    return semver_compare(a, b) >= 0;
}
