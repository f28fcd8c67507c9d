// What the object box remembers of the texts entered into it, and what it
// answers the patcher view's completion while the user types: the class
// names that fit the typed text, the part of the text being typed, and the
// class information shown beside each suggestion.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/interfaces.h"
#include "kiv/class.h"
#include "kiv/classlookup.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/hashtab.h"
#include "kiv/jnewobj.h"
#include "kiv/nametab.h"
#include "kiv/objectcollection.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/boxes/jnewobj_internal.h"
#include "patcher/editing/userhistory.h"
#include "patcher/psyms.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

// The patcher's class name space; "box" without a patcher or name space.
t_symbol *namespace_of(t_jpatcher *p)
{
    return p && p->classnamespace && p->classnamespace != psyms().empty ? p->classnamespace : psyms().box;
}

}  // namespace

// ---- Texts entered ------------------------------------------------------------------------------

// The class name goes to the typed-text history (which ranks completion)
// and the whole text to the recent list of the patcher's name space.
void patcher_object_typed(t_jpatcher *p, t_symbol *word, const char *text)
{
    KIV_ASSERT_MAIN_THREAD();
    // The two records are independent: a null or empty class name skips the history, while a text
    // that is not empty still reaches the recent list.
    if (word && word != psyms().empty)
        userhistory_add(psyms().newobj, word, sym("object"), nullptr);
    if (text && *text)
        objectcollection_addtext(namespace_of(p), psyms().newobj, sym("recent"), gensym(text));
}

// ---- Class information ---------------------------------------------------------------------------

namespace {

// Until a class-information service exists no class has any.
struct CompletionState {
    t_jnewobj_classinfo_fn classinfo = nullptr;
};

// Shared by the information methods below through classinfo(); jnewobj_set_classinfo is the one
// place that writes it.
CompletionState s_complete;

// The name space of the box's patcher; "box" without one.
t_symbol *box_namespace(t_jnewobj *x) { return namespace_of(jbox_patcher(jnewobj_box(x))); }

// Null stands for "no information" whether no function is set, the name is null or the function
// has no answer, so callers test just the result.
t_dictionary *classinfo(t_symbol *name_space, t_symbol *name)
{
    return s_complete.classinfo && name ? s_complete.classinfo(name_space, name) : nullptr;
}

// A string entry is tried first, then a symbol entry under the same key; a null dictionary or a
// key with neither gives null. Nothing is copied here, so the caller gets a pointer to text owned
// elsewhere and must not free it.
const char *info_text(t_dictionary *d, const char *key)
{
    const char *text = nullptr;
    if (!d || dictionary_getstring(d, sym(key), &text) != 0) {
        t_symbol *s = nullptr;
        return d && dictionary_getsym(d, sym(key), &s) == 0 && s ? s->s_name : nullptr;
    }
    return text;
}

t_dictionary *info_dictionary(t_dictionary *d, const char *key)
{
    t_object *o = nullptr;
    if (!d || dictionary_getdictionary(d, sym(key), &o) != 0)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(o);
}

t_dictionary *info_dictionary(t_dictionary *d, t_symbol *key)
{
    return info_dictionary(d, key ? key->s_name : "");
}

// The keys of the dictionary in its order, handed to fn.
template <typename F>
void each_key(t_dictionary *d, F &&fn)
{
    // Both start empty, so if no keys are delivered the loop does not run and nothing is freed.
    // The array goes back after the walk: fn may keep the symbols, but not the array.
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    for (long i = 0; i < n; ++i)
        fn(keys[i]);
    if (keys)
        dictionary_freekeys(d, n, keys);
}

// The memory is cleared and no constructor runs, so T must be a plain record. The callers rely on
// the zeros: a field they do not fill reads as null or 0.
template <typename T>
T *new_records(size_t n)
{
    return reinterpret_cast<T *>(sysmem_newptrclear(static_cast<t_ptr_size>(n * sizeof(T))));
}

// Hands the records to the caller, or none when there are none.
template <typename T>
void give_records(T *out, long n, long *count, T **records)
{
    *count = n;
    // The callers set *records to null beforehand, so with n at 0 they report an empty list and
    // the unused block is released here. Otherwise the block passes to the caller.
    if (n)
        *records = out;
    else
        sysmem_freeptr(out);
}

}  // namespace

extern "C" void jnewobj_set_classinfo(t_jnewobj_classinfo_fn fn) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Passing null switches class information off again, since classinfo() tests the pointer
    // before each call.
    s_complete.classinfo = fn;
}

// Without information, *text is left as the caller had it, and the result is still no error. With
// information, the XML description wins over the plain one, and *text becomes null if the class
// has neither.
t_kiv_err jnewobj_getdescription(t_jnewobj *x, t_symbol *name, void *, const char **text)
{
    t_dictionary *info = classinfo(box_namespace(x), name);
    if (!info || !text)
        return KIV_ERR_NONE;
    const char *xml = info_text(info, "description_xml");
    *text = xml ? xml : info_text(info, "description");
    return KIV_ERR_NONE;
}

t_kiv_err jnewobj_getnametextandicon(t_jnewobj *x, t_symbol *name, t_symbol *, const char **digest, t_object **icon)
{
    t_symbol *ns = box_namespace(x);
    t_dictionary *info = classinfo(ns, name);
    char file[512] = {};
    // A name without information of its own gets a second try: if the name table maps it to a file
    // name, the information is looked up under that name instead.
    if (!info && name && nametab_filename(file, name) == 1)
        info = classinfo(ns, gensym(file));
    if (digest)
        *digest = info ? info_text(info, "digest") : nullptr;
    // File-kind icons come with the drawing layer.
    if (icon)
        *icon = nullptr;
    return KIV_ERR_NONE;
}

// Null output pointers and a failed allocation are the errors; a class without argument
// information answers an empty list and no error.
t_kiv_err jnewobj_getargumentinfo(t_jnewobj *x, t_symbol *name, long *count, t_jnewobj_argumentinfo **records)
{
    if (!count || !records)
        return KIV_ERR_GENERIC;
    *count = 0;
    *records = nullptr;
    t_symbol *ns = box_namespace(x);
    t_dictionary *args = info_dictionary(classinfo(ns, name), "objargs");
    t_kivclass *c = name ? class_findbyname_casefree(ns, name) : nullptr;
    // A user-interface class gets an empty list even when its information has an "objargs" entry.
    if (!args || (c && class_is_ui(c)))
        return KIV_ERR_NONE;
    // One record more than there are entries keeps the size above zero for an empty dictionary, so
    // null can mean just a failed allocation. With 3 entries 4 records are made; with none, 1 is
    // made and give_records frees it.
    auto *out = new_records<t_jnewobj_argumentinfo>(static_cast<size_t>(dictionary_getentrycount(args)) + 1);
    if (!out)
        return KIV_ERR_GENERIC;
    long n = 0;
    each_key(args, [&](t_symbol *key) {
        t_jnewobj_argumentinfo &r = out[n++];
        r.name = key;
        r.optional = 1;
        t_dictionary *d = info_dictionary(args, key);
        // An entry that is not a dictionary still counts as an argument: it keeps its name, is
        // marked optional, and its texts stay null from the cleared memory.
        if (!d)
            return;
        r.fullname = info_text(d, "fullname");
        r.type = info_text(d, "type");
        r.digest = info_text(d, "digest");
        r.description = info_text(d, "description");
        // An argument is optional unless its entry says otherwise, hence the start at 1; any value
        // other than 0 is stored as 1.
        t_atom_long optional = 1;
        dictionary_getlong(d, sym("optional"), &optional);
        r.optional = optional != 0;
    });
    give_records(out, n, count, records);
    return KIV_ERR_NONE;
}

t_kiv_err jnewobj_getattributeinfo(t_jnewobj *x, t_symbol *name, long *count, t_jnewobj_attributeinfo **records)
{
    if (!count || !records)
        return KIV_ERR_GENERIC;
    *count = 0;
    *records = nullptr;
    t_dictionary *attrs = info_dictionary(classinfo(box_namespace(x), name), "attributes");
    if (!attrs)
        return KIV_ERR_NONE;
    auto *out = new_records<t_jnewobj_attributeinfo>(static_cast<size_t>(dictionary_getentrycount(attrs)) + 1);
    if (!out)
        return KIV_ERR_GENERIC;
    long n = 0;
    each_key(attrs, [&](t_symbol *key) {
        t_dictionary *d = info_dictionary(attrs, key);
        t_atom_long settable = 1;
        // An attribute is dropped just when its "set" entry can be read and is 0; without that
        // entry it stays. The return comes before n is raised, so the records have no gaps: 5
        // entries with one of them not settable give 4 records.
        if (d && dictionary_getlong(d, sym("set"), &settable) == 0 && settable == 0)
            return;
        t_jnewobj_attributeinfo &r = out[n++];
        r.name = key;
        if (!d)
            return;
        r.type = info_text(d, "type");
        r.description = info_text(d, "description");
        r.digest = info_text(d, "digest");
        t_atom_long size = 0;
        dictionary_getlong(d, sym("size"), &size);
        r.size = static_cast<long>(size);
        r.defaultvalue = info_text(d, "default_value");
    });
    give_records(out, n, count, records);
    return KIV_ERR_NONE;
}

// ---- The text being typed ------------------------------------------------------------------------

namespace {

// Space and tab alone separate words here; a line break counts as part of a word.
bool blank(char ch) { return ch == ' ' || ch == '\t'; }

}  // namespace

// Answers 0 while the class name is being typed, 1 for the arguments after it, and 2 when a later
// word starts with '@'. For "abc 440 @x" the name ends at 3, so offset 2 gives 0 and offset 10
// gives 2; for "abc 440" offset 6 gives 1.
long jnewobj_tokenmode(t_jnewobj *, const char *text, long offset, const char **start)
{
    if (!text)
        return 0;
    const char *s = text;
    while (blank(*s))
        ++s;
    // Points into the caller's text at the class name, past leading blanks; for a text of blanks
    // it points at the terminator. With a null text it is not written.
    if (start)
        *start = s;
    const char *end = s;
    while (*end && !blank(*end))
        ++end;
    // The offset counts from the start of the text, leading blanks included: in "  abs 1" the name
    // ends at 5, so 5 still belongs to the name and 6 does not. A name with nothing after it gives
    // 0 at any offset.
    if (!*end || offset <= end - text)
        return 0;
    for (const char *w = end; *w;) {
        while (blank(*w))
            ++w;
        // Tested just at the start of a word, so an '@' in the middle, as in "a@b", does not
        // count.
        if (*w == '@')
            return 2;
        while (*w && !blank(*w))
            ++w;
    }
    return 1;
}

// Swaps the first word of the text for the chosen name and keeps the rest. The name "metro" with
// the text "  cyc 500" gives "metro 500" with both selection ends at 5, a caret right behind the
// name; the leading blanks are lost. The new text is allocated with sysmem_newptr and passes to
// the caller.
t_kiv_err jnewobj_replacenametext(t_jnewobj *, t_symbol *name, const char *text, void *, char **newtext,
                                  long *selstart, long *selend)
{
    if (!name || !newtext)
        return KIV_ERR_GENERIC;
    std::string out = name->s_name;
    if (text) {
        const char *s = text;
        while (blank(*s))
            ++s;
        while (*s && !blank(*s))
            ++s;
        // Here s stands on the blank after the old name, so the separator comes along with the
        // arguments; if there were none, it stands on the terminator and adds nothing.
        out += s;
    }
    *newtext = sysmem_newptr(static_cast<t_ptr_size>(out.size() + 1));
    if (!*newtext)
        return KIV_ERR_GENERIC;
    std::memcpy(*newtext, out.c_str(), out.size() + 1);
    long length = static_cast<long>(std::strlen(name->s_name));
    if (selstart)
        *selstart = length;
    if (selend)
        *selend = length;
    return KIV_ERR_NONE;
}

// ---- Class names for the typed text ----------------------------------------------------------------

namespace {

// At most this many names answer a query of a name space's own classes,
// and this many bytes of the typed text are its pattern.
constexpr size_t kMaxNames = 1024;
constexpr size_t kPatternBytes = 1024;

// The file database's query formats: "%s" stands for the escaped text and
// "%%" for the database's wildcard.
const char *const kPrefixObjects = "@_name %s%% @_kind object  @_status \"\"    @select _name _kind    @distinct 1";
const char *const kPrefixAbstractions = "@_name %s%% @_kind patcher @_status \"\" @_tags %%abstraction%% ";
const char *const kInsideObjects = "@_name %%%s%% @_kind object  @_status \"\"    @select _name _kind    @distinct 1";
const char *const kInsideAbstractions = "@_name %%%s%% @_kind patcher @_status \"\" @_tags %%abstraction%% ";
const char *const kTagObjects = "@_tags %%%s%% @_kind object  @_status \"\"    @select _name _kind    @distinct 1";
const char *const kTagAbstractions = "@_tags %%%s%% %%abstraction%% @_kind patcher @_status \"\"";
const char *const kDescObjects = "@_desc %%%s%% @_kind object  @_status \"\"";
const char *const kDescAbstractions = "@_desc %%%s%% @_kind patcher @_status \"\" @_tags %%abstraction%%";
// The text "line" becomes the pattern "%.line%", so the name must have a dot directly before the
// typed text.
const char *const kAfterDotObjects = "@_name %%.%s%% @_kind object  @_status \"\"    @select _name _kind    @distinct 1";

// With the text "cyc", "@_name %s%%" becomes "@_name cyc%". The inserted text is not scanned
// again, so a '%' inside it stays as it is, and a '%' in the format followed by anything else is
// copied unchanged.
std::string format_query(const char *format, const char *text)
{
    std::string out;
    for (const char *f = format; *f; ++f) {
        if (f[0] == '%' && f[1] == 's') {
            out += text;
            ++f;
        } else if (f[0] == '%' && f[1] == '%') {
            out += '%';
            ++f;
        } else {
            out += *f;
        }
    }
    return out;
}

// The order of the formats matters: the queries run in this order, and a name found by an earlier
// one keeps its place and kind. The length is that of the escaped text, and an unknown type gives
// no queries.
std::vector<const char *> query_formats(size_t length, long type)
{
    switch (type) {
    case 0:
        return {kPrefixObjects, kPrefixAbstractions};
    case 1:
        return {kAfterDotObjects};
    case 2:
        return {kAfterDotObjects, kDescObjects, kDescAbstractions, kTagObjects, kTagAbstractions};
    case 3:
        if (length == 1)
            return {kPrefixObjects, kPrefixAbstractions};
        if (length < 3)
            return {kInsideObjects, kInsideAbstractions};
        return {kInsideObjects, kInsideAbstractions, kTagObjects, kTagAbstractions, kDescObjects, kDescAbstractions};
    default:
        return {};
    }
}

std::string lower(const char *s)
{
    std::string out(s ? s : "");
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 have where char is signed.
    for (char &ch : out)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// An empty prefix fits every name.
bool begins_casefree(const char *name, const char *prefix)
{
    return strncasecmp(name, prefix, std::strlen(prefix)) == 0;
}

// The names found, each once ignoring letter case, with their kinds.
struct Found {
    // Runs in step with kinds: names[i] has the kind kinds[i], so whoever appends to one must
    // append to the other.
    std::vector<t_symbol *> names;
    std::vector<t_symbol *> kinds;
    std::unordered_set<std::string> seen;

    // The first arrival wins: after "abc", a later "Abc" is refused together with its kind, and
    // the result is false. A null name is refused too.
    bool add(t_symbol *name, t_symbol *kind)
    {
        if (!name || !seen.insert(lower(name->s_name)).second)
            return false;
        names.push_back(name);
        kinds.push_back(kind);
        return true;
    }
};

// The rows of every query as alternatives, in answer order.
void database_rows(const std::vector<std::string> &queries, long type, const char *text, Found &found)
{
    for (const std::string &q : queries) {
        t_dictionary *query = dictionary_fromtext(q.c_str());
        t_dictionary *answer = query ? dictionary_new() : nullptr;
        long ac = 0;
        t_atom *av = nullptr;
        // The atoms are read before the answer is freed and are not freed themselves, so a row
        // must not be used after this block; just the symbols are kept.
        if (answer && interface_kivdb_search(answer, query) == 0 &&
            dictionary_getatoms(answer, sym("results"), &ac, &av) == 0)
            for (long i = 0; i < ac; ++i) {
                auto *row = atom_gettype(av + i) == A_OBJ ? static_cast<t_dictionary *>(atom_getobj(av + i)) : nullptr;
                t_symbol *name = nullptr, *kind = nullptr;
                if (!row || dictionary_getsym(row, sym("_name"), &name) != 0 || !name)
                    continue;
                // Compares with the text as typed, not the escaped form the queries carry, and
                // ignores letter case.
                if (type != 0 && begins_casefree(name->s_name, text))
                    continue;
                dictionary_getsym(row, sym("_kind"), &kind);
                found.add(name, kind ? kind : sym("object"));
            }
        if (answer)
            object_free(answer);
        if (query)
            object_free(query);
    }
}

// Adds to what the database found. Names already there are refused by Found::add, so they keep the
// database's kind; the new ones count as "object". Types above 1 get nothing from the name table.
void known_names(const char *text, long type, Found &found)
{
    if (type > 1)
        return;
    long n = 0;
    t_symbol **names = nullptr;
    nametab_getmatches(text, &n, &names, type == 0 ? 1 : -1);
    found.seen.reserve(found.seen.size() + static_cast<size_t>(n));
    for (long i = 0; i < n && names; ++i)
        found.add(names[i], sym("object"));
    sysmem_freeptr(names);
}

// Maps each matching history text to its date, for ranking the suggestions. Null when nothing
// matches, so the caller must expect no table.
t_hashtab *history_table(const char *text)
{
    long n = 0;
    t_historyentry *entries = nullptr;
    userhistory_search(psyms().newobj, text, &n, &entries);
    t_hashtab *table = n > 0 ? hashtab_new(0) : nullptr;
    for (long i = 0; table && i < n; ++i)
        hashtab_storelong(table, entries[i].text, entries[i].date);
    sysmem_freeptr(entries);
    return table;
}

bool give(const Found &found, long *count, t_symbol ***names, t_symbol ***kinds)
{
    size_t n = found.names.size();
    // No names is a success: the count of 0 and the null arrays set by
    // jnewobj_autocompletion_query stand.
    if (n == 0)
        return true;
    auto *a = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<t_ptr_size>(n * sizeof(t_symbol *))));
    auto *b = a ? reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<t_ptr_size>(n * sizeof(t_symbol *)))) : nullptr;
    // Covers both failures, as b is not requested when a is null. The outputs are written just
    // after both arrays exist, so a failure leaves them empty.
    if (!b) {
        sysmem_freeptr(a);
        return false;
    }
    std::copy(found.names.begin(), found.names.end(), a);
    std::copy(found.kinds.begin(), found.kinds.end(), b);
    *count = static_cast<long>(n);
    *names = a;
    *kinds = b;
    return true;
}

void namespace_names(t_symbol *ns, const char *text, long type, Found &found)
{
    std::string pattern(text, strnlen(text, kPatternBytes));
    long kc = 0;
    t_symbol **kv = nullptr;
    class_namespace_getclassnames(ns, &kc, &kv);
    // Copied so that the delivered array can be freed before the sorting; a null array gives an
    // empty list.
    std::vector<t_symbol *> names(kv, kv + (kv ? kc : 0));
    sysmem_freeptr(kv);
    // Byte order, with capitals before small letters. It also decides which names survive when the
    // limit of kMaxNames is reached: the first ones in this order.
    std::sort(names.begin(), names.end(),
              [](t_symbol *a, t_symbol *b) { return std::strcmp(a->s_name, b->s_name) < 0; });
    bool shortpattern = pattern.size() < 2;
    for (t_symbol *name : names) {
        if (found.names.size() >= kMaxNames)
            break;
        bool prefix = begins_casefree(name->s_name, pattern.c_str());
        // A name that begins with the pattern does not count as containing it: for "line",
        // "linear" is a prefix match and "multiline" an inside match, so types 0 and 1 share no
        // names.
        bool inside = !prefix && std::strstr(name->s_name, pattern.c_str());
        bool take = false;
        if (type == 0)
            take = prefix;
        else if (shortpattern)
            take = false;
        else if (type == 1)
            take = inside;
        else if (type == 2 && !prefix && !inside) {
            // The digest is looked up just for names the pattern does not match, so type 2 repeats
            // nothing from types 0 and 1. Without a class-information function it finds nothing.
            const char *digest = info_text(classinfo(ns, name), "digest");
            take = digest && std::strstr(digest, pattern.c_str());
        }
        if (take) {
            found.names.push_back(name);
            found.kinds.push_back(sym("object"));
        }
    }
}

}  // namespace

// The text must not be null and must already be escaped, since it goes into the queries as it is.
// Type 1 with "line" gives a single query, type 0 gives two.
std::vector<std::string> jnewobj_completion_queries(const char *escaped, long type)
{
    std::vector<std::string> out;
    for (const char *format : query_formats(std::strlen(escaped), type))
        out.push_back(format_query(format, escaped));
    return out;
}

t_kiv_err jnewobj_autocompletion_query(t_jnewobj *x, const char *text, long type, long *count, t_symbol ***names,
                                       t_symbol ***kinds, t_hashtab **history, char *sortflag)
{
    KIV_ASSERT_MAIN_THREAD();
    // Set before the arguments are checked, so the flag and the empty history hold on every
    // return, errors included.
    if (sortflag)
        *sortflag = 1;
    if (history)
        *history = nullptr;
    if (!count || !names || !kinds)
        return KIV_ERR_GENERIC;
    *count = 0;
    *names = *kinds = nullptr;
    // A null text is an empty answer, not an error.
    if (!text)
        return KIV_ERR_NONE;
    Found found;
    t_symbol *ns = box_namespace(x);
    // Any other name space answers from its own classes alone; the file database, the name table
    // and the typed-text history serve just "box".
    if (ns != psyms().box) {
        namespace_names(ns, text, type, found);
    } else {
        char *escaped = sqlstring_escape(text);
        // Both forms are needed: the escaped text for the queries, the typed one for comparing
        // with the names that come back. The database runs before known_names so that its kinds
        // win for names both know.
        if (escaped)
            database_rows(jnewobj_completion_queries(escaped, type), type, text, found);
        sysmem_freeptr(escaped);
        // A single byte is not looked up in the name table.
        if (std::strlen(text) >= 2)
            known_names(text, type, found);
        if (history)
            *history = history_table(text);
    }
    return give(found, count, names, kinds) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

// The box answers for itself, which is why the other completion messages are added to the same
// class below.
t_object *jnewobj_autocompletion(t_jnewobj *x) { return jnewobj_obj(x); }

void jnewobj_class_addcompletionmethods(t_kivclass *c)
{
    classbuild<t_jnewobj> b(c);
    b.addmethod<jnewobj_autocompletion, A_CANT>("autocompletion");
    b.addmethod<jnewobj_autocompletion_query, A_CANT>("autocompletion_query");
    b.addmethod<jnewobj_tokenmode, A_CANT>("tokenmode");
    b.addmethod<jnewobj_replacenametext, A_CANT>("replacenametext");
    b.addmethod<jnewobj_getdescription, A_CANT>("getdescription");
    b.addmethod<jnewobj_getnametextandicon, A_CANT>("getnametextandicon");
    b.addmethod<jnewobj_getargumentinfo, A_CANT>("getargumentinfo");
    b.addmethod<jnewobj_getattributeinfo, A_CANT>("getattributeinfo");
}
