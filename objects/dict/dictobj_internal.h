// What the files of the dictionary classes share: the instance record of
// dict and dictwrap, the symbols they use, and the steps one file offers
// the others.
#ifndef KIV_OBJECTS_DICT_DICTOBJ_INTERNAL_H
#define KIV_OBJECTS_DICT_DICTOBJ_INTERNAL_H

#include <string>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "objects/dict/dictobj.h"

// One dict or dictwrap. A dictwrap has no outlets and no proxy (null).
struct t_dictobj {
    t_object ob;
    void *outlet_dictionary;  // 0: "dictionary" and a name
    void *outlet_value;       // 1: replies to "get", "getsize", "gettype"
    void *outlet_keys;        // 2: replies to "getkeys" and "contains"
    void *outlet_names;       // 3: replies to "getnames"
    void *proxy;              // inlet 1
    t_symbol *name;           // the registered name of the dictionary
    t_dictionary *dictionary; // one reference, shared with every holder of the name
    t_object *editor;         // the editor window's text editor, or null
    char embed;               // saved with the box, every change marks the patcher dirty
    char quiet;               // silences key parsing, "get", "remove" and "set" out of range
    t_string *stringify;      // made by the first "stringify" of a dictwrap
    t_symbol *file_abspath;   // the cached file: absolute path, path id and name
    short file_path;
    t_symbol *file_name;
    t_object *watcher;        // watches the cached file, or null
};

// The symbols of the family, made on first use (gensym needs the kernel).
struct DictSyms {
    t_symbol *dictionary, *dictwrap, *atomarray, *string, *array, *modified, *empty;
    t_symbol *ph_dictionary, *ph_atomarray, *ph_string, *ph_other;
    t_symbol *null_, *int_, *float_, *symbol_, *list, *box, *nobox, *coll, *store;
    t_symbol *hash_d, *hash_p, *dirty, *data, *name, *editor_closed, *read, *readany, *readagain;
    t_symbol *import_json, *import_yaml, *export_json, *export_yaml, *set, *replace;
    t_symbol *quoted_open, *quoted_close, *quoted_colon, *open, *close, *colon;
};
const DictSyms &dictsyms();

// Silences the posts of dictobj_key_parse on this thread; every operation
// that parses a key sets it to the object's quiet flag (1 for "contains")
// and puts it back after.
extern thread_local char s_dictobj_silent;

class DictSilence {
public:
    explicit DictSilence(char silent) : saved_(s_dictobj_silent) { s_dictobj_silent = silent; }
    ~DictSilence() { s_dictobj_silent = saved_; }
    DictSilence(const DictSilence &) = delete;
    DictSilence &operator=(const DictSilence &) = delete;

private:
    char saved_;
};

// ---- dictobj.cpp: the classes, instances and change notification ---------------------

t_kivclass *dictobj_class();
t_kivclass *dictwrap_class();
// True for a live dict or dictwrap.
bool dictobj_isinstance(void *x);

// Calls f(key) for every key of d in insertion order while f answers true;
// false when the keys cannot be had or f stopped the walk.
template <typename F>
bool dict_eachkey(t_dictionary *d, F f)
{
    long count = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &count, &keys) != 0)
        return false;
    bool ok = true;
    for (long i = 0; ok && i < count; ++i)
        ok = f(keys[i]);
    dictionary_freekeys(d, count, keys);
    return ok;
}

// ---- dictnames.cpp -------------------------------------------------------------------

// True when x is a valid object of the class.
bool dict_isa(const void *x, t_symbol *classname);
// The key atom's text (a symbol, a long as "%lld", a string object's text);
// false for any other atom.
bool dict_keytext(const t_atom *a, std::string &out);
// A new atom array owning deep copies of the atoms.
t_object *dict_atomarray_copy(long ac, const t_atom *av);
// A new atom array of the atoms that owns the objects they hold (null, and
// the objects still the caller's, when it cannot be made).
t_object *dict_atomarray_adopt(long ac, t_atom *av);

// ---- dictsyntax.cpp --------------------------------------------------------------------

// The translation behind dictobj_jsonfromstring into out: 0, or -1 when the
// braces nest too deep. May throw std::bad_alloc.
long dictsyntax_tojson(const char *text, std::string &out);
// The JSON writer's text of the dictionary ("" when it cannot be had).
std::string dict_jsontext(t_dictionary *d);

// ---- dictobj_messages.cpp: operations dict and dictwrap share ---------------------------

// A key path resolved in an object's dictionary.
struct t_dictkey {
    t_dictionary *dict = nullptr;
    t_symbol *key = nullptr;
    long index = -1;  // "name[n]" when the index is asked for, else -1
};
// Resolves the key atom's path in x's dictionary with the posts silenced
// as asked (x's quiet flag, or 1); false when it does not resolve.
bool dictobj_parsekey(t_dictobj *x, const t_atom *akey, char silent, bool create, bool indexed, t_dictkey *ref);

t_kiv_err dictobj_doset(t_dictobj *x, t_symbol *s, long ac, t_atom *av);
t_kiv_err dictobj_doappend(t_dictobj *x, t_symbol *s, long ac, t_atom *av);
t_kiv_err dictobj_doparse(t_dictobj *x, long ac, t_atom *av);
t_kiv_err dictobj_dosetparse(t_dictobj *x, long ac, t_atom *av);
t_kiv_err dictobj_doremove(t_dictobj *x, const t_atom *key);
t_kiv_err dictobj_doclone(t_dictobj *x, t_symbol *name);
bool dictobj_docontains(t_dictobj *x, const t_atom *key);
// The size of a key's value ("getsize"): false when the key does not parse.
bool dictobj_dosize(t_dictobj *x, const t_atom *key, t_atom_long *size);
// The type name of a key's value ("gettype"): false when there is none.
bool dictobj_dotype(t_dictobj *x, const t_atom *key, t_symbol **type);
// The keys ("getkeys"), sorted when asked; a new block or null for none.
t_symbol **dictobj_keys(t_dictobj *x, bool sorted, long *count);
// The registered names ("getnames"), sorted, unique names left out unless
// all; a new block or null for none.
t_symbol **dictobj_names(bool all, long *count);
void dictobj_clear(t_dictobj *x);
// Replaces the contents by a deep copy of src.
bool dictobj_replacecontents(t_dictobj *x, t_dictionary *src);

// ---- dictcoll.cpp: the coll exchange (main thread) -----------------------------------

void dictobj_pull_from_coll(t_dictobj *x, t_symbol *name);
void dictobj_push_to_coll(t_dictobj *x, t_symbol *name);

// ---- dictfiles.cpp: files and the editor (main thread) ---------------------------------

// The file operations, run on the main thread (at once when there, else
// queued). message names the operation ("read", "readany", "readagain",
// "import_json", "import_yaml", "write", "export_json", "export_yaml",
// "writeagain").
void dictobj_file_read(t_dictobj *x, t_symbol *message, long ac, t_atom *av);
void dictobj_file_write(t_dictobj *x, t_symbol *message, t_symbol *name);
void dictobj_file_writeagain(t_dictobj *x);
void dictobj_file_readagain(t_dictobj *x);
void dictobj_filechanged(t_dictobj *x, char *name, short path);
// Forgets the cached file and frees the watcher and the editor (object free).
void dictobj_files_free(t_dictobj *x);

#endif
