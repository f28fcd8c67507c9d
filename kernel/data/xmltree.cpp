// The XML document tree: six "nobox" classes whose instances share the
// common node fields, the child-list edits that keep first, last and
// sibling links true to the list, node values held either as atoms or as a
// text, element attributes as attribute nodes, and the character-data
// edits of text, comment and CDATA nodes.
//
// Child-list edits run inside the global critical region so several
// threads may extend one tree, an edit at a time; everything else is the
// caller's to serialise.
#include "kiv/xmltree.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/data/binbuf_internal.h"
#include "kernel/data/xmltree_internal.h"
#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/unexported.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

// The symbols are set once by xmltree_init on the main thread during
// start-up; the classes once by their build (on the main thread, when first
// asked for; a look-up on another thread waits for it), `built` after them.
// Read afterwards from any thread without a lock.
struct XmlTreeState {
    // Makes a second xmltree_init return at once, and tells xml_ensure_classes that the symbols it
    // needs for its look-up exist.
    bool inited = false;
    // Stored with release order once the class pointers are in place and loaded with acquire
    // order, so a thread that sees true also sees the pointers below.
    std::atomic<bool> built{false};
    // The six class pointers are null until the build has run, and stay null for a class that
    // could not be made or registered; make_node then returns null for that kind of node.
    t_kivclass *document = nullptr;
    t_kivclass *element = nullptr;
    t_kivclass *attribute = nullptr;
    t_kivclass *text = nullptr;
    t_kivclass *comment = nullptr;
    t_kivclass *cdata = nullptr;
    // Filled in by xmltree_init. Names and types are compared by symbol pointer throughout, so
    // these must come from gensym.
    XmlTreeSymbols syms{};
};

XmlTreeState s_xml;

// Name and type fields get this symbol instead of null when the caller supplies none.
t_symbol *empty_sym() { return gensym(""); }
t_symbol *or_empty(t_symbol *s) { return s ? s : empty_sym(); }

// ---- Node values ---------------------------------------------------------------

void value_release(t_xmltree_node *x)
{
    // Leaves the node without a value. Both value setters call this first, so a node holds either
    // atoms or a text and not both, and n_valuekind tells the readers which of the two to use.
    sysmem_freeptr(x->n_value_atoms);
    if (x->n_valuekind == XMLTREE_VALUE_TEXT)
        sysmem_freeptr(x->n_value_text);
    // The pointers are cleared along with the kind because xmltree_node_nodevalue and
    // xmltree_node_setnodevalasstring can still fail to allocate after this; the node is then left
    // with no value rather than with freed blocks.
    x->n_value_atoms = nullptr;
    x->n_value_count = 0;
    x->n_value_text = nullptr;
    x->n_valuekind = XMLTREE_VALUE_NONE;
}

// The value as atoms: a text is read as message text, with no limit on the
// number of atoms.
std::vector<t_atom> value_atoms(t_xmltree_node *x)
{
    // Works on a copy, so callers may keep the result after the node's value changes. A null node
    // and a node without a value both give an empty vector, which the callers turn into their own
    // default (0, 0.0 or the empty symbol).
    std::vector<t_atom> atoms;
    if (!x)
        return atoms;
    if (x->n_valuekind == XMLTREE_VALUE_ATOMS && x->n_value_atoms)
        atoms.assign(x->n_value_atoms, x->n_value_atoms + x->n_value_count);
    if (x->n_valuekind == XMLTREE_VALUE_TEXT && x->n_value_text) {
        // A text is split afresh on each call; the atoms are not stored back, so the node stays a
        // text node value and still writes out exactly as it was set.
        std::unique_ptr<char[]> token(new char[kTokenBuffer]);
        char *text = x->n_value_text;
        t_atom_long position = 0;
        // The end is fixed before the loop, while readatom moves the position forward; the loop
        // ends when it reports no further atom.
        t_atom_long end = static_cast<t_atom_long>(std::strlen(text));
        t_atom a;
        while (readatom(token.get(), &text, &position, end, &a))
            atoms.push_back(a);
    }
    return atoms;
}

// Hands atoms out under the count-and-pointer convention.
t_kiv_err give_atoms(const std::vector<t_atom> &atoms, long *count, t_atom **out)
{
    // On entry *count and *out say who provides the memory. A positive count with a pointer means
    // the caller's own array; anything else asks for a new block.
    long n = static_cast<long>(atoms.size());
    // The caller's array is filled up to its size and *count becomes the number written. With room
    // for 2 and a value of 5 atoms, 2 are copied and *count stays 2, so a cut value cannot be told
    // from one that fits exactly.
    if (*count > 0 && *out) {
        long copied = std::min(*count, n);
        if (copied > 0)
            std::memcpy(*out, atoms.data(), static_cast<size_t>(copied) * sizeof(t_atom));
        *count = copied;
        return KIV_ERR_NONE;
    }
    *count = 0;
    *out = nullptr;
    // An empty value is a success with a null pointer and a count of 0, both set just above; the
    // same pair is what the caller sees when the allocation below fails, so only the return code
    // tells the two apart.
    if (n == 0)
        return KIV_ERR_NONE;
    // This block passes to the caller, who has to release it; the node keeps no pointer to it.
    t_atom *block = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_atom)));
    if (!block)
        return KIV_ERR_OUT_OF_MEM;
    std::memcpy(block, atoms.data(), static_cast<size_t>(n) * sizeof(t_atom));
    *count = n;
    *out = block;
    return KIV_ERR_NONE;
}

// Prints six decimals and strips the zeros at the end: 1.5 becomes "1.500000" and then "1.5". The
// point is kept, so 2.0 gives "2." and still looks different from the integer 2. Values smaller
// than the six decimals can show come out as "0.".
std::string float_text(double f)
{
    // "%f" writes a large double out in full, over 300 digits for the largest, so the 64 bytes
    // used for integers would not do here.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%f", f);
    size_t n = std::strlen(buf);
    while (n > 1 && buf[n - 1] == '0')
        --n;
    return std::string(buf, n);
}

// One atom's text form appended to the text (a comma takes the place of
// the blank before it).
void append_atom_text(std::string &text, const t_atom *a)
{
    // Each atom ends with a blank that separates it from the next; xmltree_valuetext takes the
    // final one off. Room for the longest 64-bit integer, its sign, a "$" and the blank.
    char buf[64];
    switch (a->a_type) {
    case A_LONG:
        std::snprintf(buf, sizeof buf, "%" PRId64 " ", a->a_w.w_long);
        text += buf;
        break;
    case A_FLOAT:
        text += float_text(a->a_w.w_float) + " ";
        break;
    case A_SYM:
        text += a->a_w.w_sym ? a->a_w.w_sym->s_name : "";
        text += " ";
        break;
    case A_OBJ:
        // An object cannot be written as a value, so its class name is given instead, or the word
        // "pointer" when there is no valid object to ask.
        if (a->a_w.w_obj && !object_isnogood(a->a_w.w_obj))
            text += std::string(object_classname(a->a_w.w_obj)->s_name) + " ";
        else
            text += "pointer ";
        break;
    case A_COMMA:
        // Counts on the last character being the blank left by the atom before. The atoms 1,
        // comma, 2 build up as "1 ", then "1, ", then "1, 2 ".
        if (!text.empty())
            text.pop_back();
        text += ", ";
        break;
    case A_DOLLAR:
        std::snprintf(buf, sizeof buf, "$%" PRId64 " ", a->a_w.w_long);
        text += buf;
        break;
    case A_DOLLSYM:
        text += "$";
        text += a->a_w.w_sym ? a->a_w.w_sym->s_name : "";
        text += " ";
        break;
    // Atom types without a case of their own add nothing to the text.
    default:
        break;
    }
}

// Copies n bytes and adds a terminator, so the result works as a C string even when the source
// range is the middle of a longer text. A length of 0 still yields a block holding only the
// terminator; null means that memory ran out.
char *copy_text(const char *text, size_t n)
{
    char *p = sysmem_newptr(static_cast<t_ptr_size>(n + 1));
    if (!p)
        return nullptr;
    if (n)
        std::memcpy(p, text, n);
    p[n] = 0;
    return p;
}

// ---- Children ------------------------------------------------------------------

t_xmltree_node *list_at(t_linklist *list, long index)
{
    // link_at asks for index - 1, which is -1 for the first child; that is answered with null here
    // and does not reach the list.
    return index < 0 ? nullptr : static_cast<t_xmltree_node *>(linklist_getindex(list, index));
}

// Sets n_firstchild and n_lastchild anew from the list. Edits that may touch either end call this
// after the list has changed, which is simpler than working out which end moved. A missing or
// empty list gives null for both.
void renew_ends(t_xmltree_node *x)
{
    void *last = nullptr;
    if (x->n_childnodes && linklist_getsize(x->n_childnodes) > 0) {
        x->n_firstchild = list_at(x->n_childnodes, 0);
        linklist_last(x->n_childnodes, &last);
    } else {
        x->n_firstchild = nullptr;
    }
    x->n_lastchild = static_cast<t_xmltree_node *>(last);
}

// Links the child at index with its neighbours and its parent.
void link_at(t_xmltree_node *x, t_xmltree_node *child, long index)
{
    // The list must already hold the child at this index, since the neighbours are looked up in
    // the list and not taken from the old links. For a child placed at index 1 of A, N, C this
    // reads A and C and points both of them at N.
    t_xmltree_node *prev = list_at(x->n_childnodes, index - 1);
    t_xmltree_node *next = list_at(x->n_childnodes, index + 1);
    child->n_previoussibling = prev;
    child->n_nextsibling = next;
    if (prev)
        prev->n_nextsibling = child;
    if (next)
        next->n_previoussibling = child;
    child->n_parent = x;
    child->n_ownerdocument = x->n_ownerdocument;
}

// The list is made with the first child, so leaf nodes carry none; code that reads n_childnodes
// has to expect null. False means that no list could be made.
bool ensure_childlist(t_xmltree_node *x)
{
    if (!x->n_childnodes)
        x->n_childnodes = linklist_new();
    return x->n_childnodes != nullptr;
}

// Holds the global critical region for the life of a local variable, so each early return of an
// edit leaves it again. Copying is forbidden because a copy would leave the region a second time.
struct CriticalRegion {
    CriticalRegion() { critical_enter(nullptr); }
    ~CriticalRegion() { critical_exit(nullptr); }
    CriticalRegion(const CriticalRegion &) = delete;
    CriticalRegion &operator=(const CriticalRegion &) = delete;
};

// Walks the tree depth first, a node before its children, so matches come in document order and
// the starting node counts if its own name fits. The list is made at the first match; without a
// match *found stays null.
void collect_named(t_xmltree_node *x, t_symbol *name, t_linklist **found)
{
    if (x->n_name == name) {
        if (!*found) {
            *found = linklist_new();
            // References only: freeing the list by mistake must not free
            // the nodes.
            if (*found)
                linklist_flags(*found, LINKLIST_FLAG_KEEP);
        }
        if (*found)
            linklist_append(*found, x);
    }
    for (t_xmltree_node *child : xmltree_listnodes(x->n_childnodes))
        collect_named(child, name, found);
}

// Callback of xmltree_listnodes. The vector has its full capacity before the walk starts, so
// push_back does not allocate here.
void collect_thing(void *thing, std::vector<t_xmltree_node *> *out)
{
    if (thing)
        out->push_back(static_cast<t_xmltree_node *>(thing));
}

// Links the node after the one walked before it.
void relink_sibling(void *thing, t_xmltree_node **previous)
{
    // Run over the whole list in its new order, with *previous null at the start. Each node first
    // gets no next sibling, and the following node then fills that in; so the last node keeps null
    // without special treatment. For B, A this leaves B without a previous sibling, B and A
    // linked, and A without a next one.
    auto *node = static_cast<t_xmltree_node *>(thing);
    if (!node)
        return;
    node->n_previoussibling = *previous;
    node->n_nextsibling = nullptr;
    if (*previous)
        (*previous)->n_nextsibling = node;
    *previous = node;
}

// ---- Element attributes ------------------------------------------------------------

long attribute_match(void *thing, void *name)
{
    // Fits the name test to the untyped callback that linklist_findfirst takes; a nonzero result
    // marks the attribute looked for.
    return xmltree_attr_symcompare(static_cast<t_xmltree_attribute *>(thing), static_cast<t_symbol *>(name));
}

// The shared look-up behind the attribute calls. A null element, a null name and an element that
// never had attributes all answer null, so the callers need no checks of their own. The result
// still belongs to the element.
t_xmltree_attribute *find_attribute(t_xmltree_element *x, t_symbol *name)
{
    if (!x || !x->n_attributes || !name)
        return nullptr;
    void *found = nullptr;
    linklist_findfirst(x->n_attributes, &found, attribute_match, name);
    return static_cast<t_xmltree_attribute *>(found);
}

// Every attribute setter that takes values ends here. An existing attribute gets the new value in
// place and keeps its position in the list, so the order in which attributes are written does not
// change; otherwise a new one is appended.
t_kiv_err set_attribute_atoms(t_xmltree_element *x, t_symbol *name, long count, t_atom *atoms)
{
    if (!x || !name)
        return KIV_ERR_GENERIC;
    // A count of 0 or less clears the value but leaves the attribute on the element.
    if (t_xmltree_attribute *a = find_attribute(x, name))
        return xmltree_node_nodevalue(&a->a_node, nullptr, count, atoms);
    // The new attribute keeps a_specified at 0, as its constructor set it; the reader sets 1 for
    // attributes found in a file.
    t_xmltree_node *a = xmltree_make("xmltree_attribute");
    if (!a)
        return KIV_ERR_GENERIC;
    a->n_name = name;
    a->n_ownerdocument = x->n_ownerdocument;
    xmltree_node_nodevalue(a, nullptr, count, atoms);
    if (!x->n_attributes)
        x->n_attributes = linklist_new();
    // The attribute is not owned by any list yet, so it has to be freed by hand when the element
    // cannot get one.
    if (!x->n_attributes) {
        object_free(a);
        return KIV_ERR_GENERIC;
    }
    linklist_append(x->n_attributes, a);
    return KIV_ERR_NONE;
}

// ---- Character data ------------------------------------------------------------------

std::string char_text(const t_xmltree_charnode *x)
{
    // Takes c_length bytes and does not search for a terminator, so the copy matches the stored
    // length. A node without a text block gives an empty string.
    return x->c_text ? std::string(x->c_text, static_cast<size_t>(x->c_length)) : std::string();
}

// Replaces the text by a new block (null when empty). -1, nothing changed,
// when memory runs out.
t_kiv_err char_settext(t_xmltree_charnode *x, const std::string &text)
{
    // The new block is made before the old one is freed; that order is what keeps the node
    // unchanged on failure.
    char *block = nullptr;
    if (!text.empty()) {
        block = copy_text(text.data(), text.size());
        if (!block)
            return KIV_ERR_GENERIC;
    }
    // Text and length change together, as the read-only "length" attribute and the readers rely on
    // the two agreeing.
    sysmem_freeptr(x->c_text);
    x->c_text = block;
    x->c_length = static_cast<t_atom_long>(text.size());
    return KIV_ERR_NONE;
}

// Brings an offset into 0 to length, both included; length itself means the end of the text. The
// sign is tested before the cast, because a negative long turned into size_t would become huge and
// be clamped to the end instead of the start. For a length of 5, -3 gives 0, 2 gives 2 and 9 gives
// 5.
size_t clamp_offset(long offset, size_t length)
{
    if (offset <= 0)
        return 0;
    return std::min(static_cast<size_t>(offset), length);
}

// The text after deleting count bytes at offset, by the rule of
// "deletedata": a range that reaches the end cuts the text at the offset.
std::string char_deleted(const std::string &text, long offset, long count)
{
    // The offset is clamped first, so text.size() - at below cannot go under zero.
    size_t at = clamp_offset(offset, text.size());
    // A count of 0 or less removes nothing; tested first so that
    // length - count cannot overflow.
    if (count <= 0)
        return text;
    // From "hello" at offset 1, a count of 2 leaves "hlo". A count of 4 or more reaches the end
    // and takes the other branch, leaving "h".
    if (static_cast<size_t>(count) < text.size() - at) {
        std::string out = text;
        out.erase(at, static_cast<size_t>(count));
        return out;
    }
    return text.substr(0, at);
}

// Makes a text, comment or CDATA node that belongs to the document but has no parent yet; the
// caller owns it until it is added to a node.
t_xmltree_charnode *create_charnode(t_xmltree_document *x, const char *classname, const char *text)
{
    t_xmltree_charnode *c = reinterpret_cast<t_xmltree_charnode *>(xmltree_make(classname));
    if (c) {
        // On a fresh, empty node, replacing nothing at offset 0 simply stores the text. A null
        // text leaves the node empty.
        if (text)
            xmltree_charnode_replacedata(c, 0, 0, text);
        c->c_node.n_ownerdocument = reinterpret_cast<t_xmltree_node *>(x);
    }
    return c;
}

// ---- Classes ---------------------------------------------------------------------------

void add_attr(t_kivclass *c, t_object *attr)
{
    // An attribute that could not be made is left out, and the class goes on without it.
    if (attr)
        class_addattr(c, attr);
}

// Links are the tree's own: read-only, as in the object model the tree
// follows, so no message can make a node point at something that is not
// its child or parent.
constexpr long kReadOnly = KIV_ATTR_FLAG_NOSET | KIV_ATTR_FLAG_USER_NOSET;

// The set accessor of the read-only attributes: the flags alone keep only
// messages away, this keeps code away too.
t_kiv_err readonly_set(void *, t_object *, long, t_atom *) { return KIV_ERR_GENERIC; }

// Combines the read-only flags with a setter that refuses, for a field found at a byte offset in
// the node. No getter is given: the field itself is what gets read.
t_object *readonly_attr(const char *name, const char *type, size_t offset)
{
    return attr_offset_new(name, gensym(type), kReadOnly, nullptr, classbuild<t_xmltree_node>::setter<readonly_set>(),
                           static_cast<long>(offset));
}

void add_link_attr(t_kivclass *c, const char *name, size_t offset) { add_attr(c, readonly_attr(name, "object", offset)); }

t_kiv_err document_filename_set(t_xmltree_document *x, t_object *, long ac, t_atom *av)
{
    // Anything but a symbol as the first atom clears the name to the empty symbol, so d_filename
    // does not become null this way. d_path is not touched.
    x->d_filename = ac > 0 && av && av[0].a_type == A_SYM && av[0].a_w.w_sym ? av[0].a_w.w_sym : empty_sym();
    return KIV_ERR_NONE;
}

void xml_ensure_classes();

// Common path of the six constructors: make sure the classes exist, allocate, then set the shared
// fields. The class comes in as a pointer to a member of XmlTreeState and not as its value,
// because the value may still be null when the caller evaluates its arguments; it is read only
// after the build.
template <typename T>
T *make_node(t_kivclass *XmlTreeState::*klass, t_symbol *type, bool charnode)
{
    xml_ensure_classes();
    t_kivclass *c = s_xml.*klass;
    if (!c)
        return nullptr;
    T *x = static_cast<T *>(object_alloc(c));
    if (!x)
        return nullptr;
    // Character nodes need their text fields set as well; xmltree_charnode_new calls
    // xmltree_node_new itself. The casts require the node fields to be at the very start of each
    // node type.
    if (charnode)
        xmltree_charnode_new(reinterpret_cast<t_xmltree_charnode *>(x), type);
    else
        xmltree_node_new(reinterpret_cast<t_xmltree_node *>(x), type);
    return x;
}

// The classes' new methods take any arguments and ignore them.
void *document_new_gimme(t_symbol *, long, t_atom *) { return xmltree_document_new(); }
void *element_new_gimme(t_symbol *, long, t_atom *) { return xmltree_element_new(); }
void *attribute_new_gimme(t_symbol *, long, t_atom *) { return xmltree_attribute_new(); }
void *text_new_gimme(t_symbol *, long, t_atom *) { return xmltree_text_new(); }
void *comment_new_gimme(t_symbol *, long, t_atom *) { return xmltree_comment_new(); }
void *cdata_new_gimme(t_symbol *, long, t_atom *) { return xmltree_cdata_new(); }

// The constructor and the free function are template arguments, so each class is bound to its own
// pair when the code is compiled.
template <typename T, auto New, auto Free>
t_kivclass *class_make(const char *name)
{
    return classbuild<T>::template make<New, Free>(name).klass();
}

// Takes over the class: it is either registered and returned, or freed and replaced by null. A
// null class passes through, so make_classes can store the result without a check.
t_kivclass *register_class(t_kivclass *c)
{
    if (c && class_register(s_xml.syms.nobox, c) != 0) {
        class_free(c);
        return nullptr;
    }
    return c;
}

// Adds what only the document offers to the common node methods. Calls that take pointers or C
// strings are bound with A_CANT; "read" and "write" take a list of atoms, and "print" needs no
// arguments.
void document_addmessages(t_kivclass *c)
{
    classbuild<t_xmltree_document> b(c);
    b.addmethod<xmltree_document_createelement, A_CANT>("createelement");
    b.addmethod<xmltree_document_createtextnode, A_CANT>("createtextnode");
    b.addmethod<xmltree_document_createcomment, A_CANT>("createcomment");
    b.addmethod<xmltree_document_createcdatasection, A_CANT>("createcdatasection");
    b.addmethod<xmltree_document_createattribute, A_CANT>("createattribute");
    b.addmethod<xmltree_document_createheader, A_CANT>("createheader");
    b.addmethod<xmltree_document_createprocessinginstruction, A_CANT>("createprocessinginstruction");
    b.addmethod<xmltree_document_getelementsbytagname, A_CANT>("getelementsbytagname");
    b.addmethod<xmltree_document_read_frombuffer, A_CANT>("readbuffer");
    b.addmethod<xmltree_document_print>("print");
    b.addmethod<xmltree_document_read, A_GIMME>("read");
    b.addmethod<xmltree_document_write, A_GIMME>("write");
    // Uses its own setter where other symbol attributes have none, so that a missing or wrong
    // argument ends up as the empty symbol.
    add_attr(c, attr_offset_new("filename", gensym("symbol"), 0, nullptr, b.setter<document_filename_set>(),
                                offsetof(t_xmltree_document, d_filename)));
}

void element_addmessages(t_kivclass *c)
{
    classbuild<t_xmltree_element> b(c);
    b.addmethod<xmltree_element_getelementsbytagname, A_CANT>("getelementsbytagname");
    b.addmethod<xmltree_element_getattribute, A_CANT>("getattribute");
    b.addmethod<xmltree_element_setattribute, A_CANT>("setattribute");
    b.addmethod<xmltree_element_removeattribute, A_CANT>("removeattribute");
    b.addmethod<xmltree_element_getattributenode, A_CANT>("getattributenode");
    b.addmethod<xmltree_element_setattributenode, A_CANT>("setattributenode");
    b.addmethod<xmltree_element_removeattributenode, A_CANT>("removeattributenode");
    // "tagname" and the common "nodename" are two names for the same field, so setting one changes
    // the other.
    add_attr(c, attr_offset_new("tagname", gensym("symbol"), 0, nullptr, nullptr, offsetof(t_xmltree_node, n_name)));
}

void attribute_addattributes(t_kivclass *c)
{
    // Shares its field with "nodename", as "tagname" does on elements. A rename through it does
    // not look for another attribute of that name on the element.
    add_attr(c, attr_offset_new("name", gensym("symbol"), 0, nullptr, nullptr, offsetof(t_xmltree_node, n_name)));
    add_attr(c, attr_offset_new("specified", gensym("long"), 0, nullptr, nullptr,
                                offsetof(t_xmltree_attribute, a_specified)));
}

void make_classes()
{
    // Each class goes through the same steps: make it, add the common node interface, add its own
    // methods, and register it last, when it is complete. One that fails leaves its pointer null
    // and does not stop the others.
    t_kivclass *c = class_make<t_xmltree_document, document_new_gimme, xmltree_document_free>("xmltree_document");
    if (c) {
        xmltree_node_addinterface(c);
        document_addmessages(c);
    }
    s_xml.document = register_class(c);

    c = class_make<t_xmltree_element, element_new_gimme, xmltree_element_free>("xmltree_element");
    if (c) {
        xmltree_node_addinterface(c);
        element_addmessages(c);
    }
    s_xml.element = register_class(c);

    c = class_make<t_xmltree_attribute, attribute_new_gimme, xmltree_attribute_free>("xmltree_attribute");
    if (c) {
        xmltree_node_addinterface(c);
        attribute_addattributes(c);
    }
    s_xml.attribute = register_class(c);

    c = class_make<t_xmltree_text, text_new_gimme, xmltree_text_free>("xmltree_text");
    if (c) {
        // The character classes take this interface in place of the plain node one, which it adds
        // by itself.
        xmltree_charnode_addinterface(c);
        classbuild<t_xmltree_text>(c).addmethod<xmltree_text_splittext, A_CANT>("splittext");
    }
    s_xml.text = register_class(c);

    c = class_make<t_xmltree_comment, comment_new_gimme, xmltree_comment_free>("xmltree_comment");
    if (c)
        xmltree_charnode_addinterface(c);
    s_xml.comment = register_class(c);

    c = class_make<t_xmltree_cdata, cdata_new_gimme, xmltree_cdata_free>("xmltree_cdata");
    if (c) {
        xmltree_charnode_addinterface(c);
        classbuild<t_xmltree_cdata>(c).addmethod<xmltree_cdata_splittext, A_CANT>("splittext");
    }
    s_xml.cdata = register_class(c);
}

// One build serves all six names. The names here must match those given to class_make, or a
// look-up by name would not lead to the class.
constexpr class_deferred_name kClassNames[] = {
    {"nobox", "xmltree_document"}, {"nobox", "xmltree_element"}, {"nobox", "xmltree_attribute"},
    {"nobox", "xmltree_text"},     {"nobox", "xmltree_comment"}, {"nobox", "xmltree_cdata"},
};

void build_classes()
{
    // Records that live for the whole run, made in a burst, as at start-up:
    // from the thread's bulk arena rather than block by block from the heap.
    sysmem_arena_begin();
    // Runs between the arena's begin and end, and `built` is set only after both, so other threads
    // do not use the pointers before the build is over.
    make_classes();
    sysmem_arena_end();
    s_xml.built.store(true, std::memory_order_release);
}

// The makers of nodes are exported and reach the classes through their
// stored pointers: the first of them may come before any look-up by name.
void xml_ensure_classes()
{
    // The look-up by name is what sets off the deferred build, and any one of the six names would
    // do, as they are built together. Before xmltree_init the look-up is skipped because its
    // symbols are still null; make_node then finds no class and returns null.
    if (!s_xml.built.load(std::memory_order_acquire) && s_xml.inited)
        class_getifloaded(s_xml.syms.nobox, gensym("xmltree_document"));
}

}  // namespace

const class_deferred_name *xmltree_class_names(long *count)
{
    *count = static_cast<long>(sizeof kClassNames / sizeof kClassNames[0]);
    return kClassNames;
}

bool xmltree_classes_built() { return s_xml.built.load(std::memory_order_acquire); }

// ---- Internals shared with the reader and writer -------------------------------------------

const XmlTreeSymbols &xmltree_syms() { return s_xml.syms; }

// Checks that the object is valid before asking for its class, and compares with the stored class
// pointer. While the classes are not built the answer is false.
bool xmltree_isdocument(const void *x)
{
    return x && s_xml.document && !object_isnogood(const_cast<void *>(x)) &&
           object_class(const_cast<void *>(x)) == s_xml.document;
}

t_xmltree_document *xmltree_documentof(t_xmltree_node *x)
{
    // The writer uses this to find the document's converter. The node itself is tried first,
    // because a document has no owner of its own.
    if (!x)
        return nullptr;
    if (xmltree_isdocument(x))
        return reinterpret_cast<t_xmltree_document *>(x);
    // The owner is tested and not taken for granted: xmltree_node_appendchild makes a parent
    // without an owner the owner of its children, so an element outside any document can stand in
    // this field.
    if (xmltree_isdocument(x->n_ownerdocument))
        return reinterpret_cast<t_xmltree_document *>(x->n_ownerdocument);
    return nullptr;
}

// Goes by class name through the object system, which ends in the same constructors that are
// exported. Null when the class or the memory is missing. The fallback for the namespace covers
// calls made before xmltree_init.
t_xmltree_node *xmltree_make(const char *classname)
{
    return static_cast<t_xmltree_node *>(object_new(s_xml.syms.nobox ? s_xml.syms.nobox : gensym("nobox"),
                                                    gensym(classname)));
}

t_kiv_err xmltree_charnode_appendbytes(t_xmltree_charnode *x, const char *bytes, size_t n)
{
    if (!x)
        return KIV_ERR_GENERIC;
    if (n == 0)
        return KIV_ERR_NONE;
    // Appends by building a new block of old + n + 1 bytes: "ab" and "cde" need 6. Each call
    // copies the whole text, so many small pieces cost far more than one large one; the reader
    // gathers its pieces for this reason.
    size_t old = x->c_text ? static_cast<size_t>(x->c_length) : 0;
    char *block = sysmem_newptr(static_cast<t_ptr_size>(old + n + 1));
    if (!block)
        return KIV_ERR_GENERIC;
    if (old)
        std::memcpy(block, x->c_text, old);
    // The old block is freed only after both copies, so the bytes may lie inside the node's own
    // text, and a failed allocation leaves the node as it was.
    std::memcpy(block + old, bytes, n);
    block[old + n] = 0;
    sysmem_freeptr(x->c_text);
    x->c_text = block;
    x->c_length = static_cast<t_atom_long>(old + n);
    return KIV_ERR_NONE;
}

std::vector<t_xmltree_node *> xmltree_listnodes(t_linklist *list)
{
    // Gives a snapshot of the list: callers can delete entries while they loop over it, as
    // xmltree_element_setattributenode does. The pointers are borrowed, and a null list gives an
    // empty vector. Throws std::bad_alloc, which the exported callers have to catch.
    std::vector<t_xmltree_node *> nodes;
    if (!list)
        return nodes;
    // Room first: the walk's callback must never throw through the list.
    nodes.reserve(static_cast<size_t>(linklist_getsize(list)));
    // The vector now has room for each entry, so the callback only stores pointers.
    linklist_funall_typed<collect_thing>(list, &nodes);
    return nodes;
}

// The value as it is written to a file or posted. A text comes back exactly as it was set, with
// its own spacing; atoms are joined by blanks, so 1, 2.5 and foo give "1 2.5 foo".
std::string xmltree_valuetext(t_xmltree_node *x)
{
    if (!x)
        return std::string();
    if (x->n_valuekind == XMLTREE_VALUE_TEXT)
        return x->n_value_text ? x->n_value_text : "";
    if (x->n_valuekind != XMLTREE_VALUE_ATOMS)
        return std::string();
    std::string text;
    for (const t_atom &a : value_atoms(x))
        append_atom_text(text, &a);
    // Drops the blank that the last atom leaves behind. After a final comma this turns ", " into
    // ",".
    if (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

extern "C" {

// ---- Registration and the common fields --------------------------------------------------

void xmltree_init(void) noexcept
{
    // Start-up only: the symbols are later read from any thread without a lock, so they must be in
    // place before other threads use the tree.
    KIV_ASSERT_MAIN_THREAD();
    if (s_xml.inited)
        return;
    s_xml.inited = true;
    // Filled by position, so the order must match the members of XmlTreeSymbols: the six node
    // types, then the "nobox" namespace, then the default encoding.
    s_xml.syms = XmlTreeSymbols{gensym("document"), gensym("element"), gensym("attribute"), gensym("text"),
                                gensym("comment"),  gensym("cdata"),   gensym("nobox"),     gensym("utf-8")};
    long count = 0;
    const class_deferred_name *names = xmltree_class_names(&count);
    // Only announces the names; build_classes runs when one of them is first asked for. It comes
    // after the symbols are set because the build registers the classes under one of them.
    class_defer_build("xmltree", names, count, build_classes);
}

// The attributes and methods shared by all six classes, added to a class before it is registered.
// A null class is accepted and ignored.
t_kiv_err xmltree_node_addinterface(t_kivclass *c) noexcept
{
    if (!c)
        return KIV_ERR_NONE;
    classbuild<t_xmltree_node> b(c);
    add_attr(c, attr_offset_new("nodename", gensym("symbol"), 0, nullptr, nullptr, offsetof(t_xmltree_node, n_name)));
    // Both accessors are given because the value may be held as a text, which reading the atom
    // field directly would miss.
    add_attr(c, attr_offset_new("nodevalue", gensym("atom"), 0, b.getter<xmltree_node_getnodevalue>(),
                                b.setter<xmltree_node_nodevalue>(), offsetof(t_xmltree_node, n_value_atoms)));
    // Changing the type would make the reader and writer treat the node as a different structure,
    // so it is read-only like the links.
    add_attr(c, readonly_attr("nodetype", "symbol", offsetof(t_xmltree_node, n_nodetype)));
    add_link_attr(c, "parentnode", offsetof(t_xmltree_node, n_parent));
    add_link_attr(c, "childnodes", offsetof(t_xmltree_node, n_childnodes));
    add_link_attr(c, "firstchild", offsetof(t_xmltree_node, n_firstchild));
    add_link_attr(c, "lastchild", offsetof(t_xmltree_node, n_lastchild));
    add_link_attr(c, "previoussibling", offsetof(t_xmltree_node, n_previoussibling));
    add_link_attr(c, "nextsibling", offsetof(t_xmltree_node, n_nextsibling));
    add_link_attr(c, "attributes", offsetof(t_xmltree_node, n_attributes));
    add_link_attr(c, "ownerdocument", offsetof(t_xmltree_node, n_ownerdocument));
    b.addmethod<xmltree_node_insertbefore, A_CANT>("insertbefore");
    b.addmethod<xmltree_node_replacechild, A_CANT>("replacechild");
    b.addmethod<xmltree_node_removechild, A_CANT>("removechild");
    b.addmethod<xmltree_node_appendchild, A_CANT>("appendchild");
    b.addmethod<xmltree_node_haschildnodes, A_CANT>("haschildnodes");
    b.addmethod<xmltree_node_clonenode, A_CANT>("clonenode");
    b.addmethod<xmltree_node_removeallchildren, A_CANT>("removeallchildren");
    // The value can be reached in two forms, as a string and as atoms. The atom calls are the same
    // functions that serve the "nodevalue" attribute.
    b.addmethod<xmltree_node_setnodevalasstring, A_CANT>("setnodevalueasstring");
    b.addmethod<xmltree_node_getnodevalasstring, A_CANT>("getnodevalueasstring");
    b.addmethod<xmltree_node_nodevalue, A_CANT>("setnodevalueasatoms");
    b.addmethod<xmltree_node_getnodevalue, A_CANT>("getnodevalueasatoms");
    b.addmethod<xmltree_node_sortchildlist, A_CANT>("sortchildnodes");
    return KIV_ERR_NONE;
}

t_kiv_err xmltree_charnode_addinterface(t_kivclass *c) noexcept
{
    if (!c)
        return KIV_ERR_NONE;
    classbuild<t_xmltree_charnode> b(c);
    xmltree_node_addinterface(c);
    // The length must always match the text block: read-only.
    add_attr(c, readonly_attr("length", "long", offsetof(t_xmltree_charnode, c_length)));
    b.addmethod<xmltree_charnode_substringdata, A_CANT>("substringdata");
    b.addmethod<xmltree_charnode_appenddata, A_CANT>("appenddata");
    b.addmethod<xmltree_charnode_insertdata, A_CANT>("insertdata");
    b.addmethod<xmltree_charnode_deletedata, A_CANT>("deletedata");
    b.addmethod<xmltree_charnode_replacedata, A_CANT>("replacedata");
    return KIV_ERR_NONE;
}

// Sets each field without releasing what was there, so it is only for newly allocated nodes. A
// null type becomes the empty symbol.
t_kiv_err xmltree_node_new(t_xmltree_node *x, t_symbol *type) noexcept
{
    if (!x)
        return KIV_ERR_GENERIC;
    x->n_name = empty_sym();
    x->n_value_atoms = nullptr;
    x->n_value_count = 0;
    x->n_value_text = nullptr;
    x->n_nodetype = or_empty(type);
    x->n_parent = nullptr;
    x->n_childnodes = nullptr;
    x->n_firstchild = nullptr;
    x->n_lastchild = nullptr;
    x->n_previoussibling = nullptr;
    x->n_nextsibling = nullptr;
    x->n_attributes = nullptr;
    x->n_ownerdocument = nullptr;
    x->n_valuekind = XMLTREE_VALUE_NONE;
    return KIV_ERR_NONE;
}

// A character node takes its type as its name, so a text node is called "text" when it is printed
// or searched for by name. The name is set after xmltree_node_new, which resets it to the empty
// symbol.
t_kiv_err xmltree_charnode_new(t_xmltree_charnode *x, t_symbol *type) noexcept
{
    if (!x)
        return KIV_ERR_GENERIC;
    xmltree_node_new(&x->c_node, type);
    x->c_node.n_name = or_empty(type);
    x->c_length = 0;
    x->c_text = nullptr;
    return KIV_ERR_NONE;
}

// Frees what the node owns: its child list with the nodes in it, its attributes and its value. It
// does not take the node out of its parent's list or mend its siblings' links; to remove a node
// from a living tree use xmltree_node_removechild.
t_kiv_err xmltree_node_free(t_xmltree_node *x) noexcept
{
    if (!x)
        return KIV_ERR_NONE;
    // The lists are detached from the node before they are freed, so nothing that runs while the
    // children are freed can reach a half-freed list through this node.
    t_linklist *children = x->n_childnodes;
    t_linklist *attributes = x->n_attributes;
    x->n_childnodes = nullptr;
    x->n_attributes = nullptr;
    x->n_firstchild = nullptr;
    x->n_lastchild = nullptr;
    if (children)
        object_free(children);
    if (attributes)
        object_free(attributes);
    value_release(x);
    x->n_parent = nullptr;
    x->n_previoussibling = nullptr;
    x->n_nextsibling = nullptr;
    x->n_ownerdocument = nullptr;
    return KIV_ERR_NONE;
}

// The text belongs to the character node alone, so it is freed here, after the common fields.
t_kiv_err xmltree_charnode_free(t_xmltree_charnode *x) noexcept
{
    if (!x)
        return KIV_ERR_NONE;
    xmltree_node_free(&x->c_node);
    sysmem_freeptr(x->c_text);
    x->c_text = nullptr;
    x->c_length = 0;
    return KIV_ERR_NONE;
}

// A new document is marked to be written without an XML declaration, in UTF-8, until createheader
// or a parse says otherwise.
t_xmltree_document *xmltree_document_new(void) noexcept
{
    t_xmltree_document *x = make_node<t_xmltree_document>(&XmlTreeState::document, s_xml.syms.document, false);
    if (!x)
        return nullptr;
    x->d_filename = empty_sym();
    x->d_path = 0;
    x->d_currentnode = nullptr;
    x->d_depth = 0;
    x->d_header = 0;
    x->d_encoding = s_xml.syms.utf8;
    x->d_instruction = 0;
    x->d_pi_target = empty_sym();
    x->d_pi_data = empty_sym();
    x->d_converter = nullptr;
    // Null means that no parse is running. The reader sets it for the length of one parse, and its
    // callbacks test it.
    x->d_parse = nullptr;
    return x;
}

t_xmltree_element *xmltree_element_new(void) noexcept
{
    return make_node<t_xmltree_element>(&XmlTreeState::element, s_xml.syms.element, false);
}

// New attributes count as not specified; the reader changes this for those it finds in a file.
t_xmltree_attribute *xmltree_attribute_new(void) noexcept
{
    t_xmltree_attribute *x = make_node<t_xmltree_attribute>(&XmlTreeState::attribute, s_xml.syms.attribute, false);
    if (x)
        x->a_specified = 0;
    return x;
}

// The last argument selects the character-node set-up, which clears the text and its length too;
// the comment and CDATA constructors do the same.
t_xmltree_text *xmltree_text_new(void) noexcept
{
    return make_node<t_xmltree_text>(&XmlTreeState::text, s_xml.syms.text, true);
}

t_xmltree_comment *xmltree_comment_new(void) noexcept
{
    return make_node<t_xmltree_comment>(&XmlTreeState::comment, s_xml.syms.comment, true);
}

t_xmltree_cdata *xmltree_cdata_new(void) noexcept
{
    return make_node<t_xmltree_cdata>(&XmlTreeState::cdata, s_xml.syms.cdata, true);
}

void xmltree_document_free(t_xmltree_document *x) noexcept
{
    if (!x)
        return;
    // The tree goes first, while the document's other fields are still intact; a converter can be
    // left only if a write did not get to release it.
    xmltree_node_free(&x->d_node);
    if (x->d_converter)
        object_free(x->d_converter);
    x->d_converter = nullptr;
    x->d_currentnode = nullptr;
}

void xmltree_element_free(t_xmltree_element *x) noexcept { xmltree_node_free(x); }
// Tests for null itself, since it has to take the address of a member before passing it on.
void xmltree_attribute_free(t_xmltree_attribute *x) noexcept { xmltree_node_free(x ? &x->a_node : nullptr); }
void xmltree_text_free(t_xmltree_text *x) noexcept { xmltree_charnode_free(x); }
void xmltree_comment_free(t_xmltree_comment *x) noexcept { xmltree_charnode_free(x); }
void xmltree_cdata_free(t_xmltree_cdata *x) noexcept { xmltree_charnode_free(x); }

// ---- Creating nodes in a document ---------------------------------------------------------

t_xmltree_element *xmltree_document_createelement(t_xmltree_document *x, t_symbol *name) noexcept
{
    // The element knows its document at once but is not part of the tree until it is added to a
    // node. Until then it is the caller's to free.
    t_xmltree_node *e = xmltree_make("xmltree_element");
    if (e) {
        e->n_name = or_empty(name);
        e->n_ownerdocument = reinterpret_cast<t_xmltree_node *>(x);
    }
    return e;
}

t_xmltree_text *xmltree_document_createtextnode(t_xmltree_document *x, const char *text) noexcept
{
    return create_charnode(x, "xmltree_text", text);
}

t_xmltree_comment *xmltree_document_createcomment(t_xmltree_document *x, const char *text) noexcept
{
    return create_charnode(x, "xmltree_comment", text);
}

t_xmltree_cdata *xmltree_document_createcdatasection(t_xmltree_document *x, const char *text) noexcept
{
    return create_charnode(x, "xmltree_cdata", text);
}

t_xmltree_attribute *xmltree_document_createattribute(t_xmltree_document *x, t_symbol *name) noexcept
{
    t_xmltree_attribute *a = reinterpret_cast<t_xmltree_attribute *>(xmltree_make("xmltree_attribute"));
    if (a) {
        a->a_node.n_name = or_empty(name);
        a->a_node.n_ownerdocument = reinterpret_cast<t_xmltree_node *>(x);
    }
    return a;
}

// ---- Children ------------------------------------------------------------------------------

t_kiv_err xmltree_node_appendchild(t_xmltree_node *x, t_xmltree_node *child) noexcept
{
    // Adds at the end using n_lastchild, without searching the list, so the cost does not grow
    // with the number of children. The child should not be in another list: nothing here removes
    // it from an earlier parent.
    if (!x || !child)
        return KIV_ERR_GENERIC;
    CriticalRegion region;
    if (!ensure_childlist(x))
        return KIV_ERR_GENERIC;
    // The last child is the list's last entry: the new child's neighbour.
    t_xmltree_node *prev = x->n_lastchild;
    // The list comes first: if it cannot take the child, no link has been changed and the child
    // still belongs to the caller. Once it is taken, the child is freed with its parent.
    if (linklist_append(x->n_childnodes, child) < 0)
        return KIV_ERR_GENERIC;
    child->n_previoussibling = prev;
    if (prev)
        prev->n_nextsibling = child;
    child->n_nextsibling = nullptr;
    child->n_parent = x;
    // A document has no owner itself, so its direct children get the document as theirs; deeper
    // nodes inherit it from their parent.
    child->n_ownerdocument = x->n_ownerdocument ? x->n_ownerdocument : x;
    if (!x->n_firstchild)
        x->n_firstchild = child;
    x->n_lastchild = child;
    return KIV_ERR_NONE;
}

t_kiv_err xmltree_node_insertbefore(t_xmltree_node *x, t_xmltree_node *newchild, t_xmltree_node *refchild) noexcept
{
    // Puts the new child in front of refchild. A null refchild, or one that is not a child of this
    // node, puts it at the very front.
    if (!x || !newchild)
        return KIV_ERR_GENERIC;
    CriticalRegion region;
    if (!ensure_childlist(x))
        return KIV_ERR_GENERIC;
    long index = refchild ? static_cast<long>(linklist_objptr2index(x->n_childnodes, refchild)) : 0;
    if (index < 0)
        index = 0;
    if (linklist_insertindex(x->n_childnodes, newchild, index) < 0)
        return KIV_ERR_GENERIC;
    // The links are set only after the insertion has succeeded, at the index the list now holds
    // the child at.
    link_at(x, newchild, index);
    renew_ends(x);
    return KIV_ERR_NONE;
}

// The old child is freed, so pointers to it are no longer valid afterwards. If it is not a child
// of this node, the call succeeds without doing anything and the new child remains the caller's.
t_kiv_err xmltree_node_replacechild(t_xmltree_node *x, t_xmltree_node *newchild, t_xmltree_node *oldchild) noexcept
{
    if (!x || !newchild || !oldchild || !x->n_childnodes)
        return KIV_ERR_GENERIC;
    if (newchild == oldchild)
        return KIV_ERR_NONE;  // replacing a node by itself would free it
    CriticalRegion region;
    long index = static_cast<long>(linklist_objptr2index(x->n_childnodes, oldchild));
    if (index < 0)
        return KIV_ERR_NONE;
    // Inserting comes before deleting, so a failed insertion leaves the old child in place.
    // Replacing B in A, B, C by N gives A, N, B, C, and deleting index 2 then leaves A, N, C.
    if (linklist_insertindex(x->n_childnodes, newchild, index) < 0)
        return KIV_ERR_GENERIC;
    linklist_deleteindex(x->n_childnodes, index + 1);
    // Done after the deletion, so the neighbour found at index + 1 is the one behind the old child
    // and not the old child itself.
    link_at(x, newchild, index);
    renew_ends(x);
    return KIV_ERR_NONE;
}

// Removes the child and frees it along with everything below it. A node that is not a child of
// this one is left alone, and the call still succeeds.
t_kiv_err xmltree_node_removechild(t_xmltree_node *x, t_xmltree_node *child) noexcept
{
    if (!x || !child || !x->n_childnodes)
        return KIV_ERR_GENERIC;
    CriticalRegion region;
    long index = static_cast<long>(linklist_objptr2index(x->n_childnodes, child));
    if (index < 0)
        return KIV_ERR_NONE;
    // The neighbours are read and joined before the list entry is deleted, because the child's
    // fields are gone after that.
    t_xmltree_node *prev = child->n_previoussibling;
    t_xmltree_node *next = child->n_nextsibling;
    if (prev)
        prev->n_nextsibling = next;
    if (next)
        next->n_previoussibling = prev;
    linklist_deleteindex(x->n_childnodes, index);
    renew_ends(x);
    return KIV_ERR_NONE;
}

t_kiv_err xmltree_node_removeallchildren(t_xmltree_node *x) noexcept
{
    if (!x)
        return KIV_ERR_NONE;
    // The node is given up its list and both end pointers before the children are freed, so it
    // already reads as empty while that goes on. The next child added makes a new list.
    t_linklist *children = x->n_childnodes;
    x->n_childnodes = nullptr;
    x->n_firstchild = nullptr;
    x->n_lastchild = nullptr;
    if (children)
        object_free(children);
    return KIV_ERR_NONE;
}

long xmltree_node_haschildnodes(t_xmltree_node *x) noexcept
{
    // The size is tested as well as the pointer, because the list stays in place, empty, after the
    // last child is removed.
    return x && x->n_childnodes && linklist_getsize(x->n_childnodes) > 0 ? 1 : 0;
}

t_xmltree_node *xmltree_node_clonenode(t_xmltree_node *) noexcept { return nullptr; }

t_kiv_err xmltree_node_sortchildlist(t_xmltree_node *x, long (*cmp)(void *, void *)) noexcept
{
    if (!x || !x->n_childnodes)
        return KIV_ERR_GENERIC;
    CriticalRegion region;
    // The sort moves only the list entries, so for the moment the sibling links still show the old
    // order; the critical region keeps other edits out until they agree again.
    linklist_sort(x->n_childnodes, cmp);
    // The links follow the new order, so first, last and the siblings
    // never disagree with the list; renewed in one walk that needs no
    // memory, so nothing can stop it half way.
    t_xmltree_node *previous = nullptr;
    linklist_funall_typed<relink_sibling>(x->n_childnodes, &previous);
    renew_ends(x);
    return KIV_ERR_NONE;
}

t_linklist *xmltree_document_getelementsbytagname(t_xmltree_document *x, t_symbol *name) noexcept
{
    // The document is searched as a node, so it is itself a candidate for the name, followed by
    // the nodes below it.
    return xmltree_element_getelementsbytagname(x ? &x->d_node : nullptr, name);
}

t_linklist *xmltree_element_getelementsbytagname(t_xmltree_element *x, t_symbol *name) noexcept
{
    // Returns null when nothing matches as well as on error, so callers should not expect an empty
    // list. A list that is returned belongs to the caller and only refers to the nodes, which stay
    // in the tree.
    if (!x || !name)
        return nullptr;
    t_linklist *found = nullptr;
    try {
        collect_named(x, name, &found);
    } catch (const std::bad_alloc &) {
        if (found)
            linklist_chuck(found);  // references only: the nodes stay
        return nullptr;
    }
    return found;
}

// Compares symbol pointers, not spelling, so the test is exact and case counts. A null node or
// name matches nothing.
long xmltree_element_symcompare(t_xmltree_node *x, t_symbol *name) noexcept
{
    return x && name && x->n_name == name ? 1 : 0;
}

// ---- Node values ----------------------------------------------------------------------

t_kiv_err xmltree_node_getnodevalue(t_xmltree_node *x, t_object *, long *count, t_atom **atoms) noexcept
try {
    if (!x || !count || !atoms)
        return KIV_ERR_GENERIC;
    // A node without a value succeeds and leaves *count and *atoms as they came in, so callers
    // should set them to 0 and null beforehand.
    if (x->n_valuekind == XMLTREE_VALUE_NONE)
        return KIV_ERR_NONE;
    return give_atoms(value_atoms(x), count, atoms);
} catch (const std::bad_alloc &) {
    return KIV_ERR_OUT_OF_MEM;
}

// Copies the atoms into a block of the node's own; the caller keeps its array. A count of 0 or
// less, or null atoms, clears the value. The unused object argument lets the function serve as the
// attribute's setter too.
t_kiv_err xmltree_node_nodevalue(t_xmltree_node *x, t_object *, long count, t_atom *atoms) noexcept
{
    if (!x)
        return KIV_ERR_GENERIC;
    // The old value goes before the new one is copied: the atoms passed in must not be the node's
    // own block, and after KIV_ERR_OUT_OF_MEM the node has no value.
    value_release(x);
    if (count <= 0 || !atoms)
        return KIV_ERR_NONE;
    t_atom *block = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(count) * sizeof(t_atom)));
    if (!block)
        return KIV_ERR_OUT_OF_MEM;
    std::memcpy(block, atoms, static_cast<size_t>(count) * sizeof(t_atom));
    x->n_value_atoms = block;
    x->n_value_count = count;
    x->n_valuekind = XMLTREE_VALUE_ATOMS;
    return KIV_ERR_NONE;
}

t_kiv_err xmltree_node_setnodevalasstring(t_xmltree_node *x, const char *text) noexcept
{
    if (!x)
        return KIV_ERR_GENERIC;
    // As with atoms, the old value is released first, so the text must not point into it.
    value_release(x);
    // Null is stored as an empty text, which is still a value of kind text and differs from having
    // none.
    const char *t = text ? text : "";
    char *block = copy_text(t, std::strlen(t));
    if (!block)
        return KIV_ERR_OUT_OF_MEM;
    x->n_value_text = block;
    x->n_valuekind = XMLTREE_VALUE_TEXT;
    return KIV_ERR_NONE;
}

t_kiv_err xmltree_node_getnodevalasstring(t_xmltree_node *x, long *size, char **text) noexcept
try {
    if (!x || !size || !text)
        return KIV_ERR_GENERIC;
    // A value held as atoms is turned into text here; the node keeps its atoms.
    std::string value = xmltree_valuetext(x);
    // With a buffer from the caller the text is cut to fit, and *size becomes the bytes used
    // including the terminator. "abc" with a size of 3 gives "ab" and a size of 3.
    if (*size > 0 && *text) {
        size_t n = std::min(value.size(), static_cast<size_t>(*size - 1));
        std::memcpy(*text, value.data(), n);
        (*text)[n] = 0;
        *size = static_cast<long>(n + 1);
        return KIV_ERR_NONE;
    }
    // Without a buffer a new block is handed over, which the caller has to release; its size
    // counts the terminator, so "abc" reports 4.
    char *block = copy_text(value.data(), value.size());
    if (!block) {
        *size = 0;
        *text = nullptr;
        return KIV_ERR_OUT_OF_MEM;
    }
    *text = block;
    *size = static_cast<long>(value.size() + 1);
    return KIV_ERR_NONE;
} catch (const std::bad_alloc &) {
    return KIV_ERR_OUT_OF_MEM;
}

t_symbol *xmltree_node_getnodevalue_sym(t_xmltree_node *x) noexcept
try {
    // The single-value getters use the first atom and ignore the rest: a text "12 8" has 12 as its
    // long value. A missing value, a null node and a lack of memory all give the same default, so
    // these calls cannot report an error.
    std::vector<t_atom> atoms = value_atoms(x);
    return atoms.empty() ? empty_sym() : atom_getsym(&atoms[0]);
} catch (const std::bad_alloc &) {
    return empty_sym();
}

t_atom_long xmltree_node_getnodevalue_long(t_xmltree_node *x) noexcept
try {
    std::vector<t_atom> atoms = value_atoms(x);
    return atoms.empty() ? 0 : atom_getlong(&atoms[0]);
} catch (const std::bad_alloc &) {
    return 0;
}

float xmltree_node_getnodevalue_float(t_xmltree_node *x) noexcept
try {
    std::vector<t_atom> atoms = value_atoms(x);
    // The atom's number is a double and is narrowed to float here; callers that need full
    // precision read the atoms.
    return atoms.empty() ? 0.0f : static_cast<float>(atom_getfloat(&atoms[0]));
} catch (const std::bad_alloc &) {
    return 0.0f;
}

t_kiv_err xmltree_node_nodevalue_sym(t_xmltree_node *x, t_symbol *value) noexcept
{
    t_atom a;
    // The atom lives on the stack, which is enough because xmltree_node_nodevalue copies it. A
    // null symbol is stored as the empty one.
    atom_setsym(&a, or_empty(value));
    return x ? xmltree_node_nodevalue(x, nullptr, 1, &a) : t_kiv_err(KIV_ERR_GENERIC);
}

t_kiv_err xmltree_node_nodevalue_long(t_xmltree_node *x, t_atom_long value) noexcept
{
    t_atom a;
    atom_setlong(&a, value);
    return x ? xmltree_node_nodevalue(x, nullptr, 1, &a) : t_kiv_err(KIV_ERR_GENERIC);
}

t_kiv_err xmltree_node_nodevalue_float(t_xmltree_node *x, float value) noexcept
{
    t_atom a;
    atom_setfloat(&a, value);
    return x ? xmltree_node_nodevalue(x, nullptr, 1, &a) : t_kiv_err(KIV_ERR_GENERIC);
}

long xmltree_node_getnodevalue_sym_array(t_xmltree_node *x, long limit, t_symbol **values) noexcept
try {
    if (!x || !values)
        return 0;
    std::vector<t_atom> atoms = value_atoms(x);
    // Writes at most limit entries but returns the full number of atoms: with a limit of 2 and 5
    // atoms, 2 are written and 5 is returned. A limit of 0 therefore asks only for the count,
    // though values must still not be null.
    for (long i = 0; i < limit && i < static_cast<long>(atoms.size()); ++i)
        values[i] = atom_getsym(&atoms[static_cast<size_t>(i)]);
    return static_cast<long>(atoms.size());
} catch (const std::bad_alloc &) {
    return 0;
}

long xmltree_node_getnodevalue_long_array(t_xmltree_node *x, long limit, t_atom_long *values) noexcept
try {
    if (!x || !values)
        return 0;
    std::vector<t_atom> atoms = value_atoms(x);
    for (long i = 0; i < limit && i < static_cast<long>(atoms.size()); ++i)
        values[i] = atom_getlong(&atoms[static_cast<size_t>(i)]);
    return static_cast<long>(atoms.size());
} catch (const std::bad_alloc &) {
    return 0;
}

long xmltree_node_getnodevalue_float_array(t_xmltree_node *x, long limit, float *values) noexcept
try {
    if (!x || !values)
        return 0;
    std::vector<t_atom> atoms = value_atoms(x);
    for (long i = 0; i < limit && i < static_cast<long>(atoms.size()); ++i)
        values[i] = static_cast<float>(atom_getfloat(&atoms[static_cast<size_t>(i)]));
    return static_cast<long>(atoms.size());
} catch (const std::bad_alloc &) {
    return 0;
}

t_kiv_err xmltree_node_nodevalue_sym_array(t_xmltree_node *x, long count, t_symbol **values) noexcept
try {
    if (!x || !values)
        return KIV_ERR_GENERIC;
    // A negative count is raised to 0 before the cast. As a size_t it would be enormous, and the
    // vector would throw std::length_error, which the handler for std::bad_alloc does not catch in
    // this noexcept function.
    std::vector<t_atom> atoms(static_cast<size_t>(std::max(count, 0L)));
    for (size_t i = 0; i < atoms.size(); ++i)
        atom_setsym(&atoms[i], or_empty(values[i]));
    // The count goes on unchanged: 0 or less clears the node's value.
    return xmltree_node_nodevalue(x, nullptr, count, atoms.data());
} catch (const std::bad_alloc &) {
    return KIV_ERR_OUT_OF_MEM;
}

t_kiv_err xmltree_node_nodevalue_long_array(t_xmltree_node *x, long count, t_atom_long *values) noexcept
try {
    if (!x || !values)
        return KIV_ERR_GENERIC;
    // Limited to 0 from below for the same reason as in the symbol form.
    std::vector<t_atom> atoms(static_cast<size_t>(std::max(count, 0L)));
    for (size_t i = 0; i < atoms.size(); ++i)
        atom_setlong(&atoms[i], values[i]);
    return xmltree_node_nodevalue(x, nullptr, count, atoms.data());
} catch (const std::bad_alloc &) {
    return KIV_ERR_OUT_OF_MEM;
}

t_kiv_err xmltree_node_nodevalue_float_array(t_xmltree_node *x, long count, float *values) noexcept
try {
    if (!x || !values)
        return KIV_ERR_GENERIC;
    std::vector<t_atom> atoms(static_cast<size_t>(std::max(count, 0L)));
    for (size_t i = 0; i < atoms.size(); ++i)
        atom_setfloat(&atoms[i], values[i]);
    return xmltree_node_nodevalue(x, nullptr, count, atoms.data());
} catch (const std::bad_alloc &) {
    return KIV_ERR_OUT_OF_MEM;
}

// Appends one atom to a text in a buffer of fixed size and returns the new length. The text must
// already be initialised, as its present content is kept. The trailing blank stays, so calls can
// follow one another to build a list.
long xmltree_appendatom(const t_atom *a, char *text, long capacity) noexcept
try {
    if (!text || capacity <= 0)
        return 0;
    // The search for the terminator stays within the buffer, so an unterminated buffer is read as
    // capacity - 1 characters.
    std::string s(text, strnlen(text, static_cast<size_t>(capacity - 1)));
    if (a)
        append_atom_text(s, a);
    // What does not fit is cut off: "ab " plus the integer 12345 in a buffer of 8 leaves "ab 1234"
    // and returns 7. The buffer is written only after the string is complete, so running out of
    // memory leaves it as it was.
    size_t n = std::min(s.size(), static_cast<size_t>(capacity - 1));
    std::memcpy(text, s.data(), n);
    text[n] = 0;
    return static_cast<long>(n);
} catch (const std::bad_alloc &) {
    return static_cast<long>(strnlen(text, static_cast<size_t>(capacity - 1)));  // unchanged
}

// ---- Element attributes --------------------------------------------------------------------

t_kiv_err xmltree_element_getattribute(t_xmltree_element *x, t_symbol *name, long *count, t_atom **atoms) noexcept
{
    // A missing attribute is an error here, whereas one that exists without a value is a success;
    // the typed getters below give the same default for both.
    t_xmltree_attribute *a = find_attribute(x, name);
    if (!a)
        return KIV_ERR_GENERIC;
    return xmltree_node_getnodevalue(&a->a_node, nullptr, count, atoms);
}

t_kiv_err xmltree_element_setattribute(t_xmltree_element *x, t_symbol *name, long count, t_atom *atoms) noexcept
{
    return set_attribute_atoms(x, name, count, atoms);
}

t_symbol *xmltree_element_getattribute_sym(t_xmltree_element *x, t_symbol *name) noexcept
{
    t_xmltree_attribute *a = find_attribute(x, name);
    // The result cannot tell a missing attribute from an empty one;
    // xmltree_element_getattributenode can.
    return a ? xmltree_node_getnodevalue_sym(&a->a_node) : empty_sym();
}

t_atom_long xmltree_element_getattribute_long(t_xmltree_element *x, t_symbol *name) noexcept
{
    t_xmltree_attribute *a = find_attribute(x, name);
    return a ? xmltree_node_getnodevalue_long(&a->a_node) : 0;
}

float xmltree_element_getattribute_float(t_xmltree_element *x, t_symbol *name) noexcept
{
    t_xmltree_attribute *a = find_attribute(x, name);
    return a ? xmltree_node_getnodevalue_float(&a->a_node) : 0.0f;
}

t_kiv_err xmltree_element_setattribute_sym(t_xmltree_element *x, t_symbol *name, t_symbol *value) noexcept
{
    t_atom a;
    atom_setsym(&a, or_empty(value));
    return set_attribute_atoms(x, name, 1, &a);
}

t_kiv_err xmltree_element_setattribute_long(t_xmltree_element *x, t_symbol *name, t_atom_long value) noexcept
{
    t_atom a;
    atom_setlong(&a, value);
    return set_attribute_atoms(x, name, 1, &a);
}

t_kiv_err xmltree_element_setattribute_float(t_xmltree_element *x, t_symbol *name, float value) noexcept
{
    t_atom a;
    atom_setfloat(&a, value);
    return set_attribute_atoms(x, name, 1, &a);
}

long xmltree_element_getattribute_sym_array(t_xmltree_element *x, t_symbol *name, long limit, t_symbol **values) noexcept
{
    t_xmltree_attribute *a = find_attribute(x, name);
    // Follows the node form: at most limit values are written, and the attribute's full number of
    // atoms is returned, 0 if there is no such attribute.
    return a ? xmltree_node_getnodevalue_sym_array(&a->a_node, limit, values) : 0;
}

long xmltree_element_getattribute_long_array(t_xmltree_element *x, t_symbol *name, long limit,
                                             t_atom_long *values) noexcept
{
    t_xmltree_attribute *a = find_attribute(x, name);
    return a ? xmltree_node_getnodevalue_long_array(&a->a_node, limit, values) : 0;
}

long xmltree_element_getattribute_float_array(t_xmltree_element *x, t_symbol *name, long limit, float *values) noexcept
{
    t_xmltree_attribute *a = find_attribute(x, name);
    return a ? xmltree_node_getnodevalue_float_array(&a->a_node, limit, values) : 0;
}

t_kiv_err xmltree_element_setattribute_sym_array(t_xmltree_element *x, t_symbol *name, long count,
                                                 t_symbol **values) noexcept
try {
    // The element and the name are checked further on, in set_attribute_atoms; only the array is
    // read here.
    if (!values)
        return KIV_ERR_GENERIC;
    std::vector<t_atom> atoms(static_cast<size_t>(std::max(count, 0L)));
    for (size_t i = 0; i < atoms.size(); ++i)
        atom_setsym(&atoms[i], or_empty(values[i]));
    // With a count of 0 or less the attribute still exists afterwards, made if necessary, but has
    // no value.
    return set_attribute_atoms(x, name, count, atoms.data());
} catch (const std::bad_alloc &) {
    return KIV_ERR_OUT_OF_MEM;
}

t_kiv_err xmltree_element_setattribute_long_array(t_xmltree_element *x, t_symbol *name, long count,
                                                  t_atom_long *values) noexcept
try {
    if (!values)
        return KIV_ERR_GENERIC;
    std::vector<t_atom> atoms(static_cast<size_t>(std::max(count, 0L)));
    for (size_t i = 0; i < atoms.size(); ++i)
        atom_setlong(&atoms[i], values[i]);
    return set_attribute_atoms(x, name, count, atoms.data());
} catch (const std::bad_alloc &) {
    return KIV_ERR_OUT_OF_MEM;
}

t_kiv_err xmltree_element_setattribute_float_array(t_xmltree_element *x, t_symbol *name, long count,
                                                   float *values) noexcept
try {
    if (!values)
        return KIV_ERR_GENERIC;
    std::vector<t_atom> atoms(static_cast<size_t>(std::max(count, 0L)));
    for (size_t i = 0; i < atoms.size(); ++i)
        atom_setfloat(&atoms[i], values[i]);
    return set_attribute_atoms(x, name, count, atoms.data());
} catch (const std::bad_alloc &) {
    return KIV_ERR_OUT_OF_MEM;
}

t_kiv_err xmltree_element_removeattribute(t_xmltree_element *x, t_symbol *name) noexcept
{
    t_xmltree_attribute *a = find_attribute(x, name);
    if (!a)
        return KIV_ERR_GENERIC;
    // The attribute is freed with its list entry, so node pointers obtained earlier for it are no
    // longer valid. The list stays, even when empty.
    linklist_deleteobject(x->n_attributes, a);
    return KIV_ERR_NONE;
}

// Gives a borrowed pointer into the element's list: the caller may change the attribute but must
// not free it.
t_xmltree_attribute *xmltree_element_getattributenode(t_xmltree_element *x, t_symbol *name) noexcept
{
    return find_attribute(x, name);
}

// After a success the element owns the attribute. Attributes of the same name that were there
// before are freed, which keeps names unique on the element.
t_kiv_err xmltree_element_setattributenode(t_xmltree_element *x, t_xmltree_attribute *attr) noexcept
try {
    if (!x || !attr)
        return KIV_ERR_GENERIC;
    if (!x->n_attributes)
        x->n_attributes = linklist_new();
    if (!x->n_attributes)
        return KIV_ERR_GENERIC;
    // Loops over a snapshot, since entries are deleted from the list on the way.
    for (t_xmltree_node *other : xmltree_listnodes(x->n_attributes)) {
        // The attribute itself is spared, so setting one that the element already has does not
        // free it.
        if (other != &attr->a_node && other->n_name == attr->a_node.n_name)
            linklist_deleteobject(x->n_attributes, other);
    }
    // Keeps an attribute that is already in the list from being added a second time, which would
    // free it twice with the element.
    if (linklist_objptr2index(x->n_attributes, attr) < 0)
        linklist_append(x->n_attributes, attr);
    return KIV_ERR_NONE;
} catch (const std::bad_alloc &) {
    return KIV_ERR_OUT_OF_MEM;
}

t_kiv_err xmltree_element_removeattributenode(t_xmltree_element *x, t_xmltree_attribute *attr) noexcept
{
    if (!attr)
        return KIV_ERR_NONE;
    // Looks for the attribute by its name, so the entry removed is the element's own attribute of
    // that name. It is freed, and an element without one is left as it is.
    if (t_xmltree_attribute *a = find_attribute(x, attr->a_node.n_name))
        linklist_deleteobject(x->n_attributes, a);
    return KIV_ERR_NONE;
}

// The attribute counterpart of xmltree_element_symcompare, used by find_attribute for its search.
long xmltree_attr_symcompare(t_xmltree_attribute *x, t_symbol *name) noexcept
{
    return x && name && x->a_node.n_name == name ? 1 : 0;
}

// ---- Character data --------------------------------------------------------------------------

char *xmltree_charnode_substringdata(t_xmltree_charnode *x, long offset, long count) noexcept
{
    // Returns a new string for the caller to release. A node without text gives null, but a count
    // below 1 on a node with text gives an empty string.
    if (!x || !x->c_text || x->c_length <= 0)
        return nullptr;
    long length = static_cast<long>(x->c_length);
    // The offset is held to the last byte and the count to what is left: from "hello", offset 9
    // and count 3 give start 4 and length 1, so "o". Offsets count bytes and not characters, which
    // matters for text in UTF-8.
    long start = offset < 1 ? 0 : std::min(offset, length - 1);
    long n = count < 1 ? 0 : std::min(count, length - start);
    return copy_text(x->c_text + start, static_cast<size_t>(n));
}

t_kiv_err xmltree_charnode_appenddata(t_xmltree_charnode *x, const char *text) noexcept
{
    if (!x)
        return KIV_ERR_GENERIC;
    // A null text adds nothing and counts as a success.
    return text ? xmltree_charnode_appendbytes(x, text, std::strlen(text)) : t_kiv_err(KIV_ERR_NONE);
}

t_kiv_err xmltree_charnode_insertdata(t_xmltree_charnode *x, long offset, const char *text) noexcept
try {
    if (!x)
        return KIV_ERR_GENERIC;
    // Edits a copy and swaps it in at the end through char_settext, so a failure at any step
    // leaves the node's text whole. The delete and replace calls work the same way.
    std::string s = char_text(x);
    // Offsets outside the text are pulled to its nearer end: "XY" goes into "hello" at 2 as
    // "heXYllo", and at 99 it is simply appended.
    s.insert(clamp_offset(offset, s.size()), text ? text : "");
    return char_settext(x, s);
} catch (const std::bad_alloc &) {
    return KIV_ERR_GENERIC;  // nothing changed
}

t_kiv_err xmltree_charnode_deletedata(t_xmltree_charnode *x, long offset, long count) noexcept
try {
    if (!x)
        return KIV_ERR_GENERIC;
    return char_settext(x, char_deleted(char_text(x), offset, count));
} catch (const std::bad_alloc &) {
    return KIV_ERR_GENERIC;  // nothing changed
}

t_kiv_err xmltree_charnode_replacedata(t_xmltree_charnode *x, long offset, long count, const char *text) noexcept
try {
    if (!x)
        return KIV_ERR_GENERIC;
    // A deletion followed by an insertion at the same place. In "hello", offset 1 and count 3
    // leave "ho", and inserting "a" at 1 gives "hao". A count of 0 or less makes it a plain
    // insertion, which is how create_charnode fills a new node.
    std::string s = char_deleted(char_text(x), offset, count);
    // The offset is clamped again because the text may be shorter now. It ends up at the same
    // place, as the deletion removes nothing in front of it.
    s.insert(clamp_offset(offset, s.size()), text ? text : "");
    return char_settext(x, s);
} catch (const std::bad_alloc &) {
    return KIV_ERR_GENERIC;  // nothing changed
}

t_kiv_err xmltree_text_splittext(t_xmltree_text *) noexcept { return KIV_ERR_NONE; }
t_kiv_err xmltree_cdata_splittext(t_xmltree_cdata *) noexcept { return KIV_ERR_NONE; }

}  // extern "C"
