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
// refused. No yaml-cpp exception leaves this file.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "kernel/data/dictfile_internal.h"
#include "kernel/data/dictionary_internal.h"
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
void scalar_atom(const YAML::Node &n, t_atom *out)
{
    const std::string &text = n.Scalar();
    const std::string &tag = n.Tag();
    ScalarKind kind = (tag == "!" || tag == "tag:yaml.org,2002:str") ? ScalarKind::text : scalar_kind(text);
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

class Reader {
public:
    // The value of the node (throws YamlRefused, yaml-cpp's exceptions or
    // bad_alloc; nothing made is left behind).
    void value(const YAML::Node &n, t_atom *out, int depth)
    {
        if (depth > kMaxDepth)
            throw YamlRefused{"nesting too deep"};
        if (++values_ > kMaxValues)
            throw YamlRefused{"too many values"};
        switch (n.Type()) {
        case YAML::NodeType::Map:
            atom_setobj(out, mapping(n, depth));
            return;
        case YAML::NodeType::Sequence:
            atom_setobj(out, sequence(n, depth));
            return;
        case YAML::NodeType::Scalar:
            scalar_atom(n, out);
            return;
        default:
            out->a_type = A_NOTHING;
            out->a_w.w_long = 0;
            return;
        }
    }

    t_dictionary *mapping(const YAML::Node &n, int depth)
    {
        unsigned long slots = n.size() > 59 ? static_cast<unsigned long>(n.size()) | 1UL : 0;
        t_dictionary *d = dictionary_new_readonly(slots);
        if (!d)
            throw std::bad_alloc();
        try {
            for (auto it = n.begin(); it != n.end(); ++it)
                store(d, it->first, it->second, depth);
        } catch (...) {
            object_free(d);
            throw;
        }
        return d;
    }

private:
    void store(t_dictionary *d, const YAML::Node &key, const YAML::Node &item, int depth)
    {
        if (!key.IsScalar() && !key.IsNull())
            throw YamlRefused{"a key that is not a scalar"};
        t_symbol *k = gensym(key.IsScalar() ? key.Scalar().c_str() : "");
        t_atom a;
        value(item, &a, depth + 1);
        if (dictionary_store(d, k, &a, 0) != 0) {
            release(a);
            throw std::bad_alloc();
        }
    }

    t_object *sequence(const YAML::Node &n, int depth)
    {
        std::vector<t_atom> atoms;
        try {
            atoms.reserve(n.size());
            for (const YAML::Node &item : n) {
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

    long values_ = 0;
};

// Counts the values a document stands for once its aliases are expanded,
// from the parser's events and without building anything: an alias adds
// the size its anchor's node had. A few lines of aliases can stand for a
// billion values, which would take the reader minutes to build and throw
// away. Map keys are not values; counts stop growing past the limit.
class ExpansionCounter : public YAML::EventHandler {
public:
    bool too_many() const { return total_ > kMaxValues; }

    void OnDocumentStart(const YAML::Mark &) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark &, YAML::anchor_t anchor) override { leaf(anchor); }
    void OnAlias(const YAML::Mark &, YAML::anchor_t anchor) override
    {
        auto it = sizes_.find(anchor);
        add(it != sizes_.end() ? it->second : 1);
    }
    void OnScalar(const YAML::Mark &, const std::string &, YAML::anchor_t anchor, const std::string &) override
    {
        leaf(anchor);
    }
    void OnSequenceStart(const YAML::Mark &, const std::string &, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override
    {
        open_.push_back(Open{1, anchor, false, 0});
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark &, const std::string &, YAML::anchor_t anchor, YAML::EmitterStyle::value) override
    {
        open_.push_back(Open{1, anchor, true, 0});
    }
    void OnMapEnd() override { close(); }

private:
    struct Open {
        long count;  // the collection itself and the values inside it
        YAML::anchor_t anchor;
        bool map;
        long items;  // keys and values seen, to tell them apart in a map
    };

    static long capped(long a, long b) { return a + b > kMaxValues ? kMaxValues + 1 : a + b; }

    void add(long n)
    {
        if (open_.empty()) {
            total_ = capped(total_, n);
            return;
        }
        Open &o = open_.back();
        bool key = o.map && o.items % 2 == 0;
        ++o.items;
        if (!key)
            o.count = capped(o.count, n);
    }

    void leaf(YAML::anchor_t anchor)
    {
        if (anchor)
            sizes_[anchor] = 1;
        add(1);
    }

    void close()
    {
        if (open_.empty())
            return;
        Open o = open_.back();
        open_.pop_back();
        if (o.anchor)
            sizes_[o.anchor] = o.count;
        add(o.count);
    }

    std::vector<Open> open_;
    std::unordered_map<YAML::anchor_t, long> sizes_;
    long total_ = 0;
};

// The dictionary of a whole document: a mapping, or nothing at all (an
// empty dictionary).
t_dictionary *document(const std::string &text)
{
    {
        std::istringstream in(text);
        YAML::Parser parser(in);
        ExpansionCounter counter;
        parser.HandleNextDocument(counter);
        if (counter.too_many())
            throw YamlRefused{"too many values"};
    }
    YAML::Node root = YAML::Load(text);
    Reader reader;
    if (root.IsMap())
        return reader.mapping(root, 0);
    if (root.IsNull()) {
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
    explicit Writer(YAML::Emitter &out) : out_(out) {}

    const char *failed() const { return failed_; }

    void dictionary(t_dictionary *d, int depth)
    {
        if (depth > kMaxDepth) {
            failed_ = "nesting too deep";
            return;
        }
        out_ << YAML::BeginMap;
        Level level{this, depth + 1};
        // The order list stays unlocked around each entry, so a dictionary
        // that refers to itself reaches the depth limit, not a deadlock.
        dictionary_transaction_lock(d);
        dictionary_funall(d, dispatch_as_method(&Writer::visit), &level);
        dictionary_transaction_unlock(d);
        out_ << YAML::EndMap;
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
            out_ << YAML::Key;
            text(e->e_key ? e->e_key->s_name : "");
            out_ << YAML::Value;
            // A memory block has no text of its own.
            if (e->e_flags & DICTIONARY_FLAG_MEMORY)
                out_ << YAML::Null;
            else
                atom(e->e_value, depth);
        } catch (const std::exception &) {
            failed_ = "out of memory";
        }
    }

    void text(const std::string &s)
    {
        if (needs_quotes(s))
            out_ << YAML::DoubleQuoted;
        out_ << s;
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
            out_ << YAML::Flow;
        out_ << YAML::BeginSeq;
        for (t_atom_long i = 0; i < array->ac; ++i)
            atom(array->av[i], depth + 1);
        out_ << YAML::EndSeq;
    }

    void object(t_object *x, int depth)
    {
        if (!x || !object_isvalid(x)) {
            out_ << YAML::Null;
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
            out_ << static_cast<long long>(a.a_w.w_long);
            return;
        case A_FLOAT:
            out_ << real_text(a.a_w.w_float);
            return;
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
            out_ << YAML::Null;
            return;
        }
    }

    YAML::Emitter &out_;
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
    try {
        YAML::Emitter out;
        Writer writer(out);
        writer.dictionary(d, 0);
        if (writer.failed()) {
            cpost("dictionary_write_yaml error in %s:\n%s\n", name, writer.failed());
            return -1;
        }
        if (!out.good()) {
            cpost("dictionary_write_yaml error in %s:\n%s\n", name, out.GetLastError().c_str());
            return -1;
        }
        text.assign(out.c_str(), out.size());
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
        object_error(nullptr, "error %d writing %s", static_cast<int>(err), name);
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
