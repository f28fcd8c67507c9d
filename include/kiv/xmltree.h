/*
 * xmltree.h: XML documents as trees of kernel objects, read from text with
 * expat and written back as indented XML.
 *
 * The vocabulary is that of the W3C Document Object Model, Level 1 Core,
 * in lower case: a document node holds element, text, comment and CDATA
 * nodes; elements hold attribute nodes. Every node is an object of a
 * "nobox" class (xmltree_document, xmltree_element, xmltree_attribute,
 * xmltree_text, xmltree_comment, xmltree_cdata), so its parts read as
 * attributes ("nodename", "nodevalue", "nodetype", "parentnode",
 * "childnodes", "firstchild", "lastchild", "previoussibling",
 * "nextsibling", "attributes", "ownerdocument"; "length" of character
 * data; "specified" of attributes; "filename" of documents) and its
 * operations answer messages of the same names (direct calls only, except
 * "print", "read" and "write" of documents).
 *
 * Ownership: a node owns its child list and its attribute list, and so the
 * nodes in them; freeing a list (or removing or replacing a node) frees the
 * nodes it held. A node in no list belongs to whoever made it. Parent,
 * sibling and owner-document fields are plain references.
 *
 * A node's value is either atoms or a text, never both; text, comment and
 * CDATA nodes keep their character data in their own text field, not in
 * the value.
 *
 * Threads: child-list edits (append, insert, replace, remove) run inside
 * the global critical region, so a tree may be extended from several
 * threads one edit at a time. Every other operation takes no lock: a tree
 * that another thread reads or edits at the same time is the caller's
 * business. Reading and writing files, and the dialogs they may show, are
 * for the main thread.
 *
 * Out of memory: unless a function says otherwise, one that gives a result
 * code gives -4 with nothing changed; one that gives a value, a count or a
 * symbol gives what it gives for a node without a value; one that gives a
 * list or a block gives null.
 */
#ifndef KIV_XMLTREE_H
#define KIV_XMLTREE_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/sysfile.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct kivclass;
struct _linklist;

/* The deepest nesting of elements and CDATA sections a parse accepts:
 * deeper text stops with a parse error (expat's "parsing aborted"), so a
 * hostile file cannot build a tree too deep to free or write. */
#define XMLTREE_MAXDEPTH 512

/* Value kinds of a node. */
enum {
    XMLTREE_VALUE_NONE = 0,
    XMLTREE_VALUE_ATOMS = 1,
    XMLTREE_VALUE_TEXT = 2
};

/* The fields every node class begins with. */
typedef struct _xmltree_node {
    t_object n_ob;
    struct symbol *n_name;              /* "nodename" */
    t_atom *n_value_atoms;              /* memory block of atoms (kind 1) */
    t_atom_long n_value_count;
    char *n_value_text;                 /* NUL-terminated memory block (kind 2) */
    struct symbol *n_nodetype;          /* "document", "element", ... */
    struct _xmltree_node *n_parent;
    struct _linklist *n_childnodes;     /* owns the children; null until the first */
    struct _xmltree_node *n_firstchild;
    struct _xmltree_node *n_lastchild;
    struct _xmltree_node *n_previoussibling;
    struct _xmltree_node *n_nextsibling;
    struct _linklist *n_attributes;     /* owns the attribute nodes; null until the first */
    struct _xmltree_node *n_ownerdocument;
    char n_valuekind;                   /* XMLTREE_VALUE_* */
} t_xmltree_node;

KIV_STATIC_ASSERT(offsetof(t_xmltree_node, n_name) == 32, "fields follow the object header");
KIV_STATIC_ASSERT(offsetof(t_xmltree_node, n_value_text) == 56, "value text fourth");
KIV_STATIC_ASSERT(offsetof(t_xmltree_node, n_childnodes) == 80, "child list seventh");
KIV_STATIC_ASSERT(offsetof(t_xmltree_node, n_ownerdocument) == 128, "owner document thirteenth");
KIV_STATIC_ASSERT(offsetof(t_xmltree_node, n_valuekind) == 136, "value kind last");
KIV_STATIC_ASSERT(sizeof(t_xmltree_node) == 144, "the common fields are 18 words");

typedef t_xmltree_node t_xmltree_element;

/* Attribute nodes. */
typedef struct _xmltree_attribute {
    t_xmltree_node a_node;
    t_atom_long a_specified;            /* "specified": 1 when read from a file */
} t_xmltree_attribute;

/* Text, comment and CDATA nodes. */
typedef struct _xmltree_charnode {
    t_xmltree_node c_node;
    t_atom_long c_length;               /* "length": bytes of text without the NUL */
    char *c_text;                       /* length + 1 bytes ending in NUL, or null when empty */
} t_xmltree_charnode;

typedef t_xmltree_charnode t_xmltree_text;
typedef t_xmltree_charnode t_xmltree_comment;
typedef t_xmltree_charnode t_xmltree_cdata;

/* Documents. */
typedef struct _xmltree_document {
    t_xmltree_node d_node;
    struct symbol *d_filename;          /* "filename" */
    short d_path;                       /* path id of the file */
    t_xmltree_node *d_currentnode;      /* the parse position */
    t_atom_long d_depth;
    char d_header;                      /* 1: write an XML declaration */
    struct symbol *d_encoding;          /* "utf-8" at creation */
    char d_instruction;                 /* 1: write a processing instruction */
    struct symbol *d_pi_target;
    struct symbol *d_pi_data;
    t_object *d_converter;              /* the character-set converter of one write, else null */
    void *d_parse;                      /* private to the reader while a parse runs */
} t_xmltree_document;

KIV_STATIC_ASSERT(offsetof(t_xmltree_attribute, a_specified) == 144, "attribute fields follow the node");
KIV_STATIC_ASSERT(offsetof(t_xmltree_charnode, c_text) == 152, "text after the length");
KIV_STATIC_ASSERT(offsetof(t_xmltree_document, d_filename) == 144, "document fields follow the node");
KIV_STATIC_ASSERT(offsetof(t_xmltree_document, d_converter) == 216, "converter");

/* The context of xml_textslurp. */
typedef struct _xmltree_textslurp {
    char *out;                          /* the output buffer */
    t_atom_long capacity;               /* its size in bytes */
    t_atom_long position;               /* bytes written so far */
} t_xmltree_textslurp;

/* ---- Classes and the common fields ----------------------------------- */

/* Makes the six classes with their methods and attributes available: they
 * are registered the first time one is asked for (by name, or a node is
 * made), complete before anyone sees them. A later call does nothing. Once,
 * at the application's early start-up, before any document is made. Main
 * thread. */
KIV_EXPORT void xmltree_init(void) KIV_NOEXCEPT;
/* Add the node attributes and methods (and, for character data, "length"
 * and the data methods) to a class being built. 0. */
KIV_EXPORT t_kiv_err xmltree_node_addinterface(struct kivclass *c) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err xmltree_charnode_addinterface(struct kivclass *c) KIV_NOEXCEPT;
/* Fill the common fields of a freshly allocated node: the empty name, the
 * type (the empty symbol for null), everything else empty; a character
 * node is also named by its type, with length 0 and no text. 0. */
KIV_EXPORT t_kiv_err xmltree_node_new(t_xmltree_node *x, struct symbol *type) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err xmltree_charnode_new(t_xmltree_charnode *x, struct symbol *type) KIV_NOEXCEPT;
/* Free the child list (and so the children), the attribute list and the
 * value (and the character data), leaving the fields empty. 0. */
KIV_EXPORT t_kiv_err xmltree_node_free(t_xmltree_node *x) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err xmltree_charnode_free(t_xmltree_charnode *x) KIV_NOEXCEPT;

/* New nodes of each class (the caller owns them: object_free); null when
 * they cannot be made or xmltree_init has not run. */
KIV_EXPORT t_xmltree_document *xmltree_document_new(void) KIV_NOEXCEPT;
KIV_EXPORT t_xmltree_element *xmltree_element_new(void) KIV_NOEXCEPT;
KIV_EXPORT t_xmltree_attribute *xmltree_attribute_new(void) KIV_NOEXCEPT;
KIV_EXPORT t_xmltree_text *xmltree_text_new(void) KIV_NOEXCEPT;
KIV_EXPORT t_xmltree_comment *xmltree_comment_new(void) KIV_NOEXCEPT;
KIV_EXPORT t_xmltree_cdata *xmltree_cdata_new(void) KIV_NOEXCEPT;
/* The classes' free methods (reached through object_free). */
KIV_EXPORT void xmltree_document_free(t_xmltree_document *x) KIV_NOEXCEPT;
KIV_EXPORT void xmltree_element_free(t_xmltree_element *x) KIV_NOEXCEPT;
KIV_EXPORT void xmltree_attribute_free(t_xmltree_attribute *x) KIV_NOEXCEPT;
KIV_EXPORT void xmltree_text_free(t_xmltree_text *x) KIV_NOEXCEPT;
KIV_EXPORT void xmltree_comment_free(t_xmltree_comment *x) KIV_NOEXCEPT;
KIV_EXPORT void xmltree_cdata_free(t_xmltree_cdata *x) KIV_NOEXCEPT;

/* ---- Creating nodes in a document --------------------------------------
 * Each makes a node of the class by name, names it (elements, attributes)
 * or gives it the text (the others, when text is not null), sets its owner
 * document and returns it unattached: the caller owns it until it is
 * appended somewhere. Null when it cannot be made. */
KIV_EXPORT t_xmltree_element *xmltree_document_createelement(t_xmltree_document *x, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT t_xmltree_text *xmltree_document_createtextnode(t_xmltree_document *x, const char *text) KIV_NOEXCEPT;
KIV_EXPORT t_xmltree_comment *xmltree_document_createcomment(t_xmltree_document *x, const char *text) KIV_NOEXCEPT;
KIV_EXPORT t_xmltree_cdata *xmltree_document_createcdatasection(t_xmltree_document *x, const char *text) KIV_NOEXCEPT;
KIV_EXPORT t_xmltree_attribute *xmltree_document_createattribute(t_xmltree_document *x, struct symbol *name) KIV_NOEXCEPT;

/* ---- Children -------------------------------------------------------- */

/* Appends the child: 0; -1 for a null child. The child's owner document
 * becomes the node's, or the node itself when it has none. */
KIV_EXPORT t_kiv_err xmltree_node_appendchild(t_xmltree_node *x, t_xmltree_node *child) KIV_NOEXCEPT;
/* Inserts before the reference child, or at the front when the reference
 * is null or not a child. 0; -1 for a null new child. */
KIV_EXPORT t_kiv_err xmltree_node_insertbefore(t_xmltree_node *x, t_xmltree_node *newchild,
                                               t_xmltree_node *refchild) KIV_NOEXCEPT;
/* Puts the new child in the old child's place and frees the old one. 0
 * (also when the old child is not a child); -1 for a null child or a node
 * without children. */
KIV_EXPORT t_kiv_err xmltree_node_replacechild(t_xmltree_node *x, t_xmltree_node *newchild,
                                               t_xmltree_node *oldchild) KIV_NOEXCEPT;
/* Removes and frees the child. 0 (also when it is not a child); -1 for a
 * null child or a node without children. */
KIV_EXPORT t_kiv_err xmltree_node_removechild(t_xmltree_node *x, t_xmltree_node *child) KIV_NOEXCEPT;
/* Frees every child. 0. */
KIV_EXPORT t_kiv_err xmltree_node_removeallchildren(t_xmltree_node *x) KIV_NOEXCEPT;
/* 1 when the node has at least one child, else 0. */
KIV_EXPORT long xmltree_node_haschildnodes(t_xmltree_node *x) KIV_NOEXCEPT;
/* Always null: nothing is copied. */
KIV_EXPORT t_xmltree_node *xmltree_node_clonenode(t_xmltree_node *x) KIV_NOEXCEPT;
/* Sorts the children with the list comparison (cmp(a, b) non-zero: a may
 * stay in front of b) and renews the first, last and sibling links. 0; -1
 * for a node without children. */
KIV_EXPORT t_kiv_err xmltree_node_sortchildlist(t_xmltree_node *x, long (*cmp)(void *, void *)) KIV_NOEXCEPT;
/* Every node named name, depth first in document order starting with the
 * node itself, in a new list of references (release it with
 * linklist_chuck); null when none matches. */
KIV_EXPORT struct _linklist *xmltree_document_getelementsbytagname(t_xmltree_document *x, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT struct _linklist *xmltree_element_getelementsbytagname(t_xmltree_element *x, struct symbol *name) KIV_NOEXCEPT;
/* 1 when the node is named name, else 0 (0 for a null name): list
 * matches. */
KIV_EXPORT long xmltree_element_symcompare(t_xmltree_node *x, struct symbol *name) KIV_NOEXCEPT;

/* ---- Node values -------------------------------------------------------- */

/* The value as atoms ("nodevalue"): a text value is read as message text.
 * With *count above 0 and *atoms non-null at most *count atoms go there
 * and *count becomes the number copied; otherwise a new block of exactly
 * the atoms (count 0 and null for none) that the caller frees. Without a
 * value both are left as they were. 0. */
KIV_EXPORT t_kiv_err xmltree_node_getnodevalue(t_xmltree_node *x, t_object *attr, long *count, t_atom **atoms) KIV_NOEXCEPT;
/* Stores a copy of the atoms (none for a count of 0 or null atoms). 0. */
KIV_EXPORT t_kiv_err xmltree_node_nodevalue(t_xmltree_node *x, t_object *attr, long count, t_atom *atoms) KIV_NOEXCEPT;
/* Stores a copy of the text (null: the empty text). 0. */
KIV_EXPORT t_kiv_err xmltree_node_setnodevalasstring(t_xmltree_node *x, const char *text) KIV_NOEXCEPT;
/* The value as text (atoms in their text form separated by blanks). With
 * *size above 0 and *text non-null at most *size - 1 bytes go there and
 * *size becomes the bytes written with the NUL; otherwise a new block the
 * caller frees, *size its size. 0; -1 for a null node or pointers. */
KIV_EXPORT t_kiv_err xmltree_node_getnodevalasstring(t_xmltree_node *x, long *size, char **text) KIV_NOEXCEPT;
/* The first atom of the value; the empty symbol, 0 or 0.0 for a null node
 * or no value. */
KIV_EXPORT struct symbol *xmltree_node_getnodevalue_sym(t_xmltree_node *x) KIV_NOEXCEPT;
KIV_EXPORT t_atom_long xmltree_node_getnodevalue_long(t_xmltree_node *x) KIV_NOEXCEPT;
KIV_EXPORT float xmltree_node_getnodevalue_float(t_xmltree_node *x) KIV_NOEXCEPT;
/* The value becomes the one atom. 0; -1 for a null node. */
KIV_EXPORT t_kiv_err xmltree_node_nodevalue_sym(t_xmltree_node *x, struct symbol *value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err xmltree_node_nodevalue_long(t_xmltree_node *x, t_atom_long value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err xmltree_node_nodevalue_float(t_xmltree_node *x, float value) KIV_NOEXCEPT;
/* The number of atoms of the value (0 for a null node or array); the first
 * min(limit, that number) converted into the array. */
KIV_EXPORT long xmltree_node_getnodevalue_sym_array(t_xmltree_node *x, long limit, struct symbol **values) KIV_NOEXCEPT;
KIV_EXPORT long xmltree_node_getnodevalue_long_array(t_xmltree_node *x, long limit, t_atom_long *values) KIV_NOEXCEPT;
KIV_EXPORT long xmltree_node_getnodevalue_float_array(t_xmltree_node *x, long limit, float *values) KIV_NOEXCEPT;
/* The value becomes the count atoms (none for 0). 0; -1 for a null node or
 * array. */
KIV_EXPORT t_kiv_err xmltree_node_nodevalue_sym_array(t_xmltree_node *x, long count, struct symbol **values) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err xmltree_node_nodevalue_long_array(t_xmltree_node *x, long count, t_atom_long *values) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err xmltree_node_nodevalue_float_array(t_xmltree_node *x, long count, float *values) KIV_NOEXCEPT;
/* Appends the atom's text form and a blank to the NUL-terminated text in a
 * buffer of capacity bytes, cut to fit; a comma replaces the blank before
 * it with ", ". Gives the text's new length. */
KIV_EXPORT long xmltree_appendatom(const t_atom *a, char *text, long capacity) KIV_NOEXCEPT;

/* ---- Element attributes ----------------------------------------------- */

/* The value of the attribute named name (as xmltree_node_getnodevalue).
 * -1 for a null element, no attributes or no attribute of that name. */
KIV_EXPORT t_kiv_err xmltree_element_getattribute(t_xmltree_element *x, struct symbol *name, long *count,
                                                  t_atom **atoms) KIV_NOEXCEPT;
/* Sets the attribute's value, making and appending a new attribute node
 * when there is none of that name. 0; -1 for a null element or name. */
KIV_EXPORT t_kiv_err xmltree_element_setattribute(t_xmltree_element *x, struct symbol *name, long count,
                                                  t_atom *atoms) KIV_NOEXCEPT;
/* The first atom; the empty symbol, 0 or 0.0 when the element or name is
 * null, the attribute is missing or has no value. */
KIV_EXPORT struct symbol *xmltree_element_getattribute_sym(t_xmltree_element *x, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT t_atom_long xmltree_element_getattribute_long(t_xmltree_element *x, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT float xmltree_element_getattribute_float(t_xmltree_element *x, struct symbol *name) KIV_NOEXCEPT;
/* One atom, as xmltree_element_setattribute. */
KIV_EXPORT t_kiv_err xmltree_element_setattribute_sym(t_xmltree_element *x, struct symbol *name,
                                                      struct symbol *value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err xmltree_element_setattribute_long(t_xmltree_element *x, struct symbol *name,
                                                       t_atom_long value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err xmltree_element_setattribute_float(t_xmltree_element *x, struct symbol *name, float value) KIV_NOEXCEPT;
/* The number of atoms of the attribute's value (0 when missing); the first
 * min(limit, that number) converted into the array. */
KIV_EXPORT long xmltree_element_getattribute_sym_array(t_xmltree_element *x, struct symbol *name, long limit,
                                                       struct symbol **values) KIV_NOEXCEPT;
KIV_EXPORT long xmltree_element_getattribute_long_array(t_xmltree_element *x, struct symbol *name, long limit,
                                                        t_atom_long *values) KIV_NOEXCEPT;
KIV_EXPORT long xmltree_element_getattribute_float_array(t_xmltree_element *x, struct symbol *name, long limit,
                                                         float *values) KIV_NOEXCEPT;
/* The count values, as xmltree_element_setattribute; -1 when the element,
 * name or array is null. */
KIV_EXPORT t_kiv_err xmltree_element_setattribute_sym_array(t_xmltree_element *x, struct symbol *name, long count,
                                                            struct symbol **values) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err xmltree_element_setattribute_long_array(t_xmltree_element *x, struct symbol *name,
                                                             long count, t_atom_long *values) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err xmltree_element_setattribute_float_array(t_xmltree_element *x, struct symbol *name,
                                                              long count, float *values) KIV_NOEXCEPT;
/* Removes and frees the attribute: 0; -1 when there is none. */
KIV_EXPORT t_kiv_err xmltree_element_removeattribute(t_xmltree_element *x, struct symbol *name) KIV_NOEXCEPT;
/* The attribute node, or null. */
KIV_EXPORT t_xmltree_attribute *xmltree_element_getattributenode(t_xmltree_element *x, struct symbol *name) KIV_NOEXCEPT;
/* Appends the node, removing and freeing another of the same name; a node
 * already in the list keeps its place. 0; -1 for null arguments. */
KIV_EXPORT t_kiv_err xmltree_element_setattributenode(t_xmltree_element *x, t_xmltree_attribute *attr) KIV_NOEXCEPT;
/* Removes and frees the attribute named as the given node, if any. 0. */
KIV_EXPORT t_kiv_err xmltree_element_removeattributenode(t_xmltree_element *x, t_xmltree_attribute *attr) KIV_NOEXCEPT;
/* 1 when the attribute is named name, else 0 (0 for a null name). */
KIV_EXPORT long xmltree_attr_symcompare(t_xmltree_attribute *x, struct symbol *name) KIV_NOEXCEPT;

/* ---- Character data ------------------------------------------------------
 * Offsets and counts are byte positions; each edit makes a new text block.
 * Offsets outside the text are clamped to it. */

/* A new NUL-terminated block (the caller frees it) of at most count bytes
 * from offset (clamped to the text); null when the node has no text. */
KIV_EXPORT char *xmltree_charnode_substringdata(t_xmltree_charnode *x, long offset, long count) KIV_NOEXCEPT;
/* Each 0; -1 for a null node, or when memory runs out (nothing changed). */
KIV_EXPORT t_kiv_err xmltree_charnode_appenddata(t_xmltree_charnode *x, const char *text) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err xmltree_charnode_insertdata(t_xmltree_charnode *x, long offset, const char *text) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err xmltree_charnode_deletedata(t_xmltree_charnode *x, long offset, long count) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err xmltree_charnode_replacedata(t_xmltree_charnode *x, long offset, long count,
                                                  const char *text) KIV_NOEXCEPT;
/* Always 0: nothing is split. */
KIV_EXPORT t_kiv_err xmltree_text_splittext(t_xmltree_text *x) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err xmltree_cdata_splittext(t_xmltree_cdata *x) KIV_NOEXCEPT;

/* ---- Reading ---------------------------------------------------------- */

/* "read": the file named by a first symbol atom along the search path, else
 * one chosen in the open dialog, replaces the document's content. 0; -1
 * when it is not found, the dialog is cancelled or reading or parsing
 * fails. */
KIV_EXPORT t_kiv_err xmltree_document_read(t_xmltree_document *x, struct symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;
/* Reads the file into the document (its earlier children freed): 0 or -1;
 * "xmltree_document: could not allocate buffer for reading file" when no
 * buffer can be had. */
KIV_EXPORT t_kiv_err xmltree_document_readfile(const char *filename, short path, t_xmltree_document *x) KIV_NOEXCEPT;
/* "readbuffer": parses the bytes after the document's existing content. */
KIV_EXPORT t_kiv_err xmltree_document_read_frombuffer(t_xmltree_document *x, const char *text, long length) KIV_NOEXCEPT;
/* Parses the bytes into the document. 0; -1 on malformed XML (after the
 * posts "xmltree_document: error reading file %s at byte offset %d / %s"
 * or "xmltree_document: error reading buffer at byte offset %d / %s", and
 * "line (%d): %s" with the offending line; the nodes built before the
 * error stay); -4 after "xmltree_document: could not allocate memory for
 * parser". */
KIV_EXPORT t_kiv_err xmltree_document_parse(t_xmltree_document *x, const char *text, long length,
                                            const char *pathname) KIV_NOEXCEPT;

/* The expat callbacks (the document as user data). Outside a parse they
 * act on the document's current node directly. */
KIV_EXPORT void xmltree_document_xmlparse_xmldecl(void *x, const char *version, const char *encoding,
                                                  int standalone) KIV_NOEXCEPT;
KIV_EXPORT void xmltree_document_xmlparse_element_start(void *x, const char *name, const char **atts) KIV_NOEXCEPT;
KIV_EXPORT void xmltree_document_xmlparse_element_end(void *x, const char *name) KIV_NOEXCEPT;
KIV_EXPORT void xmltree_document_xmlparse_characterdata(void *x, const char *s, int len) KIV_NOEXCEPT;
KIV_EXPORT void xmltree_document_xmlparse_comment(void *x, const char *data) KIV_NOEXCEPT;
KIV_EXPORT void xmltree_document_xmlparse_cdata_start(void *x) KIV_NOEXCEPT;
KIV_EXPORT void xmltree_document_xmlparse_cdata_end(void *x) KIV_NOEXCEPT;
KIV_EXPORT void xmltree_document_xmlparse_processinginstruction(void *x, const char *target, const char *data) KIV_NOEXCEPT;
KIV_EXPORT void xmltree_document_xmlparse_doctype_start(void *x, const char *name, const char *sysid,
                                                       const char *pubid, int has_internal_subset) KIV_NOEXCEPT;
KIV_EXPORT void xmltree_document_xmlparse_doctype_end(void *x) KIV_NOEXCEPT;
KIV_EXPORT void xmltree_document_xmlparse_default(void *x, const char *s, int len) KIV_NOEXCEPT;

/* ---- Writing ------------------------------------------------------------ */

/* "write": to the file named by a first symbol atom, else to one chosen in
 * the save dialog (default "untitled.xml"). As xmltree_document_do_write. */
KIV_EXPORT t_kiv_err xmltree_document_write(t_xmltree_document *x, struct symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;
/* 0 when written or when the dialog is cancelled; -1 after
 * "xmltree_document_write: could not open file %s"; -4 when memory ran out
 * while writing (the file ends where the writing stopped). flags: 0. */
KIV_EXPORT t_kiv_err xmltree_document_do_write(t_xmltree_document *x, struct symbol *s, long ac, t_atom *av,
                                              long flags) KIV_NOEXCEPT;
/* Writes the document at the handle's position and ends the file there.
 * 0; -1 for a null handle; -4 when memory ran out (the file ends where
 * the writing stopped). */
KIV_EXPORT t_kiv_err xmltree_document_do_write_tofilehandle(t_xmltree_document *x, t_filehandle fh, long flags) KIV_NOEXCEPT;
/* Writes the node and everything under it, indented by depth tabs. */
KIV_EXPORT void xmltree_node_write(t_xmltree_node *x, t_filehandle fh, long depth) KIV_NOEXCEPT;
/* Writes *length bytes of the text, converted to the encoding of the
 * node's owner document while that document is being written (*length
 * then becomes the converted length). Characters the encoding cannot hold,
 * and bytes of ill-formed UTF-8, go out as numeric character references;
 * a piece that still does not convert is skipped. */
KIV_EXPORT void xmltree_node_encode_and_write(t_xmltree_node *x, t_filehandle fh, long *length, const char *text) KIV_NOEXCEPT;
/* A new NUL-terminated block with " & < > written as &quot; &amp; &lt;
 * &gt; and *length set to its length; null, *length untouched, when
 * nothing needs replacing or *length is not above 0. */
KIV_EXPORT char *xmltree_convert_entities(const char *text, long *length) KIV_NOEXCEPT;
/* A known encoding ("utf-8", "utf-16", "iso-8859-1", "us-ascii") sets the
 * header flag and the encoding; any other clears the flag and sets
 * "utf-8". */
KIV_EXPORT void xmltree_document_createheader(t_xmltree_document *x, struct symbol *encoding) KIV_NOEXCEPT;

/* ---- Printing and text gathering ---------------------------------------- */

/* "print": posts the tree, one line a node, four blanks a level. */
KIV_EXPORT void xmltree_document_print(t_xmltree_document *x) KIV_NOEXCEPT;
KIV_EXPORT void xmltree_node_print(t_xmltree_node *x, long depth) KIV_NOEXCEPT;
/* Appends the text of a text node to the context (a list callback): runs
 * of blanks become one blank, double quotes become apostrophes, nodes are
 * joined by one blank; nodes holding "TEXT_HERE" are skipped. */
KIV_EXPORT void xml_textslurp(t_xmltree_node *x, t_xmltree_textslurp *context) KIV_NOEXCEPT;

KIV_END_C

#endif
