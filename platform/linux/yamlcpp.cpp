// YAML documents through yaml-cpp (see platform/yamlcpp.h). Built twice:
// into libkivyaml.so, the module libkiv.so opens on first use, and into a
// static library that the tests link directly.
#include "platform/yamlcpp.h"

#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

// Loads YAML text into a document whose nodes are read through opaque handles, and writes YAML
// through an emitter. Loading parses the text twice: first as events that only count values, then,
// if the count is within the limit, into real nodes. The root comes from the document, and listing
// a node's entries adds their handles to the same document, so handles end when it is freed. The
// emitter gathers output call by call, and its text or error is fetched at the end. Exceptions
// caught at this boundary become null or false.
#define YAMLCPP_CALL extern "C" __attribute__((visibility("default")))

// A deque does not move its elements when it grows at the end, which keeps earlier handles valid;
// a vector would break them. Listing the same node again adds new entries, and the memory is
// released only with the document.
struct yamlcpp_document {
    // Every node handed out, at a fixed address while the document lives.
    std::deque<YAML::Node> nodes;
};

struct yamlcpp_emitter {
    YAML::Emitter out;
    std::string error;  // the emitter's last error, kept for the caller
};

namespace {

void yamlcpp_why(char *why, size_t size, const char *text)
{
    if (!why || !size)
        return;
    // strncpy adds no terminator when the text fills the space, so the last byte is set
    // separately. With size 4, "too many values" becomes "too".
    std::strncpy(why, text ? text : "", size - 1);
    why[size - 1] = 0;
}

// Counts the values a document stands for once its aliases are expanded,
// from the parser's events and without building anything: an alias adds
// the size its anchor's node had. A few lines of aliases can stand for a
// billion values, which would take a reader minutes to build and throw
// away. Map keys are not values; counts stop growing past the limit.
class ExpansionCounter : public YAML::EventHandler {
public:
    explicit ExpansionCounter(long limit) : limit_(limit) {}

    // Meaningful only after the document has been handled, because the total is updated when the
    // outermost node ends. Exactly the limit is still accepted.
    bool too_many() const { return total_ > limit_; }

    void OnDocumentStart(const YAML::Mark &) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark &, YAML::anchor_t anchor) override { leaf(anchor); }
    void OnAlias(const YAML::Mark &, YAML::anchor_t anchor) override
    {
        auto it = sizes_.find(anchor);
        // A collection's size is recorded when it ends, so an alias inside the very node it refers
        // to finds none and counts as 1.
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

    // Sums past the limit become limit + 1, so nested aliases cannot make the numbers grow on.
    // With a limit of 100, 60 + 70 gives 101, which too_many() still sees as over.
    long capped(long a, long b) const { return a + b > limit_ ? limit_ + 1 : a + b; }

    // Adds a finished node to the innermost open collection, or to the total when none is open.
    // For {a: 1, b: [2, 3]} the map starts at 1, the scalar makes 2, the sequence adds 3, and the
    // total is 5.
    void add(long n)
    {
        if (open_.empty()) {
            total_ = capped(total_, n);
            return;
        }
        Open &o = open_.back();
        // Keys and values alternate in a map, so an even number of items before this one means it
        // is a key. A key is not counted but still advances items, or the next value would be
        // taken for a key.
        bool key = o.map && o.items % 2 == 0;
        ++o.items;
        if (!key)
            o.count = capped(o.count, n);
    }

    void leaf(YAML::anchor_t anchor)
    {
        // Anchor 0 means the node has none.
        if (anchor)
            sizes_[anchor] = 1;
        add(1);
    }

    void close()
    {
        if (open_.empty())
            return;
        Open o = open_.back();
        // The collection must leave the stack before its count is added, or it would be added to
        // itself instead of its parent.
        open_.pop_back();
        // Later aliases add this whole size again: in [&a [1, 2], *a] the inner sequence is 3, and
        // the outer one 1 + 3 + 3 = 7.
        if (o.anchor)
            sizes_[o.anchor] = o.count;
        add(o.count);
    }

    long limit_;
    // Collections begun but not yet ended, the innermost at the back.
    std::vector<Open> open_;
    std::unordered_map<YAML::anchor_t, long> sizes_;
    long total_ = 0;
};

// Does not check for null, so callers test the handle first. The handle must come from a document
// that is still alive.
const YAML::Node &node_of(yamlcpp_node node) { return *static_cast<const YAML::Node *>(node); }

}  // namespace

YAMLCPP_CALL yamlcpp_document *yamlcpp_load(const char *text, size_t length, long maxvalues, char *why,
                                            size_t whysize) noexcept
{
    // Declared outside the try block so that a throw while the nodes are built still reaches the
    // delete below. After a throw from the counting pass it is null, and deleting null does
    // nothing.
    yamlcpp_document *doc = nullptr;
    try {
        std::string all(text ? text : "", text ? length : 0);
        {
            std::istringstream in(all);
            YAML::Parser parser(in);
            ExpansionCounter counter(maxvalues);
            // This pass must come before YAML::Load, since it is what keeps an oversized document
            // from being built. A syntax error met here throws and ends in the handlers below.
            parser.HandleNextDocument(counter);
            if (counter.too_many()) {
                yamlcpp_why(why, whysize, "too many values");
                return nullptr;
            }
        }
        doc = new yamlcpp_document;
        doc->nodes.push_back(YAML::Load(all));
        return doc;
    } catch (const std::exception &e) {
        yamlcpp_why(why, whysize, e.what());
    } catch (...) {
        yamlcpp_why(why, whysize, "unknown error");
    }
    delete doc;
    return nullptr;
}

YAMLCPP_CALL void yamlcpp_free(yamlcpp_document *doc) noexcept { delete doc; }

YAMLCPP_CALL yamlcpp_node yamlcpp_root(yamlcpp_document *doc) noexcept
{
    // The root is the first node stored, and later ones are added only behind it, so the front
    // stays the root.
    return doc && !doc->nodes.empty() ? &doc->nodes.front() : nullptr;
}

YAMLCPP_CALL int yamlcpp_type(yamlcpp_node node) noexcept
{
    if (!node)
        return YAMLCPP_NULL;
    switch (node_of(node).Type()) {
    case YAML::NodeType::Map:
        return YAMLCPP_MAP;
    case YAML::NodeType::Sequence:
        return YAMLCPP_SEQUENCE;
    case YAML::NodeType::Scalar:
        return YAMLCPP_SCALAR;
    // Undefined nodes land here together with null ones.
    default:
        return YAMLCPP_NULL;
    }
}

YAMLCPP_CALL const char *yamlcpp_scalar(yamlcpp_node node, size_t *length) noexcept
{
    static const char empty[] = "";
    if (length)
        *length = 0;
    if (!node || !node_of(node).IsScalar())
        return empty;
    // The text belongs to the node, so the returned pointer must not be used after the document is
    // freed. The length matters where the text itself holds zero bytes.
    const std::string &text = node_of(node).Scalar();
    if (length)
        *length = text.size();
    return text.c_str();
}

YAMLCPP_CALL bool yamlcpp_istext(yamlcpp_node node) noexcept
{
    if (!node)
        return false;
    const std::string &tag = node_of(node).Tag();
    // yaml-cpp tags a quoted scalar "!" and a plain one "?", and expands !!str to the long form.
    // So "12" in quotes and !!str 12 are text, while a bare 12 is not.
    return tag == "!" || tag == "tag:yaml.org,2002:str";
}

YAMLCPP_CALL size_t yamlcpp_size(yamlcpp_node node) noexcept
{
    // A map counts pairs, so {a: 1, b: 2} gives 2: the number of slots yamlcpp_entries needs in
    // keys and in values.
    return node ? node_of(node).size() : 0;
}

YAMLCPP_CALL bool yamlcpp_entries(yamlcpp_document *doc, yamlcpp_node node, yamlcpp_node *keys,
                                  yamlcpp_node *values, size_t count, char *why, size_t whysize) noexcept
{
    if (!doc || !node || !values)
        return false;
    try {
        const YAML::Node &n = node_of(node);
        size_t i = 0;
        if (n.IsMap()) {
            // Stops at count, leaving further entries out without an error. Slots past the node's
            // last entry are not written, so the caller takes the number from yamlcpp_size.
            for (auto it = n.begin(); it != n.end() && i < count; ++it, ++i) {
                doc->nodes.push_back(it->first);
                if (keys)
                    keys[i] = &doc->nodes.back();
                doc->nodes.push_back(it->second);
                values[i] = &doc->nodes.back();
            }
        } else {
            // Keys are not touched for a sequence. A scalar or null node has nothing to iterate,
            // so the call succeeds without filling anything.
            for (auto it = n.begin(); it != n.end() && i < count; ++it, ++i) {
                doc->nodes.push_back(*it);
                values[i] = &doc->nodes.back();
            }
        }
        return true;
    } catch (const std::exception &e) {
        yamlcpp_why(why, whysize, e.what());
    } catch (...) {
        yamlcpp_why(why, whysize, "unknown error");
    }
    return false;
}

YAMLCPP_CALL yamlcpp_emitter *yamlcpp_emitter_new(void) noexcept
{
    try {
        return new yamlcpp_emitter;
    } catch (...) {
        return nullptr;
    }
}

YAMLCPP_CALL void yamlcpp_emitter_free(yamlcpp_emitter *e) noexcept { delete e; }

YAMLCPP_CALL bool yamlcpp_emit(yamlcpp_emitter *e, int manip) noexcept
{
    if (!e)
        return false;
    try {
        // A map is written as begin, then key, text, value, text for each pair, then end. Wrong
        // nesting makes the emitter record an error rather than throw, so true here does not prove
        // the output good; yamlcpp_emitted tells.
        switch (manip) {
        case YAMLCPP_BEGINMAP:
            e->out << YAML::BeginMap;
            break;
        case YAMLCPP_ENDMAP:
            e->out << YAML::EndMap;
            break;
        case YAMLCPP_KEY:
            e->out << YAML::Key;
            break;
        case YAMLCPP_VALUE:
            e->out << YAML::Value;
            break;
        case YAMLCPP_NULLVALUE:
            e->out << YAML::Null;
            break;
        case YAMLCPP_DOUBLEQUOTED:
            // Applies to the next scalar only, so it must be sent before each text that is to be
            // quoted.
            e->out << YAML::DoubleQuoted;
            break;
        case YAMLCPP_FLOW:
            e->out << YAML::Flow;
            break;
        case YAMLCPP_BEGINSEQ:
            e->out << YAML::BeginSeq;
            break;
        case YAMLCPP_ENDSEQ:
            e->out << YAML::EndSeq;
            break;
        default:
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

YAMLCPP_CALL bool yamlcpp_emit_text(yamlcpp_emitter *e, const char *text, size_t length) noexcept
{
    if (!e)
        return false;
    try {
        e->out << std::string(text ? text : "", text ? length : 0);
        return true;
    } catch (...) {
        return false;
    }
}

YAMLCPP_CALL bool yamlcpp_emit_long(yamlcpp_emitter *e, long long value) noexcept
{
    if (!e)
        return false;
    try {
        e->out << value;
        return true;
    } catch (...) {
        return false;
    }
}

YAMLCPP_CALL const char *yamlcpp_emitted(yamlcpp_emitter *e, size_t *size, const char **error) noexcept
{
    if (size)
        *size = 0;
    if (error)
        *error = nullptr;
    if (!e)
        return nullptr;
    try {
        if (!e->out.good()) {
            // GetLastError returns a temporary string; the copy in the emitter keeps the pointer
            // given to the caller valid after this call.
            e->error = e->out.GetLastError();
            if (error)
                *error = e->error.c_str();
            return nullptr;
        }
        if (size)
            *size = e->out.size();
        // Points into the emitter's own buffer: use or copy it before emitting more or freeing the
        // emitter.
        return e->out.c_str();
    } catch (...) {
        // *error may still be null here, as it is for a null emitter, so failure must be read from
        // the null result and not from the error text.
        return nullptr;
    }
}
