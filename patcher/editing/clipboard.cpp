// The clipboard class: the one place where the text on the system
// clipboard becomes patcher data and back. It keeps nothing of its own:
// every call reads or writes the system clipboard through the
// application's hooks. Which kinds of data the clipboard holds and how
// many objects a clipping has are asked often (menus ask on every
// opening), so both answers are kept with the clipboard's change number
// and computed again only when it changes.
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/unexported.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/clipboardtext.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/json.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/documents/jpatcherdoc_internal.h"
#include "patcher/drawinghooks.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/editing/editinghooks.h"

// The object header must stay the first field, because the class system treats a pointer to the
// record as a pointer to its t_object. The obex field is found by the offset that
// clipboard_initclass registers.
struct t_clipboard {
    t_object ob;
    t_hashtab *obex;
};

namespace {

// One answer about the clipboard, valid while its change number stands.
struct Cached {
    // False until the first answer is stored, and stored as false again when there is no change
    // number to tie the answer to.
    bool valid = false;
    long number = 0;
    long value = 0;
};

// The two answers have a cache each, so asking for one neither computes nor ages the other. The
// class pointer stays null until registration succeeds.
struct ClipboardState {
    t_kivclass *klass = nullptr;
    Cached datatypes;  // main thread
    Cached objectcount;
};

ClipboardState s_clip;

constexpr const char kHeader[] = "kiv v2;";
constexpr const char kCopyCount[] = "window clipboard copycount";
constexpr const char kCopyText[] = "window clipboard copytext";

// Without the hook the result is false and *number is left alone, which cached() takes to mean
// that nothing may be kept.
bool changenumber(long *number)
{
    if (!patcher_editing().clip_changenumber)
        return false;
    *number = patcher_editing().clip_changenumber();
    return true;
}

// Returns the kept answer while the change number is the one it was stored under, else runs
// compute and stores its result. Without a change number the entry is stored as not valid, so each
// call computes afresh. Example: an answer stored under 7 is returned while the hook says 7; at 8
// it is computed again and stored under 8.
template <typename Compute>
long cached(Cached &cache, Compute &&compute)
{
    long number = 0;
    // The number is read before compute runs. If the clipboard changes meanwhile, the answer is
    // filed under the older number and the next call computes it again; reading the number
    // afterwards could keep a stale answer as current.
    bool keyed = changenumber(&number);
    if (keyed && cache.valid && cache.number == number)
        return cache.value;
    long value = compute();
    cache = Cached{keyed, number, value};
    return value;
}

// Stops at the terminator too, since that is not a blank, so an all-blank text gives a pointer to
// its empty end.
const char *skip_blanks(const char *t)
{
    while (*t == ' ' || *t == '\t' || *t == '\r' || *t == '\n')
        ++t;
    return t;
}

// Works for a text shorter than the prefix, because strncmp stops at the terminator and reports a
// difference.
bool starts(const char *t, const char *prefix) { return std::strncmp(t, prefix, std::strlen(prefix)) == 0; }

// The only way to ask is to fetch the image, so the surface received is freed again at once. The
// hook's result code decides the answer, not the pointer.
bool has_image()
{
    struct _jsurface *image = nullptr;
    if (!patcher_editing().clip_getimage || patcher_editing().clip_getimage(&image) != 0)
        return false;
    if (image)
        object_free(reinterpret_cast<t_object *>(image));
    return true;
}

// The integer after the marker and its blank; -1 when there is none.
long number_after(const char *at)
{
    const char *p = at + std::strlen(kCopyCount);
    if (*p == ' ')
        ++p;
    char *end = nullptr;
    // When strtol finds no digits it sets end back to p, which tells a missing number from a real
    // 0.
    long n = std::strtol(p, &end, 10);
    return end == p ? -1 : n;
}

// Counts boxes only as far as 0, 1 or "more", by searching the text instead of parsing it. The key
// must be spelled with exactly one blank before the colon. Compressed text is not unpacked here
// and counts as 0.
long objectcount_json(const std::string &text)
{
    if (compression_istextcompressedjson(text.c_str(), static_cast<long>(text.size())))
        return 0;
    const char *key = "\"box\" :";
    const char *first = std::strstr(text.c_str(), key);
    if (!first)
        return 0;
    // The whole first box is skipped before looking for a second key, so boxes nested inside it,
    // as in a subpatcher, do not turn one object into several. If its object cannot be found or
    // skipped, the answer is 1.
    const char *open = std::strchr(first + std::strlen(key), '{');
    const char *after = open ? json_skipobject(open) : nullptr;
    return after && std::strstr(after, key) ? 2 : 1;
}

}  // namespace

// ---- The text tests -----------------------------------------------------------------------

long clipboard_isobject(const char *text, long length)
{
    static const char *const kNotObjects[] = {" window setfont", " connect", " pop", " fasten", " objectname",
                                              " window linecount"};
    for (const char *prefix : kNotObjects) {
        // The length is checked first because the message is a slice of a longer text, and a
        // comparison past its end would read into the next message.
        long n = static_cast<long>(std::strlen(prefix));
        if (length >= n && std::strncmp(text, prefix, static_cast<size_t>(n)) == 0)
            return 0;
    }
    return 1;
}

// Null counts as empty text and gives 0. Leading blanks are ignored, but the header or first
// message must come right after them.
long clipboard_ishandlebinbuf(const char *text)
{
    const char *t = skip_blanks(text ? text : "");
    return starts(t, kHeader) || starts(t, "#P") || starts(t, "#N");
}

// 1 means a patcher dictionary, 2 an attribute dictionary, 0 neither. Compressed JSON is taken for
// a patcher without being unpacked. "boxes" is looked for before "attributes", so a text with both
// is a patcher.
long clipboard_ishandlejson(const char *text)
{
    if (!text)
        return 0;
    if (compression_istextcompressedjson(text, static_cast<long>(std::strlen(text))))
        return 1;
    if (*skip_blanks(text) != '{')
        return 0;
    if (std::strstr(text, "\"boxes\""))
        return 1;
    return std::strstr(text, "\"attributes\"") ? 2 : 0;
}

long clipboard_objectcount_binbuf(const char *text)
{
    // A count written into the clipping wins over counting messages. It is brought into the range
    // 0 to 2: a count of 5 gives 2, and a marker without a number gives 0.
    if (const char *marker = std::strstr(text, kCopyCount)) {
        long n = number_after(marker);
        return n < 0 ? 0 : n > 2 ? 2 : n;
    }
    long count = 0;
    // Each search resumes after the "#P" just handled, and the loop ends at two, since callers
    // learn no more than "several". A message runs to its semicolon, or to the end of the text
    // when there is none. Example: one box message and one connect message give 1.
    for (const char *p = std::strstr(text, "#P"); p && count < 2; p = std::strstr(p + 2, "#P")) {
        const char *rest = p + 2;
        const char *end = std::strchr(rest, ';');
        long length = end ? static_cast<long>(end - rest) : static_cast<long>(std::strlen(rest));
        count += clipboard_isobject(rest, length);
    }
    return count;
}

// The text between the copy-text marker and the first "#E" after it,
// less the character after the marker and the one before "#E" and less a
// double quote at either end. Fewer than two characters between them
// leave nothing to give.
bool clipboard_getcopytext_binbuf(const char *text, std::string &out)
{
    const char *marker = std::strstr(text, kCopyText);
    if (!marker || marker == text)
        return false;
    const char *from = marker + std::strlen(kCopyText);
    const char *end = std::strstr(from, "#E");
    // With fewer than two characters e would fall before b, and the length below would wrap to a
    // huge size.
    if (!end || end - from < 2)
        return false;
    // Example: for a marker followed by ' "hi" #E', b starts at the opening quote and e stands
    // just past the closing one; taking off both quotes leaves hi.
    const char *b = from + 1, *e = end - 1;
    if (b < e && *b == '"')
        ++b;
    // Tested against the moved b, so a lone quote is taken off once and leaves an empty string,
    // which still counts as found.
    if (e > b && e[-1] == '"')
        --e;
    out.assign(b, static_cast<size_t>(e - b));
    return true;
}

// ---- The clipboard's text -------------------------------------------------------------------

long clipboard_readtext(std::string &out)
{
    out.clear();
    if (!patcher_editing().clip_gettext)
        return KIV_ERR_GENERIC;
    t_handle h = sysmem_newhandle(1);
    if (!h)
        return KIV_ERR_OUT_OF_MEM;
    t_ptr_size size = 0;
    long err = patcher_editing().clip_gettext(&size, h);
    // The length comes from the hook's size, not from a terminator in the handle.
    if (err == 0 && size > 0 && *h)
        out.assign(*h, static_cast<size_t>(size));
    sysmem_freehandle(h);
    return err;
}

// Writes through the hook and returns its result; without a hook nothing is written and the
// generic error comes back.
long clipboard_puttext(const char *text, t_ptr_size length)
{
    if (!patcher_editing().clip_puttext)
        return KIV_ERR_GENERIC;
    return patcher_editing().clip_puttext(text, length);
}

// Combines the image bit with one reading of the text. Patcher text is tested before JSON, and any
// text read without error has at least bit 1. Example: a patcher dictionary gives 5 (1 + 4), and
// 13 with an image beside it.
long clipboard_datatypes()
{
    return cached(s_clip.datatypes, [] {
        long bits = has_image() ? 8 : 0;
        std::string text;
        // A failed text read still reports an image that was found.
        if (clipboard_readtext(text) != 0)
            return bits;
        if (clipboard_ishandlebinbuf(text.c_str()))
            return bits | 3;
        switch (clipboard_ishandlejson(text.c_str())) {
        case 1: return bits | 5;
        case 2: return bits | 17;
        default: return bits | 1;
        }
    });
}

long clipboard_objectcount()
{
    // The zeros in this lambda are written 0L because its return type is deduced, and every return
    // must agree on long.
    return cached(s_clip.objectcount, [] {
        std::string text;
        if (clipboard_readtext(text) != 0)
            return 0L;
        if (clipboard_ishandlebinbuf(text.c_str()))
            return clipboard_objectcount_binbuf(text.c_str());
        // Only a patcher dictionary is counted; attribute dictionaries and plain text hold no
        // objects and give 0.
        if (clipboard_ishandlejson(text.c_str()) == 1)
            return objectcount_json(text);
        return 0L;
    });
}

// On success the caller owns the new dictionary; on every failure *d is null, provided d itself is
// not.
t_kiv_err clipboard_todictionary(t_dictionary **d)
{
    if (!d)
        return KIV_ERR_GENERIC;
    *d = nullptr;
    std::string text;
    if (long err = clipboard_readtext(text))
        return static_cast<t_kiv_err>(err);
    if (compression_istextcompressedjson(text.c_str(), static_cast<long>(text.size()))) {
        t_handle h = sysmem_newhandle(1);
        bool ok = h && compression_decompressjson(text.c_str(), static_cast<long>(text.size()), h) == 0;
        // A failed unpacking does not return here but leaves the text empty, so the parse below
        // settles the result.
        text = ok ? std::string(*h) : std::string();
        if (h)
            sysmem_freehandle(h);
    }
    t_jsonreader *reader = jsonreader_new();
    if (!reader)
        return KIV_ERR_OUT_OF_MEM;
    t_atom value;
    // Starts as a null object, so a parse that succeeds without storing anything ends in the
    // generic error instead of reading an unset atom.
    atom_setobj(&value, nullptr);
    t_kiv_err err = jsonreader_parse_len(reader, text.c_str(), static_cast<t_atom_long>(text.size()), &value);
    if (err != KIV_ERR_NONE) {
        char why[JSONREADER_ERRORSTRING_SIZE] = {};
        // The message has to be fetched while the reader still exists, so the reader is freed only
        // after this block.
        jsonreader_errorstring(reader, text.c_str(), why);
        error("clipboard JSON conversion");
        error("%s", why);
    }
    object_free(reinterpret_cast<t_object *>(reader));
    if (err != KIV_ERR_NONE)
        return err;
    auto *o = atom_gettype(&value) == A_OBJ ? static_cast<t_object *>(atom_getobj(&value)) : nullptr;
    if (o && object_classname(o) == gensym("dictionary")) {
        *d = reinterpret_cast<t_dictionary *>(o);
        return KIV_ERR_NONE;
    }
    // Valid JSON that parses to some other object is freed here, since the caller is given only
    // dictionaries.
    if (o)
        object_free(o);
    return KIV_ERR_GENERIC;
}

// Null d and a writer that cannot be made give the same error. The clipboard is written only after
// the dictionary has been turned into text and, if asked, compressed, so a failure in those steps
// leaves its old content in place.
t_kiv_err clipboard_fromdictionary_compress(t_dictionary *d, long compress)
{
    t_jsonwriter *w = d ? jsonwriter_new() : nullptr;
    if (!w)
        return KIV_ERR_GENERIC;
    t_kiv_err err = jsonwriter_writedictionary(w, d);
    t_handle out = nullptr;
    if (err == KIV_ERR_NONE)
        err = jsonwriter_getoutput(w, &out);
    if (err == KIV_ERR_NONE && out) {
        const char *text = *out;
        long length = static_cast<long>(std::strlen(text));
        if (compress) {
            t_handle packed = sysmem_newhandle(1);
            err = packed ? compression_compressjson(text, length, packed) : static_cast<t_kiv_err>(KIV_ERR_OUT_OF_MEM);
            if (err == KIV_ERR_NONE)
                err = static_cast<t_kiv_err>(clipboard_puttext(*packed, std::strlen(*packed)));
            if (packed)
                sysmem_freehandle(packed);
        } else {
            err = static_cast<t_kiv_err>(clipboard_puttext(text, static_cast<t_ptr_size>(length)));
        }
    }
    object_free(reinterpret_cast<t_object *>(w));
    return err;
}

// Without the patcher-text header a text is wrapped as a patcher when the
// caller asks for it (a header field that is not 0).
t_kiv_err clipboard_tobinbuf(void *binbuf, short *header)
{
    std::string text;
    if (long err = clipboard_readtext(text))
        return static_cast<t_kiv_err>(err);
    // Decided on the text as read, before any wrapping, so a wrapped text still reports 0 through
    // *header.
    bool headed = text.find(kHeader) != std::string::npos;
    // Example: "#P newex 10 10 50;" becomes the header line, a "#N vpatcher" line, the message
    // itself and a closing "#P pop;". Passing a null header, or one holding 0, leaves the text
    // unwrapped.
    if (!headed && header && *header)
        text = std::string(kHeader) + "\r#N vpatcher 100 100 700 500;\r" + text + "#P pop;\r";
    if (header)
        *header = headed ? 1 : 0;
    // binbuf_text takes the address of the text pointer, so it gets a local one of its own.
    char *p = text.data();
    binbuf_text(binbuf, &p, static_cast<t_atom_long>(text.size()));
    return KIV_ERR_NONE;
}

// When the binbuf cannot be turned into text the clipboard keeps what it had. No error is reported
// to the caller.
void clipboard_frombinbuf(void *binbuf)
{
    t_handle h = sysmem_newhandle(0);
    t_atom_long size = 0;
    if (h && binbuf_totext(binbuf, h, &size) == 0)
        clipboard_puttext(*h, static_cast<t_ptr_size>(size));
    if (h)
        sysmem_freehandle(h);
}

// JSON is ruled out first, then the text must look like patcher text; plain text therefore gives
// false even if it contains the marker.
bool clipboard_getcopytext(std::string &out)
{
    std::string text;
    if (clipboard_readtext(text) != 0 || clipboard_ishandlejson(text.c_str()) != 0 ||
        !clipboard_ishandlebinbuf(text.c_str()))
        return false;
    return clipboard_getcopytext_binbuf(text.c_str(), out);
}

// The window layer names untitled windows; until it comes the names are
// "Untitled" and the next number.
namespace {
t_symbol *(*s_untitled_hook)(void) = nullptr;
const char *(*s_untitled_prefix_hook)(void) = nullptr;
void (*s_untitled_inuse_hook)(int) = nullptr;
// The last number given out or reported in use; it serves only while no window-layer hook is set.
long s_untitled_last = 0;
}

extern "C" void jpatcher_set_untitled_hook(t_symbol *(*next)(void)) { s_untitled_hook = next; }

extern "C" void jpatcher_set_untitledinuse_hooks(const char *(*prefix)(void), void (*inuse)(int n))
{
    s_untitled_prefix_hook = prefix;
    s_untitled_inuse_hook = inuse;
}

t_symbol *patcher_next_untitled()
{
    if (s_untitled_hook)
        return s_untitled_hook();
    // Counted up before use, so the first name is "Untitled1".
    return gensym(("Untitled" + std::to_string(++s_untitled_last)).c_str());
}

const char *patcher_untitled_prefix()
{
    // A hook that returns null falls back to the same prefix as no hook at all.
    const char *prefix = s_untitled_prefix_hook ? s_untitled_prefix_hook() : nullptr;
    return prefix ? prefix : "Untitled";
}

void patcher_untitled_inuse(int n)
{
    if (s_untitled_inuse_hook)
        s_untitled_inuse_hook(n);
    else if (n > s_untitled_last)
        s_untitled_last = n;
}

namespace {

// Patcher text read as a document reads it: the patcher it makes (the
// outermost), or null. The "kiv v2;" line and what stands before it go;
// bare messages of boxes and cords are wrapped in a patcher of their own.
t_object *patcher_from_text()
{
    std::string text;
    if (clipboard_readtext(text) != 0)
        return nullptr;
    // Everything up to and including the header goes; a text without one is kept whole.
    if (size_t at = text.find(kHeader); at != std::string::npos)
        text.erase(0, at + std::strlen(kHeader));
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return nullptr;
    // Twelve is the length of "#N vpatcher " with its last blank. A shorter remainder simply
    // compares unequal and is wrapped.
    if (text.compare(first, 12, "#N vpatcher ") != 0)
        text = "#N vpatcher 100 100 700 500;\r" + text + "\r#P pop;\r";
    void *b = binbuf_new();
    if (!b)
        return nullptr;
    // The lexer setting is changed for this one parse, and the former value is put back straight
    // after it, so other readers are not affected.
    long lexer = cmdlex_setoldreadatom(1);
    char *p = text.data();
    binbuf_text(b, &p, static_cast<t_atom_long>(text.size()));
    cmdlex_setoldreadatom(lexer);
    t_object *made = loader_evaltext(b, 0, nullptr);
    // The binbuf can go only now, since the loader has just evaluated its messages.
    freeobject(static_cast<t_object *>(b));
    return made && jpatcher_is(made) ? made : nullptr;
}

// A patcher made by pasting the clipboard's dictionary into a new one.
t_object *patcher_from_dictionary()
{
    auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    if (!p)
        return nullptr;
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    // The paste runs inside one named transaction, and each begin needs its matching end before
    // the patcher is given out.
    jpatchercontroller_begintransaction(c, "New From Clipboard");
    t_atom flags;
    atom_setlong(&flags, 0x53);
    typedmess(&c->ob, gensym("paste"), 1, &flags);
    jpatchercontroller_endtransaction(c);
    return p;
}

}  // namespace

// A patcher made from the clipboard's patcher dictionary, or opened from
// its patcher text. Plain text would open a text editor, which does not
// exist yet: nothing opens for it.
void clipboard_newfrom()
{
    const long kinds = clipboard_datatypes();
    // The mask 6 is patcher text (2) or patcher dictionary (4). An attribute dictionary (17),
    // plain text (1) or an image alone (8) passes neither bit and opens nothing.
    if (!(kinds & 6))
        return;
    t_object *p = (kinds & 4) ? patcher_from_dictionary() : patcher_from_text();
    if (!p)
        return;
    // The name is taken only once a patcher exists, so a failed attempt uses up no untitled
    // number.
    object_attr_setsym(p, gensym("name"), patcher_next_untitled());
    object_attr_setlong(p, gensym("locked"), 0);
    typedmess(p, gensym("vis"), 0, nullptr);
    typedmess(p, gensym("loadbang"), 0, nullptr);
    // Set last, after the patcher has been shown and its load bangs have run, so it ends up marked
    // as unsaved.
    object_attr_setlong(p, gensym("dirty"), 1);
}

// Makes the next question compute its answer even if the change number has not moved.
void clipboard_test_reset() { s_clip.datatypes = s_clip.objectcount = Cached{}; }

// ---- The class --------------------------------------------------------------------------

namespace {

// The wrappers below ignore the object they are sent to, because an instance holds no clipboard
// data: all instances give the same answers.
t_kiv_err tobinbuf_message(t_clipboard *, void *binbuf, short *header) { return clipboard_tobinbuf(binbuf, header); }
void frombinbuf_message(t_clipboard *, void *binbuf) { clipboard_frombinbuf(binbuf); }
t_kiv_err todictionary_message(t_clipboard *, t_dictionary **d) { return clipboard_todictionary(d); }
t_kiv_err fromdictionary_message(t_clipboard *, t_dictionary *d) { return clipboard_fromdictionary_compress(d, 0); }
t_kiv_err fromdictionary_compress_message(t_clipboard *, t_dictionary *d, long compress)
{
    return clipboard_fromdictionary_compress(d, compress);
}
// *out is set only when there is text to give, so the caller should set it to null beforehand. The
// new handle includes the terminator and becomes the caller's.
void getcopytext_message(t_clipboard *, t_handle *out)
{
    std::string text;
    if (!out || !clipboard_getcopytext(text))
        return;
    if (t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(text.size() + 1))) {
        std::memcpy(*h, text.c_str(), text.size() + 1);
        *out = h;
    }
}
long objectcount_message(t_clipboard *) { return clipboard_objectcount(); }
long clear_message(t_clipboard *) { return 0; }
// One shared bit is enough: asking for 6 while the clipboard holds 5 gives 1.
long hasdatatype_message(t_clipboard *, long bits) { return (clipboard_datatypes() & bits) ? 1 : 0; }
long datatypes_message(t_clipboard *) { return clipboard_datatypes(); }
// The size in bytes without the terminator; 0 for an image or a failed read. The handle from
// "getdata" is one byte longer: 6 for "hello", where this gives 5.
long getdatasize_message(t_clipboard *, long kind)
{
    std::string text;
    if (kind == 8 || clipboard_readtext(text) != 0)
        return 0;
    return static_cast<long>(text.size());
}
// What *out receives depends on the kind: an image surface for 8, a handle with the terminated
// text for any other. The text is not checked against the kind asked for.
long getdata_message(t_clipboard *, void **out, long kind)
{
    if (!out)
        return KIV_ERR_GENERIC;
    if (kind == 8)
        return patcher_editing().clip_getimage
                   ? patcher_editing().clip_getimage(reinterpret_cast<struct _jsurface **>(out))
                   : static_cast<long>(KIV_ERR_GENERIC);
    std::string text;
    long err = clipboard_readtext(text);
    if (err != 0)
        return err;
    t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(text.size() + 1));
    if (!h)
        return KIV_ERR_OUT_OF_MEM;
    std::memcpy(*h, text.c_str(), text.size() + 1);
    *out = h;
    return 0;
}
// Only text can be put; an image is refused. A negative length is taken as 0, since it would turn
// into a huge unsigned size.
long setdata_message(t_clipboard *, long length, long kind, const char *text)
{
    if (kind == 8)
        return KIV_ERR_GENERIC;
    return clipboard_puttext(text, static_cast<t_ptr_size>(length > 0 ? length : 0));
}
long getimage_message(t_clipboard *c, void **out) { return getdata_message(c, out, 8); }
void newfrom_message(t_clipboard *) { clipboard_newfrom(); }

// Gives null until the class has been registered.
void *clipboard_new() { return s_clip.klass ? object_alloc(s_clip.klass) : nullptr; }

}  // namespace

void clipboard_initclass()
{
    KIV_ASSERT_MAIN_THREAD();
    // Calling it again after a success does nothing.
    if (s_clip.klass)
        return;
    auto b = classbuild<t_clipboard>::make<clipboard_new, nullptr>("clipboard");
    class_obexoffset_set(b.klass(), static_cast<long>(offsetof(t_clipboard, obex)));
    b.addmethod<newfrom_message>("newfrom");
    // A_CANT marks methods called directly from C, whose arguments the message system does not
    // check. "newfrom" takes none and stays an ordinary message.
    b.addmethod<tobinbuf_message, A_CANT>("tobinbuf");
    b.addmethod<frombinbuf_message, A_CANT>("frombinbuf");
    b.addmethod<todictionary_message, A_CANT>("todictionary");
    b.addmethod<fromdictionary_message, A_CANT>("fromdictionary");
    b.addmethod<fromdictionary_compress_message, A_CANT>("fromdictionary_compress");
    b.addmethod<getcopytext_message, A_CANT>("getcopytext");
    b.addmethod<objectcount_message, A_CANT>("objectcount");
    b.addmethod<clear_message, A_CANT>("clear");
    b.addmethod<hasdatatype_message, A_CANT>("hasdatatype");
    b.addmethod<datatypes_message, A_CANT>("datatypes");
    b.addmethod<getdatasize_message, A_CANT>("getdatasize");
    b.addmethod<getdata_message, A_CANT>("getdata");
    b.addmethod<setdata_message, A_CANT>("setdata");
    b.addmethod<getimage_message, A_CANT>("getimage");
    // The pointer is kept only after a successful registration; otherwise no object can be made
    // and a later call tries again.
    if (b.registerclass("nobox") == 0)
        s_clip.klass = b.klass();
}

