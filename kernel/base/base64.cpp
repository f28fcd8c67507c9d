// Base64 between bytes and memory blocks, through OpenSSL's base64 filter.
// The text to decode comes from files, patches and the network, so every
// character is checked before the filter sees it: the filter skips what it
// does not understand, and a damaged text must fail rather than decode to
// fewer bytes as if nothing were wrong.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "kiv/strutil.h"
#include "kiv/sysmem.h"

namespace {

constexpr int kB64NotInAlphabet = -1;

int b64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return kB64NotInAlphabet;
}

// OpenSSL is set up on the first base64 work rather than when Kiv starts:
// most runs never need it, and its library is only opened then.
void b64_crypto_ready()
{
    static const bool ready = [] {
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
        return true;
    }();
    (void)ready;
}

bool b64_is_linespace(char c)
{
    return c == '\n' || c == '\r' || c == ' ' || c == '\t';
}

// The decoder's progress through the current group of four characters.
struct B64Decoder {
    int count = 0;      // characters of the group so far
    int pad = 0;        // "=" among them
    bool ended = false; // a padded group closed the data
    size_t written = 0;
};

// Takes one character of the text and counts the bytes it will give; false
// when the text is not base64.
bool b64_check(B64Decoder &d, char c)
{
    if (d.ended)
        return false;
    if (c == '=') {
        if (d.count < 2)
            return false;
        ++d.pad;
    } else if (b64_value(c) == kB64NotInAlphabet || d.pad) {
        return false;
    }
    if (++d.count < 4)
        return true;
    d.written += static_cast<size_t>(3 - d.pad);
    d.ended = d.pad > 0;
    d.count = 0;
    d.pad = 0;
    return true;
}

// Decodes a checked text through the filter; the number of bytes written.
// Line space is taken out first and the filter reads one line: in its line
// mode it wants a line feed after the last line, which texts from outside
// need not have.
t_ptr_size b64_filter_decode(const char *text, size_t textlength, char *out, t_ptr_size capacity,
                             long linebreaks)
{
    char *compact = sysmem_newptr(textlength + 1);
    if (!compact)
        return 0;
    size_t compactlength = 0;
    for (size_t i = 0; i < textlength; ++i)
        if (!(linebreaks && b64_is_linespace(text[i])))
            compact[compactlength++] = text[i];
    t_ptr_size total = 0;
    b64_crypto_ready();
    BIO *filter = BIO_new(BIO_f_base64());
    BIO *memory = BIO_new_mem_buf(compact, static_cast<int>(compactlength));
    if (!filter || !memory) {
        BIO_free(filter);
        BIO_free(memory);
        sysmem_freeptr(compact);
        return 0;
    }
    BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    BIO *chain = BIO_push(filter, memory);
    while (total < capacity) {
        int n = BIO_read(chain, out + total, static_cast<int>(capacity - total));
        if (n <= 0)
            break;
        total += static_cast<t_ptr_size>(n);
    }
    BIO_free_all(chain);
    sysmem_freeptr(compact);
    return total;
}

}  // namespace

t_kiv_err b64_doencode(const char *data, t_ptr_size length, char **result, t_ptr_size *resultsize,
                       long linebreaks) noexcept
{
    if (!result || !resultsize)
        return KIV_ERR_INVALID_PTR;
    *result = nullptr;
    *resultsize = 0;
    if (!data && length)
        return KIV_ERR_INVALID_PTR;
    if (length > INT_MAX / 2)   // the filter takes int counts
        return KIV_ERR_OUT_OF_MEM;
    b64_crypto_ready();
    BIO *filter = BIO_new(BIO_f_base64());
    BIO *memory = BIO_new(BIO_s_mem());
    if (!filter || !memory) {
        BIO_free(filter);
        BIO_free(memory);
        return KIV_ERR_OUT_OF_MEM;
    }
    if (!linebreaks)
        BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    BIO *chain = BIO_push(filter, memory);
    bool written = length == 0 || BIO_write(chain, data, static_cast<int>(length)) == static_cast<int>(length);
    written = written && BIO_flush(chain) == 1;
    char *encoded = nullptr;
    long encodedlength = BIO_get_mem_data(memory, &encoded);
    char *text = written ? sysmem_newptr(static_cast<t_ptr_size>(encodedlength) + 1) : nullptr;
    if (text) {
        if (encodedlength > 0)
            std::memcpy(text, encoded, static_cast<size_t>(encodedlength));
        text[encodedlength] = 0;
        *result = text;
        *resultsize = static_cast<t_ptr_size>(encodedlength) + 1;
    }
    BIO_free_all(chain);
    return text ? KIV_ERR_NONE : KIV_ERR_OUT_OF_MEM;
}

t_kiv_err b64_encode_nonl(const char *data, t_ptr_size length, char **result, t_ptr_size *resultsize) noexcept
{
    return b64_doencode(data, length, result, resultsize, 0);
}

t_kiv_err b64_dounencode(const char *text, t_ptr_size length, char **result, t_ptr_size *resultlength,
                         long linebreaks) noexcept
{
    if (!result || !resultlength)
        return KIV_ERR_INVALID_PTR;
    *result = nullptr;
    *resultlength = 0;
    if (length == 0)
        return KIV_ERR_OUT_OF_MEM;
    if (!text)
        return KIV_ERR_INVALID_PTR;
    if (length > INT_MAX)
        return KIV_ERR_GENERIC;
    // Never more bytes than characters, so the block of the text's length
    // holds any result.
    char *out = sysmem_newptrclear(length);
    if (!out)
        return KIV_ERR_OUT_OF_MEM;
    // A zero byte inside the given length ends the text, so the size an
    // encoder reports (length plus terminator) can be passed straight back.
    size_t textlength = strnlen(text, length);
    B64Decoder d;
    bool good = true;
    for (size_t i = 0; good && i < textlength; ++i) {
        if (!(linebreaks && b64_is_linespace(text[i])))
            good = b64_check(d, text[i]);
    }
    if (!good || d.count != 0) {
        sysmem_freeptr(out);
        return KIV_ERR_GENERIC;
    }
    t_ptr_size decoded = b64_filter_decode(text, textlength, out, length, linebreaks);
    if (decoded != d.written) {
        sysmem_freeptr(out);
        return KIV_ERR_GENERIC;
    }
    *result = out;
    *resultlength = decoded;
    return KIV_ERR_NONE;
}

t_kiv_err b64_unencode_nonl(const char *text, t_ptr_size length, char **result, t_ptr_size *resultlength) noexcept
{
    return b64_dounencode(text, length, result, resultlength, 0);
}
