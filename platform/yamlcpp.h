// YAML documents through yaml-cpp, behind plain calls.
//
// yaml-cpp is a C++ library whose loading alone (thousands of symbol
// bindings) cost more than most of the program's start, for a class few
// runs use. So its code lives in a module of its own, libkivyaml.so beside
// libkiv.so, which libkiv.so opens on the first call (see deferredlib.cpp);
// tests link the same code directly. Across this boundary only plain
// values and opaque handles pass, and no exception: each call catches
// what yaml-cpp throws and gives its text back.
//
// A document and its nodes belong to one thread at a time; the calls keep
// no other state.
#ifndef KIV_PLATFORM_YAMLCPP_H
#define KIV_PLATFORM_YAMLCPP_H

#include <cstddef>

struct yamlcpp_document;
struct yamlcpp_emitter;
// A node of a document, valid while the document lives.
typedef const void *yamlcpp_node;

enum yamlcpp_type { YAMLCPP_NULL = 0, YAMLCPP_SCALAR = 1, YAMLCPP_SEQUENCE = 2, YAMLCPP_MAP = 3 };

enum yamlcpp_manip {
    YAMLCPP_BEGINMAP,
    YAMLCPP_ENDMAP,
    YAMLCPP_KEY,
    YAMLCPP_VALUE,
    YAMLCPP_NULLVALUE,
    YAMLCPP_DOUBLEQUOTED,
    YAMLCPP_FLOW,
    YAMLCPP_BEGINSEQ,
    YAMLCPP_ENDSEQ
};

extern "C" {

// The first document of the text, once the values it stands for with its
// aliases expanded are known to be at most maxvalues (map keys are not
// values). Null on failure, with the reason in why (cut to whysize):
// "too many values", or the parser's own text.
yamlcpp_document *yamlcpp_load(const char *text, size_t length, long maxvalues, char *why, size_t whysize) noexcept;
void yamlcpp_free(yamlcpp_document *doc) noexcept;

yamlcpp_node yamlcpp_root(yamlcpp_document *doc) noexcept;
// YAMLCPP_NULL for a null or undefined node.
int yamlcpp_type(yamlcpp_node node) noexcept;
// A scalar's text and its length; empty for other nodes.
const char *yamlcpp_scalar(yamlcpp_node node, size_t *length) noexcept;
// Whether a scalar was quoted or tagged as a string (it is then text
// whatever it looks like).
bool yamlcpp_istext(yamlcpp_node node) noexcept;
// The entries of a map or sequence (0 for other nodes).
size_t yamlcpp_size(yamlcpp_node node) noexcept;
// Fills keys (maps only; may be null for sequences) and values with the
// node's entries, in document order, at most count of each; false when
// they cannot be had (the reason in why).
bool yamlcpp_entries(yamlcpp_document *doc, yamlcpp_node node, yamlcpp_node *keys, yamlcpp_node *values,
                     size_t count, char *why, size_t whysize) noexcept;

// An emitter of one document; null without memory.
yamlcpp_emitter *yamlcpp_emitter_new(void) noexcept;
void yamlcpp_emitter_free(yamlcpp_emitter *e) noexcept;
// Each false when the emitter could not take it (out of memory).
bool yamlcpp_emit(yamlcpp_emitter *e, int manip) noexcept;
bool yamlcpp_emit_text(yamlcpp_emitter *e, const char *text, size_t length) noexcept;
bool yamlcpp_emit_long(yamlcpp_emitter *e, long long value) noexcept;
// The text so far, or null with the emitter's error in *error when it
// went wrong.
const char *yamlcpp_emitted(yamlcpp_emitter *e, size_t *size, const char **error) noexcept;
}

#endif
