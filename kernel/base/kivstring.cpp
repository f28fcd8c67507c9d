// String objects: one zero-terminated text in a memory block that grows
// with slack as it is appended to, its getvalueof/setvalueof forms and its
// blobs.
//
// A string object has no lock: its owner serialises every use. The only
// shared state is the class and the seams, both set at start-up before
// other threads run.
#include "kiv/kivstring.h"

#include <cstring>
#include <new>
#include <string>

#include "kernel/base/kivstring_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/clipboardtext.h"
#include "kiv/strutil.h"
#include "kiv/atomtext.h"
#include "kiv/binbuf.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Slack added to every growth by append, so a run of short appends
// reallocates about once per this many bytes.
constexpr long kAppendSlack = 512;

// Message text, atom text and text substitution are the defaults; tests may
// stand in for them.
t_kiv_err seam_setparse(long *ac, t_atom **av, const char *text) { return atom_setparse(ac, av, text); }

t_kiv_err seam_gettext(long ac, t_atom *av, long *size, char **text, long flags)
{
    return atom_gettext(ac, av, size, text, flags);
}

char *seam_substitute(const char *text, const char *find, const char *replacement, long ignorecase)
{
    return stringutils_substitute(text, find, replacement, ignorecase);
}

constexpr string_seams kDefaultSeams{seam_setparse, seam_gettext, seam_substitute};

struct StringState {
    // Set once by string_initclass on the main thread during start-up; read
    // afterwards from any thread.
    t_kivclass *klass = nullptr;
    // Installed on the main thread at start-up, before other threads run.
    string_seams seams = kDefaultSeams;
};

StringState s_string;

const char *str_text(const t_string *x) { return x->s_text ? x->s_text : ""; }

// True when p points into the object's own text block, which a change may
// move or release.
bool str_aliases(const t_string *x, const char *p)
{
    return x->s_text && p >= x->s_text && p < x->s_text + x->s_capacity;
}

// Puts a new block (or none) in place of the text, releasing the old.
void str_adopt(t_string *x, char *block, t_atom_long capacity)
{
    if (block != x->s_text)
        sysmem_freeptr(x->s_text);
    x->s_text = block;
    x->s_capacity = block ? capacity : 0;
}

// A new block of size bytes holding at most size - 1 characters of text and
// a terminator; null when size is 0 or below or the heap refuses.
char *str_newcopy(const char *text, t_ptr_size size)
{
    char *block = size ? sysmem_newptr(size) : nullptr;
    if (block)
        strncpy_zero(block, text, static_cast<long>(size));
    return block;
}

}  // namespace

// ---- class ------------------------------------------------------------------------

t_kivclass *string_class() { return s_string.klass; }

void string_set_seams(const string_seams *seams)
{
    s_string.seams =
        seams_merge<&string_seams::setparse, &string_seams::gettext, &string_seams::substitute>(kDefaultSeams, seams);
}

extern "C" void string_initclass(void) noexcept
{
    if (s_string.klass)
        return;
    auto b = classbuild<t_string>::make<string_new, string_free, A_CANT>("string");
    if (!b.klass())
        return;
    b.addmethod<string_getptr, A_CANT>("getptr");
    b.addmethod<string_reserve, A_CANT>("reserve");
    b.addmethod<string_append, A_CANT>("append");
    b.addmethod<string_clear, A_CANT>("clear");
    b.addmethod<string_replace, A_CANT>("replace");
    b.addmethod<string_substitute, A_CANT>("substitute");
    b.addmethod<string_chop, A_CANT>("chop");
    b.addmethod<string_getvalueof, A_CANT>("getvalueof");
    b.addmethod<string_setvalueof, A_CANT>("setvalueof");
    b.addmethod<string_getvaluetext, A_CANT>("getvaluetext");
    b.addmethod<string_setvaluetext, A_CANT>("setvaluetext");
    b.addmethod<string_clone, A_CANT>("object_clone");
    b.addmethod<string_setptr, A_CANT>("setptr");
    b.addmethod<string_serializeblob, A_CANT>("serializeblob");
    b.addmethod<string_deserializeblob, A_CANT>("deserializeblob");
    if (b.registerclass("nobox") == 0)
        s_string.klass = b.klass();
}

// ---- creation and release ------------------------------------------------------------

extern "C" t_string *string_new(const char *text) noexcept { return string_new_fromcstring(text, 0); }

extern "C" t_string *string_new_fromcstring(const char *text, long length) noexcept
{
    auto *x = static_cast<t_string *>(object_alloc(s_string.klass));
    if (!x || !text)
        return x;
    size_t len = length > 0 ? static_cast<size_t>(length) : std::strlen(text);
    char *block = sysmem_newptr(len + 1);
    if (!block)
        return x;
    size_t used = strnlen(text, len);
    std::memcpy(block, text, used);
    block[used] = 0;
    str_adopt(x, block, static_cast<t_atom_long>(len + 1));
    return x;
}

t_string *string_new_taking(char *text, t_atom_long length)
{
    auto *x = text ? static_cast<t_string *>(object_alloc(s_string.klass)) : nullptr;
    if (!x) {
        sysmem_freeptr(text);
        return nullptr;
    }
    str_adopt(x, text, length + 1);
    return x;
}

extern "C" void string_free(t_string *x) noexcept
{
    if (x)
        str_adopt(x, nullptr, 0);
}

extern "C" t_string *string_clone(t_string *x) noexcept
{
    if (!x)
        return nullptr;
    auto *c = reinterpret_cast<t_string *>(object_clone_generic(&x->ob));
    if (!c)
        return nullptr;
    // The generic clone copied the source's pointer: never release it here.
    c->s_text = nullptr;
    c->s_capacity = 0;
    if (x->s_text) {
        size_t size = std::strlen(x->s_text) + 1;
        str_adopt(c, str_newcopy(x->s_text, size), static_cast<t_atom_long>(size));
    }
    return c;
}

// ---- reading ----------------------------------------------------------------------------

extern "C" const char *string_getptr(t_string *x) noexcept { return x ? x->s_text : nullptr; }

extern "C" t_kiv_err string_getvaluetext(t_string *x, long *size, char **text) noexcept
{
    if (!x || !size || !text)
        return -1;
    const char *src = str_text(x);
    if (*size != 0 && *text) {
        if (*size < 0)
            return -1;
        strncpy_zero(*text, src, *size);
        return 0;
    }
    size_t bytes = std::strlen(src) + 1;
    *text = str_newcopy(src, bytes);
    *size = *text ? static_cast<long>(bytes) : 0;
    return *text ? 0 : -1;
}

extern "C" t_kiv_err string_getvalueof(t_string *x, long *ac, t_atom **av) noexcept
{
    if (!x)
        return -1;
    s_string.seams.setparse(ac, av, str_text(x));
    return 0;
}

// ---- changing -------------------------------------------------------------------------------

extern "C" void string_reserve(t_string *x, long size) noexcept
{
    if (!x || x->s_capacity >= size)
        return;
    bool had_text = x->s_text != nullptr;
    // The memory family's resize releases the old block in every case.
    char *block = sysmem_resizeptr(x->s_text, static_cast<t_ptr_size>(size));
    x->s_text = block;
    x->s_capacity = block ? size : 0;
    if (!block)
        return;
    if (!had_text)
        block[0] = 0;
    block[size - 1] = 0;
}

extern "C" void string_append(t_string *x, const char *text) noexcept
{
    if (!x || !text)
        return;
    // Appending (part of) its own text: remembered as an offset, since
    // growing moves the block.
    bool own = str_aliases(x, text);
    size_t offset = own ? static_cast<size_t>(text - x->s_text) : 0;
    size_t len = x->s_text ? std::strlen(x->s_text) : 0;
    size_t add = std::strlen(text);
    if (static_cast<t_atom_long>(len + add) >= x->s_capacity)
        string_reserve(x, static_cast<long>(x->s_capacity + static_cast<t_atom_long>(add) + kAppendSlack));
    if (!x->s_text)
        return;
    if (own)
        text = x->s_text + offset;
    size_t room = static_cast<size_t>(x->s_capacity) - 1 - len;
    size_t n = add < room ? add : room;
    std::memmove(x->s_text + len, text, n);
    x->s_text[len + n] = 0;
}

extern "C" void string_clear(t_string *x) noexcept
{
    if (x && x->s_text && x->s_capacity > 0)
        x->s_text[0] = 0;
}

extern "C" void string_replace(t_string *x, const char *text) noexcept
{
    if (!x)
        return;
    if (text && str_aliases(x, text)) {
        // Clearing would empty the text before it is read.
        try {
            std::string copy(text);
            string_clear(x);
            string_append(x, copy.c_str());
        } catch (const std::bad_alloc &) {
            // No memory for the copy: the text stays as it was.
        }
        return;
    }
    string_clear(x);
    string_append(x, text);
}

extern "C" void string_substitute(t_string *x, const char *oldtext, const char *newtext, long ignorecase) noexcept
{
    if (!x || !oldtext || !newtext)
        return;
    char *result = s_string.seams.substitute(str_text(x), oldtext, newtext, ignorecase);
    if (!result)
        return;
    string_replace(x, result);
    sysmem_freeptr(result);
}

extern "C" void string_chop(t_string *x, long count) noexcept
{
    if (!x || !x->s_text || count <= 0)
        return;
    size_t len = std::strlen(x->s_text);
    x->s_text[static_cast<size_t>(count) >= len ? 0 : len - static_cast<size_t>(count)] = 0;
}

extern "C" t_kiv_err string_setvalueof(t_string *x, long ac, t_atom *av) noexcept
{
    if (!x)
        return -1;
    str_adopt(x, nullptr, 0);
    long size = 0;
    char *text = nullptr;
    t_kiv_err result = s_string.seams.gettext(ac, av, &size, &text, 0);
    if (text)
        str_adopt(x, text, static_cast<t_atom_long>(sysmem_ptrsize(text)));
    return result;
}

extern "C" t_kiv_err string_setvaluetext(t_string *x, const char *text) noexcept
{
    if (!x)
        return -1;
    if (!text) {
        str_adopt(x, nullptr, 0);
        return 0;
    }
    // Copied before the old block goes: text may be the string's own.
    size_t size = std::strlen(text) + 1;
    char *block = str_newcopy(text, size);
    str_adopt(x, block, static_cast<t_atom_long>(size));
    return block ? 0 : -1;
}

extern "C" void string_setptr(t_string *x, char *block) noexcept
{
    if (x)
        str_adopt(x, block, static_cast<t_atom_long>(sysmem_ptrsize(block)));
}

// ---- blobs ----------------------------------------------------------------------------------

extern "C" t_kiv_err string_serializeblob(t_string *x, t_handle *out) noexcept
{
    if (!x || !out)
        return -1;
    const char *src = str_text(x);
    size_t size = std::strlen(src) + 1;
    t_handle h = sysmem_newhandle(size);
    if (!h)
        return -1;
    std::memcpy(*h, src, size);
    *out = h;
    return 0;
}

extern "C" t_kiv_err string_deserializeblob(t_string *x, long size, const char *text) noexcept
{
    if (!x)
        return -1;
    // Copied before the old block goes: text may be the string's own.
    char *block = size > 0 ? str_newcopy(text ? text : "", static_cast<t_ptr_size>(size)) : nullptr;
    str_adopt(x, block, size);
    return block ? 0 : -1;
}
