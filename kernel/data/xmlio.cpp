// Reading XML text into a document tree with expat, writing a tree back as
// indented XML, posting a tree to the console and gathering the plain text
// of its text nodes.
//
// expat hands every name and text over in UTF-8 whatever the file's own
// encoding, so the reader stores it as it comes; only the writer converts,
// from UTF-8 into the document's declared encoding. Character data arrives
// in pieces (a line at a time); the reader collects the pieces of one run
// and stores them once, so a long text costs one copy, not one per line.
#include "kiv/xmltree.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/data/xmltree_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/services/interfaces.h"
#include "kernel/unexported.h"
#include "kiv/charset.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"

namespace {

constexpr t_fourcc kTypeText = 0x54455854;  // 'TEXT'
constexpr size_t kExcerptMax = 255;
// expat takes lengths as int: longer buffers are fed in pieces.
constexpr long kParseChunk = 1L << 30;

// The reader's state while one parse runs; the document points at it.
struct ParseState {
    XML_Parser parser = nullptr;
    std::string pending;  // character data not yet stored
    bool stopped = false; // the parse was stopped: later callbacks do nothing
};

bool known_encoding(t_symbol *s)
{
    return s == gensym("utf-8") || s == gensym("utf-16") || s == gensym("iso-8859-1") || s == gensym("us-ascii");
}

t_xmltree_document *doc_of(void *x) { return static_cast<t_xmltree_document *>(x); }
ParseState *state_of(t_xmltree_document *d) { return static_cast<ParseState *>(d->d_parse); }

t_xmltree_node *current_of(t_xmltree_document *d)
{
    return d->d_currentnode ? d->d_currentnode : &d->d_node;
}

bool is_type(const t_xmltree_node *x, t_symbol *type) { return x && x->n_nodetype == type; }

// Ends the parse from inside a callback (too deep, or no memory for a
// node): expat reports it as an error at the current position.
void stop(t_xmltree_document *d)
{
    ParseState *st = state_of(d);
    if (st && !st->stopped) {
        st->stopped = true;
        XML_StopParser(st->parser, XML_FALSE);
    }
}

bool stopped(t_xmltree_document *d) { return state_of(d) && state_of(d)->stopped; }

// Character data goes to the CDATA section being read, else to a text node
// that is the current node's last child, else to a new text node.
void store_characterdata(t_xmltree_document *d, const char *bytes, size_t n)
{
    if (n == 0)
        return;
    const XmlTreeSymbols &syms = xmltree_syms();
    t_xmltree_node *cur = current_of(d);
    t_xmltree_node *into = is_type(cur, syms.cdata) ? cur : is_type(cur->n_lastchild, syms.text) ? cur->n_lastchild : nullptr;
    if (into) {
        if (xmltree_charnode_appendbytes(reinterpret_cast<t_xmltree_charnode *>(into), bytes, n) != 0)
            stop(d);
        return;
    }
    t_xmltree_node *text = xmltree_make("xmltree_text");
    if (!text) {
        stop(d);
        return;
    }
    text->n_ownerdocument = &d->d_node;
    if (xmltree_charnode_appendbytes(reinterpret_cast<t_xmltree_charnode *>(text), bytes, n) != 0 ||
        xmltree_node_appendchild(cur, text) != 0) {
        object_free(text);
        stop(d);
    }
}

void flush_pending(t_xmltree_document *d)
{
    ParseState *st = state_of(d);
    if (!st || st->pending.empty())
        return;
    std::string pending;
    pending.swap(st->pending);
    store_characterdata(d, pending.data(), pending.size());
}

// Appends a new node of the class to the current node; null when it cannot
// be made (the parse then stops).
t_xmltree_node *append_new(t_xmltree_document *d, const char *classname)
{
    t_xmltree_node *x = xmltree_make(classname);
    if (!x) {
        stop(d);
        return nullptr;
    }
    x->n_ownerdocument = &d->d_node;
    if (xmltree_node_appendchild(current_of(d), x) != 0) {
        object_free(x);
        stop(d);
        return nullptr;
    }
    return x;
}

// Opens a level (an element or a CDATA section) with a new node of the
// class, which becomes the current node; null when the document is already
// as deep as a parse may go or the node cannot be made (the parse stops).
t_xmltree_node *descend_new(t_xmltree_document *d, const char *classname)
{
    if (state_of(d) && d->d_depth >= XMLTREE_MAXDEPTH) {
        stop(d);
        return nullptr;
    }
    t_xmltree_node *x = append_new(d, classname);
    if (!x)
        return nullptr;
    d->d_currentnode = x;
    d->d_depth += 1;
    return x;
}

void ascend(t_xmltree_document *d)
{
    d->d_depth -= 1;
    t_xmltree_node *cur = current_of(d);
    d->d_currentnode = cur->n_parent ? cur->n_parent : &d->d_node;
}

void attach_attribute(t_xmltree_document *d, t_xmltree_node *element, const char *name, const char *value)
{
    t_xmltree_attribute *a = reinterpret_cast<t_xmltree_attribute *>(xmltree_make("xmltree_attribute"));
    if (!a) {
        stop(d);
        return;
    }
    a->a_node.n_name = gensym(name);
    a->a_node.n_ownerdocument = &d->d_node;
    a->a_specified = 1;
    if (xmltree_node_setnodevalasstring(&a->a_node, value) != 0) {
        object_free(a);
        stop(d);
        return;
    }
    if (!element->n_attributes)
        element->n_attributes = linklist_new();
    if (!element->n_attributes || linklist_append(element->n_attributes, a) < 0) {
        object_free(a);
        stop(d);
    }
}

// ---- Parsing ---------------------------------------------------------------------------

void post_parse_error(XML_Parser parser, const char *text, long length, const char *pathname)
{
    long offset = static_cast<long>(XML_GetCurrentByteIndex(parser));
    offset = std::clamp(offset, 0L, length);
    const char *reason = XML_ErrorString(XML_GetErrorCode(parser));
    if (!reason)
        reason = "";
    if (pathname)
        error("xmltree_document: error reading file %s at byte offset %d / %s", pathname, static_cast<int>(offset),
              reason);
    else
        error("xmltree_document: error reading buffer at byte offset %d / %s", static_cast<int>(offset), reason);
    long line = 1 + static_cast<long>(std::count(text, text + offset, '\n'));
    long end = offset;
    while (end < length && end - offset < static_cast<long>(kExcerptMax) && text[end] && text[end] != '\n' &&
           text[end] != '\r')
        ++end;
    error("line (%d): %.*s", static_cast<int>(line), static_cast<int>(end - offset), text + offset);
}

bool parse_all(XML_Parser parser, const char *text, long length)
{
    long done = 0;
    do {
        long n = std::min(length - done, kParseChunk);
        bool final = done + n >= length;
        if (XML_Parse(parser, text + done, static_cast<int>(n), final ? 1 : 0) != XML_STATUS_OK)
            return false;
        done += n;
    } while (done < length);
    return true;
}

void set_handlers(XML_Parser parser, t_xmltree_document *x)
{
    XML_SetUserData(parser, x);
    XML_SetXmlDeclHandler(parser, xmltree_document_xmlparse_xmldecl);
    XML_SetElementHandler(parser, xmltree_document_xmlparse_element_start, xmltree_document_xmlparse_element_end);
    // The default handler that does not expand internal entities: references
    // to entities of the document's own type declaration reach it and are
    // dropped.
    XML_SetDefaultHandler(parser, xmltree_document_xmlparse_default);
    XML_SetCharacterDataHandler(parser, xmltree_document_xmlparse_characterdata);
    XML_SetCommentHandler(parser, xmltree_document_xmlparse_comment);
    XML_SetDoctypeDeclHandler(parser, xmltree_document_xmlparse_doctype_start, xmltree_document_xmlparse_doctype_end);
    XML_SetCdataSectionHandler(parser, xmltree_document_xmlparse_cdata_start, xmltree_document_xmlparse_cdata_end);
    XML_SetProcessingInstructionHandler(parser, xmltree_document_xmlparse_processinginstruction);
}

// ---- Writing -----------------------------------------------------------------------------

void write_raw(t_filehandle fh, const char *bytes, size_t n)
{
    if (n == 0)
        return;
    t_ptr_size count = static_cast<t_ptr_size>(n);
    sysfile_write(fh, &count, bytes);
}

void encode_write(t_xmltree_node *x, t_filehandle fh, long *length, const char *text);

void write_piece(t_xmltree_node *x, t_filehandle fh, const std::string &piece)
{
    long length = static_cast<long>(piece.size());
    encode_write(x, fh, &length, piece.c_str());
}

// The highest code point the document's encoding holds.
unsigned long encoding_limit(t_symbol *encoding)
{
    if (encoding == gensym("us-ascii"))
        return 0x7F;
    if (encoding == gensym("iso-8859-1"))
        return 0xFF;
    return 0x10FFFF;
}

// The piece with every character above the limit, and every byte of an
// ill-formed sequence, written as a numeric character reference; false
// when it needs none.
bool with_references(const char *text, long length, unsigned long limit, std::string &out)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    bool changed = false;
    for (long i = 0; i < length;) {
        unsigned char c = p[i];
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        bool whole = c >= 0xC0 && c < 0xF8 && i + extra < length;
        for (int k = 1; whole && k <= extra; ++k)
            whole = (p[i + k] & 0xC0) == 0x80;
        if (!whole) {
            // A byte outside any well-formed sequence is read as the
            // character of its value, so it costs neither the piece nor
            // the bytes after it.
            if (c >= 0x80) {
                out += "&#" + std::to_string(c) + ";";
                changed = true;
            } else {
                out.push_back(static_cast<char>(c));
            }
            ++i;
            continue;
        }
        unsigned long code = c & (0x3Fu >> extra);
        for (int k = 1; k <= extra; ++k)
            code = (code << 6) | (p[i + k] & 0x3Fu);
        if (code > limit) {
            out += "&#" + std::to_string(code) + ";";
            changed = true;
        } else {
            out.append(text + i, static_cast<size_t>(extra + 1));
        }
        i += extra + 1;
    }
    return changed;
}

const char *name_of(const t_xmltree_node *x) { return x && x->n_name ? x->n_name->s_name : ""; }

std::string indent_of(long depth) { return depth > 0 ? std::string(static_cast<size_t>(depth), '\t') : std::string(); }

bool is_layout_byte(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// A text node: each of its lines on a line of its own at the node's depth,
// without the blanks around it; blank lines vanish.
void write_text(t_xmltree_charnode *x, t_filehandle fh, long depth)
{
    const char *t = x->c_text;
    size_t length = t ? static_cast<size_t>(x->c_length) : 0;
    size_t i = 0;
    while (i < length && is_layout_byte(t[i]))
        ++i;
    while (i < length && t[i]) {
        write_piece(&x->c_node, fh, indent_of(depth));
        size_t j = i;
        while (j < length && t[j] && t[j] != '\n' && t[j] != '\r')
            ++j;
        size_t e = j;
        while (e > i && charset_isspace(static_cast<unsigned char>(t[e - 1])))
            --e;
        long n = static_cast<long>(e - i);
        std::string line(t + i, e - i);
        if (char *converted = xmltree_convert_entities(line.c_str(), &n)) {
            line.assign(converted, static_cast<size_t>(n));
            sysmem_freeptr(converted);
        }
        write_piece(&x->c_node, fh, line);
        i = j;
        while (i < length && is_layout_byte(t[i]))
            ++i;
        write_piece(&x->c_node, fh, "\n");
    }
}

// "]]>" cannot stand inside a CDATA section: it is split across two
// sections, which read back as the same text.
std::string cdata_safe(const std::string &text)
{
    std::string out;
    size_t start = 0;
    for (size_t p; (p = text.find("]]>", start)) != std::string::npos; start = p + 3)
        out += text.substr(start, p - start) + "]]]]><![CDATA[>";
    return out + text.substr(start);
}

// "--" cannot stand inside a comment, nor "-" at its end: a blank goes
// between the hyphens.
std::string comment_safe(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '-' && !out.empty() && out.back() == '-')
            out.push_back(' ');
        out.push_back(c);
    }
    if (!out.empty() && out.back() == '-')
        out.push_back(' ');
    return out;
}

void write_marked(t_xmltree_charnode *x, t_filehandle fh, long depth, const char *open, const std::string &body,
                  const char *close)
{
    write_piece(&x->c_node, fh, indent_of(depth) + open);
    write_piece(&x->c_node, fh, body);
    write_piece(&x->c_node, fh, std::string(close) + "\n");
}

std::string entities_of(const std::string &text)
{
    long n = static_cast<long>(text.size());
    char *converted = xmltree_convert_entities(text.c_str(), &n);
    if (!converted)
        return text;
    std::string out(converted, static_cast<size_t>(n));
    sysmem_freeptr(converted);
    return out;
}

void node_write(t_xmltree_node *x, t_filehandle fh, long depth);

void write_element(t_xmltree_node *x, t_filehandle fh, long depth)
{
    std::string tag = indent_of(depth) + "<" + name_of(x);
    for (t_xmltree_node *a : xmltree_listnodes(x->n_attributes))
        tag += std::string(" ") + name_of(a) + "=\"" + entities_of(xmltree_valuetext(a)) + "\"";
    if (!xmltree_node_haschildnodes(x)) {
        write_piece(x, fh, tag + " />\n");
        return;
    }
    write_piece(x, fh, tag + ">\n");
    for (t_xmltree_node *child : xmltree_listnodes(x->n_childnodes))
        node_write(child, fh, depth + 1);
    write_piece(x, fh, indent_of(depth) + "</" + name_of(x) + ">\n");
}

// The writing steps that may run out of memory (std::bad_alloc): the whole
// write stops at the first, and the exported calls catch it at their edge.
void node_write(t_xmltree_node *x, t_filehandle fh, long depth)
{
    const XmlTreeSymbols &syms = xmltree_syms();
    t_xmltree_charnode *c = reinterpret_cast<t_xmltree_charnode *>(x);
    if (is_type(x, syms.text))
        write_text(c, fh, depth);
    else if (is_type(x, syms.cdata))
        write_marked(c, fh, depth, "<![CDATA[", cdata_safe(c->c_text ? c->c_text : ""), "]]>");
    else if (is_type(x, syms.comment))
        write_marked(c, fh, depth, "<!--", comment_safe(c->c_text ? c->c_text : ""), "-->");
    else
        write_element(x, fh, depth);
}

void encode_write(t_xmltree_node *x, t_filehandle fh, long *length, const char *text)
{
    t_xmltree_document *d = xmltree_documentof(x);
    t_object *converter = d ? d->d_converter : nullptr;
    if (!converter) {
        write_raw(fh, text, static_cast<size_t>(*length));
        return;
    }
    // Characters the encoding cannot hold go out as character references
    // rather than costing the whole piece.
    std::string refs;
    if (with_references(text, *length, encoding_limit(d->d_encoding), refs)) {
        text = refs.c_str();
        *length = static_cast<long>(refs.size());
    }
    char *out = nullptr;
    long outlen = 0;
    if (charset_converter_convert(converter, text, *length, &out, &outlen) != 0)
        return;
    write_raw(fh, out, static_cast<size_t>(outlen));
    *length = outlen;
    sysmem_freeptr(out);
}

// ---- Printing ---------------------------------------------------------------------------

std::string print_line(t_xmltree_node *x, long depth)
{
    std::string line(static_cast<size_t>(std::max(depth, 0L)) * 4, ' ');
    line += "<";
    line += name_of(x);
    for (t_xmltree_node *a : xmltree_listnodes(x->n_attributes))
        line += std::string(" ") + name_of(a) + "=\"" + xmltree_valuetext(a) + "\"";
    return line;
}

// Posts the node's lines; throws std::bad_alloc.
void node_print(t_xmltree_node *x, long depth)
{
    std::string line = print_line(x, depth);
    if (!xmltree_node_haschildnodes(x)) {
        post("%s />", line.c_str());
        return;
    }
    post("%s>", line.c_str());
    for (t_xmltree_node *child : xmltree_listnodes(x->n_childnodes))
        node_print(child, depth + 1);
    post("%s</%s>", std::string(static_cast<size_t>(std::max(depth, 0L)) * 4, ' ').c_str(), name_of(x));
}

}  // namespace

extern "C" {

// ---- Reading -----------------------------------------------------------------------------

t_kiv_err xmltree_document_read(t_xmltree_document *x, t_symbol *, long ac, t_atom *av) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x)
        return KIV_ERR_GENERIC;
    char name[KIV_PATH_CHARS] = "";
    short path = 0;
    t_fourcc type = 0;
    if (ac > 0 && av && av[0].a_type == A_SYM && av[0].a_w.w_sym) {
        std::snprintf(name, sizeof name, "%s", av[0].a_w.w_sym->s_name);
        if (path_seams().locatefile(name, &path, &type) != 0)
            return KIV_ERR_GENERIC;
    } else if (interface_open_dialog(name, &path, &type, nullptr, 0) != 0 || !name[0]) {
        return KIV_ERR_GENERIC;
    }
    return xmltree_document_readfile(name, path, x);
}

t_kiv_err xmltree_document_readfile(const char *filename, short path, t_xmltree_document *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_filehandle fh = nullptr;
    if (!x || !filename || path_opensysfile(filename, path, &fh, READ_PERM) != 0)
        return KIV_ERR_GENERIC;
    x->d_filename = gensym(filename);
    x->d_path = path;
    char pathname[KIV_PATH_CHARS];
    if (path_topathname(path, filename, pathname) != 0)
        std::snprintf(pathname, sizeof pathname, "%s", filename);
    xmltree_node_removeallchildren(&x->d_node);
    t_handle h = sysmem_newhandle(0);
    if (!h) {
        error("xmltree_document: could not allocate buffer for reading file");
        sysfile_close(fh);
        return KIV_ERR_GENERIC;
    }
    t_kiv_err result = KIV_ERR_GENERIC;
    if (sysfile_readtextfile(fh, h, 0, TEXT_LB_UNIX | TEXT_ENCODING_USE_FILE) == 0)
        result = xmltree_document_parse(x, *h, static_cast<long>(sysmem_handlesize(h)), pathname);
    sysmem_freehandle(h);
    sysfile_close(fh);
    return result;
}

t_kiv_err xmltree_document_read_frombuffer(t_xmltree_document *x, const char *text, long length) noexcept
{
    return xmltree_document_parse(x, text, length, nullptr);
}

t_kiv_err xmltree_document_parse(t_xmltree_document *x, const char *text, long length, const char *pathname) noexcept
{
    if (!x || (!text && length > 0) || length < 0)
        return KIV_ERR_GENERIC;
    x->d_currentnode = &x->d_node;
    x->d_depth = 0;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        error("xmltree_document: could not allocate memory for parser");
        return KIV_ERR_OUT_OF_MEM;
    }
    if (x->d_converter)
        object_free(x->d_converter);
    x->d_converter = nullptr;
    ParseState state;
    state.parser = parser;
    x->d_parse = &state;
    set_handlers(parser, x);
    bool ok = parse_all(parser, text ? text : "", length);
    flush_pending(x);
    if (!ok)
        post_parse_error(parser, text ? text : "", length, pathname);
    x->d_parse = nullptr;
    XML_ParserFree(parser);
    return ok ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

// ---- The parser's callbacks ----------------------------------------------------------------

void xmltree_document_xmlparse_xmldecl(void *x, const char *, const char *encoding, int) noexcept
{
    t_xmltree_document *d = doc_of(x);
    if (stopped(d))
        return;
    // A declaration without an encoding declares UTF-8.
    t_symbol *s = encoding ? gensym(encoding) : xmltree_syms().utf8;
    bool known = known_encoding(s);
    d->d_header = known ? 1 : 0;
    d->d_encoding = known ? s : xmltree_syms().utf8;
}

void xmltree_document_xmlparse_element_start(void *x, const char *name, const char **atts) noexcept
{
    t_xmltree_document *d = doc_of(x);
    if (stopped(d))
        return;
    flush_pending(d);
    t_xmltree_node *e = descend_new(d, "xmltree_element");
    if (!e)
        return;
    e->n_name = gensym(name ? name : "");
    for (size_t i = 0; atts && atts[i] && atts[i + 1]; i += 2)
        attach_attribute(d, e, atts[i], atts[i + 1]);
}

void xmltree_document_xmlparse_element_end(void *x, const char *) noexcept
{
    t_xmltree_document *d = doc_of(x);
    if (stopped(d))
        return;
    flush_pending(d);
    ascend(d);
}

void xmltree_document_xmlparse_characterdata(void *x, const char *s, int len) noexcept
{
    t_xmltree_document *d = doc_of(x);
    if (stopped(d) || !s || len <= 0)
        return;
    if (ParseState *st = state_of(d)) {
        try {
            st->pending.append(s, static_cast<size_t>(len));
        } catch (const std::bad_alloc &) {
            stop(d);  // no memory for the text: the parse ends with an error
        }
        return;
    }
    store_characterdata(d, s, static_cast<size_t>(len));
}

void xmltree_document_xmlparse_comment(void *x, const char *data) noexcept
{
    t_xmltree_document *d = doc_of(x);
    if (stopped(d))
        return;
    flush_pending(d);
    t_xmltree_node *c = append_new(d, "xmltree_comment");
    if (c && data && xmltree_charnode_appendbytes(reinterpret_cast<t_xmltree_charnode *>(c), data, std::strlen(data)) != 0)
        stop(d);
}

void xmltree_document_xmlparse_cdata_start(void *x) noexcept
{
    t_xmltree_document *d = doc_of(x);
    if (stopped(d))
        return;
    flush_pending(d);
    descend_new(d, "xmltree_cdata");
}

void xmltree_document_xmlparse_cdata_end(void *x) noexcept
{
    t_xmltree_document *d = doc_of(x);
    if (stopped(d))
        return;
    flush_pending(d);
    ascend(d);
}

void xmltree_document_xmlparse_processinginstruction(void *x, const char *target, const char *data) noexcept
{
    t_xmltree_document *d = doc_of(x);
    if (stopped(d))
        return;
    flush_pending(d);
    d->d_instruction = 1;
    d->d_pi_target = gensym(target ? target : "");
    d->d_pi_data = gensym(data ? data : "");
}

void xmltree_document_xmlparse_doctype_start(void *, const char *, const char *, const char *, int) noexcept {}
void xmltree_document_xmlparse_doctype_end(void *) noexcept {}
void xmltree_document_xmlparse_default(void *, const char *, int) noexcept {}

// ---- Writing --------------------------------------------------------------------------------

t_kiv_err xmltree_document_write(t_xmltree_document *x, t_symbol *s, long ac, t_atom *av) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return xmltree_document_do_write(x, s, ac, av, 0);
}

t_kiv_err xmltree_document_do_write(t_xmltree_document *x, t_symbol *, long ac, t_atom *av, long flags) noexcept
{
    if (!x)
        return KIV_ERR_GENERIC;
    char name[KIV_PATH_CHARS] = "untitled.xml";
    short path = 0;
    if (ac > 0 && av && av[0].a_type == A_SYM && av[0].a_w.w_sym) {
        std::snprintf(name, sizeof name, "%s", av[0].a_w.w_sym->s_name);
    } else {
        unsigned type = kTypeText;
        unsigned types[1] = {kTypeText};
        if (interface_saveasdialog_extended(name, &path, &type, types, 1) != 0)
            return KIV_ERR_NONE;
    }
    t_filehandle fh = nullptr;
    if (path_createsysfile(name, path, kTypeText, &fh) != 0) {
        error("xmltree_document_write: could not open file %s", name);
        return KIV_ERR_GENERIC;
    }
    x->d_filename = gensym(name);
    x->d_path = path;
    t_kiv_err result = xmltree_document_do_write_tofilehandle(x, fh, flags);
    sysfile_close(fh);
    return result;
}

t_kiv_err xmltree_document_do_write_tofilehandle(t_xmltree_document *x, t_filehandle fh, long) noexcept
{
    if (!x || !fh)
        return KIV_ERR_GENERIC;
    if (x->d_converter)
        object_free(x->d_converter);
    x->d_converter = nullptr;
    t_symbol *encoding = x->d_encoding ? x->d_encoding : xmltree_syms().utf8;
    if (encoding != xmltree_syms().utf8)
        x->d_converter = charset_converter_new(xmltree_syms().utf8, encoding);
    t_kiv_err result = KIV_ERR_NONE;
    try {
        if (x->d_header)
            write_piece(&x->d_node, fh,
                        std::string("<?xml version=\"1.0\" encoding=\"") + encoding->s_name +
                            "\" standalone=\"yes\"?>\n\n");
        if (x->d_instruction)
            write_piece(&x->d_node, fh,
                        std::string("<?") + (x->d_pi_target ? x->d_pi_target->s_name : "") + " " +
                            (x->d_pi_data ? x->d_pi_data->s_name : "") + "?>\n\n");
        for (t_xmltree_node *child : xmltree_listnodes(x->d_node.n_childnodes))
            node_write(child, fh, 0);
    } catch (const std::bad_alloc &) {
        result = KIV_ERR_OUT_OF_MEM;  // the file ends where the writing stopped
    }
    if (x->d_converter)
        object_free(x->d_converter);
    x->d_converter = nullptr;
    // The file may have held a longer document: end it here.
    t_ptr_size position = 0;
    if (sysfile_getpos(fh, &position) == 0)
        sysfile_seteof(fh, position);
    return result;
}

void xmltree_node_write(t_xmltree_node *x, t_filehandle fh, long depth) noexcept
{
    if (!x || !fh)
        return;
    try {
        node_write(x, fh, depth);
    } catch (const std::bad_alloc &) {
        // No memory to go on with: the node stays unfinished in the file.
    }
}

void xmltree_node_encode_and_write(t_xmltree_node *x, t_filehandle fh, long *length, const char *text) noexcept
{
    if (!fh || !length || !text || *length <= 0)
        return;
    try {
        encode_write(x, fh, length, text);
    } catch (const std::bad_alloc &) {
        *length = 0;  // nothing written
    }
}

char *xmltree_convert_entities(const char *text, long *length) noexcept
{
    if (!text || !length || *length <= 0)
        return nullptr;
    size_t extra = 0;
    for (long i = 0; i < *length; ++i) {
        switch (text[i]) {
        case '"': extra += 5; break;
        case '&': extra += 4; break;
        case '<':
        case '>': extra += 3; break;
        default: break;
        }
    }
    if (extra == 0)
        return nullptr;
    size_t n = static_cast<size_t>(*length) + extra;
    char *out = sysmem_newptr(static_cast<t_ptr_size>(n + 1));
    if (!out)
        return nullptr;
    char *p = out;
    for (long i = 0; i < *length; ++i) {
        const char *r = nullptr;
        switch (text[i]) {
        case '"': r = "&quot;"; break;
        case '&': r = "&amp;"; break;
        case '<': r = "&lt;"; break;
        case '>': r = "&gt;"; break;
        default: *p++ = text[i]; continue;
        }
        size_t rn = std::strlen(r);
        std::memcpy(p, r, rn);
        p += rn;
    }
    *p = 0;
    *length = static_cast<long>(n);
    return out;
}

void xmltree_document_createheader(t_xmltree_document *x, t_symbol *encoding) noexcept
{
    if (!x)
        return;
    bool known = known_encoding(encoding);
    x->d_header = known ? 1 : 0;
    x->d_encoding = known ? encoding : xmltree_syms().utf8;
}

void xmltree_document_createprocessinginstruction(t_xmltree_document *x, t_symbol *target, t_symbol *data) noexcept
{
    if (!x)
        return;
    x->d_instruction = 1;
    x->d_pi_target = target ? target : gensym("");
    x->d_pi_data = data ? data : gensym("");
}

// ---- Printing and text gathering ---------------------------------------------------------

void xmltree_document_print(t_xmltree_document *x) noexcept
{
    if (!x)
        return;
    try {
        for (t_xmltree_node *child : xmltree_listnodes(x->d_node.n_childnodes))
            node_print(child, 0);
    } catch (const std::bad_alloc &) {
        // The lines posted so far stay; the rest is not posted.
    }
}

void xmltree_node_print(t_xmltree_node *x, long depth) noexcept
{
    if (!x)
        return;
    try {
        node_print(x, depth);
    } catch (const std::bad_alloc &) {
    }
}

void xml_textslurp(t_xmltree_node *x, t_xmltree_textslurp *context) noexcept
{
    if (!x || !context || !context->out || context->capacity <= 0 || !is_type(x, xmltree_syms().text))
        return;
    t_xmltree_charnode *c = reinterpret_cast<t_xmltree_charnode *>(x);
    if (c->c_length == 0 || !c->c_text || std::strstr(c->c_text, "TEXT_HERE"))
        return;
    const char *t = c->c_text;
    t_atom_long length = c->c_length;
    t_atom_long i = 0;
    while (i < length && t[i] && charset_isspace(static_cast<unsigned char>(t[i])))
        ++i;
    if (i >= length || !t[i])
        return;
    t_atom_long limit = context->capacity - 1;
    t_atom_long pos = std::clamp(context->position, t_atom_long(0), limit);
    if (pos > 0 && pos < limit)
        context->out[pos++] = ' ';
    for (; i < length && t[i] && pos < limit; ++i) {
        char ch = t[i];
        if (is_layout_byte(ch)) {
            if (pos > 0 && context->out[pos - 1] == ' ')
                continue;
            ch = ' ';
        } else if (ch == '"') {
            ch = '\'';
        }
        context->out[pos++] = ch;
    }
    context->out[pos] = 0;
    context->position = pos;
}

}  // extern "C"
