// Small text services beside the clipboard text: the plain dump of a
// dictionary the console shows, the MD5 digest of a buffer as hexadecimal
// text, and substring substitution. Digest and substitution are the
// toolkit's; every text handed back is a kernel memory block.
#include "kiv/clipboardtext.h"

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <cstring>
#include <string>

#include "kernel/data/dictionary_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/dictionary.h"
#include "kiv/sysmem.h"

namespace {

constexpr size_t kStringifyStart = 2048;
constexpr const char *kIndent = "   ";

// A new block holding the bytes and a 0 byte; null when memory runs out.
char *newtext(const char *bytes, size_t n, bool clear)
{
    char *p = clear ? sysmem_newptrclear(static_cast<t_ptr_size>(n + 1)) : sysmem_newptr(static_cast<t_ptr_size>(n + 1));
    if (!p)
        return nullptr;
    if (n)
        std::memcpy(p, bytes, n);
    p[n] = 0;
    return p;
}

void dictionary_dostringify(t_dictionary *d, juce::MemoryOutputStream &out, long depth);

struct StringifyWalk {
    juce::MemoryOutputStream *out;
    long depth;
};

void write_atom_text(juce::MemoryOutputStream &out, t_atom *a)
{
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(1, a, &size, &text, 0) == 0 && text) {
        out.write(text, std::strlen(text));
        sysmem_freeptr(text);
    }
}

// One entry: the indent, the key, ": " and the values; a value that is a
// dictionary opens a new line and its entries follow one level deeper.
void stringify_entry(t_dictionary_entry *e, StringifyWalk *walk)
{
    juce::MemoryOutputStream &out = *walk->out;
    for (long i = 0; i < walk->depth; ++i)
        out << kIndent;
    t_symbol *key = dictionary_entry_getkey(e);
    out << (key ? key->s_name : "") << ": ";
    long ac = 0;
    t_atom *av = nullptr;
    dictionary_entry_getvalues(e, &ac, &av);
    if (ac <= 0 || !av) {
        out << "\r";
        return;
    }
    bool lastwasdictionary = false;
    for (long i = 0; i < ac; ++i) {
        lastwasdictionary = av[i].a_type == A_OBJ && dictionary_isdictionary(av[i].a_w.w_obj);
        if (lastwasdictionary) {
            out << "\r";
            dictionary_dostringify(reinterpret_cast<t_dictionary *>(av[i].a_w.w_obj), out, walk->depth + 1);
            continue;
        }
        write_atom_text(out, &av[i]);
        if (i < ac - 1)
            out << " ";
    }
    if (!lastwasdictionary)
        out << "\r";
}

void dictionary_dostringify(t_dictionary *d, juce::MemoryOutputStream &out, long depth)
{
    StringifyWalk walk{&out, depth};
    dictionary_transaction_lock(d);
    dictionary_funall_typed<stringify_entry>(d, &walk);
    dictionary_transaction_unlock(d);
}

}  // namespace

extern "C" {

void dictionary_stringify(t_dictionary *d, char **text) noexcept
{
    if (!text)
        return;
    *text = nullptr;
    if (!dictionary_isdictionary(d))
        return;
    try {
        juce::MemoryOutputStream out(kStringifyStart);
        dictionary_dostringify(d, out, 0);
        // Written with carriage returns, handed out with line feeds and
        // none at the end.
        std::string s = out.toString().toStdString();
        for (char &c : s) {
            if (c == '\r')
                c = '\n';
        }
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        *text = newtext(s.data(), s.size(), false);
    } catch (...) {
        *text = nullptr;
    }
}

t_kiv_err md5_hash(const char *bytes, long length, char **text) noexcept
{
    if (!bytes || !text || length <= 0)
        return KIV_ERR_GENERIC;
    try {
        juce::String hex = juce::MD5(bytes, static_cast<size_t>(length)).toHexString();
        std::string s = hex.toStdString();
        char *p = newtext(s.data(), s.size(), false);
        if (!p)
            return KIV_ERR_GENERIC;
        *text = p;
        return KIV_ERR_NONE;
    } catch (...) {
        return KIV_ERR_GENERIC;
    }
}

char *stringutils_substitute(const char *text, const char *find, const char *replacement, long ignorecase) noexcept
{
    if (!text)
        return nullptr;
    try {
        std::string result;
        if (!find || !*find) {
            // The toolkit's replace would loop for ever on an empty pattern.
            result = text;
        } else {
            juce::String s = juce::String::fromUTF8(text);
            juce::String r = s.replace(juce::String::fromUTF8(find),
                                       juce::String::fromUTF8(replacement ? replacement : ""), ignorecase != 0);
            result = r.toStdString();
        }
        return newtext(result.data(), result.size(), true);
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
