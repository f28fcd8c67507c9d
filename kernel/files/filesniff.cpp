// Header sniffers: recognising a file's type from its first bytes when its
// name does not settle it.
//
// A sniffer names a type, the number of leading bytes it needs (at most
// 256), a test and an optional pattern (one 16-bit entry per byte, 0xFFFF
// for any byte). Sniffers are appended on the main thread and never
// removed before shut-down; a sniff takes a snapshot of the list under the
// lock and runs the tests without it, since they read files.
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/files/fileformat_internal.h"
#include "kiv/atom.h"
#include "kiv/fileformat.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"

namespace {

constexpr uint16_t kAny = KIV_SNIFF_ANYBYTE;

struct Sniffer {
    t_fourcc type;
    long length;
    t_fileformat_sniffer test;
    std::vector<uint16_t> pattern;  // empty: none
};

using SnifferList = std::vector<std::shared_ptr<const Sniffer>>;

struct SniffState {
    // Guards sniffers; never held while a test runs.
    std::mutex lock;
    SnifferList sniffers;  // installation order, one per type
};

SniffState s_sniff;

// ---- Built-in tests

// One UTF-8 sequence starting at bytes[i]: its length, 0 when it is not
// valid, -1 when it is cut off by the end of the bytes.
int utf8_sequence(const unsigned char *bytes, long i, long available)
{
    unsigned char lead = bytes[i];
    int length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (int k = 1; k < length; k++) {
        if (i + k >= available)
            return -1;
        unsigned char c = bytes[i + k];
        if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF))
            return 0;
    }
    return length;
}

// Text is printable ASCII, blanks, the controls 9 to 13, and valid UTF-8,
// whatever the locale. A sequence cut off by the header length (not by the
// end of the file) still counts as text. No byte at all is text too.
long sniff_text(t_filehandle, const unsigned char *bytes, long, long available, t_ptr_size filesize,
                const uint16_t *)
{
    for (long i = 0; i < available;) {
        unsigned char c = bytes[i];
        if ((c >= 0x20 && c <= 0x7E) || (c >= 9 && c <= 13)) {
            i++;
            continue;
        }
        int length = utf8_sequence(bytes, i, available);
        if (length < 0)
            return static_cast<t_ptr_size>(available) < filesize ? 1 : 0;
        if (length == 0)
            return 0;
        i += length;
    }
    return 1;
}

// Binary patchers start with 2 or 3, then 0.
long sniff_binarypatcher(t_filehandle, const unsigned char *bytes, long, long available, t_ptr_size,
                         const uint16_t *)
{
    return available >= 2 && (bytes[0] == 2 || bytes[0] == 3) && bytes[1] == 0 ? 1 : 0;
}

// Compares the available bytes with the pattern (a file shorter than the
// header is compared as far as it goes). It matches only when at least one
// fixed byte was compared: nothing available, no pattern, or bytes that
// meet only "any" entries (a 4-byte file against "any any any any moov")
// never match.
long sniff_pattern(t_filehandle, const unsigned char *bytes, long, long available, t_ptr_size,
                   const uint16_t *pattern)
{
    if (available <= 0 || !pattern)
        return 0;
    bool fixed = false;
    for (long i = 0; i < available; i++) {
        if (pattern[i] == kAny)
            continue;
        if (pattern[i] != bytes[i])
            return 0;
        fixed = true;
    }
    return fixed ? 1 : 0;
}

std::vector<uint16_t> pattern_of(const char *text, size_t anybefore = 0)
{
    std::vector<uint16_t> pattern(anybefore, kAny);
    for (const char *p = text; *p; p++)
        pattern.push_back(static_cast<unsigned char>(*p));
    return pattern;
}

void install_pattern(const char (&type)[5], std::vector<uint16_t> pattern)
{
    fileformat_installsniffer(fileformat_fourcc(type), sniff_pattern, static_cast<long>(pattern.size()),
                              pattern.data());
}

// ---- Running sniffers

// The sniffers to run for a type list (count <= 0: all), in order.
SnifferList sniffers_for(const t_fourcc *types, long count)
{
    SnifferList all;
    {
        std::lock_guard<std::mutex> hold(s_sniff.lock);
        all = s_sniff.sniffers;
    }
    if (count <= 0 || !types)
        return all;
    SnifferList chosen;
    for (long i = 0; i < count; i++)
        for (const auto &sniffer : all)
            if (sniffer->type == types[i])
                chosen.push_back(sniffer);
    return chosen;
}

// The header bytes of one source: a file opened on first need, or data in
// memory, read up to what each sniffer asks for.
struct Header {
    unsigned char bytes[KIV_SNIFF_BYTES];
    long have = 0;
    t_ptr_size size = 0;
    t_filehandle fh = nullptr;
    const char *name = nullptr;
    short path = 0;
    bool opened = false;
    bool failed = false;

    ~Header()
    {
        if (fh)
            sysfile_close(fh);
    }

    bool open()
    {
        if (opened)
            return !failed;
        opened = true;
        if (path_opensysfile(name, path, &fh, READ_PERM) != 0 || !fh) {
            failed = true;
            return false;
        }
        t_ptr_size eof = 0;
        if (sysfile_geteof(fh, &eof) == 0)
            size = eof;
        return true;
    }

    // Reads until need bytes are held or the file ends.
    void fill(long need)
    {
        if (!fh || have >= need || static_cast<t_ptr_size>(have) >= size)
            return;
        if (sysfile_setpos(fh, SYSFILE_FROMSTART, have) != 0)
            return;
        t_ptr_size count = static_cast<t_ptr_size>(need - have);
        if (sysfile_read(fh, &count, bytes + have) == 0 || count > 0)
            have += static_cast<long>(std::min<t_ptr_size>(count, static_cast<t_ptr_size>(need - have)));
    }
};

short run_sniffers(Header &header, const SnifferList &sniffers, t_fourcc *type)
{
    for (const auto &sniffer : sniffers) {
        if (!header.open())
            return 0;
        header.fill(sniffer->length);
        long available = std::min(header.have, sniffer->length);
        const uint16_t *pattern = sniffer->pattern.empty() ? nullptr : sniffer->pattern.data();
        if (sniffer->test(header.fh, header.bytes, 0, available, header.size, pattern)) {
            if (type)
                *type = sniffer->type;
            return 1;
        }
    }
    return 0;
}

}  // namespace

// ---- Internals

void filesniff_install_builtin()
try {
    fileformat_installsniffer(fileformat_fourcc("TEXT"), sniff_text, 16, nullptr);
    fileformat_installsniffer(fileformat_fourcc("kivb"), sniff_binarypatcher, 16, nullptr);
    install_pattern("kv@c", pattern_of("kv@c"));
    std::vector<uint16_t> aiff = pattern_of("FORM");
    aiff.insert(aiff.end(), 4, kAny);
    for (char c : {'A', 'I', 'F'})
        aiff.push_back(static_cast<unsigned char>(c));
    install_pattern("AIFF", aiff);  // AIFF and AIFC files
    install_pattern("NxTS", pattern_of(".snd"));
    std::vector<uint16_t> wave = pattern_of("RIFF");
    wave.insert(wave.end(), 4, kAny);
    for (uint16_t c : pattern_of("WAVE"))
        wave.push_back(c);
    install_pattern("WAVE", wave);
    install_pattern("Midi", pattern_of("MThd"));
    install_pattern("GIFf", pattern_of("GIF"));
    // Start of image and the start of any next marker: JFIF, Exif and raw
    // JPEG files alike.
    install_pattern("JPEG", {0xFF, 0xD8, 0xFF, kAny, kAny, kAny, kAny, kAny, kAny, kAny});
    install_pattern("MooV", pattern_of("moov", 4));
} catch (const std::bad_alloc &) {
    error("fileformat: out of memory");  // the sniffers installed so far stay
}

void filesniff_forget()
{
    std::lock_guard<std::mutex> hold(s_sniff.lock);
    s_sniff.sniffers.clear();
    fileformat_changed();
}

short filesniff_file(const char *name, short path, t_fourcc *type, const t_fourcc *types, long count)
{
    if (!name || !*name)
        return 0;
    try {
        SnifferList sniffers = sniffers_for(types, count);
        Header header;
        header.name = name;
        header.path = path;
        return run_sniffers(header, sniffers, type);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// ---- Exported

void fileformat_installsniffer(t_fourcc type, t_fileformat_sniffer test, long length, const uint16_t *pattern) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!test)
        return;
    // A sniffer installed before start-up must not displace a built-in one.
    fileformat_init();
    length = std::clamp(length, 0L, static_cast<long>(KIV_SNIFF_BYTES));
    try {
        auto sniffer = std::make_shared<Sniffer>();
        sniffer->type = type;
        sniffer->length = length;
        sniffer->test = test;
        if (pattern)
            sniffer->pattern.assign(pattern, pattern + length);
        std::lock_guard<std::mutex> hold(s_sniff.lock);
        for (const auto &existing : s_sniff.sniffers)
            if (existing->type == type)
                return;  // the first sniffer of a type stays
        s_sniff.sniffers.push_back(std::move(sniffer));
        fileformat_changed();
    } catch (const std::bad_alloc &) {
    }
}

void fileformat_definesniffer(long ac, t_atom *av) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return;
    t_fourcc type = fileformat_symtofiletype(atom_getsym(av), nullptr);
    long entries = std::min(ac - 1, static_cast<long>(KIV_SNIFF_BYTES));
    std::vector<uint16_t> pattern;
    try {
        for (long i = 1; i <= entries; i++) {
            const t_atom *a = av + i;
            uint16_t entry = kAny;
            if (atom_gettype(a) == A_LONG) {
                entry = static_cast<uint16_t>(atom_getlong(a));
            } else if (atom_gettype(a) == A_SYM) {
                const char *text = atom_getsym(a)->s_name;
                if (!(text[0] == '*' && text[1] == 0))
                    entry = static_cast<unsigned char>(text[0]);
            }
            pattern.push_back(entry);
        }
    } catch (const std::bad_alloc &) {
        return;
    }
    fileformat_installsniffer(type, sniff_pattern, entries, pattern.empty() ? nullptr : pattern.data());
}

short fileformat_sniffdata(const void *data, t_ptr_size size, t_fourcc *type, const t_fourcc *types,
                           long count) noexcept
{
    if (!data && size > 0)
        return 0;
    try {
        SnifferList sniffers = sniffers_for(types, count);
        Header header;
        header.opened = true;  // nothing to open: the bytes are all there is
        header.size = size;
        header.have = static_cast<long>(std::min<t_ptr_size>(size, KIV_SNIFF_BYTES));
        if (header.have > 0)
            std::copy_n(static_cast<const unsigned char *>(data), header.have, header.bytes);
        return run_sniffers(header, sniffers, type);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}
