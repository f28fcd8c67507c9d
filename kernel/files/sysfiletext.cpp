// Text reading: a file's bytes into a relocatable handle with every line
// break (CR, LF or CR LF) made the one the caller chose, then made UTF-8
// (a UTF-8 byte-order mark dropped, other character sets converted, binary
// refused).
//
// Line breaks are rewritten byte by byte, which is only right for text in
// a character set whose line-break bytes never occur inside other
// characters. UTF-16 is the exception (a CR or LF byte is half of many
// characters, and CR LF is two units apart), so UTF-16 text is made UTF-8
// first and its line breaks are rewritten afterwards.
#include <algorithm>
#include <cstring>

#include "kernel/files/sysfile_internal.h"
#include "kiv/charset.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"

namespace {

constexpr t_ptr_size kChunk = 4096;

// The chosen line break; a line feed when the flags choose none.
const char *text_linebreak(long flags)
{
    const char *brk = sysfile_linebreak(flags);
    return brk ? brk : "\n";
}

// The output of a line-break conversion, kept in the caller's handle: the
// handle follows every change of capacity, grown with a little slack when
// breaks get longer so that a stream of them rarely reallocates.
class TextOut {
public:
    TextOut(t_handle h, long flags)
        : h_(h), brk_(text_linebreak(flags)), b_(std::strlen(brk_)),
          slack_((b_ > 1 ? 32 : 0) + ((flags & TEXT_NULL_TERMINATE) ? 1 : 0)),
          capacity_(sysmem_handlesize(h))
    {
    }

    // Converts n input bytes; false when the handle cannot grow.
    bool feed(const char *in, size_t n)
    {
        if (capacity_ < length_ + n && !setcapacity(length_ + n + slack_))
            return false;
        size_t i = 0;
        while (i < n) {
            // The bytes up to the next break go over in one copy.
            size_t run = i;
            while (run < n && in[run] != '\r' && in[run] != '\n')
                ++run;
            if (run > i) {
                if (!put(in + i, run - i))
                    return false;
                lastcr_ = false;
                i = run;
                continue;
            }
            bool ok = true;
            if (in[i] == '\r') {
                ok = put(brk_, b_);
                lastcr_ = true;
            } else {
                if (!lastcr_)
                    ok = put(brk_, b_);
                lastcr_ = false;
            }
            if (!ok)
                return false;
            ++i;
        }
        return true;
    }

    // Cuts the handle to the text (and its zero byte when asked for).
    bool finish(bool terminate)
    {
        if (!setcapacity(length_ + (terminate ? 1 : 0)))
            return false;
        if (terminate)
            (*h_)[length_] = 0;
        return true;
    }

private:
    bool put(const char *bytes, size_t n)
    {
        if (length_ + n > capacity_ && !setcapacity(length_ + n + slack_))
            return false;
        std::memcpy(*h_ + length_, bytes, n);
        length_ += n;
        return true;
    }

    bool setcapacity(t_ptr_size capacity)
    {
        if (sysmem_resizehandle(h_, capacity) != 0 || sysmem_handlesize(h_) != capacity)
            return false;
        capacity_ = capacity;
        return true;
    }

    t_handle h_;
    const char *brk_;
    size_t b_;
    t_ptr_size slack_;
    t_ptr_size capacity_;
    t_ptr_size length_ = 0;
    bool lastcr_ = false;  // a CR came last, also across chunks
};

// The bytes to read: the file's size, or the maximum when smaller.
t_ptr_size text_length(t_filehandle fh, t_ptr_size maxlen)
{
    t_ptr_size length = 0;
    if (sysfile_geteof(fh, &length) != 0)
        length = 0;
    if (maxlen && maxlen < length)
        length = maxlen;
    return length;
}

// The end of a sub-file is an end, not a failure.
bool text_readfailed(t_kiv_err err)
{
    return err != 0 && err != SYSFILE_EOF_ERR;
}

t_kiv_err text_readplain(t_filehandle fh, t_handle h, t_ptr_size length, bool terminate)
{
    t_ptr_size count = length;
    t_kiv_err err = length ? sysfile_read(fh, &count, *h) : 0;
    if (text_readfailed(err))
        return -1;
    // Read from past the start, the file gives fewer bytes than its size:
    // the handle holds what was read and nothing else.
    t_ptr_size want = count + (terminate ? 1 : 0);
    if (sysmem_handlesize(h) != want &&
        (sysmem_resizehandle(h, want) != 0 || sysmem_handlesize(h) != want))
        return -1;
    if (terminate)
        (*h)[count] = 0;
    return 0;
}

// Rewrites the breaks of n bytes where they lie as the one byte brk; the
// bytes kept. Before the first byte of the other break kind every break is
// already brk, so a text without one (the common case) is only searched.
t_ptr_size text_breaks_inplace(char *t, t_ptr_size n, char brk)
{
    const auto *first = static_cast<const char *>(std::memchr(t, brk == '\n' ? '\r' : '\n', n));
    if (!first)
        return n;
    auto r = static_cast<t_ptr_size>(first - t);
    t_ptr_size w = r;
    bool lastcr = r > 0 && t[r - 1] == '\r';
    for (; r < n; ++r) {
        char c = t[r];
        if (c == '\n' && lastcr) {
            lastcr = false;  // the LF of a CR LF pair
            continue;
        }
        lastcr = c == '\r';
        t[w++] = c == '\r' || c == '\n' ? brk : c;
    }
    return w;
}

t_kiv_err text_readconverted(t_filehandle fh, t_handle h, t_ptr_size length, long flags)
{
    const char *brk = text_linebreak(flags);
    if (brk[0] && !brk[1]) {
        // A one-byte break never lengthens the text: read whole, rewritten
        // in place.
        bool terminate = flags & TEXT_NULL_TERMINATE;
        if (text_readplain(fh, h, length, terminate) != 0)
            return -1;
        t_ptr_size count = sysmem_handlesize(h) - (terminate ? 1 : 0);
        t_ptr_size kept = text_breaks_inplace(*h, count, brk[0]);
        if (kept == count)
            return 0;
        t_ptr_size want = kept + (terminate ? 1 : 0);
        if (sysmem_resizehandle(h, want) != 0 || sysmem_handlesize(h) != want)
            return -1;
        if (terminate)
            (*h)[kept] = 0;
        return 0;
    }
    TextOut out(h, flags);
    char chunk[kChunk];
    t_ptr_size consumed = 0;
    while (consumed < length) {
        t_ptr_size count = std::min(kChunk, length - consumed);
        t_kiv_err err = sysfile_read(fh, &count, chunk);
        if (text_readfailed(err))
            return -1;
        if (count == 0)
            break;
        consumed += count;
        if (!out.feed(chunk, count))
            return -1;
    }
    return out.finish(flags & TEXT_NULL_TERMINATE) ? 0 : -1;
}

bool text_startsbom(const char *text, t_ptr_size length)
{
    return length >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
           static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

// Replaces the handle's contents by the bytes (and a zero byte). Bytes
// from inside the handle itself are moved down before it shrinks, since a
// resize may move or release the old contents.
bool text_store(t_handle h, const char *bytes, t_ptr_size length, bool terminate)
{
    t_ptr_size want = length + (terminate ? 1 : 0);
    t_ptr_size size = sysmem_handlesize(h);
    bool inside = size && bytes >= *h && bytes < *h + size;
    if (inside && length)
        std::memmove(*h, bytes, length);
    if (sysmem_resizehandle(h, want) != 0 || sysmem_handlesize(h) != want)
        return false;
    if (!inside && length)
        std::memmove(*h, bytes, length);
    if (terminate)
        (*h)[length] = 0;
    return true;
}

// The handle's text made UTF-8. With a zero byte of our own at the end,
// that byte is left out of the detection and the conversion (a zero byte
// is what tells binary from text) and put back after.
t_kiv_err text_toutf8(t_handle h, bool terminated)
{
    t_ptr_size size = sysmem_handlesize(h);
    t_ptr_size length = terminated && size ? size - 1 : size;
    if (length == 0)
        return 0;
    t_symbol *encoding = charset_whichencoding(*h, static_cast<long>(length), nullptr);
    if (encoding == gensym("binary"))
        return -1;
    if (encoding == gensym("utf-8")) {
        if (text_startsbom(*h, length) && !text_store(h, *h + 3, length - 3, terminated))
            return -1;
        return 0;
    }
    t_object *converter = charset_converter_new(encoding, gensym("utf-8"));
    if (!converter)
        return -1;
    char *converted = nullptr;
    long convertedlength = 0;
    t_kiv_err err = charset_converter_convert(converter, *h, static_cast<long>(length), &converted,
                                              &convertedlength);
    object_free(converter);
    if (err || !converted) {
        sysmem_freeptr(converted);
        return -1;
    }
    t_ptr_size skip = text_startsbom(converted, static_cast<t_ptr_size>(convertedlength)) ? 3 : 0;
    bool stored = text_store(h, converted + skip, static_cast<t_ptr_size>(convertedlength) - skip, terminated);
    sysmem_freeptr(converted);
    return stored ? 0 : -1;
}

// True when the text at the current position begins with a UTF-16
// byte-order mark; the position is left where it was.
bool text_isutf16(t_filehandle fh)
{
    t_ptr_size at = 0;
    if (sysfile_getpos(fh, &at) != 0)
        return false;
    unsigned char head[2] = {0, 0};
    t_ptr_size count = sizeof head;
    sysfile_read(fh, &count, head);
    sysfile_setpos_64(fh, SYSFILE_FROMSTART, static_cast<int64_t>(at));
    return count == 2 && ((head[0] == 0xFE && head[1] == 0xFF) || (head[0] == 0xFF && head[1] == 0xFE));
}

// UTF-16 text: read as it is, made UTF-8, then its line breaks rewritten.
t_kiv_err text_readutf16(t_filehandle fh, t_handle h, t_ptr_size maxlen, long flags)
{
    bool terminate = flags & TEXT_NULL_TERMINATE;
    t_kiv_err err = sysfile_readtextfile_low(fh, h, maxlen, flags & ~(TEXT_LB_MASK | TEXT_NULL_TERMINATE));
    if (err)
        return err;
    if ((err = text_toutf8(h, false)) != 0)
        return err;
    t_ptr_size length = sysmem_handlesize(h);
    char *utf8 = sysmem_newptr(length ? length : 1);
    if (!utf8)
        return -1;
    if (length)
        std::memcpy(utf8, *h, length);
    TextOut out(h, flags);
    bool ok = out.feed(utf8, length) && out.finish(terminate);
    sysmem_freeptr(utf8);
    return ok ? 0 : -1;
}

}  // namespace

const char *sysfile_linebreak(long flags)
{
    if (flags & TEXT_LB_NATIVE)
        return "\n";
    if (flags & TEXT_LB_MAC)
        return "\r";
    if (flags & TEXT_LB_PC)
        return "\r\n";
    if (flags & TEXT_LB_UNIX)
        return "\n";
    return nullptr;
}

t_kiv_err sysfile_readtextfile_low(t_filehandle fh, t_handle h, t_ptr_size maxlen, long flags) noexcept
{
    if (!fh || !h)
        return 0;
    long waslocked = sysmem_lockhandle(h, 1);
    bool terminate = flags & TEXT_NULL_TERMINATE;
    t_ptr_size length = text_length(fh, maxlen);
    t_ptr_size want = length + (terminate ? 1 : 0);
    t_kiv_err err = -1;
    if (sysmem_resizehandle(h, want) == 0 && sysmem_handlesize(h) == want) {
        if (flags & TEXT_LB_MASK)
            err = text_readconverted(fh, h, length, flags);
        else
            err = text_readplain(fh, h, length, terminate);
    }
    sysmem_lockhandle(h, waslocked);
    return err;
}

t_kiv_err sysfile_readtextfile(t_filehandle fh, t_handle h, t_ptr_size maxlen, long flags) noexcept
{
    if (!fh || !h)
        return 0;
    bool convert = !(flags & TEXT_ENCODING_USE_FILE);
    if (convert && (flags & TEXT_LB_MASK) && text_isutf16(fh))
        return text_readutf16(fh, h, maxlen, flags);
    t_kiv_err err = sysfile_readtextfile_low(fh, h, maxlen, flags);
    if (err || !convert)
        return err;
    return text_toutf8(h, flags & TEXT_NULL_TERMINATE);
}

short readtohandle(const char *name, short path, t_handle *h, long *size) noexcept
{
    const char *shown = name ? name : "";
    t_filehandle fh = nullptr;
    if (!name || path_opensysfile(name, path, &fh, READ_PERM) != 0) {
        error("%s: can't open", shown);
        return 1;
    }
    t_ptr_size length = 0;
    if (sysfile_geteof(fh, &length) != 0)
        length = 0;
    t_handle text = sysmem_newhandle(length);
    if (!text) {
        error("Not enough memory to open %s", shown);
        sysfile_close(fh);
        return 1;
    }
    if (sysfile_readtextfile(fh, text, 0, TEXT_LB_NATIVE) != 0) {
        error("%s: read failed", shown);
        sysmem_freehandle(text);
        sysfile_close(fh);
        return 1;
    }
    if (size)
        *size = static_cast<long>(sysmem_handlesize(text));
    if (h)
        *h = text;
    else
        sysmem_freehandle(text);
    sysfile_close(fh);
    return 0;
}
