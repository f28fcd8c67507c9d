// The file-type registry: rows mapping suffixes to four-character types and
// back, the questions asked of names and suffixes, and the type of a file
// on disk (folder and package tests, suffix, then the sniffers).
//
// Rows are appended on the main thread and never removed before shut-down,
// so a row pointer handed out stays valid; readers on other threads take
// the registry's lock only while they walk the row lists. Suffixes are
// compared with ASCII case folding: the registry must answer the same
// whatever locale the program runs in.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/files/doctype.h"
#include "kernel/files/fileformat_internal.h"
#include "kernel/unexported.h"
#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"

namespace {

// The type given to a folder that is not a package.
constexpr t_fourcc kTypeFolder = fileformat_fourcc("fold");
constexpr long kSuffixMax = KIV_SUFFIX_CHARS - 1;

// One row of the starting table. fileformat_init goes through the table twice: first to make the
// registry's rows, then to tell the file kinds about each suffix, type and kind.
struct BuiltinRow {
    const char *suffix;
    t_fourcc type;
    long flags;
    const char *description;  // null: none
    const char *kind;
};

// The registry as it starts; ".pat" and ".help" are ambiguous and settled
// by sniffing.
const BuiltinRow kBuiltinRows[] = {
    {".txt", fileformat_fourcc("TEXT"), 0, "Text file", "textfile"},
    {".kvo", fileformat_fourcc("iLaX"), 0, "External object", "object"},
    {".kve", fileformat_fourcc("iLaF"), 0, "Windows 32-bit external object", "object"},
    {".kve64", fileformat_fourcc("kv64"), 0, "Windows 64-bit external object", "object"},
    {".app", fileformat_fourcc("APPL"), 0, "Application", "application"},
    {".pat", fileformat_fourcc("kivb"), 0, nullptr, "patcher"},
    {".kvb", fileformat_fourcc("kivb"), 0, nullptr, "patcher"},
    {".pat", fileformat_fourcc("TEXT"), 0, nullptr, "patcher"},
    {".kvf", fileformat_fourcc("kv@c"), 0, "Collective", "collective"},
    {".help", fileformat_fourcc("kivb"), 1, nullptr, "helpfile"},
    {".help", fileformat_fourcc("TEXT"), 1, nullptr, "helpfile"},
    {".kivpat", fileformat_fourcc("JSON"), 0, "Kiv 5 patcher", "patcher"},
    {".kivhelp", fileformat_fourcc("JSON"), 1, "Kiv 5 help file", "helpfile"},
    {".strings", fileformat_fourcc("TEXT"), 0, nullptr, "stringsfile"},
    {".hkvd", fileformat_fourcc("hkvd"), 0, "Kiv for Vell device", "kivforvell"},
    {".kivsnap", fileformat_fourcc("kv@s"), 0, "Kiv Snapshot", "kivsnapshot"},
};

// The rows and two indexes over them. The rows are owned through unique_ptr, so growing the vector
// moves only the owners and the raw pointers in both indexes stay good. All three containers must
// change together under the lock.
struct FileformatState {
    // Guards every field. Taken briefly; never held across a file-system
    // call or a call into the file kinds.
    std::mutex lock;
    // Set before the first row is added and cleared only by fileformat_shutdown.
    bool exists = false;
    std::vector<std::unique_ptr<t_fileformat>> rows;                      // registration order
    std::unordered_map<t_fourcc, std::vector<t_fileformat *>> bytype;     // registration order
    std::unordered_map<std::string, std::vector<t_fileformat *>> bysuffix;  // lower-case key
};

FileformatState s_fileformat;
// Moves with every change of the rows or the sniffers; read without a lock.
std::atomic<uint64_t> s_fileformat_generation{0};

// Keeps a stored description from being null: a missing one becomes the empty symbol.
t_symbol *orempty(t_symbol *s) { return s ? s : ps_; }

// Copies at most 63 characters of text into out.
void copy_suffix(const char *text, char *out)
{
    if (out)
        strncpy_zero(out, text, KIV_SUFFIX_CHARS);
}

// Under the lock: the row of the suffix and type, or null.
t_fileformat *row_find_locked(const std::string &key, t_fourcc type)
{
    // The key must already be lower-case; nothing is folded here.
    auto it = s_fileformat.bysuffix.find(key);
    if (it == s_fileformat.bysuffix.end())
        return nullptr;
    for (t_fileformat *row : it->second)
        if (row->ff_type == type)
            return row;
    return nullptr;
}

// Under the lock: adds the row or renews the description of an equal one.
void row_add_locked(t_symbol *suffix, t_fourcc type, long flags, t_symbol *description)
{
    // The number moves while the lock is held, so a reader who sees the new number and then asks
    // for rows waits until the change is complete. It also moves when only a description is
    // renewed or when memory runs out below.
    fileformat_changed();
    std::string key = fileformat_lower(suffix->s_name);
    // For a pair already present only the description is taken over; the flags passed in are
    // dropped and the row keeps its position.
    if (t_fileformat *same = row_find_locked(key, type)) {
        same->ff_description = orempty(description);
        return;
    }
    auto row = std::make_unique<t_fileformat>();
    row->ff_suffix = suffix;
    row->ff_type = type;
    row->ff_flags = flags;
    row->ff_description = orempty(description);
    row->ff_ambiguous = 0;
    // Every step that may run out of memory comes before the first change,
    // so a failure leaves the registry as it was (an empty list of a type
    // reads as none).
    s_fileformat.rows.reserve(s_fileformat.rows.size() + 1);
    std::vector<t_fileformat *> &bytype = s_fileformat.bytype[type];
    bytype.reserve(bytype.size() + 1);
    std::vector<t_fileformat *> &same = s_fileformat.bysuffix[key];
    try {
        same.reserve(same.size() + 1);
    } catch (const std::bad_alloc &) {
        // The index operator above may just have created this list. Removing it when empty leaves
        // no suffix key without rows behind.
        if (same.empty())
            s_fileformat.bysuffix.erase(key);
        throw;
    }
    t_fileformat *added = row.get();
    s_fileformat.rows.push_back(std::move(row));
    bytype.push_back(added);
    same.push_back(added);
    // The second row of a suffix makes all its rows ambiguous, the first included. The ".pat" row
    // for 'kivb' starts with 0, and adding ".pat" for 'TEXT' sets both to 1.
    if (same.size() > 1)
        for (t_fileformat *r : same)
            r->ff_ambiguous = 1;
}

// Under the lock: true when the type is one of the list (count <= 0: any).
bool type_listed(t_fourcc type, const t_fourcc *types, long count)
{
    if (count <= 0 || !types)
        return true;
    for (long i = 0; i < count; i++)
        if (types[i] == type)
            return true;
    return false;
}

// True when a row of the (lower-case) suffix has one of the types.
bool suffix_registered_for(const char *suffix, const t_fourcc *types, long count)
{
    // The rows come as a copy made under the lock, which is taken inside that call. The lock is
    // not recursive, so this must not be called while holding it.
    for (t_fileformat *row : fileformat_rows_forsuffix(suffix))
        if (type_listed(row->ff_type, types, count))
            return true;
    return false;
}

// The name's suffix lowered, with the double suffix of an ".xml" name.
std::string lookup_suffix(const char *name, bool doublexml)
{
    // For "take.kivpat.xml" the result is ".kivpat.xml" with doublexml and ".xml" without it. A
    // name without a dot gives an empty string, which the row look-ups treat as no row.
    char suffix[KIV_SUFFIX_CHARS];
    if (!fileformat_suffix(name, suffix))
        return std::string();
    if (doublexml)
        fileformat_isxml_doublesuffix(name, suffix);
    return fileformat_lower(suffix);
}

// The type of a name whose suffix has a row (step 4 of the look-up).
short filetype_fromrow(t_fileformat *row, const char *name, short path, long sniff, t_fourcc *type)
{
    // The row's type is the answer unless its suffix is ambiguous and sniffing was asked for. If
    // the sniffers do not settle it, the first registered type stands: a ".pat" file is then
    // 'kivb'. The result is 1 either way.
    t_fourcc found = row->ff_type;
    if (sniff && row->ff_ambiguous) {
        t_fourcc sniffed = 0;
        if (fileformat_sniffambiguous(name, path, row, &sniffed))
            found = sniffed;
    }
    if (type)
        *type = found;
    return 1;
}

}  // namespace

// ---- Internals

uint64_t fileformat_generation()
{
    // The acquire pairs with the release in fileformat_changed, so a thread that sees a new number
    // also sees what was written before it moved.
    return s_fileformat_generation.load(std::memory_order_acquire);
}

void fileformat_changed()
{
    s_fileformat_generation.fetch_add(1, std::memory_order_acq_rel);
}

bool fileformat_exists()
{
    std::lock_guard<std::mutex> hold(s_fileformat.lock);
    return s_fileformat.exists;
}

// Returns a copy of the list, so the caller walks it without the lock; the rows it points to live
// until fileformat_shutdown. Running out of memory gives the same empty answer as an unknown
// suffix.
std::vector<t_fileformat *> fileformat_rows_forsuffix(const char *suffix)
{
    if (!suffix || !*suffix)
        return {};
    try {
        std::string key = fileformat_lower(suffix);
        std::lock_guard<std::mutex> hold(s_fileformat.lock);
        auto it = s_fileformat.bysuffix.find(key);
        if (it == s_fileformat.bysuffix.end())
            return {};
        return it->second;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

t_fileformat *fileformat_firstrow(const char *suffix)
{
    if (!suffix || !*suffix)
        return nullptr;
    try {
        std::string key = fileformat_lower(suffix);
        std::lock_guard<std::mutex> hold(s_fileformat.lock);
        auto it = s_fileformat.bysuffix.find(key);
        // The earliest registered row wins, so ".pat" answers with 'kivb' and not 'TEXT'. The
        // order of the starting table therefore matters.
        return it == s_fileformat.bysuffix.end() || it->second.empty() ? nullptr : it->second.front();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

std::string fileformat_lower(const char *text)
{
    std::string out(text ? text : "");
    // Bytes outside A to Z, those of multi-byte characters included, pass through unchanged, so
    // the length stays the same. fileformat_stripsuffixnosub relies on that.
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool fileformat_fileref(const char *name, short path, t_fileref *ref)
{
    if (!name || !*name)
        return false;
    // Path 0 stands for the default path. After that only a negative path number is accepted; zero
    // or above fails without touching the file system.
    if (path == 0)
        path = path_getdefault();
    if (path >= 0)
        return false;
    return fileref_frompath(ref, path, name) == 0;
}

// ---- Types as text

t_fourcc fileformat_cstrtofiletype(const char *text, t_fourcc *type) noexcept
{
    t_fourcc value = 0;
    // Short text is padded with blanks: "ab" gives 0x61622020, and null gives four blanks,
    // 0x20202020. Characters after the fourth are ignored.
    bool ended = !text;
    for (int i = 0; i < 4; i++) {
        if (!ended && text[i] == 0)
            ended = true;
        // The cast to unsigned char keeps a byte above 127 from being sign-extended over the
        // characters already packed.
        unsigned char c = ended ? ' ' : static_cast<unsigned char>(text[i]);
        value = (value << 8) | c;
    }
    if (type)
        *type = value;
    return value;
}

t_fourcc fileformat_symtofiletype(t_symbol *s, t_fourcc *type) noexcept
{
    return fileformat_cstrtofiletype(s ? s->s_name : nullptr, type);
}

// The text needs room for five bytes. The highest byte comes first, so 0x54455854 gives "TEXT".
void fileformat_typetostring(t_fourcc type, char *text) noexcept
{
    if (!text)
        return;
    for (int i = 0; i < 4; i++)
        text[i] = static_cast<char>((type >> (24 - 8 * i)) & 0xFF);
    text[4] = 0;
}

t_symbol *fileformat_filetypetosym(t_fourcc type) noexcept
{
    char text[5];
    fileformat_typetostring(type, text);
    int end = 4;
    // Trailing blanks are padding and are dropped, but the first character is kept even when
    // blank, so the symbol is not cut to nothing by trimming. 'ab  ' becomes "ab", which
    // fileformat_symtofiletype pads back to the same type.
    while (end > 1 && text[end - 1] == ' ')
        end--;
    text[end] = 0;
    return gensym(text);
}

// ---- Registration

void fileformat_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    {
        std::lock_guard<std::mutex> hold(s_fileformat.lock);
        if (s_fileformat.exists)
            return;
        // Set before the rows are made. The calls at the end of this function lead back here
        // through doctype_register_formats and fileformat_add, and must find the registry in
        // existence and return at once.
        s_fileformat.exists = true;
        try {
            for (const BuiltinRow &row : kBuiltinRows)
                row_add_locked(gensym(row.suffix), row.type, row.flags,
                               row.description ? gensym(row.description) : ps_);
        } catch (const std::bad_alloc &) {
            // The rows added so far stay, and start-up goes on with them; a later call does not
            // try again.
            error("fileformat: out of memory");
        }
    }
    // The lock is released by now, as it must be: fileformat_add takes it again for the suffixes
    // of the document types, and the sniffers and file kinds are outside this registry.
    filesniff_install_builtin();
    filekind_initclass();
    char text[5];
    for (const BuiltinRow &row : kBuiltinRows) {
        fileformat_typetostring(row.type, text);
        filekind_add(gensym(row.kind), gensym(row.suffix), gensym(text));
    }
    // The parts' document types bring their own suffixes and sniffers.
    doctype_register_formats();
}

void fileformat_shutdown(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    {
        std::lock_guard<std::mutex> hold(s_fileformat.lock);
        // This frees the rows, so a row pointer kept from before must not be used afterwards. The
        // indexes are emptied under the same lock, so no reader finds a pointer to a freed row in
        // them.
        s_fileformat.rows.clear();
        s_fileformat.bytype.clear();
        s_fileformat.bysuffix.clear();
        s_fileformat.exists = false;
    }
    // Anything remembered against the earlier number can now be recognised as out of date.
    fileformat_changed();
    filesniff_forget();
    // The document types keep their rows; only the flag is cleared, so the next fileformat_init
    // hands all of them over again.
    doctype_forget_formats();
}

void fileformat_add(t_symbol *suffix, t_fourcc type, long flags, t_symbol *description, t_symbol *kind) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!suffix || !suffix->s_name[0])
        return;
    // Makes the registry first if needed, so the starting rows come before this one and keep first
    // place for their suffixes. It takes the lock itself and so must run before the lock below.
    fileformat_init();
    {
        std::lock_guard<std::mutex> hold(s_fileformat.lock);
        try {
            row_add_locked(suffix, type, flags, description);
        } catch (const std::bad_alloc &) {
            error("fileformat: out of memory");
            return;
        }
    }
    // The kind is passed on even when the suffix and type already had a row, so a repeated call
    // can add a further kind. It is skipped when the row could not be stored.
    if (kind && kind != ps_) {
        char text[5];
        fileformat_typetostring(type, text);
        filekind_add(kind, suffix, gensym(text));
    }
}

void fileformat_addmulti(t_symbol *suffix, t_symbol *type, long flags, t_symbol *description, long count,
                         t_symbol **kinds) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_fourcc code = fileformat_symtofiletype(type, nullptr);
    bool haskinds = kinds && count > 0;
    // The first kind goes in together with the row, so the loop below starts at 1. Without kinds
    // the empty symbol is passed, which fileformat_add ignores.
    fileformat_add(suffix, code, flags, description, haskinds ? kinds[0] : ps_);
    // The suffix is tested again because fileformat_add returns nothing and silently drops a null
    // or empty one.
    if (!haskinds || !suffix || !suffix->s_name[0])
        return;
    char text[5];
    fileformat_typetostring(code, text);
    for (long i = 1; i < count; i++)
        if (kinds[i] && kinds[i] != ps_)
            filekind_add(kinds[i], suffix, gensym(text));
}

void fileformat_printlist(void) noexcept
try {
    KIV_ASSERT_MAIN_THREAD();
    // The rows are copied by value under the lock and posted after it is released, so the lock is
    // not held while the console is written to.
    std::vector<t_fileformat> rows;
    {
        std::lock_guard<std::mutex> hold(s_fileformat.lock);
        for (const auto &row : s_fileformat.rows)
            rows.push_back(*row);
    }
    char text[5];
    for (const t_fileformat &row : rows) {
        fileformat_typetostring(row.ff_type, text);
        post("%s -> %s, flags %ld, ambiguous %d", row.ff_suffix->s_name, text, row.ff_flags,
             row.ff_ambiguous);
    }
} catch (const std::bad_alloc &) {
    return;  // nothing posted
}

// ---- Names and suffixes

const char *fileformat_suffix(const char *name, char *out) noexcept
{
    // Emptied before anything else, so a caller who gets null back still finds a valid empty
    // string.
    if (out)
        out[0] = 0;
    const char *point = name ? std::strrchr(name, '.') : nullptr;
    if (!point)
        return nullptr;
    copy_suffix(point, out);
    // The result points into name and is the full suffix, while the copy in out may have been cut
    // to its buffer. For "a.b.txt" both are ".txt".
    return point;
}

void fileformat_divide(const char *name, char *suffix, char *base) noexcept
{
    if (suffix)
        suffix[0] = 0;
    if (base)
        base[0] = 0;
    if (!name)
        return;
    const char *point = std::strrchr(name, '.');
    // A name whose only dot comes first, such as ".kivpat", counts as all base and no suffix. This
    // differs from fileformat_suffix, which gives ".kivpat" for it.
    if (!point || point == name) {
        if (base)
            strncpy_zero(base, name, KIV_PATH_CHARS);
        return;
    }
    copy_suffix(point, suffix);
    if (base) {
        long length = static_cast<long>(point - name);
        // The size passed includes the terminator: "take.txt" has its dot at 4, so 5 bytes give
        // "take". The cap keeps the copy within a base buffer of KIV_PATH_CHARS.
        strncpy_zero(base, name, length + 1 < KIV_PATH_CHARS ? length + 1 : KIV_PATH_CHARS);
    }
}

long fileformat_getflags(const char *name) noexcept
{
    char suffix[KIV_SUFFIX_CHARS];
    if (!fileformat_suffix(name, suffix))
        return 0;
    // Flags are those of the suffix's first row; rows added later for the same suffix do not count
    // here.
    t_fileformat *row = fileformat_firstrow(suffix);
    return row ? row->ff_flags : 0;
}

short fileformat_subok(t_symbol *suffix) noexcept
{
    t_fileformat *row = suffix ? fileformat_firstrow(suffix->s_name) : nullptr;
    // An unknown suffix gives 0, the same as one marked against substitution.
    return row && !(row->ff_flags & FILEFORMAT_FLAG_NOSUBSTITUTE) ? 1 : 0;
}

short fileformat_type(const char *name, t_fourcc *type) noexcept
try {
    // Goes by the name alone, without opening the file, so an ambiguous suffix gives its first
    // row's type. On a result of 0 the caller's type is left as it was.
    std::string suffix = lookup_suffix(name, false);
    t_fileformat *row = fileformat_firstrow(suffix.c_str());
    if (!row)
        return 0;
    if (type)
        *type = row->ff_type;
    return 1;
} catch (const std::bad_alloc &) {
    return 0;
}

t_fourcc fileformat_suffixtotype(t_symbol *suffix) noexcept
{
    t_fileformat *row = suffix ? fileformat_firstrow(suffix->s_name) : nullptr;
    return row ? row->ff_type : 0;
}

short fileformat_typetosuffix_description(t_fourcc type, t_symbol **suffixes, t_symbol **descriptions,
                                          long *count) noexcept
{
    if (!count || !suffixes)
        return -1;
    // count goes both ways: on entry it is the room in the arrays, on return the number written. A
    // type without rows is no error and gives a count of 0.
    long capacity = *count;
    long n = 0;
    std::lock_guard<std::mutex> hold(s_fileformat.lock);
    auto it = s_fileformat.bytype.find(type);
    if (it != s_fileformat.bytype.end()) {
        for (t_fileformat *row : it->second) {
            if (n >= capacity)
                break;
            suffixes[n] = row->ff_suffix;
            if (descriptions)
                descriptions[n] = row->ff_description;
            n++;
        }
    }
    *count = n;
    return 0;
}

short fileformat_typetosuffix(t_fourcc type, t_symbol **suffixes, long *count) noexcept
{
    return fileformat_typetosuffix_description(type, suffixes, nullptr, count);
}

t_symbol *fileformat_typetofirstsuffix(t_fourcc type, t_symbol **suffix) noexcept
{
    // The first registered suffix represents the type: ".txt" for 'TEXT', ".kivpat" for 'JSON'. A
    // type without rows gives the empty symbol and not null.
    t_symbol *first = ps_;
    {
        std::lock_guard<std::mutex> hold(s_fileformat.lock);
        auto it = s_fileformat.bytype.find(type);
        if (it != s_fileformat.bytype.end() && !it->second.empty())
            first = it->second.front()->ff_suffix;
    }
    if (suffix)
        *suffix = first;
    return first;
}

short fileformat_isxml_doublesuffix(const char *name, char *suffix) noexcept
try {
    // suffix is both input and output: it must already hold the name's plain suffix, and it stays
    // untouched unless the result is 1.
    if (!name || !suffix || fileformat_lower(suffix) != ".xml")
        return 0;
    const char *last = std::strrchr(name, '.');
    if (!last)
        return 0;
    const char *inner = nullptr;
    // Finds the last dot before the final one. In "a.b.kivpat.xml" that is the dot of ".kivpat",
    // so the suffix becomes ".kivpat.xml".
    for (const char *p = name; p < last; p++)
        if (*p == '.')
            inner = p;
    if (!inner)
        return 0;
    copy_suffix(inner, suffix);
    return 1;
} catch (const std::bad_alloc &) {
    return 0;
}

short fileformat_typesuffix(const char *name, char *out, const t_fourcc *types, long count) noexcept
try {
    if (out)
        out[0] = 0;
    char suffix[KIV_SUFFIX_CHARS];
    if (!fileformat_suffix(name, suffix))
        return 0;
    // Remembered here because the next step may replace ".xml" with the double suffix, after which
    // the plain test would no longer hold.
    bool isxml = fileformat_lower(suffix) == ".xml";
    if (isxml)
        fileformat_isxml_doublesuffix(name, suffix);
    std::string lowered = fileformat_lower(suffix);
    if (suffix_registered_for(lowered.c_str(), types, count)) {
        // The suffix handed back is lower-case however the name was written: "A.TXT" gives ".txt".
        copy_suffix(lowered.c_str(), out);
        return 1;
    }
    // With a result of 0, out can still hold ".xml"; fileformat_stripsuffixnosub uses this to take
    // off just the outer suffix.
    if (isxml)
        copy_suffix(".xml", out);
    return 0;
} catch (const std::bad_alloc &) {
    if (out)
        out[0] = 0;
    return 0;
}

short fileformat_suffixcouldmap(const char *name, t_fourcc type) noexcept
try {
    {
        // A type that has no rows cannot be reached by a suffix at all. The block ends before the
        // suffix is looked up because that look-up takes the same lock.
        std::lock_guard<std::mutex> hold(s_fileformat.lock);
        auto it = s_fileformat.bytype.find(type);
        if (!s_fileformat.exists || it == s_fileformat.bytype.end() || it->second.empty())
            return 0;
    }
    std::string suffix = lookup_suffix(name, false);
    // A name without a suffix rules nothing out, so it could still be of the type.
    if (suffix.empty())
        return 1;
    return suffix_registered_for(suffix.c_str(), &type, 1) ? 1 : 0;
} catch (const std::bad_alloc &) {
    return 0;
}

short fileformat_stripsuffixnosub(char *name, const t_fourcc *types, long count, long nosub) noexcept
{
    if (!name)
        return 0;
    char suffix[KIV_SUFFIX_CHARS];
    // A suffix the call finds registered for the types needs no second
    // look; only the ".xml" it gives for an unregistered double suffix does.
    bool registered = fileformat_typesuffix(name, suffix, types, count) != 0;
    if (!suffix[0])
        return 0;
    // Unless nosub is set, a suffix whose first row forbids substitution stays on the name.
    if (!nosub) {
        t_fileformat *row = fileformat_firstrow(suffix);
        if (row && (row->ff_flags & FILEFORMAT_FLAG_NOSUBSTITUTE))
            return 0;
    }
    // Matters for the ".xml" left over from an unknown double suffix. "take.foo.xml" becomes
    // "take.foo" when no types are given, but with a type list ".xml" must itself be registered
    // for one of them.
    if (count > 0 && !registered && !suffix_registered_for(suffix, types, count))
        return 0;
    size_t length = std::strlen(name);
    size_t cut = std::strlen(suffix);
    if (cut > length)
        return 0;
    // The name is cut in place. The suffix may differ from the name's in case but not in length,
    // so counting back from the end is right.
    name[length - cut] = 0;
    return 1;
}

short fileformat_stripsuffix(char *name, const t_fourcc *types, long count) noexcept
{
    return fileformat_stripsuffixnosub(name, types, count, 0);
}

t_fileformat *fileformat_typelist_findtype(const char *name, t_symbol **suffix) noexcept
try {
    std::string lowered = lookup_suffix(name, false);
    t_fileformat *row = fileformat_firstrow(lowered.c_str());
    // The symbol is the lower-case suffix and is set only when a row was found.
    if (row && suffix)
        *suffix = gensym(lowered.c_str());
    return row;
} catch (const std::bad_alloc &) {
    return nullptr;
}

short fileformat_filetypelist_containsfiletype(const char *name, t_filetypecriterion *matched,
                                               const t_filetypelist *list) noexcept
try {
    std::string suffix = lookup_suffix(name, false);
    if (suffix.empty())
        return 0;
    std::vector<t_fileformat *> rows = fileformat_rows_forsuffix(suffix.c_str());
    t_filetypecriterion found{};
    bool ok = false;
    // Without a list every name that has a suffix passes. The criterion reported is then made up:
    // the first row's type for a known suffix, else the suffix itself.
    if (!list || list->ftl_count <= 0) {
        found.ftc_kind = rows.empty() ? FILETYPELIST_SUFFIX : FILETYPELIST_TYPE;
        if (rows.empty())
            found.ftc_value.ftc_suffix = gensym(suffix.c_str());
        else
            found.ftc_value.ftc_type = rows.front()->ff_type;
        ok = true;
    } else {
        // The count is held to the size of the criteria array, so a larger number in the list does
        // not read past it.
        long count = list->ftl_count < KIV_FILETYPELIST_MAX ? list->ftl_count : KIV_FILETYPELIST_MAX;
        for (long i = 0; i < count && !ok; i++) {
            const t_filetypecriterion &c = list->ftl_criteria[i];
            if (c.ftc_kind == FILETYPELIST_SUFFIX) {
                // The name's suffix is already lower-case and the criterion is compared as it
                // stands, so criteria are to be given in lower case with their dot.
                ok = c.ftc_value.ftc_suffix && suffix == c.ftc_value.ftc_suffix->s_name;
            } else if (c.ftc_kind == FILETYPELIST_TYPE) {
                // Any row of the suffix: a ".pat" file passes a filter of
                // text files as well as one of binary patchers.
                for (t_fileformat *row : rows)
                    ok = ok || row->ff_type == c.ftc_value.ftc_type;
            }
            if (ok)
                found = c;
        }
    }
    if (ok && matched)
        *matched = found;
    return ok ? 1 : 0;
} catch (const std::bad_alloc &) {
    return 0;
}

// ---- Types of files

short fileformat_ispackage(t_fileref *ref, t_symbol **extension, t_fourcc *type) noexcept
{
    if (!ref || !(ref->f_flags & FILEREF_FOLDER))
        return 0;
    char name[KIV_PATH_CHARS];
    name[0] = 0;
    fileref_getname(ref, name);
    const char *point = std::strrchr(name, '.');
    // A leading dot marks no package, nor does a name that ends in its dot; a folder with an
    // unregistered suffix is an ordinary folder as well.
    if (!point || point == name || !point[1])
        return 0;
    t_fileformat *row = fileformat_firstrow(point);
    if (!row)
        return 0;
    // The extension is given without its dot and in the case the folder uses; callers that need a
    // suffix put the dot back.
    if (extension)
        *extension = gensym(point + 1);
    if (type)
        *type = row->ff_type;
    return 1;
}

short fileformat_ispkg(const char *name, short path, char *suffix, t_fourcc *type) noexcept
{
    t_fileref ref;
    // A name that cannot be resolved to a file reference is answered as not being a package.
    if (!fileformat_fileref(name, path, &ref))
        return 0;
    t_symbol *extension = nullptr;
    t_fourcc code = 0;
    if (!fileformat_ispackage(&ref, &extension, &code))
        return 0;
    if (suffix)
        snprintf_zero(suffix, KIV_SUFFIX_CHARS, ".%s", extension->s_name);
    if (type)
        *type = code;
    return 1;
}

namespace {

// Decides in a fixed order: package, plain folder, suffix, then sniffing. The types list limits
// only the last step, so a type found from a suffix is returned even when the list does not hold
// it. A result of 1 can come with type 0, as noted below.
short filetype_found(const char *name, short path, t_fileref *entry, t_fourcc *type, const t_fourcc *types,
                     long count, long sniff, long foldertest)
try {
    if (!fileformat_exists() || !name)
        return 0;
    std::string suffix;
    t_fourcc platformtype = 0;
    bool package = false;
    if (foldertest) {
        t_fileref found;
        // An entry the caller already has saves resolving the name again. When neither is
        // available, the folder test is passed over and the name alone decides.
        t_fileref *ref = entry ? entry : fileformat_fileref(name, path, &found) ? &found : nullptr;
        if (ref) {
            t_symbol *extension = nullptr;
            if (fileformat_ispackage(ref, &extension, &platformtype)) {
                package = true;
                // A package is a folder and has no first bytes to sniff, so its suffix settles the
                // type even when that suffix is ambiguous.
                sniff = 0;
                suffix = fileformat_lower(("." + std::string(extension->s_name)).c_str());
            } else if (ref->f_flags & FILEREF_FOLDER) {
                if (type)
                    *type = kTypeFolder;
                return 1;
            }
        }
    }
    // Here the double suffix counts: "a.kivpat.xml" is looked up as ".kivpat.xml", not as ".xml".
    if (!package)
        suffix = lookup_suffix(name, true);
    if (!suffix.empty()) {
        if (t_fileformat *row = fileformat_firstrow(suffix.c_str()))
            return filetype_fromrow(row, name, path, sniff, type);
        // An unknown suffix without sniffing still succeeds: "notes.abc" gives 1 and type 0.
        // Callers must look at the type as well as the result.
        if (!sniff) {
            if (type)
                *type = platformtype;
            return 1;
        }
    }
    if (!sniff)
        return 0;
    // Reached for a name without a suffix, or with one that has no row.
    return fileformat_sniff(name, path, type, types, count);
} catch (const std::bad_alloc &) {
    return 0;
}

}  // namespace

short fileformat_filetype_foldertest(const char *name, short path, t_fourcc *type, const t_fourcc *types,
                                     long count, long sniff, long foldertest) noexcept
{
    // The null entry makes the search resolve the name itself, and only if foldertest asks for it.
    return filetype_found(name, path, nullptr, type, types, count, sniff, foldertest);
}

short fileformat_filetype(const char *name, short path, t_fourcc *type, const t_fourcc *types, long count,
                          long sniff) noexcept
{
    return filetype_found(name, path, nullptr, type, types, count, sniff, 1);
}

short fileformat_filetype_ofentry(const char *name, short path, t_fileref *entry, t_fourcc *type,
                                  const t_fourcc *types, long count, long sniff)
{
    // With a null entry this answers exactly as fileformat_filetype does.
    return filetype_found(name, path, entry, type, types, count, sniff, 1);
}

short fileformat_sniff(const char *name, short path, t_fourcc *type, const t_fourcc *types, long count) noexcept
{
    // The registry's rows play no part here; the name's suffix is not looked at before sniffing.
    return filesniff_file(name, path, type, types, count);
}

short fileformat_sniffambiguous(const char *name, short path, t_fileformat *row, t_fourcc *type) noexcept
try {
    if (!row)
        return 0;
    // Only the types that share the row's suffix are offered to the sniffers: for ".help" these
    // are 'kivb' and 'TEXT', so the file's bytes cannot turn it into an unrelated type.
    std::vector<t_fourcc> types;
    for (t_fileformat *r : fileformat_rows_forsuffix(row->ff_suffix->s_name))
        types.push_back(r->ff_type);
    // Empty when the suffix has no rows any more or memory ran out. Stopping here keeps an empty
    // list from being passed on, which elsewhere in this registry stands for any type.
    if (types.empty())
        return 0;
    return filesniff_file(name, path, type, types.data(), static_cast<long>(types.size()));
} catch (const std::bad_alloc &) {
    return 0;
}
