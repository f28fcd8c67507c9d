// Dictionary syntax and the other text and atom forms of dictionaries: the
// translation of "a : 1 2 b : { c : x }" into JSON text for the kernel's
// reader, dictionaries from text and atoms, the atom form of a dictionary,
// and the template test.
//
// The translation is a token list over the source text (no copies) and
// one pass per nesting level over the tokens of that level. Every key and
// string is escaped for JSON, and a token is written as a bare number only
// in a form the JSON reader accepts, so any text translates into JSON that
// the reader takes; only nesting deeper than the reader allows is refused.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/atomarray.h"
#include "kiv/atomtext.h"
#include "kiv/clipboardtext.h"
#include "kiv/json.h"
#include "kiv/sysmem.h"
#include "kiv/syslog.h"
#include "kiv/strutil.h"
#include "objects/dict/dictobj_internal.h"

namespace {

using Tokens = std::vector<std::string_view>;

bool is_char(std::string_view t, char c) { return t.size() == 1 && t[0] == c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hexletter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// ---- Tokens -----------------------------------------------------------------------------

// Blanks, ":", "{" and "}" end a token (the last three are tokens of their
// own); a double quote starts a quoted token, whose text is taken without
// the quotes except that a quoted "{", "}" or ":" keeps them (three
// characters), so it stays a value. Tabs and line ends belong to tokens.
void tokenize(const char *text, Tokens &out)
{
    const char *pending = nullptr;
    const char *c = text;
    auto flush = [&] {
        if (pending && c > pending)
            out.emplace_back(pending, static_cast<size_t>(c - pending));
        pending = nullptr;
    };
    for (; *c; ++c) {
        char ch = *c;
        if (ch == ':' || ch == '{' || ch == '}' || ch == ' ') {
            flush();
            if (ch != ' ')
                out.emplace_back(c, 1);
        } else if (ch == '"') {
            flush();
            const char *start = c + 1;
            const char *q = start;
            while (*q && *q != '"')
                ++q;
            auto length = static_cast<size_t>(q - start);
            bool structure = *q && length == 1 && (*start == '{' || *start == '}' || *start == ':');
            out.emplace_back(structure ? c : start, structure ? 3 : length);
            if (!*q)
                return;  // an unfinished quoted token ends the text
            c = q;
        } else if (!pending) {
            pending = c;
        }
    }
    flush();
}

// ---- Values ----------------------------------------------------------------------------

// A 0xA0 byte that does not continue a UTF-8 sequence is a Latin-1 blank,
// which the JSON reader refuses inside strings.
bool continues_utf8(std::string_view s, size_t i)
{
    auto at = [&](size_t back) { return i >= back ? static_cast<unsigned char>(s[i - back]) : 0u; };
    auto lead = [](unsigned b, unsigned lo) { return b >= lo && b <= 0xF7; };
    auto cont = [](unsigned b) { return b >= 0x80 && b <= 0xBF; };
    return lead(at(1), 0xC0) || (cont(at(1)) && lead(at(2), 0xE0)) ||
           (cont(at(1)) && cont(at(2)) && lead(at(3), 0xF0));
}

void write_string(std::string &out, std::string_view s)
{
    out += '"';
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20 || (c == 0xA0 && !continues_utf8(s, i))) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// The token as a JSON number the reader accepts: an optional sign (a "+"
// is dropped), digits with leading zeros removed, an optional fraction
// (".5" becomes 0.5) and exponent. False when the token is no number.
bool write_number(std::string &out, std::string_view t)
{
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        negative = t[i++] == '-';
    size_t intstart = i;
    while (i < t.size() && is_digit(t[i]))
        ++i;
    std::string_view intpart = t.substr(intstart, i - intstart);
    bool point = i < t.size() && t[i] == '.';
    size_t fracstart = point ? ++i : i;
    while (i < t.size() && is_digit(t[i]))
        ++i;
    std::string_view fraction = t.substr(fracstart, i - fracstart);
    if (intpart.empty() && fraction.empty())
        return false;
    size_t expstart = i;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        size_t digits = i;
        while (i < t.size() && is_digit(t[i]))
            ++i;
        if (i == digits)
            return false;
    }
    if (i != t.size())
        return false;
    size_t zeros = intpart.find_first_not_of('0');
    intpart = zeros == std::string_view::npos ? std::string_view("0") : intpart.substr(zeros);
    if (negative)
        out += '-';
    out += intpart;
    if (point) {
        out += '.';
        out += fraction.empty() ? std::string_view("0") : fraction;
    }
    out += t.substr(expstart);
    return true;
}

bool is_quoted(std::string_view t) { return t.size() >= 2 && t.front() == '"' && t.back() == '"'; }

// One value alone: a plain decimal number (a digit or a point alone, or
// digits with at most one point and a leading minus) is bare.
bool plain_decimal(std::string_view t)
{
    if (t.size() == 1)
        return is_digit(t[0]) || t[0] == '.';
    bool point = false;
    for (size_t i = 0; i < t.size(); ++i) {
        if (is_digit(t[i]))
            continue;
        if (t[i] == '.' && !point)
            point = true;
        else if (!(t[i] == '-' && i == 0))
            return false;
    }
    return true;
}

void write_single(std::string &out, std::string_view t)
{
    if (is_quoted(t))
        out += t;
    else if (t.empty() || !plain_decimal(t) || !write_number(out, t))
        write_string(out, t);
}

// A value in a run of several: digits after an optional leading minus, or
// a number with a point, are bare; but a token whose first character that
// is not a digit (or the leading minus) is a hexadecimal letter stays text.
bool bare_in_run(std::string_view t)
{
    size_t start = t.size() > 1 && t[0] == '-' ? 1 : 0;
    size_t first = start;
    while (first < t.size() && is_digit(t[first]))
        ++first;
    if (first == t.size())
        return first > start;
    if (is_hexletter(t[first]))
        return false;
    return t.find('.') != std::string_view::npos;
}

void write_in_run(std::string &out, std::string_view t)
{
    if (is_quoted(t))
        out += t;
    else if (t.empty() || !bare_in_run(t) || !write_number(out, t))
        write_string(out, t);
}

// ---- Levels ------------------------------------------------------------------------------

class Translator {
public:
    Translator(const Tokens &t, std::string &out) : t_(t), out_(out) {}

    // The tokens [b, e) as one JSON object; false when they nest deeper
    // than the JSON reader accepts.
    bool object(size_t b, size_t e, int level)
    {
        if (level > JSONREADER_MAXDEPTH)
            return false;
        out_ += "{\n";
        std::vector<size_t> colons = pair_colons(b, e);
        for (size_t k = 0; k < colons.size(); ++k) {
            size_t c = colons[k];
            size_t vend = k + 1 < colons.size() ? colons[k + 1] - 1 : e;
            // A quoted "{", "}" or ":" as a key is that character.
            std::string_view key = t_[c - 1];
            out_ += '\t';
            write_string(out_, is_quoted(key) ? key.substr(1, key.size() - 2) : key);
            out_ += " : ";
            if (!value(c + 1, vend < c + 1 ? c + 1 : vend, level))
                return false;
        }
        if (!colons.empty())
            out_.resize(out_.size() - 2);
        out_ += "\n}\n";
        return true;
    }

private:
    // The colons at depth 0 that begin pairs; a "{" first does not count
    // (it opens the level itself), nor a colon first.
    std::vector<size_t> pair_colons(size_t b, size_t e) const
    {
        std::vector<size_t> colons;
        long depth = 0;
        for (size_t i = b; i < e; ++i) {
            if (is_char(t_[i], '{')) {
                if (i != b)
                    ++depth;
            } else if (is_char(t_[i], '}')) {
                if (depth > 0)
                    --depth;
            } else if (is_char(t_[i], ':') && depth == 0 && i != b) {
                colons.push_back(i);
            }
        }
        return colons;
    }

    // Exactly one "{" opening at depth 0, first, with a "}" last.
    bool one_group(size_t b, size_t e) const
    {
        if (e - b < 2 || !is_char(t_[b], '{') || !is_char(t_[e - 1], '}'))
            return false;
        long depth = 0;
        long opened = 0;
        for (size_t i = b; i < e; ++i) {
            if (is_char(t_[i], '{')) {
                opened += depth == 0 ? 1 : 0;
                ++depth;
            } else if (is_char(t_[i], '}') && depth > 0) {
                --depth;
            }
        }
        return opened == 1;
    }

    bool value(size_t b, size_t e, int level)
    {
        if (e - b == 1) {
            write_single(out_, t_[b]);
            out_ += ",\n";
            return true;
        }
        if (e - b > 1 && one_group(b, e)) {
            if (!object(b, e, level + 1))
                return false;
            out_ += ", ";
            return true;
        }
        while (e > b && is_char(t_[e - 1], '}'))
            --e;
        if (e == b) {
            out_ += "\"*\",\n";
            return true;
        }
        if (e - b >= 2)
            out_ += "[ ";
        for (size_t i = b; i < e; ++i) {
            out_ += '\t';
            write_in_run(out_, t_[i]);
            out_ += ", ";
        }
        out_.resize(out_.size() - 2);
        out_ += e - b >= 2 ? " ],\n" : " ,\n";
        return true;
    }

    const Tokens &t_;
    std::string &out_;
};

}  // namespace

long dictsyntax_tojson(const char *text, std::string &out)
{
    Tokens tokens;
    tokenize(text, tokens);
    out.clear();
    out.reserve(std::strlen(text) * 2 + 8);
    Translator translate(tokens, out);
    return translate.object(0, tokens.size(), 1) ? 0 : -1;
}

std::string dict_jsontext(t_dictionary *d)
{
    std::string text;
    t_jsonwriter *w = jsonwriter_new();
    if (!w)
        return text;
    t_handle h = nullptr;
    if (jsonwriter_writedictionary(w, d) == 0 && jsonwriter_getoutput(w, &h) == 0 && h && *h)
        text = *h;
    object_free(w);
    return text;
}

// ---- Dictionaries from text ------------------------------------------------------------------

t_kiv_err dictobj_jsonfromstring(long *jsonsize, char **json, const char *str) noexcept
{
    if (!jsonsize || !json || !str)
        return KIV_ERR_INVALID_PTR;
    *json = nullptr;
    *jsonsize = 0;
    try {
        std::string out;
        if (dictsyntax_tojson(str, out) != 0)
            return KIV_ERR_GENERIC;
        char *block = sysmem_newptr(out.size() + 1);
        if (!block)
            return KIV_ERR_OUT_OF_MEM;
        std::memcpy(block, out.c_str(), out.size() + 1);
        *json = block;
        *jsonsize = static_cast<long>(out.size());
        return KIV_ERR_NONE;
    } catch (const std::bad_alloc &) {
        return KIV_ERR_OUT_OF_MEM;
    }
}

namespace {

t_kiv_err parse_json(t_dictionary **d, const char *text, size_t length, char *errorstring)
{
    t_jsonreader *reader = jsonreader_new();
    if (!reader)
        return KIV_ERR_GENERIC;
    t_atom value;
    value.a_type = A_NOTHING;
    value.a_w.w_obj = nullptr;
    t_kiv_err err = jsonreader_parse_len(reader, text, static_cast<t_atom_long>(length), &value);
    if (err != 0) {
        if (errorstring) {
            char full[JSONREADER_ERRORSTRING_SIZE];
            jsonreader_errorstring(reader, text, full);
            strncpy_zero(errorstring, full, DICTOBJ_ERRORSTRING_SIZE);
        } else {
            cpost("dict_dictionaryfromstring(): json parsing failed to produce dictionary \n");
        }
        object_free(reader);
        return err;
    }
    object_free(reader);
    if (atomisdictionary(&value)) {
        *d = reinterpret_cast<t_dictionary *>(value.a_w.w_obj);
        return KIV_ERR_NONE;
    }
    if (value.a_type == A_OBJ && value.a_w.w_obj)
        object_free(value.a_w.w_obj);
    return KIV_ERR_GENERIC;
}

}  // namespace

t_kiv_err dictobj_dictionaryfromstring(t_dictionary **d, const char *str, long str_is_json, char *errorstring) noexcept
{
    if (!d)
        return KIV_ERR_INVALID_PTR;
    if (*d)
        object_free(*d);
    *d = nullptr;
    if (!str)
        return KIV_ERR_GENERIC;
    try {
        if (str_is_json)
            return parse_json(d, str, std::strlen(str), errorstring);
        std::string json;
        if (dictsyntax_tojson(str, json) != 0)
            return KIV_ERR_GENERIC;
        return parse_json(d, json.c_str(), json.size(), errorstring);
    } catch (const std::bad_alloc &) {
        return KIV_ERR_OUT_OF_MEM;
    }
}

namespace {

// The atoms as text without backslash escapes, after the head text when
// one is given; false when no text can be had.
bool atoms_text(long ac, t_atom *av, const char *head, std::string &out)
{
    out = head ? head : "";
    if (ac <= 0)
        return true;
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(ac, av, &size, &text, ATOMTEXT_NOESCAPE) != 0 || !text)
        return false;
    if (head)
        out += ' ';
    out += text;
    sysmem_freeptr(text);
    return true;
}

}  // namespace

t_kiv_err dictobj_dictionaryfromatoms(t_dictionary **d, long ac, t_atom *av) noexcept
{
    if (!d)
        return KIV_ERR_INVALID_PTR;
    try {
        std::string text;
        if (!atoms_text(ac, av, nullptr, text))
            return KIV_ERR_GENERIC;
        return dictobj_dictionaryfromstring(d, text.c_str(), 0, nullptr);
    } catch (const std::bad_alloc &) {
        return KIV_ERR_OUT_OF_MEM;
    }
}

namespace {

// The text of compressed JSON (headless) into out; false when the text
// does not decompress.
bool decompress(const char *text, std::string &out)
{
    t_handle h = sysmem_newhandle(0);
    if (!h)
        return false;
    bool ok = compression_decompressjson_headless(text, static_cast<long>(std::strlen(text)), h) == 0;
    if (ok)
        out = *h ? *h : "";
    sysmem_freehandle(h);
    return ok;
}

t_kiv_err fromatoms_extended(t_dictionary **d, long ac, t_atom *av)
{
    const char *first = nullptr;
    if (av[0].a_type == A_SYM && av[0].a_w.w_sym)
        first = av[0].a_w.w_sym->s_name;
    else if (atomisstring(&av[0]))
        first = string_getptr(reinterpret_cast<t_string *>(av[0].a_w.w_obj));
    if (!first)
        return KIV_ERR_GENERIC;
    std::string decompressed;
    const char *text = first;
    if (is_digit(first[0]) && decompress(first, decompressed)) {
        if (decompressed.empty())
            return KIV_ERR_GENERIC;
        text = decompressed.c_str();
    }
    char errtext[DICTOBJ_ERRORSTRING_SIZE];
    if (text[0] == '{') {
        dictobj_dictionaryfromstring(d, text, 1, errtext);
    } else if (ac == 1) {
        dictobj_dictionaryfromstring(d, text, 0, errtext);
    } else {
        std::string joined;
        if (atoms_text(ac - 1, av + 1, first, joined))
            dictobj_dictionaryfromstring(d, joined.c_str(), 0, nullptr);
    }
    return KIV_ERR_NONE;
}

}  // namespace

t_kiv_err dictobj_dictionaryfromatoms_extended(t_dictionary **d, t_symbol *, long ac, t_atom *av) noexcept
{
    if (!d)
        return KIV_ERR_INVALID_PTR;
    if (ac <= 0 || !av)
        return KIV_ERR_GENERIC;
    try {
        return fromatoms_extended(d, ac, av);
    } catch (const std::bad_alloc &) {
        return KIV_ERR_OUT_OF_MEM;
    }
}

// ---- The atom form ---------------------------------------------------------------------------

namespace {

class AtomWriter {
public:
    AtomWriter(t_atom *block, long capacity) : block_(block), capacity_(capacity) {}

    t_atom *block() const { return block_; }
    long used() const { return used_; }

    // Every key with values, in insertion order; false without memory or
    // when the dictionaries nest deeper than JSON allows (a dictionary that
    // holds itself would never end).
    bool dictionary(t_dictionary *d, int level)
    {
        return level <= JSONREADER_MAXDEPTH && dict_eachkey(d, [&](t_symbol *key) { return entry(d, key, level); });
    }

private:
    bool entry(t_dictionary *d, t_symbol *key, int level)
    {
        const DictSyms &y = dictsyms();
        long n = 0;
        t_atom *values = nullptr;
        if (dictionary_getatoms(d, key, &n, &values) != 0 || n <= 0 || !values)
            return true;
        bool nested = atomisdictionary(&values[0]);
        if (!room(nested ? 3 : n + 2))
            return false;
        put_sym(key);
        put_sym(y.colon);
        if (nested) {
            put_sym(y.open);
            if (!dictionary(reinterpret_cast<t_dictionary *>(values[0].a_w.w_obj), level + 1) || !room(1))
                return false;
            put_sym(y.close);
            return true;
        }
        for (long i = 0; i < n; ++i) {
            t_atom a = values[i];
            if (a.a_type == A_SYM)
                atom_setsym(&a, quoted(a.a_w.w_sym));
            block_[used_++] = a;
        }
        return true;
    }

    static t_symbol *quoted(t_symbol *s)
    {
        const DictSyms &y = dictsyms();
        return s == y.open ? y.quoted_open : s == y.close ? y.quoted_close : s == y.colon ? y.quoted_colon : s;
    }

    void put_sym(t_symbol *s) { atom_setsym(&block_[used_++], s); }

    // Room for need more atoms and 4 to spare, doubling the block.
    bool room(long need)
    {
        long capacity = capacity_ > 0 ? capacity_ : 4;
        while (used_ + need + 4 > capacity)
            capacity *= 2;
        if (capacity == capacity_)
            return true;
        auto bytes = static_cast<t_ptr_size>(capacity) * sizeof(t_atom);
        t_atom *grown = reinterpret_cast<t_atom *>(block_ ? sysmem_resizeptr(block_, bytes) : sysmem_newptr(bytes));
        if (!grown)
            return false;
        block_ = grown;
        capacity_ = capacity;
        return true;
    }

    t_atom *block_;
    long capacity_;
    long used_ = 0;
};

}  // namespace

t_kiv_err dictobj_dictionarytoatoms(t_dictionary *d, long *ac, t_atom **av) noexcept
{
    if (!d || !ac || !av)
        return KIV_ERR_INVALID_PTR;
    bool callers = *ac > 0 && *av;
    long capacity = callers ? *ac : 4 * static_cast<long>(dictionary_getentrycount(d));
    t_atom *block = callers ? *av : nullptr;
    if (!callers && capacity > 0) {
        block = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(capacity) * sizeof(t_atom)));
        if (!block)
            capacity = 0;
    }
    AtomWriter writer(block, block ? capacity : 0);
    dictionary_transaction_lock(d);
    bool ok = writer.dictionary(d, 1);
    dictionary_transaction_unlock(d);
    *av = writer.block();
    *ac = writer.used();
    return ok && writer.used() > 0 ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

// ---- Templates --------------------------------------------------------------------------------

namespace {

const char *string_text(const t_atom &a)
{
    const char *text = string_getptr(reinterpret_cast<t_string *>(a.a_w.w_obj));
    return text ? text : "";
}

bool value_matches(const t_atom &want, const t_atom &have)
{
    bool wantstring = atomisstring(&want);
    bool havestring = atomisstring(&have);
    if (wantstring && havestring)
        return std::strcmp(string_text(want), string_text(have)) == 0;
    if (want.a_type == A_SYM && havestring)
        return std::strcmp(want.a_w.w_sym->s_name, string_text(have)) == 0;
    if (wantstring && have.a_type == A_SYM)
        return std::strcmp(string_text(want), have.a_w.w_sym->s_name) == 0;
    if (want.a_type != have.a_type)
        return false;
    if (want.a_type == A_SYM)
        return want.a_w.w_sym == have.a_w.w_sym;
    if (want.a_type == A_OBJ)
        return want.a_w.w_obj == have.a_w.w_obj;
    return std::memcmp(&want.a_w, &have.a_w, sizeof want.a_w) == 0;
}

bool matches(t_dictionary *tmpl, t_dictionary *cand, int level);

bool key_matches(t_dictionary *tmpl, t_dictionary *cand, t_symbol *key, int level)
{
    long tn = 0;
    long cn = 0;
    t_atom *tv = nullptr;
    t_atom *cv = nullptr;
    if (dictionary_getatoms_ext(cand, key, 0, &cn, &cv) != 0 || cn < 1 || !cv)
        return false;
    if (dictionary_getatoms_ext(tmpl, key, 0, &tn, &tv) != 0)
        return false;
    // The wildcard, as a symbol or as the string a JSON template holds.
    t_atom any;
    atom_setsym(&any, gensym("*"));
    if (tn >= 1 && value_matches(any, tv[0]))
        return true;
    if (tn == 1 && atomisdictionary(&tv[0]) && atomisdictionary(&cv[0]))
        return matches(reinterpret_cast<t_dictionary *>(tv[0].a_w.w_obj),
                       reinterpret_cast<t_dictionary *>(cv[0].a_w.w_obj), level + 1);
    if (cn < tn)
        return false;
    for (long i = 0; i < tn; ++i)
        if (!value_matches(tv[i], cv[i]))
            return false;
    return true;
}

bool matches(t_dictionary *tmpl, t_dictionary *cand, int level)
{
    return level <= JSONREADER_MAXDEPTH &&
           dict_eachkey(tmpl, [&](t_symbol *key) { return key_matches(tmpl, cand, key, level); });
}

}  // namespace

long dictobj_validate(t_object *templatedict, t_object *candidate) noexcept
{
    const DictSyms &y = dictsyms();
    if (!dict_isa(templatedict, y.dictionary) || !dict_isa(candidate, y.dictionary))
        return 0;
    return matches(reinterpret_cast<t_dictionary *>(templatedict), reinterpret_cast<t_dictionary *>(candidate), 1)
               ? 1
               : 0;
}
