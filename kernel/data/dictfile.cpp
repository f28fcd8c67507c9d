// Dictionary files: JSON files read through the kernel's reader and written
// through its writer, YAML files through the nobox class "yaml" (found by
// name and asked for its two methods once), and the record of the Examples
// copy that the path layer keeps as a JSON file.
//
// Files are never written in place: the text goes into a new file beside
// the target, which replaces the target only once it is whole on the disk.
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "kernel/data/dictfile_internal.h"
#include "kernel/data/dictionary_internal.h"
#include "kernel/data/json_internal.h"
#include "kernel/files/fileerror.h"
#include "kernel/files/sysfilewrite_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/unexported.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/json.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"

namespace {

// The reader's error text as this caller hands it to the system log: key
// names in it are cut so that it fits.
constexpr size_t kReadErrorSize = 256;
constexpr const char *kExamplesFile = "examples_info.json";

struct DictfileState {
    // The "yaml" object and its two methods, made once on first use by any
    // thread and never freed; read-only afterwards.
    std::once_flag yamlonce;
    t_object *yaml = nullptr;
    method yamlread = nullptr;
    method yamlwrite = nullptr;
};

DictfileState s_dictfile;

t_symbol *nobox() { return gensym("nobox"); }

// The handle cut to its text and the 0x00 after it: only those bytes may
// reach the file. 0, or -1 when the handle is longer and cannot be cut.
t_kiv_err text_fitted(t_handle text)
{
    t_ptr_size size = text ? sysmem_handlesize(text) : 0;
    if (size == 0)
        return -1;
    t_ptr_size length = strnlen(*text, size);
    if (length + 1 == size)
        return 0;
    if (length == size)
        return -1;
    return sysmem_resizehandle(text, length + 1) == 0 ? 0 : -1;
}

void post_parse_error(t_jsonreader *reader, const char *name, const char *text)
{
    char error[kReadErrorSize];
    jsonreader_errorstring_sized(reader, text, error, sizeof error);
    cpost("dictionary_read error in %s:\n", name);
    cpost("%s", error);
    cpost("\n");
}

// The value of a record field as text: a symbol (a string value becomes
// one when fetched) or an integer.
std::string record_text(t_dictionary *d, t_symbol *key)
{
    t_atom a;
    if (dictionary_getatom(d, key, &a) != 0)
        return std::string();
    if (a.a_type == A_SYM && a.a_w.w_sym)
        return a.a_w.w_sym->s_name;
    if (a.a_type == A_LONG)
        return std::to_string(static_cast<long long>(a.a_w.w_long));
    return std::string();
}

void yaml_init_once()
{
    yaml_initclass();
    auto *x = static_cast<t_object *>(object_new_typed(nobox(), gensym("yaml"), 0, nullptr));
    if (!x)
        return;
    s_dictfile.yaml = x;
    s_dictfile.yamlread = zgetfn(x, gensym("dictionary_yamlread"));
    s_dictfile.yamlwrite = zgetfn(x, gensym("dictionary_yamlwrite"));
}

}  // namespace

// ---- Internal interface ----------------------------------------------------------------------

t_kiv_err dictfile_readtext(const char *name, short path, t_handle *out)
{
    *out = nullptr;
    t_filehandle fh = nullptr;
    short err = path_opensysfile(name, path, &fh, READ_PERM);
    if (err != 0)
        return err;
    t_handle h = sysmem_newhandle(0);
    if (!h) {
        sysfile_close(fh);
        return -1;
    }
    t_kiv_err rerr = sysfile_readtextfile(fh, h, 0, TEXT_LB_UNIX | TEXT_NULL_TERMINATE);
    sysfile_close(fh);
    t_ptr_size size = sysmem_handlesize(h);
    if (rerr == 0 && (size == 0 || (*h)[size - 1] != 0))
        rerr = sysmem_nullterminatehandle(h);
    if (rerr != 0) {
        sysmem_freehandle(h);
        return rerr;
    }
    *out = h;
    return 0;
}

t_kiv_err dictfile_beginread(const char *name, short path, t_dictionary **out, t_handle *text)
{
    *text = nullptr;
    if (!out)
        return -1;
    *out = nullptr;
    if (!name)
        return -1;
    return dictfile_readtext(name, path, text);
}

namespace {

t_kiv_err writetext(const char *name, short path, t_handle text, bool *created, bool settings)
{
    *created = true;
    if (settings && sysfile_replace_holdstext(name, path, text, TEXT_LB_NATIVE))
        return 0;
    t_replacefile file;
    // Settings files are the program's own; any other dictionary file is
    // one a document or an object names, never written through a link.
    t_kiv_err err = sysfile_replace_begin(name, path, &file, settings ? long{SYSFILE_REPLACE_FOLLOWLINKS} : 0L);
    if (err != 0) {
        *created = false;
        return err;
    }
    file.keepsame = settings;
    err = sysfile_writetextfile(file.fh, text, TEXT_LB_NATIVE);
    t_kiv_err ended = sysfile_replace_end(&file, err == 0);
    return err != 0 ? err : ended;
}

}  // namespace

t_kiv_err dictfile_writetext(const char *name, short path, t_handle text, bool *created)
{
    return writetext(name, path, text, created, false);
}

bool dictfile_examples_readrecord(short prefs, ExamplesRecord &record)
{
    t_dictionary *d = nullptr;
    if (dictionary_read(kExamplesFile, prefs, &d) != 0 || !d)
        return false;
    bool whole = true;
    t_symbol **keys = nullptr;
    long kc = 0;
    t_dictionary *c = nullptr;
    try {
        record.version = record_text(d, gensym("version"));
        record.signature = record_text(d, gensym("signature"));
        record.hascontents = false;
        record.contents.clear();
        t_object *contents = nullptr;
        if (dictionary_getdictionary(d, gensym("contents"), &contents) == 0) {
            c = reinterpret_cast<t_dictionary *>(contents);
            record.hascontents = true;
            dictionary_getkeys_ordered(c, &kc, &keys);
            for (long i = 0; i < kc; ++i)
                record.contents[keys[i]->s_name] = record_text(c, keys[i]);
        }
    } catch (const std::bad_alloc &) {
        whole = false;  // read as no record: the examples are copied again
    }
    if (keys)
        dictionary_freekeys(c, kc, keys);
    object_free(d);
    return whole;
}

void dictfile_examples_writerecord(short prefs, const ExamplesRecord &record)
{
    t_dictionary *d = dictionary_new();
    t_dictionary *contents = dictionary_new();
    if (!d || !contents) {
        if (d)
            object_free(d);
        if (contents)
            object_free(contents);
        return;
    }
    dictionary_appendsym(d, gensym("version"), gensym(record.version.c_str()));
    dictionary_appendsym(d, gensym("signature"), gensym(record.signature.c_str()));
    for (const auto &[name, date] : record.contents)
        dictionary_appendsym(contents, gensym(name.c_str()), gensym(date.c_str()));
    if (record.hascontents) {
        if (dictionary_appenddictionary(d, gensym("contents"), &contents->d_ob) != 0)
            object_free(contents);
    } else {
        object_free(contents);
    }
    dictionary_write(d, kExamplesFile, prefs);
    object_free(d);
}

// ---- JSON files --------------------------------------------------------------------------------

extern "C" t_kiv_err dictionary_read(const char *name, short path, t_dictionary **out) noexcept
{
    t_handle h = nullptr;
    t_kiv_err err = dictfile_beginread(name, path, out, &h);
    if (err != 0)
        return err;
    t_jsonreader *reader = class_findbyname(nobox(), gensym("jsonreader")) ? jsonreader_new() : nullptr;
    if (!reader) {
        sysmem_freehandle(h);
        return -1;
    }
    t_atom parsed;
    const char *text = *h;
    err = jsonreader_parse_len(reader, text, static_cast<t_atom_long>(sysmem_handlesize(h)), &parsed);
    if (err != 0) {
        post_parse_error(reader, name, text);
    } else if (atomisdictionary(&parsed)) {
        *out = reinterpret_cast<t_dictionary *>(parsed.a_w.w_obj);
    } else {
        if (parsed.a_type == A_OBJ && parsed.a_w.w_obj)
            object_free(parsed.a_w.w_obj);
        err = -1;
    }
    object_free(reader);
    sysmem_freehandle(h);
    return err;
}

namespace {

t_kiv_err dictfile_write(t_dictionary *d, const char *name, short path, bool settings)
{
    if (!dictionary_isdictionary(d) || !name)
        return -1;
    t_jsonwriter *writer = class_findbyname(nobox(), gensym("jsonwriter")) ? jsonwriter_new() : nullptr;
    if (!writer)
        return -1;
    jsonwriter_writedictionary(writer, d);
    t_handle text = nullptr;
    // A text the writer could not finish must not replace the file.
    t_kiv_err err = jsonwriter_getoutput(writer, &text);
    if (err == 0)
        err = text_fitted(text);
    if (err == 0) {
        bool created = true;
        err = writetext(name, path, text, &created, settings);
        if (!created)
            object_error(nullptr, "error %d writing %s%s", static_cast<int>(err), name, fileerror_suffix(err));
    }
    object_free(writer);
    return err;
}

}  // namespace

extern "C" t_kiv_err dictionary_write(t_dictionary *d, const char *name, short path) noexcept
{
    return dictfile_write(d, name, path, false);
}

t_kiv_err dictionary_write_settings(t_dictionary *d, const char *name, short path)
{
    return dictfile_write(d, name, path, true);
}

// ---- YAML files ---------------------------------------------------------------------------------

extern "C" void dictionary_yaml_init(void) noexcept { std::call_once(s_dictfile.yamlonce, yaml_init_once); }

extern "C" t_kiv_err dictionary_read_yaml(const char *name, short path, t_dictionary **out) noexcept
{
    dictionary_yaml_init();
    if (!s_dictfile.yamlread)
        return -1;
    return dispatch_call<t_kiv_err>(s_dictfile.yamlread, s_dictfile.yaml, name, path, out);
}

extern "C" t_kiv_err dictionary_write_yaml(t_dictionary *d, const char *name, short path) noexcept
{
    dictionary_yaml_init();
    if (!s_dictfile.yamlwrite)
        return -1;
    return dispatch_call<t_kiv_err>(s_dictfile.yamlwrite, s_dictfile.yaml, d, name, path);
}
