// The "yaml" class (nobox): YAML files to dictionaries and back, on
// yaml-cpp. Its two methods are what dictionary files ask of it by name:
// "dictionary_yamlread" (object, file name, path id, dictionary out) and
// "dictionary_yamlwrite" (object, dictionary, file name, path id).
//
// The values read follow the JSON reader's: a mapping becomes a read-only
// dictionary with its keys in document order, a sequence an atom array
// that owns the objects it holds, a plain scalar a number, true and false
// the longs 1 and 0, null a nothing atom, any other text (and every quoted
// scalar) a string object that becomes a symbol on its first fetch. Writing
// gives each symbol that would read back as something else quotes, and
// each float a point, so that what is written reads back as it was.
//
// The file is outside input: nesting deeper than the JSON reader allows,
// and documents whose aliases would expand beyond a million values, are
// refused. yaml-cpp itself is reached through platform/yamlcpp.h, which
// gives its errors back as text.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/data/dictfile_internal.h"
#include "kernel/data/dictionary_internal.h"
#include "kernel/files/fileerror.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "platform/yamlcpp.h"

namespace {

constexpr int kMaxDepth = JSONREADER_MAXDEPTH;
constexpr long kMaxValues = 1L << 20;

struct t_yaml {
    t_object y_ob;
};

struct YamlState {
    // Made once (any thread); read afterwards.
    std::once_flag once;
    t_kivclass *klass = nullptr;
};

YamlState s_yaml;

// Stops a conversion: the text goes to the system log.
struct YamlRefused {
    const char *why;
};

// ---- Scalars ---------------------------------------------------------------------------

enum class ScalarKind { null, boolean, integer, real, text };

bool all_of(const char *p, const char *end, const char *set)
{
    if (p == end)
        return false;
    for (; p < end; ++p) {
        if (!std::strchr(set, *p))
            return false;
    }
    return true;
}

bool is_oneof(const std::string &s, std::initializer_list<const char *> words)
{
    for (const char *w : words) {
        if (s == w)
            return true;
    }
    return false;
}

// Whether the text is a float of the YAML core schema:
// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? or .inf / .nan.
bool is_real(const std::string &s)
{
    const char *p = s.c_str();
    const char *end = p + s.size();
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    std::string rest(p, end);
    if (is_oneof(rest, {".inf", ".Inf", ".INF"}) || (p == s.c_str() && is_oneof(s, {".nan", ".NaN", ".NAN"})))
        return true;
    const char *digits = p;
    while (p < end && *p >= '0' && *p <= '9')
        ++p;
    bool whole = p > digits;
    bool fraction = false;
    if (p < end && *p == '.') {
        const char *f = ++p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        fraction = p > f;
    }
    if (!whole && !fraction)
        return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '-' || *p == '+'))
            ++p;
        return all_of(p, end, "0123456789");
    }
    return p == end;
}

bool is_integer(const std::string &s)
{
    const char *p = s.c_str();
    const char *end = p + s.size();
    if (s.size() > 2 && s[0] == '0' && s[1] == 'x')
        return all_of(p + 2, end, "0123456789abcdefABCDEF");
    if (s.size() > 2 && s[0] == '0' && s[1] == 'o')
        return all_of(p + 2, end, "01234567");
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    return all_of(p, end, "0123456789");
}

ScalarKind scalar_kind(const std::string &s)
{
    if (s.empty() || is_oneof(s, {"~", "null", "Null", "NULL"}))
        return ScalarKind::null;
    if (is_oneof(s, {"true", "True", "TRUE", "false", "False", "FALSE"}))
        return ScalarKind::boolean;
    if (is_integer(s))
        return ScalarKind::integer;
    if (is_real(s))
        return ScalarKind::real;
    return ScalarKind::text;
}

double real_value(const std::string &s)
{
    const char *p = s.c_str();
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (*p == '.' && (p[1] == 'i' || p[1] == 'I'))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (*p == '.' && (p[1] == 'n' || p[1] == 'N'))
        return std::nan("");
    double value = 0.0;
    // from_chars reads the C locale's numbers whatever the process locale.
    std::from_chars(p, s.c_str() + s.size(), value);
    return negative ? -value : value;
}

void integer_atom(const std::string &s, t_atom *out)
{
    const char *p = s.c_str();
    const char *end = p + s.size();
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
        base = s[1] == 'x' ? 16 : 8;
        p += 2;
    }
    bool negative = base == 10 && *p == '-';
    if (base == 10 && (*p == '-' || *p == '+'))
        ++p;
    unsigned long long magnitude = 0;
    auto [ptr, ec] = std::from_chars(p, end, magnitude, base);
    (void)ptr;
    unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    if (ec != std::errc() || magnitude > limit) {
        // Too large for a long: the nearest float.
        atom_setfloat(out, base == 10 ? real_value(s) : static_cast<double>(magnitude));
        return;
    }
    auto value = static_cast<t_atom_long>(negative ? 0 - magnitude : magnitude);
    atom_setlong(out, value);
}

// A plain scalar as an atom; quoted ones (tag "!") and "!!str" are text.
void scalar_atom(yamlcpp_node n, t_atom *out)
{
    size_t length = 0;
    const char *chars = yamlcpp_scalar(n, &length);
    const std::string text(chars, length);
    ScalarKind kind = yamlcpp_istext(n) ? ScalarKind::text : scalar_kind(text);
    switch (kind) {
    case ScalarKind::null:
        out->a_type = A_NOTHING;
        out->a_w.w_long = 0;
        return;
    case ScalarKind::boolean:
        atom_setlong(out, text[0] == 't' || text[0] == 'T' ? 1 : 0);
        return;
    case ScalarKind::integer:
        integer_atom(text, out);
        return;
    case ScalarKind::real:
        atom_setfloat(out, real_value(text));
        return;
    case ScalarKind::text:
        break;
    }
    t_string *string = string_new(text.c_str());
    if (!string || !string_getptr(string)) {
        if (string)
            object_free(string);
        throw std::bad_alloc();
    }
    atom_setobj(out, string);
}

// ---- Reading ---------------------------------------------------------------------------

// yaml-cpp's error, raised as its own exceptions were.
[[noreturn]] void yaml_failed(const char *why) { throw std::runtime_error(why); }

class Reader {
public:
    explicit Reader(yamlcpp_document *doc) : doc_(doc) {}

    // The value of the node (throws YamlRefused, yaml-cpp's errors or
    // bad_alloc; nothing made is left behind).
    void value(yamlcpp_node n, t_atom *out, int depth)
    {
        if (depth > kMaxDepth)
            throw YamlRefused{"nesting too deep"};
        if (++values_ > kMaxValues)
            throw YamlRefused{"too many values"};
        switch (yamlcpp_type(n)) {
        case YAMLCPP_MAP:
            atom_setobj(out, mapping(n, depth));
            return;
        case YAMLCPP_SEQUENCE:
            atom_setobj(out, sequence(n, depth));
            return;
        case YAMLCPP_SCALAR:
            scalar_atom(n, out);
            return;
        default:
            out->a_type = A_NOTHING;
            out->a_w.w_long = 0;
            return;
        }
    }

    t_dictionary *mapping(yamlcpp_node n, int depth)
    {
        size_t size = yamlcpp_size(n);
        unsigned long slots = size > 59 ? static_cast<unsigned long>(size) | 1UL : 0;
        std::vector<yamlcpp_node> keys(size), values(size);
        entries(n, keys.data(), values.data(), size);
        t_dictionary *d = dictionary_new_readonly(slots);
        if (!d)
            throw std::bad_alloc();
        try {
            for (size_t i = 0; i < size; ++i)
                store(d, keys[i], values[i], depth);
        } catch (...) {
            object_free(d);
            throw;
        }
        return d;
    }

private:
    void entries(yamlcpp_node n, yamlcpp_node *keys, yamlcpp_node *values, size_t size)
    {
        char why[256] = {};
        if (size && !yamlcpp_entries(doc_, n, keys, values, size, why, sizeof why))
            yaml_failed(why);
    }

    void store(t_dictionary *d, yamlcpp_node key, yamlcpp_node item, int depth)
    {
        int type = yamlcpp_type(key);
        if (type != YAMLCPP_SCALAR && type != YAMLCPP_NULL)
            throw YamlRefused{"a key that is not a scalar"};
        size_t length = 0;
        const char *chars = type == YAMLCPP_SCALAR ? yamlcpp_scalar(key, &length) : "";
        t_symbol *k = gensym(std::string(chars, length).c_str());
        t_atom a;
        value(item, &a, depth + 1);
        if (dictionary_store(d, k, &a, 0) != 0) {
            release(a);
            throw std::bad_alloc();
        }
    }

    t_object *sequence(yamlcpp_node n, int depth)
    {
        std::vector<t_atom> atoms;
        try {
            size_t size = yamlcpp_size(n);
            std::vector<yamlcpp_node> items(size);
            entries(n, nullptr, items.data(), size);
            atoms.reserve(size);
            for (yamlcpp_node item : items) {
                t_atom a;
                value(item, &a, depth + 1);
                atoms.push_back(a);
            }
        } catch (...) {
            for (const t_atom &a : atoms)
                release(a);
            throw;
        }
        long count = static_cast<long>(atoms.size());
        t_atomarray *array = atomarray_new(count, atoms.data());
        if (!array || array->ac != count) {
            if (array)
                object_free(array);
            for (const t_atom &a : atoms)
                release(a);
            throw std::bad_alloc();
        }
        atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);
        return &array->ob;
    }

    static void release(const t_atom &a)
    {
        if (a.a_type == A_OBJ && a.a_w.w_obj)
            object_free(a.a_w.w_obj);
    }

    yamlcpp_document *doc_;
    long values_ = 0;
};

// The dictionary of a whole document: a mapping, or nothing at all (an
// empty dictionary). Documents whose aliases expand beyond the limit are
// refused before anything is built.
t_dictionary *document(const std::string &text)
{
    char why[256] = {};
    std::unique_ptr<yamlcpp_document, void (*)(yamlcpp_document *)> doc(
        yamlcpp_load(text.data(), text.size(), kMaxValues, why, sizeof why), yamlcpp_free);
    if (!doc) {
        if (std::strcmp(why, "too many values") == 0)
            throw YamlRefused{"too many values"};
        yaml_failed(why);
    }
    yamlcpp_node root = yamlcpp_root(doc.get());
    Reader reader(doc.get());
    if (yamlcpp_type(root) == YAMLCPP_MAP)
        return reader.mapping(root, 0);
    if (yamlcpp_type(root) == YAMLCPP_NULL) {
        t_dictionary *d = dictionary_new_readonly(0);
        if (!d)
            throw std::bad_alloc();
        return d;
    }
    throw YamlRefused{"the document is not a mapping"};
}

// ---- Writing ---------------------------------------------------------------------------

// The text of a float that reads back as the same float (and as a float:
// it always has a point or an exponent).
std::string real_text(double value)
{
    if (std::isnan(value))
        return ".nan";
    if (std::isinf(value))
        return value < 0 ? "-.inf" : ".inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

// Whether a symbol's text must be quoted so that it reads back as text (in
// this reader or in one that knows the older yes/no/on/off booleans).
bool needs_quotes(const std::string &text)
{
    return scalar_kind(text) != ScalarKind::text ||
           is_oneof(text, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off",
                           "Off", "OFF"});
}

// Emits a dictionary. Nothing is thrown out of a dictionary walk (its
// locks would stay taken): a failure is kept in failed() and the rest of
// the walk does nothing.
class Writer {
public:
    explicit Writer(yamlcpp_emitter *out) : out_(out) {}

    const char *failed() const { return failed_; }

    void dictionary(t_dictionary *d, int depth)
    {
        if (depth > kMaxDepth) {
            failed_ = "nesting too deep";
            return;
        }
        emit(YAMLCPP_BEGINMAP);
        Level level{this, depth + 1};
        // The order list stays unlocked around each entry, so a dictionary
        // that refers to itself reaches the depth limit, not a deadlock.
        dictionary_transaction_lock(d);
        dictionary_funall_typed<&Writer::visit>(d, &level);
        dictionary_transaction_unlock(d);
        emit(YAMLCPP_ENDMAP);
    }

private:
    struct Level {
        Writer *writer;
        int depth;
    };

    static void visit(t_dictionary_entry *e, Level *level) { level->writer->entry(e, level->depth); }

    void entry(t_dictionary_entry *e, int depth)
    {
        if (failed_)
            return;
        try {
            emit(YAMLCPP_KEY);
            text(e->e_key ? e->e_key->s_name : "");
            emit(YAMLCPP_VALUE);
            // A memory block has no text of its own.
            if (e->e_flags & DICTIONARY_FLAG_MEMORY)
                emit(YAMLCPP_NULLVALUE);
            else
                atom(e->e_value, depth);
        } catch (const std::exception &) {
            failed_ = "out of memory";
        }
    }

    void text(const std::string &s)
    {
        if (needs_quotes(s))
            emit(YAMLCPP_DOUBLEQUOTED);
        if (!failed_ && !yamlcpp_emit_text(out_, s.data(), s.size()))
            failed_ = "out of memory";
    }

    void array(t_atomarray *array, int depth)
    {
        if (depth > kMaxDepth) {
            failed_ = "nesting too deep";
            return;
        }
        bool flat = true;
        for (t_atom_long i = 0; i < array->ac && flat; ++i)
            flat = array->av[i].a_type != A_OBJ || atomisstring(array->av + i);
        if (flat)
            emit(YAMLCPP_FLOW);
        emit(YAMLCPP_BEGINSEQ);
        for (t_atom_long i = 0; i < array->ac; ++i)
            atom(array->av[i], depth + 1);
        emit(YAMLCPP_ENDSEQ);
    }

    void object(t_object *x, int depth)
    {
        if (!x || !object_isvalid(x)) {
            emit(YAMLCPP_NULLVALUE);
        } else if (dictionary_isdictionary(x)) {
            dictionary(reinterpret_cast<t_dictionary *>(x), depth);
        } else if (object_classname(x) == gensym("atomarray")) {
            array(reinterpret_cast<t_atomarray *>(x), depth);
        } else if (object_classname(x) == gensym("string")) {
            const char *s = string_getptr(reinterpret_cast<t_string *>(x));
            text(s ? s : "");
        } else {
            text(object_classname(x)->s_name);
        }
    }

    void atom(const t_atom &a, int depth)
    {
        char dollar[16];
        switch (a.a_type) {
        case A_LONG:
            if (!failed_ && !yamlcpp_emit_long(out_, static_cast<long long>(a.a_w.w_long)))
                failed_ = "out of memory";
            return;
        case A_FLOAT: {
            std::string real = real_text(a.a_w.w_float);
            if (!failed_ && !yamlcpp_emit_text(out_, real.data(), real.size()))
                failed_ = "out of memory";
            return;
        }
        case A_SYM:
            text(a.a_w.w_sym && a.a_w.w_sym->s_name ? a.a_w.w_sym->s_name : "");
            return;
        case A_OBJ:
            object(a.a_w.w_obj, depth);
            return;
        case A_SEMI:
            text(";");
            return;
        case A_COMMA:
            text(",");
            return;
        case A_DOLLAR:
            std::snprintf(dollar, sizeof dollar, "$%ld", static_cast<long>(a.a_w.w_long));
            text(dollar);
            return;
        case A_DOLLSYM:
            text(std::string("$") + (a.a_w.w_sym ? a.a_w.w_sym->s_name : ""));
            return;
        default:
            emit(YAMLCPP_NULLVALUE);
            return;
        }
    }

    // Once the emitter failed nothing more is given to it.
    void emit(int manip)
    {
        if (!failed_ && !yamlcpp_emit(out_, manip))
            failed_ = "out of memory";
    }

    yamlcpp_emitter *out_;
    const char *failed_ = nullptr;
};

// ---- The class's methods ------------------------------------------------------------------

void yaml_refused(const char *name, const char *why) { cpost("dictionary_read_yaml error in %s:\n%s\n", name, why); }

t_kiv_err yaml_dictionary_read(t_yaml *, const char *name, short path, t_dictionary **out)
{
    t_handle h = nullptr;
    t_kiv_err err = dictfile_beginread(name, path, out, &h);
    if (err != 0)
        return err;
    try {
        *out = document(std::string(*h, strnlen(*h, sysmem_handlesize(h))));
    } catch (const YamlRefused &refused) {
        yaml_refused(name, refused.why);
        err = -1;
    } catch (const std::exception &e) {
        yaml_refused(name, e.what());
        err = -1;
    } catch (...) {
        err = -1;
    }
    sysmem_freehandle(h);
    return err;
}

t_kiv_err yaml_dictionary_write(t_yaml *, t_dictionary *d, const char *name, short path)
{
    if (!dictionary_isdictionary(d) || !name)
        return -1;
    std::string text;
    std::unique_ptr<yamlcpp_emitter, void (*)(yamlcpp_emitter *)> out(yamlcpp_emitter_new(), yamlcpp_emitter_free);
    if (!out)
        return -1;
    try {
        Writer writer(out.get());
        writer.dictionary(d, 0);
        if (writer.failed()) {
            cpost("dictionary_write_yaml error in %s:\n%s\n", name, writer.failed());
            return -1;
        }
        size_t size = 0;
        const char *error = nullptr;
        const char *emitted = yamlcpp_emitted(out.get(), &size, &error);
        if (!emitted) {
            cpost("dictionary_write_yaml error in %s:\n%s\n", name, error ? error : "");
            return -1;
        }
        text.assign(emitted, size);
        text += '\n';
    } catch (...) {
        return -1;
    }
    t_handle h = sysmem_newhandle(0);
    if (!h || sysmem_ptrandhand(text.data(), h, text.size()) != 0) {
        if (h)
            sysmem_freehandle(h);
        return -1;
    }
    bool created = true;
    t_kiv_err err = dictfile_writetext(name, path, h, &created);
    if (!created)
        object_error(nullptr, "error %d writing %s%s", static_cast<int>(err), name, fileerror_suffix(err));
    sysmem_freehandle(h);
    return err;
}

void *yaml_new() { return object_alloc(s_yaml.klass); }

void yaml_free(t_yaml *) {}

void yaml_initclass_once()
{
    t_symbol *nobox = gensym("nobox");
    // An outside "yaml" class registered first is the one used.
    if (class_findbyname(nobox, gensym("yaml")))
        return;
    auto b = classbuild<t_yaml>::make<yaml_new, yaml_free>("yaml");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<yaml_dictionary_read, A_CANT>("dictionary_yamlread");
    b.addmethod<yaml_dictionary_write, A_CANT>("dictionary_yamlwrite");
    s_yaml.klass = c;
    if (class_register(nobox, c) != 0)
        s_yaml.klass = nullptr;
}

}  // namespace

void yaml_initclass() { std::call_once(s_yaml.once, yaml_initclass_once); }
