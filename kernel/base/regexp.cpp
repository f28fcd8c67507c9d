// Regular expressions: the nobox class "kivpcre" on PCRE 8 (8-bit, UTF-8).
//
// An instance owns its compiled pattern, the pattern's study data and the
// character tables the pattern was compiled with. PCRE keeps a pointer to
// the tables inside the compiled code and reads them on every match, so the
// tables live exactly as long as the pattern and go with it.
//
// Matching walks the subject the way PCRE's own documentation does for
// "find all": after an empty match the next try is anchored and must not be
// empty, and when that fails the start moves on by one character (a CRLF
// pair or a whole UTF-8 sequence counting as one).
#include "kiv/regexp.h"

#include <dlfcn.h>
#include <pcre.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kernel/base/kernel_symbols.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

struct _kivpcre {
    t_object p_ob;
    pcre *p_code;                   // null until a pattern compiles
    pcre_extra *p_study;            // may be null
    t_string *p_substitution;       // the template, or null
    const unsigned char *p_tables;  // the tables p_code was compiled with
};

namespace {

// Pairs of offsets PCRE may fill: 768 integers, of which it uses two thirds
// for offsets, so 256 pairs (the whole match and 255 groups).
constexpr int kOvectorSize = 768;
constexpr int kMaxSubstrings = 255;
// Texts of matches and groups become atoms of at most this many bytes.
constexpr size_t kTextMax = 32767;
// The message-text reader's token buffer.
constexpr size_t kTokenBuffer = 32768;
// Lexer flags: "," and ";" are ordinary characters in a match.
constexpr long kReadFlags = 3;

struct RegexpState {
    // Made once by kivpcre_init (std::call_once); read from any thread
    // afterwards.
    std::once_flag once;
    t_kivclass *klass = nullptr;
};

RegexpState s_regexp;

void regexp_initclass_once()
{
    common_symbols_init();
    auto b = classbuild<t_kivpcre>::make<kivpcre_new, kivpcre_free, A_CANT>("kivpcre");
    if (!b.klass())
        return;
    b.addmethod<kivpcre_execute, A_CANT>("execute");
    b.addmethod<kivpcre_set_regex, A_CANT>("set");
    b.addmethod<kivpcre_set_substitution_string, A_CANT>("set_substitution_string");
    if (b.registerclass("nobox") == 0)
        s_regexp.klass = b.klass();
}

// The library's free function for the blocks it makes (compiled patterns,
// character tables) is its pcre_free variable. It is read through the
// loader rather than linked, so that the library can stay unopened until
// the first pattern is compiled (see platform/linux/deferredlib.cpp); a
// block to free means that has happened.
void regexp_release(const void *block)
{
    // The global scope first: a program linked with the library may hold
    // the variable itself (a copy the library then uses too).
    static void (*const *const freer)(void *) = [] {
        void *found = dlsym(RTLD_DEFAULT, "pcre_free");
        if (!found)
            if (void *lib = dlopen("libpcre.so.3", RTLD_NOW | RTLD_NOLOAD))
                found = dlsym(lib, "pcre_free");
        return reinterpret_cast<void (*const *)(void *)>(found);
    }();
    // Without the library's own function the block is kept rather than
    // given to a free function it may not belong to.
    if (block && freer && *freer)
        (*freer)(const_cast<void *>(block));
}

void regexp_release_pattern(t_kivpcre *x)
{
    if (x->p_study)
        pcre_free_study(x->p_study);
    regexp_release(x->p_code);
    regexp_release(x->p_tables);
    x->p_study = nullptr;
    x->p_code = nullptr;
    x->p_tables = nullptr;
}

// ---- one run of "execute" ----------------------------------------------------------

struct MatchRun {
    t_kivpcre *x;
    const char *subject;
    int length;
    std::vector<t_atom> atoms;    // the result; object atoms own their group arrays
    std::vector<t_atom> offsets;  // two longs per recorded match
    std::vector<char> token = std::vector<char>(kTokenBuffer);
    int ovector[kOvectorSize] = {};

    ~MatchRun()
    {
        for (t_atom &a : atoms) {
            if (atom_gettype(&a) == A_OBJ)
                object_free(atom_getobj(&a));
        }
    }
};

bool regexp_isblank(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// A match or group text as an atom: what the message-text reader makes of
// it when it reads one atom spanning the whole text, else its symbol.
void regexp_textatom(MatchRun &run, int start, int end, t_atom *out)
{
    size_t length = std::min(static_cast<size_t>(end - start), kTextMax);
    if (length == 0) {
        atom_setsym(out, ps_);
        return;
    }
    std::string text(run.subject + start, length);
    if (!regexp_isblank(static_cast<unsigned char>(text[0]))) {
        char *cursor = text.data();
        t_atom_long position = 0;
        t_atom read;
        if (readatom_flags(run.token.data(), &cursor, &position, static_cast<t_atom_long>(length), &read,
                           kReadFlags) == 1 &&
            position == static_cast<t_atom_long>(length)) {
            *out = read;
            return;
        }
    }
    atom_setsym(out, gensym(text.c_str()));
}

// Adds the match in the offsets vector (and its groups 1 to rc - 1) to the
// run. An empty match at the very end of the subject is not a match worth
// reporting. False when memory ran out.
bool regexp_record(MatchRun &run, int rc)
{
    const int *ov = run.ovector;
    if (ov[0] == ov[1] && ov[0] == run.length)
        return true;
    t_atom a;
    atom_setlong(&a, ov[0]);
    run.offsets.push_back(a);
    atom_setlong(&a, ov[1]);
    run.offsets.push_back(a);
    regexp_textatom(run, ov[0], ov[1], &a);
    run.atoms.push_back(a);
    if (rc < 2)
        return true;
    std::vector<t_atom> groups(static_cast<size_t>(rc - 1));
    for (int i = 1; i < rc; ++i) {
        if (ov[2 * i] < 0)
            atom_setsym(&groups[static_cast<size_t>(i - 1)], ps_);
        else
            regexp_textatom(run, ov[2 * i], ov[2 * i + 1], &groups[static_cast<size_t>(i - 1)]);
    }
    t_atomarray *array = atomarray_new(rc - 1, groups.data());
    if (!array)
        return false;
    if (atomarray_getsize(array) != rc - 1) {
        object_free(array);
        return false;
    }
    atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);
    atom_setobj(&a, array);
    try {
        run.atoms.push_back(a);  // from here the run owns the array
    } catch (const std::bad_alloc &) {
        object_free(array);
        throw;
    }
    return true;
}

int regexp_exec(MatchRun &run, int start, int options)
{
    int rc = pcre_exec(run.x->p_code, run.x->p_study, run.subject, run.length, start, options, run.ovector,
                       kOvectorSize);
    if (rc == 0) {
        object_error(&run.x->p_ob, "too many substrings, max: %d\n", kMaxSubstrings);
        rc = kMaxSubstrings + 1;
    }
    return rc;
}

// Whether a CR LF pair is one newline for this pattern: its own newline
// option, or the library's default when it has none.
bool regexp_crlf_is_newline(const pcre *code)
{
    unsigned long options = 0;
    pcre_fullinfo(code, nullptr, PCRE_INFO_OPTIONS, &options);
    unsigned long newline = options & 0x700000UL;
    if (newline == 0) {
        int d = 0;
        pcre_config(PCRE_CONFIG_NEWLINE, &d);
        newline = d == 13     ? PCRE_NEWLINE_CR
                  : d == 3338 ? PCRE_NEWLINE_CRLF
                  : d == -2   ? PCRE_NEWLINE_ANYCRLF
                  : d == -1   ? PCRE_NEWLINE_ANY
                              : PCRE_NEWLINE_LF;
    }
    return newline == PCRE_NEWLINE_CRLF || newline == PCRE_NEWLINE_ANY || newline == PCRE_NEWLINE_ANYCRLF;
}

bool regexp_is_utf8(const pcre *code)
{
    unsigned long options = 0;
    pcre_fullinfo(code, nullptr, PCRE_INFO_OPTIONS, &options);
    return (options & PCRE_UTF8) != 0;
}

// After an empty match that could not be extended: the start of the next
// try, one character on.
int regexp_advance(const MatchRun &run, int start, bool crlf, bool utf8)
{
    int next = start + 1;
    if (crlf && start < run.length - 1 && run.subject[start] == '\r' && run.subject[start + 1] == '\n')
        next++;
    if (utf8) {
        while (next < run.length && (static_cast<unsigned char>(run.subject[next]) & 0xC0) == 0x80)
            next++;
    }
    return next;
}

// Every match after the first. 0 when the subject is used up; a negative
// PCRE code on an error.
int regexp_find_rest(MatchRun &run)
{
    const bool crlf = regexp_crlf_is_newline(run.x->p_code);
    const bool utf8 = regexp_is_utf8(run.x->p_code);
    int *ov = run.ovector;
    for (;;) {
        int options = 0;
        int start = ov[1];
        if (ov[0] == ov[1]) {
            if (ov[0] == run.length)
                return 0;
            options = PCRE_NOTEMPTY_ATSTART | PCRE_ANCHORED;
        }
        int rc = regexp_exec(run, start, options);
        if (rc == PCRE_ERROR_NOMATCH) {
            if (options == 0)
                return 0;
            ov[1] = regexp_advance(run, start, crlf, utf8);
            continue;
        }
        if (rc < 0)
            return rc;
        if (!regexp_record(run, rc))
            return PCRE_ERROR_NOMEMORY;
    }
}

// Hands the run's vectors over as two new atom arrays (flag 0x1 on both).
bool regexp_take(MatchRun &run, t_atomarray **result, t_atomarray **offsets)
{
    t_atomarray *r = atomarray_new(static_cast<long>(run.atoms.size()), run.atoms.data());
    t_atomarray *o = atomarray_new(static_cast<long>(run.offsets.size()), run.offsets.data());
    if (!r || !o || atomarray_getsize(r) != static_cast<t_atom_long>(run.atoms.size()) ||
        atomarray_getsize(o) != static_cast<t_atom_long>(run.offsets.size())) {
        if (r)
            object_free(r);
        if (o)
            object_free(o);
        return false;
    }
    atomarray_flags(r, ATOMARRAY_FLAG_FREECHILDREN);
    atomarray_flags(o, ATOMARRAY_FLAG_FREECHILDREN);
    run.atoms.clear();  // the result owns the group arrays now
    *result = r;
    *offsets = o;
    return true;
}

t_kiv_err regexp_do_execute(t_kivpcre *x, const char *subject, t_atomarray **result, t_atomarray **offsets)
{
    size_t length = std::strlen(subject);
    if (length > static_cast<size_t>(INT_MAX))
        return PCRE_ERROR_BADLENGTH;
    MatchRun run{x, subject, static_cast<int>(length), {}, {}};
    int rc = regexp_exec(run, 0, 0);
    if (rc < 0)
        return rc;
    if (!regexp_record(run, rc))
        return PCRE_ERROR_NOMEMORY;
    rc = regexp_find_rest(run);
    if (rc < 0)
        return rc;
    if (run.atoms.empty())
        return -1;
    return regexp_take(run, result, offsets) ? 0 : PCRE_ERROR_NOMEMORY;
}

// ---- substitution -------------------------------------------------------------------

void regexp_append_group(std::string &out, const t_atom *a)
{
    char number[64];
    switch (atom_gettype(a)) {
    case A_SYM:
        out += atom_getsym(a)->s_name;
        return;
    case A_LONG:
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(atom_getlong(a)));
        break;
    default:
        std::snprintf(number, sizeof number, "%f", atom_getfloat(a));
        break;
    }
    out += number;
}

// Fills the template with the groups into out. False after the
// back-reference error (what was prepared stays in out).
bool regexp_prepare(const char *tmpl, t_atomarray *groups, std::string &out)
{
    t_atom_long count = 0;
    t_atom *av = nullptr;
    if (groups)
        atomarray_getatoms64(groups, &count, &av);
    const size_t length = std::strlen(tmpl);
    size_t i = 0;
    while (i + 1 < length) {
        if (tmpl[i] != '%') {
            out += tmpl[i++];
            continue;
        }
        const char next = tmpl[i + 1];
        if (next == '%') {
            out += '%';
            i += 2;
            continue;
        }
        char *end = nullptr;
        long n = std::strtol(tmpl + i + 1, &end, 0);
        if (end != tmpl + i + 1 && n > 0) {
            if (n > count) {
                error("only %d backreferences in result\n", static_cast<int>(count));
                out += tmpl + i + 1;
                return false;
            }
            regexp_append_group(out, av + (n - 1));
            i = static_cast<size_t>(end - tmpl);
            continue;
        }
        if (next != '0') {
            out += '%';
            out += next;
        }
        i += 2;
    }
    if (i < length)
        out += tmpl + i;
    return true;
}

const char *regexp_template(t_kivpcre *x)
{
    if (!x->p_substitution)
        return nullptr;
    const char *text = string_getptr(x->p_substitution);
    return text ? text : "";
}

// The offsets must come in pairs that run forward through the subject.
bool regexp_offsets_wellformed(t_atom_long count, const t_atom *av, t_atom_long length)
{
    if (count % 2)
        return false;
    t_atom_long position = 0;
    for (t_atom_long m = 0; m < count; m += 2) {
        t_atom_long start = atom_getlong(av + m), end = atom_getlong(av + m + 1);
        if (start < position || end < start || end > length)
            return false;
        position = end;
    }
    return true;
}

t_kiv_err regexp_substitute(t_kivpcre *x, const char *subject, t_atomarray *result, t_atomarray *offsets,
                            t_string **out)
{
    const char *tmpl = regexp_template(x);
    if (!tmpl)
        return -1;
    t_atom_long oc = 0, rc = 0;
    t_atom *ov = nullptr, *rv = nullptr;
    atomarray_getatoms64(offsets, &oc, &ov);
    atomarray_getatoms64(result, &rc, &rv);
    const t_atom_long length = static_cast<t_atom_long>(std::strlen(subject));
    if (!regexp_offsets_wellformed(oc, ov, length)) {
        object_error(&x->p_ob, "substring result array malformed\n");
        return -1;
    }
    std::string text;
    t_atom_long position = 0, r = 0;
    for (t_atom_long m = 0; m < oc; m += 2) {
        t_atom_long start = atom_getlong(ov + m), end = atom_getlong(ov + m + 1);
        t_atomarray *groups = nullptr;
        r++;  // the match's own text
        if (r < rc && atom_gettype(rv + r) == A_OBJ) {
            groups = static_cast<t_atomarray *>(atom_getobj(rv + r));
            r++;
        }
        text.append(subject + position, static_cast<size_t>(start - position));
        regexp_prepare(tmpl, groups, text);
        position = end;
    }
    text.append(subject + position);
    *out = string_new(text.c_str());
    return *out ? 0 : -1;
}

}  // namespace

// ---- the class -------------------------------------------------------------------------

extern "C" void kivpcre_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    std::call_once(s_regexp.once, regexp_initclass_once);
}

extern "C" t_kivpcre *kivpcre_new(const char *pattern, const char *substitution) noexcept
{
    std::call_once(s_regexp.once, regexp_initclass_once);
    if (!s_regexp.klass)
        return nullptr;
    auto *x = static_cast<t_kivpcre *>(object_alloc(s_regexp.klass));
    if (!x)
        return nullptr;
    if (pattern) {
        kivpcre_compile(x, pattern);
        if (substitution)
            x->p_substitution = string_new(substitution);
    }
    return x;
}

extern "C" void kivpcre_free(t_kivpcre *x) noexcept
{
    if (!x)
        return;
    regexp_release_pattern(x);
    if (x->p_substitution)
        object_free(x->p_substitution);
    x->p_substitution = nullptr;
}

extern "C" t_kiv_err kivpcre_compile(t_kivpcre *x, const char *pattern) noexcept
{
    if (!x || !pattern)
        return -1;
    const unsigned char *tables = pcre_maketables();
    const char *message = nullptr;
    int offset = 0;
    pcre *code = pcre_compile(pattern, PCRE_UTF8, &message, &offset, tables);
    if (!code) {
        object_error(&x->p_ob, "PCRE compile error %s", message ? message : "");
        regexp_release(tables);
        return -1;
    }
    message = nullptr;
    pcre_extra *study = pcre_study(code, 0, &message);
    if (message) {
        object_error(&x->p_ob, "PCRE study error %s", message);
        if (study)
            pcre_free_study(study);
        regexp_release(code);
        regexp_release(tables);
        return -1;
    }
    regexp_release_pattern(x);
    x->p_code = code;
    x->p_study = study;
    x->p_tables = tables;
    return 0;
}

extern "C" t_kiv_err kivpcre_set_regex(t_kivpcre *x, const char *pattern) noexcept { return kivpcre_compile(x, pattern); }

extern "C" t_string *kivpcre_set_substitution_string(t_kivpcre *x, const char *text) noexcept
{
    if (!x)
        return nullptr;
    if (x->p_substitution)
        object_free(x->p_substitution);
    x->p_substitution = text ? string_new(text) : nullptr;
    return x->p_substitution;
}

extern "C" t_kiv_err kivpcre_do_execute(t_kivpcre *x, const char *subject, t_atomarray **result,
                                        t_atomarray **offsets) noexcept
{
    if (result)
        *result = nullptr;
    if (offsets)
        *offsets = nullptr;
    if (!x || !subject || !result || !offsets || !x->p_code)
        return -1;
    try {
        return regexp_do_execute(x, subject, result, offsets);
    } catch (const std::bad_alloc &) {
        return PCRE_ERROR_NOMEMORY;
    }
}

extern "C" t_kiv_err kivpcre_execute(t_kivpcre *x, const char *subject, t_atomarray **result,
                                     t_string **substituted) noexcept
{
    if (substituted)
        *substituted = nullptr;
    t_atomarray *offsets = nullptr;
    t_kiv_err err = kivpcre_do_execute(x, subject, result, &offsets);
    if (err == 0 && substituted && x->p_substitution)
        kivpcre_substitute(x, subject, *result, offsets, substituted);
    if (offsets)
        object_free(offsets);
    return err;
}

extern "C" t_kiv_err kivpcre_substitute(t_kivpcre *x, const char *subject, t_atomarray *result,
                                        t_atomarray *offsets, t_string **out) noexcept
{
    if (out)
        *out = nullptr;
    if (!x || !subject || !out)
        return -1;
    try {
        return regexp_substitute(x, subject, result, offsets, out);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

extern "C" t_kiv_err kivpcre_prepare_substitution_string(t_kivpcre *x, t_string *out, t_atomarray *groups) noexcept
{
    if (!x || !out)
        return -1;
    const char *tmpl = regexp_template(x);
    if (!tmpl)
        return -1;
    try {
        std::string text;
        bool complete = regexp_prepare(tmpl, groups, text);
        string_append(out, text.c_str());
        return complete ? 0 : -1;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}
