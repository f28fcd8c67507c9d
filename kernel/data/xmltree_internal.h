// Cross-file internals of the XML document tree, shared by the tree itself
// (xmltree.cpp) and its reader and writer (xmlio.cpp).
#ifndef KIV_KERNEL_DATA_XMLTREE_INTERNAL_H
#define KIV_KERNEL_DATA_XMLTREE_INTERNAL_H

#include <cstddef>
#include <string>
#include <vector>

#include "kiv/symbol.h"
#include "kiv/xmltree.h"

// The node type symbols, made by xmltree_init (the empty symbol's record
// before that). Any thread once start-up is over.
struct XmlTreeSymbols {
    t_symbol *document;
    t_symbol *element;
    t_symbol *attribute;
    t_symbol *text;
    t_symbol *comment;
    t_symbol *cdata;
    t_symbol *nobox;
    t_symbol *utf8;
};
const XmlTreeSymbols &xmltree_syms();

// The node classes are built when first asked for (xmltree_init defers
// them): every (name space, name) the build registers (a static table), and
// whether it ran (tests).
struct class_deferred_name;
const class_deferred_name *xmltree_class_names(long *count);
bool xmltree_classes_built();

// True when x is a valid object of the class xmltree_document.
bool xmltree_isdocument(const void *x);
// The document whose converter applies to the node: the node itself when
// it is a document, else its owner document when that is one; null
// otherwise.
t_xmltree_document *xmltree_documentof(t_xmltree_node *x);

// Makes a node of the class by name in the "nobox" registry; null when it
// cannot be made.
t_xmltree_node *xmltree_make(const char *classname);

// Appends n bytes (no NUL needed) to a character node's text. 0, or -1
// when memory runs out (nothing changed).
t_kiv_err xmltree_charnode_appendbytes(t_xmltree_charnode *x, const char *bytes, size_t n);

// The things of a node's child or attribute list in order (none for null).
std::vector<t_xmltree_node *> xmltree_listnodes(struct _linklist *list);

// The value of a node as text (what xmltree_node_getnodevalasstring gives),
// whole.
std::string xmltree_valuetext(t_xmltree_node *x);

#endif
