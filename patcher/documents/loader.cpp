// The loader: every file load ends in one dispatcher that reads the file by
// its type, guards against a patcher file that loads itself, holds load
// bangs back while the load runs and sends them when the outermost load
// ends.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/files/doctype.h"
#include "kernel/files/fileerror.h"
#include "kernel/host.h"
#include "kernel/services/interfaces.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/bytestream.h"
#include "kiv/classlookup.h"
#include "kiv/hashtab.h"
#include "kiv/json.h"
#include "kiv/newargs.h"
#include "kiv/newload.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "kiv/xpcoll.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/linklist.h"
#include "kiv/loader.h"
#include "patcher/drawinghooks.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/documents/jpatcherdoc_internal.h"
#include "patcher/collectives/xpcoll.h"

namespace {

constexpr t_fourcc kJSON = fileformat_fourcc("JSON");
constexpr t_fourcc kTEXT = fileformat_fourcc("TEXT");
constexpr t_fourcc kKivb = fileformat_fourcc("kivb");
constexpr t_fourcc kTyxX = fileformat_fourcc("TyxX");
constexpr t_fourcc kSnippet = fileformat_fourcc("kSnp");
constexpr t_fourcc kDevice = fileformat_fourcc("hkvd");

// An outermost file of at least this many bytes keeps its box and cord
// records compact until each is made. Every one does: parsed whole the
// records take some ten times the text, and touching that much fresh memory
// costs a load more time than keeping and making them again, though that
// runs about a tenth more instructions (a 1,000-box document too opens
// sooner kept).
constexpr long kKeepRecordsFrom = 0;

// The loader's process-wide state; main thread only.
struct LoaderState {
    t_linklist *recurse = nullptr;   // file names of the loads in progress, innermost last
    bool inlowload = false;          // an outermost load runs
    long disablesetoldreadatom = 0;
    t_fourcc usetype = 0;            // preset for the next newload
    short usepath = 0;
    t_hashtab *cache = nullptr;      // "%s+%d" -> parsed file; owns the dictionaries
    bool bulk = false;               // the cache belongs to a bulk load
    long parses = 0;                 // JSON files parsed (tests count them)
    const t_dictionary *consumable = nullptr;  // the outermost file's patcher dictionary while it is read
    t_jsonrecords *records = nullptr;          // its box and cord records, kept compact until made
    long keepfrom = kKeepRecordsFrom;          // the smallest text whose records are kept so
    bool outermostnext = false;                // the next patcher made is the outermost file's
    t_atom hatch[10];
    bool hatched = false;
};

LoaderState s_loader;

t_symbol *sym(const char *text) { return gensym(text); }

// ---- Self-load check ------------------------------------------------------------------

bool recurse_find(t_symbol *name)
{
    return s_loader.recurse &&
           patcher_find<t_symbol>(s_loader.recurse, [name](t_symbol *s) { return s == name; });
}

void recurse_push(t_symbol *name)
{
    if (!s_loader.recurse) {
        s_loader.recurse = linklist_new();
        if (!s_loader.recurse)
            return;
        linklist_flags(s_loader.recurse, LINKLIST_FLAG_DATA);
    }
    linklist_append(s_loader.recurse, name);
}

void recurse_pop()
{
    if (!s_loader.recurse)
        return;
    long n = static_cast<long>(linklist_getsize(s_loader.recurse));
    if (n > 0)
        linklist_chuckindex(s_loader.recurse, n - 1);
}

// ---- Sniffing -------------------------------------------------------------------------

// "can't load patcher: error %d opening %s" (translated), then the
// system's reason in words.
void post_openerror(long err, const char *name)
{
    char text[KIV_PATH_CHARS + 128];
    std::snprintf(text, sizeof text, str_tr("can't load patcher: error %d opening %s"), static_cast<int>(err), name);
    error("%s%s", text, fileerror_suffix(err));
}

enum class Sniffed { patcher, other, unreadable };

// Whether the quoted key "patcher" stands in the file's first 256 bytes;
// unreadable (after saying so) when the file cannot be opened or read,
// which a lack of memory can cause as well as the file.
Sniffed sniff_patcher(const char *name, short path)
{
    t_filehandle fh = nullptr;
    short openerr = path_opensysfile(name, path, &fh, 1);
    if (openerr != 0 || !fh) {
        post_openerror(openerr ? openerr : -1, name);
        return Sniffed::unreadable;
    }
    char buf[257] = {};
    t_ptr_size count = 256;
    t_kiv_err err = sysfile_read(fh, &count, buf);
    sysfile_close(fh);
    if (err != 0 && count == 0) {
        post_openerror(static_cast<int>(err), name);
        return Sniffed::unreadable;
    }
    buf[count < 256 ? count : 256] = 0;
    // Not strstr: a zero byte must not hide the key behind it.
    static const char kKey[] = "\"patcher\"";
    for (t_ptr_size i = 0; i + 9 <= count; ++i)
        if (memcmp(buf + i, kKey, 9) == 0)
            return Sniffed::patcher;
    return Sniffed::other;
}

// How a file is read; none when it could not be read at all (said).
enum class Reading { json, text, none };

// A plain text file read by its suffix: one the file formats give to JSON
// is read as a patcher when it holds one (*sniffed set when it does not: a
// document that was meant to be one); an XML reference, tutorial or
// vignette page is shown by the application object ("showdoc") and read
// as text too (*showndoc then set, so no editor opens for it).
Reading reading_of_plaintext(const char *name, short path, bool *showndoc, bool *sniffed)
{
    char suffix[KIV_PATH_CHARS] = {};
    fileformat_suffix(name, suffix);
    if (suffix[0] && fileformat_suffixtotype(sym(suffix)) == kJSON) {
        Sniffed what = sniff_patcher(name, path);
        if (what == Sniffed::unreadable)
            return Reading::none;
        return what == Sniffed::patcher ? Reading::json : (*sniffed = true, Reading::text);
    }
    char inner[KIV_PATH_CHARS] = {};
    if (fileformat_isxml_doublesuffix(name, inner) &&
        (strstr(inner, ".kivref.") || strstr(inner, ".kivtut.") || strstr(inner, ".kivvig."))) {
        char full[KIV_PATH_CHARS] = {};
        if (path_topathname(path, name, full) == 0)
            if (t_object *app = sym("kiv")->s_thing)
                object_method_sym(app, sym("showdoc"), sym(full), nullptr);
        *showndoc = true;
    }
    return Reading::text;
}

// ---- Message text -------------------------------------------------------------------

// Whether the next atoms are the header message of patcher text, "kiv
// v2;", which the text of a copy carries (and the application object
// takes and ignores when the text is evaluated).
bool text_header(void *b, t_atom_long p1, t_atom_long p2)
{
    t_atom a[3];
    for (t_atom &atom : a)
        if (binbuf_getatom(b, &p1, &p2, &atom) != 0)
            return false;
    return atom_gettype(a) == A_SYM && atom_getsym(a) == sym("kiv") && atom_gettype(a + 1) == A_SYM &&
           atom_getsym(a + 1) == sym("v2") && atom_gettype(a + 2) == A_SEMI;
}

// The buffer makes a patcher or a table when its first message (after the
// header, if any) asks the object maker ("#N") for one.
bool binbuf_loadable(void *b)
{
    t_atom_long p1 = 0, p2 = 0;
    t_atom first, second;
    if (text_header(b, 0, 0)) {
        t_atom skipped;
        for (int i = 0; i < 3; ++i)
            binbuf_getatom(b, &p1, &p2, &skipped);
    }
    if (binbuf_getatom(b, &p1, &p2, &first) != 0 || binbuf_getatom(b, &p1, &p2, &second) != 0)
        return false;
    if (atom_gettype(&first) != A_SYM || atom_getsym(&first) != sym("#N") || atom_gettype(&second) != A_SYM)
        return false;
    t_symbol *what = atom_getsym(&second);
    return what == sym("vpatcher") || what == sym("vtable");
}

t_object *load_text(const char *name, short path, t_fourcc type, short argc, t_atom *argv, short edit,
                    bool showndoc)
{
    void *b = binbuf_new();
    if (!b)
        return nullptr;
    // Documents are read with the old lexer, unless a caller asked to keep
    // the one in force.
    t_object *made = nullptr;
    bool switchlexer = !s_loader.disablesetoldreadatom;
    long formerlexer = switchlexer ? cmdlex_setoldreadatom(1) : 0;
    short readerr = binbuf_read(b, name, path, type == kKivb ? 1 : 0);
    if (switchlexer)
        cmdlex_setoldreadatom(formerlexer);
    if (readerr == 0 && binbuf_loadable(b)) {
        made = loader_evaltext(b, argc, argv);
    } else if (readerr == 0 && text_header(b, 0, 0)) {
        // The header says patcher text: no editor, nor an evaluation, would
        // make sense of the rest.
        error("patcher file %s: patcher text that makes no patcher", name);
    } else if (readerr == 0 && !edit) {
        // Message text read without an editor to show it in (the
        // preference files) is sent as it stands: each message to the
        // object its first symbol names.
        binbuf_eval(b, argc, argv, nullptr);
    } else if (readerr == 0 && !showndoc) {
        interface_jed_openfile(name, path);
    }
    freeobject(static_cast<t_object *>(b));
    return made;
}

// The whole contents of a file as they are; false when it cannot be read.
bool read_bytes(const char *name, short path, std::string &bytes)
{
    t_filehandle fh = nullptr;
    t_ptr_size size = 0;
    if (path_opensysfile(name, path, &fh, 1) != 0 || !fh)
        return false;
    bool read = sysfile_geteof(fh, &size) == 0;
    try {
        bytes.resize(read ? size : 0);
    } catch (const std::bad_alloc &) {
        read = false;
    }
    t_ptr_size count = bytes.size();
    read = read && (count == 0 || (sysfile_read(fh, &count, bytes.data()) == 0 && count == bytes.size()));
    sysfile_close(fh);
    return read;
}

// Why a document typed as a JSON patcher made no patcher, as one line: it
// is empty, it is JSON without the patcher, or it is neither JSON nor
// patcher text. A file that cannot be read is left to the reader's own
// error. The text editor may still show the file; the line says why it is
// no patcher.
void explain_notpatcher(const char *name, short path)
{
    std::string bytes;
    if (!read_bytes(name, path, bytes))
        return;
    const size_t start = bytes.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) {
        error("patcher file %s is empty", name);
        return;
    }
    // Patcher text behind its header was read as such, and said so.
    if (bytes.compare(start, 7, "kiv v2;") == 0)
        return;
    t_jsonreader *reader = jsonreader_new();
    t_atom result;
    atom_setobj(&result, nullptr);
    bool json = reader && jsonreader_parse_len(reader, bytes.data(), static_cast<long>(bytes.size()), &result) == 0;
    t_object *value = json && atom_gettype(&result) == A_OBJ ? static_cast<t_object *>(atom_getobj(&result)) : nullptr;
    if (!json)
        error("patcher file %s is neither JSON nor patcher text", name);
    else if (atomisdictionary(&result) && dictionary_hasentry(reinterpret_cast<t_dictionary *>(value), sym("patcher")))
        error("patcher file %s: \"patcher\" is not among its first 256 bytes", name);
    else
        error(str_tr("patcher file %s missing patcher!"), name);
    if (value)
        object_free(value);
    patcher_release(reader);
}

}  // namespace

t_object *loader_evaltext(void *b, short argc, t_atom *argv)
{
    if (!b || !binbuf_loadable(b))
        return nullptr;
    // The patcher the text makes is the last one its "pop" completes.
    t_symbol *P = gensym("#P");
    t_object *outside = P->s_thing;
    g_kiv_newest = nullptr;
    binbuf_eval(b, argc, argv, nullptr);
    // Text that ends inside a patcher leaves it unfinished: each is
    // completed; those left without a box (subpatchers whose box never
    // came) are freed, and the outermost is what the text made.
    std::vector<t_object *> unfinished;
    for (int depth = 0; depth < 4096 && P->s_thing != outside && jpatcher_is(P->s_thing); ++depth) {
        t_object *p = P->s_thing;
        object_method_typed(p, gensym("pop"), 0, nullptr, nullptr);
        unfinished.push_back(p);
        if (P->s_thing == p)
            P->s_thing = outside;
    }
    t_object *made = unfinished.empty() ? g_kiv_newest : unfinished.back();
    for (t_object *p : unfinished)
        if (p != made && !jpatcher_of(p)->box)
            object_free(p);
    return made;
}

namespace {

// ---- Load bangs at the end of a load ---------------------------------------------------

bool begin_outer()
{
    if (s_loader.inlowload)
        return false;
    if (loadbang_suspendcount() == 0)
        loadbang_clearqueue();
    s_loader.inlowload = true;
    return true;
}

void end_outer(bool outermost, t_object *made)
{
    if (!outermost)
        return;
    s_loader.inlowload = false;
    if (made && loadbang_suspendcount() == 0) {
        eventcontext_begin(8, 0, 1025, made);
        loadbang_patcher(made);
        loadbang_clearqueue();
        eventcontext_end();
    }
}

// ---- JSON patchers --------------------------------------------------------------------

// The file's key in the cache, "%s+%d"; null when the name does not fit,
// and the file then goes uncached. Made without the C++ library's strings,
// whose failure to get memory would throw out of the load.
t_symbol *cache_key(const char *name, short path)
{
    char key[KIV_PATH_CHARS + 8];
    int n = std::snprintf(key, sizeof key, "%s+%d", name, static_cast<int>(path));
    return n > 0 && static_cast<size_t>(n) < sizeof key ? sym(key) : nullptr;
}

t_dictionary *cache_lookup(const char *name, short path)
{
    void *d = nullptr;
    t_symbol *key = s_loader.cache && name ? cache_key(name, path) : nullptr;
    if (!key || hashtab_lookup(s_loader.cache, key, &d) != 0)
        return nullptr;
    return static_cast<t_dictionary *>(d);
}

// Keeps the dictionary in the cache when there is one (true: the cache owns
// it).
bool cache_store(const char *name, short path, t_dictionary *d)
{
    t_symbol *key = s_loader.cache && name ? cache_key(name, path) : nullptr;
    return key && hashtab_store(s_loader.cache, key, reinterpret_cast<t_object *>(d)) == 0;
}

t_hashtab *cache_new()
{
    t_hashtab *h = hashtab_new(0);
    return h;
}

void cache_free(t_hashtab *&h)
{
    if (h)
        object_free(h);  // frees the dictionaries it holds
    h = nullptr;
}

// The whole text of the file, ending with a zero byte; null after posting.
t_handle read_patcher_text(const char *name, short path)
{
    t_filehandle fh = nullptr;
    short err = path_opensysfile(name, path, &fh, 1);
    if (err != 0 || !fh) {
        post_openerror(err ? err : -1, name);
        return nullptr;
    }
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    sysfile_geteof(fh, &size);
    if (static_cast<t_atom_long>(size) < 0) {
        sysfile_close(fh);
        sysmem_freehandle(h);
        error("jpatcher_load_namespace: patcher [%s] is too big!", name);
        return nullptr;
    }
    // An outermost document's load fills about four times its text's size
    // of fresh heap (the text itself, then its boxes): made present before
    // the text is read into it, in one call, not a fault a page. Asking a
    // little less wastes nothing on a document made otherwise.
    if (g_jpatcher_loaddepth == 1)
        sysmem_heap_prepare(size < SIZE_MAX / 4 ? size / 2 * 7 : SIZE_MAX);
    t_kiv_err rerr = h ? sysfile_readtextfile(fh, h, 0, TEXT_LB_UNIX | TEXT_NULL_TERMINATE) : -1;
    sysfile_close(fh);
    if (rerr != 0) {
        sysmem_freehandle(h);
        post_openerror(static_cast<int>(rerr), name);
        return nullptr;
    }
    return h;
}

// A device file: its patch data made the device's patcher, which knows the
// file it came from through its prototype table. Its load bangs come from
// the load of that data; the self-load check does not apply.
t_object *load_device(const char *name, short path)
{
    t_dictionary *info = dictionary_new();
    if (!info)
        return nullptr;
    eventcontext_begin(8, 0, 1027, reinterpret_cast<t_object *>(info));
    t_object *made = nullptr;
    t_handle data = nullptr;
    if (loader_loadhkvd_tohandle(name, path, &data) == 0 && data) {
        t_hashtab *proto = hashtab_new(0);
        if (proto) {
            t_symbol *file = sym(name);
            hashtab_storeflags(proto, sym("###pluginvol###"), reinterpret_cast<void *>(static_cast<t_ptr_int>(path)),
                               HASHTAB_FLAG_DATA);
            hashtab_storeflags(proto, sym("###pluginfilename###"), file, HASHTAB_FLAG_DATA);
            hashtab_storeflags(proto, sym("##attributedefiner##"), nullptr, HASHTAB_FLAG_DATA);
            dictionary_appendsym(info, sym("name"), file);
            made = lowload_jpatcher_fromhkvd_data(file, *data, static_cast<uint32_t>(sysmem_handlesize(data)), proto);
            hashtab_chuck(proto);
        }
        sysmem_freehandle(data);
    }
    eventcontext_end();
    object_free(info);
    return made;
}

}  // namespace

// ---- The dispatcher --------------------------------------------------------------------

t_object *lowload_type(const char *name, short path, t_fourcc type, short argc, t_atom *argv, short edit)
{
    if (!name)
        return nullptr;
    const doctype *row = doctype_find(type);
    return row && row->load ? row->load(name, path, type, argc, argv, edit) : nullptr;
}

namespace {

// Reads a patcher file or message text, guarded against a file that loads
// itself; the load bangs of the outermost load are sent when it ends.
t_object *read_document(const char *name, short path, t_fourcc type, short argc, t_atom *argv, short edit,
                        Reading how, bool showndoc, bool sniffed)
{
    if (how == Reading::none)
        return nullptr;
    t_symbol *key = sym(name);
    if (recurse_find(key)) {
        error("patcher attempting to load itself: %s", name);
        error("perhaps you have mistakenly named a patcher file the same name as an object it contains. this is "
              "not permitted.");
        return nullptr;
    }
    recurse_push(key);
    bool outermost = begin_outer();
    t_object *made = nullptr;
    if (how == Reading::json)
        made = jpatcher_load_namespace(name, path, argc, argv, sym("box"));
    else
        made = load_text(name, path, type, argc, argv, edit, showndoc);
    if (!made && sniffed && edit)
        explain_notpatcher(name, path);
    if (made && zgetfn(made, sym("filename")))
        object_method(made, sym("filename"), name, static_cast<t_atom_long>(path), static_cast<t_atom_long>(0));
    recurse_pop();
    end_outer(outermost, made);
    return made;
}

// ---- The patcher's document types ---------------------------------------------------------

// JSON and snippet files: a patcher when the file holds one, else text.
t_object *load_json(const char *name, short path, t_fourcc type, short argc, t_atom *argv, short edit)
{
    Sniffed what = sniff_patcher(name, path);
    Reading how = what == Sniffed::patcher ? Reading::json : what == Sniffed::other ? Reading::text : Reading::none;
    return read_document(name, path, type, argc, argv, edit, how, false, what == Sniffed::other);
}

// Old binary patchers and code-generation patchers: message text.
t_object *load_text(const char *name, short path, t_fourcc type, short argc, t_atom *argv, short edit)
{
    return read_document(name, path, type, argc, argv, edit, Reading::text, false, false);
}

t_object *load_plaintext(const char *name, short path, t_fourcc type, short argc, t_atom *argv, short edit)
{
    bool showndoc = false;
    bool sniffed = false;
    Reading how = reading_of_plaintext(name, path, &showndoc, &sniffed);
    return read_document(name, path, type, argc, argv, edit, how, showndoc, sniffed);
}

t_object *load_devicefile(const char *name, short path, t_fourcc, short, t_atom *, short)
{
    return load_device(name, path);
}

// A patcher the user opens: the top-level patcher showing the file, or one
// loaded from it, is shown.
long open_document(const char *name, short path, t_fourcc type, t_object **document)
{
    t_object *p = fileload_unique(name, path, type, 1);
    if (!p)
        return DOCTYPE_FAILED;
    object_method(p, sym("vis"));
    *document = p;
    return DOCTYPE_OPENED;
}

// The code-generation patchers are read as patchers but opened by their
// handlers; the snippets the loader reads ("kSnp") are not the type that
// files are opened as ("mSnp").
const doctype kDocuments[] = {
    {kJSON, 10, ".kivpat .kivhelp", TYPELIST_DOCUMENTS, nullptr, 0, open_document, load_json},
    {kKivb, 20, nullptr, TYPELIST_DOCUMENTS, nullptr, 0, open_document, load_text},
    {kTEXT, 30, nullptr, TYPELIST_DOCUMENTS, nullptr, 0, open_document, load_plaintext},
    {kTyxX, 40, nullptr, TYPELIST_DOCUMENTS, nullptr, 0, doctype_open_passed, load_text},
    {kDevice, 110, ".hkvd", TYPELIST_PARTNERDEVICES, nullptr, 0, open_document, load_devicefile},
    {fileformat_fourcc("mSnp"), 150, nullptr, TYPELIST_SNIPPETS, nullptr, 0, open_document, nullptr},
    {kSnippet, 160, nullptr, 0, nullptr, 0, nullptr, load_json},
};

[[maybe_unused]] const bool s_documents = doctype_register(kDocuments);

}  // namespace

// The collectives load their patchers and devices through the loader.
void loader_init()
{
    static const xpcoll_document_hooks hooks = {fileload_type, lowload_jpatcher_frombuffer, jpatcher_bulk_load_begin,
                                                jpatcher_bulk_load_end, nullptr};
    xpcoll_set_document_hooks(&hooks);
}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_PATCHER + 40, loader_init);

// ---- Entry points ------------------------------------------------------------------------

extern "C" t_atom *crosshatch(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_loader.hatched) {
        for (int i = 0; i < 10; ++i) {
            char name[3] = {'#', static_cast<char>('0' + i), 0};
            atom_setsym(s_loader.hatch + i, sym(name));
        }
        s_loader.hatched = true;
    }
    return s_loader.hatch;
}

void loader_startrecursecheck()
{
    if (s_loader.recurse) {
        object_free(s_loader.recurse);
        s_loader.recurse = nullptr;
    } else {
        s_loader.recurse = linklist_new();
        if (s_loader.recurse)
            linklist_flags(s_loader.recurse, LINKLIST_FLAG_DATA);
    }
}

extern "C" t_object *fileload_extended(const char *name, short path, t_fourcc type, short argc, t_atom *argv,
                                       short *out) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name)
        return nullptr;
    path_setdefault(path, 0);
    if (type == 0) {
        // A file whose type cannot be read (gone, or no memory to read it)
        // is no document any type row would load: say so, not nothing.
        short err = path_getkivfiletype(name, path, &type);
        if (err != 0) {
            post_openerror(err, name);
            return nullptr;
        }
    }
    loader_startrecursecheck();
    t_object *made = lowload_type(name, path, type, argc, argv, 1);
    if (out)
        *out = 0;
    return made;
}

extern "C" t_object *fileload_type(const char *name, short path, t_fourcc type) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return fileload_extended(name, path, type, 10, crosshatch(), nullptr);
}

extern "C" t_object *fileload(const char *name, short path) noexcept { KIV_ASSERT_MAIN_THREAD(); return fileload_type(name, path, 0); }

namespace {
// The window layer's finder of a top-level window showing a file.
t_object *(*s_windowfinder)(const char *name, short path) = nullptr;
}  // namespace

void fileload_set_windowfinder_hook(t_object *(*finder)(const char *name, short path)) { s_windowfinder = finder; }

t_object *fileload_unique(const char *name, short path, t_fourcc type, long unique)
{
    if (unique && name && s_windowfinder)
        if (t_object *shown = s_windowfinder(name, path))
            return shown;
    return fileload_type(name, path, type);
}

t_object *primload(const char *name, short path)
{
    t_fourcc type = 0;
    if (!name || path_getkivfiletype(name, path, &type) != 0)
        return nullptr;
    path_setdefault(path, 0);
    return lowload_type(name, path, type, 10, crosshatch(), 0);
}

extern "C" t_object *intload(const char *name, short path, t_symbol *, short argc, t_atom *argv, short edit) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name)
        return nullptr;
    t_atom padded[10];
    short n = 0;
    argpad(argc, argv, &n, padded);
    t_fourcc types[TYPELIST_MAXTYPES];
    short ntypes = 0;
    typelist_make(types, 0x1, &ntypes);
    t_fileinfo info = {};
    if (path_extendedfileinfo(name, path, &info, types, ntypes, 0) != 0)
        return nullptr;
    return lowload_type(name, path, info.fi_type, n, padded, edit);
}

extern "C" t_object *nameload_unique_internal(const char *name, short path, t_fourcc type, short argc,
                                              t_atom *argv, short show, short unique) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    (void)unique;
    if (!name)
        return nullptr;
    if (type == kJSON || type == kTEXT || type == kSnippet || type == kKivb) {
        loader_startrecursecheck();
        t_atom padded[10];
        short n = 0;
        argpad(argc, argv, &n, padded);
        t_object *made = lowload_type(name, path, type, n, padded, 0);
        if (made && show) {
            char suffix[KIV_PATH_CHARS] = {};
            fileformat_suffix(name, suffix);
            if (strcasecmp(suffix, ".kivhelp") == 0)
                object_attr_setlong(made, sym("ishelpfile"), 1);
            object_method(made, sym("vis"));
        }
        return made;
    }
    return nullptr;  // collectives open through the collective service
}

extern "C" t_object *nameload_unique(const char *name, short argc, t_atom *argv, short show, short unique) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name)
        return nullptr;
    char found[KIV_PATH_CHARS];
    strncpy_zero(found, name, sizeof found);
    t_fourcc types[TYPELIST_MAXTYPES];
    short ntypes = 0;
    typelist_make(types, 0x1 | 0x4 | 0x8 | 0x40, &ntypes);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(found, &path, &type, types, ntypes) != 0)
        return nullptr;
    return nameload_unique_internal(found, path, type, argc, argv, show, unique);
}

extern "C" t_object *nameload(const char *name, short argc, t_atom *argv, short show) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return nameload_unique(name, argc, argv, show, 0);
}

extern "C" t_object *stringload(const char *name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name)
        return nullptr;
    char found[2048];
    strncpy_zero(found, name, sizeof found);
    t_fourcc types[TYPELIST_MAXTYPES];
    short ntypes = 0;
    typelist_make(types, 0x1, &ntypes);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(found, &path, &type, types, ntypes) != 0)
        return nullptr;
    t_object *made = fileload_extended(found, path, type, 10, crosshatch(), nullptr);
    if (made)
        object_method(made, sym("vis"));
    return made;
}

extern "C" void loader_setpath(t_fourcc type, short path) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    s_loader.usetype = type;
    s_loader.usepath = path;
}

bool loader_takepath(t_fourcc *type, short *path)
{
    if (!s_loader.usepath && !s_loader.usetype)
        return false;
    *type = s_loader.usetype;
    *path = s_loader.usepath;
    s_loader.usetype = 0;
    s_loader.usepath = 0;
    return true;
}

long loader_setdisablesetoldreadatom(long flag)
{
    long was = s_loader.disablesetoldreadatom;
    s_loader.disablesetoldreadatom = flag;
    return was;
}

bool loader_inlowload() { return s_loader.inlowload; }

t_symbol *loader_currentfile()
{
    long n = s_loader.recurse ? static_cast<long>(linklist_getsize(s_loader.recurse)) : 0;
    return n > 0 ? static_cast<t_symbol *>(linklist_getindex(s_loader.recurse, n - 1)) : nullptr;
}
bool loader_consumes(const t_dictionary *d) { return d && d == s_loader.consumable; }

bool loader_keptrecord(const t_atom *a) { return jsonrecords_holds(s_loader.records, a) != 0; }

t_kiv_err loader_makerecord(const t_atom *a, bool last, t_atom *out)
{
    // Made in bulk as the reader made it, so that freed right after its box
    // it leaves no small blocks behind among the patch's.
    sysmem_arena_begin();
    t_kiv_err err = jsonrecords_make(s_loader.records, a, last ? 1 : 0, out);
    sysmem_arena_end();
    return err;
}

void jpatcher_bulk_load_begin()
{
    if (s_loader.cache)
        return;
    s_loader.cache = cache_new();
    s_loader.bulk = s_loader.cache != nullptr;
}

void jpatcher_bulk_load_end()
{
    if (s_loader.bulk && s_loader.cache)
        cache_free(s_loader.cache);
    s_loader.bulk = false;
}

long loader_parsecount() { return s_loader.parses; }

void loader_reset()
{
    if (s_loader.recurse)
        object_free(s_loader.recurse);
    s_loader.recurse = nullptr;
    s_loader.inlowload = false;
    s_loader.usetype = 0;
    s_loader.usepath = 0;
    s_loader.parses = 0;
    s_loader.keepfrom = kKeepRecordsFrom;
}

long loader_setkeeprecordsfrom(long bytes)
{
    long former = s_loader.keepfrom;
    s_loader.keepfrom = bytes;
    return former;
}

// ---- JSON patcher loads ------------------------------------------------------------------

namespace {

// The file's text parsed; null, after saying why, when it is no JSON
// dictionary. once, when given, is the same text, writable and freed by
// the caller right after: it is read once and given back as it goes.
// With records, the document's box and cord records are kept compact
// there (see loader_keptrecord).
t_dictionary *parse_patcher_text(const char *name, const char *text, long length, char *once = nullptr,
                                 t_jsonrecords **records = nullptr)
{
    t_jsonreader *reader = jsonreader_new();
    if (!reader) {
        error(str_tr("error parsing patcher file %s"), name ? name : "");
        error("out of memory");
        return nullptr;
    }
    t_atom result;
    atom_setobj(&result, nullptr);
    ++s_loader.parses;
    t_dictionary *d = nullptr;
    t_kiv_err err = once && records ? jsonreader_parse_len_once_keeping(reader, once, length, &result, records)
                    : once          ? jsonreader_parse_len_once(reader, once, length, &result)
                                    : jsonreader_parse_len(reader, text, length, &result);
    if (err != 0 || !atomisdictionary(&result)) {
        char why[JSONREADER_ERRORSTRING_SIZE];
        jsonreader_errorstring(reader, text, why);
        error(str_tr("error parsing patcher file %s"), name ? name : "");
        error("%s", why);
        if (atom_gettype(&result) == A_OBJ && atom_getobj(&result))
            object_free(atom_getobj(&result));
    } else {
        d = static_cast<t_dictionary *>(atom_getobj(&result));
    }
    object_free(reader);
    return d;
}

// Makes the patcher of a file just parsed and keeps the dictionary in the
// load's cache, or frees it. The outermost file is read by nothing else:
// its records are freed as the boxes and cords they made come to exist,
// so that the whole parsed document and the whole patch are never held
// at once, and it is not cached.
t_object *load_parsed(const char *name, short path, t_dictionary *d, short argc, t_atom *argv,
                      t_symbol *classnamespace, bool outermost, t_jsonrecords *records = nullptr)
{
    const t_dictionary *former = s_loader.consumable;
    t_jsonrecords *formerrecords = s_loader.records;
    t_object *inner = nullptr;
    if (outermost && dictionary_getdictionary(d, sym("patcher"), &inner) == 0 && inner)
        s_loader.consumable = reinterpret_cast<t_dictionary *>(inner);
    if (records)
        s_loader.records = records;
    if (outermost)
        sysmem_arena_release_begin();
    s_loader.outermostnext = outermost;
    t_object *made = jpatcher_load_fromdictionary_namespace(name, path, d, argc, argv, classnamespace);
    if (outermost)
        sysmem_arena_release_end();
    s_loader.consumable = former;
    s_loader.records = formerrecords;
    // Kept records stand in the dictionary: it is never cached with them.
    if (outermost || records || !cache_store(name, path, d))
        object_free(d);
    jsonrecords_free(records);
    return made;
}

}  // namespace

extern "C" t_object *jpatcher_load_namespace(const char *name, short path, short argc, t_atom *argv,
                                             t_symbol *classnamespace) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name || sniff_patcher(name, path) != Sniffed::patcher)
        return nullptr;
    bool outermost = ++g_jpatcher_loaddepth == 1;
    bool owncache = !s_loader.cache;
    if (owncache)
        s_loader.cache = cache_new();
    t_object *made = nullptr;
    if (t_dictionary *cached = cache_lookup(name, path)) {
        made = jpatcher_load_fromdictionary_namespace(name, path, cached, argc, argv, classnamespace);
    } else if (t_handle h = read_patcher_text(name, path)) {
        long length = static_cast<long>(sysmem_handlesize(h));
        // Read once: the reader gives the text back behind it as it goes.
        // The outermost file's box and cord records are read by nothing
        // else: they stay compact until each is made just before its box.
        t_jsonrecords *records = nullptr;
        t_dictionary *d =
            length > 0 ? parse_patcher_text(name, *h, length, *h,
                                            outermost && length >= s_loader.keepfrom ? &records : nullptr)
                       : nullptr;
        // The text is not needed once parsed: it goes before the boxes come.
        sysmem_freehandle(h);
        if (d)
            made = load_parsed(name, path, d, argc, argv, classnamespace, outermost, records);
        else
            jsonrecords_free(records);
    }
    if (owncache)
        cache_free(s_loader.cache);
    --g_jpatcher_loaddepth;
    return made;
}

extern "C" t_object *jpatcher_load(const char *name, short path, short argc, t_atom *argv) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return jpatcher_load_namespace(name, path, argc, argv, sym("box"));
}

extern "C" t_object *jpatcher_load_frombuffer_namespace(const char *name, short path, const char *text,
                                                        long length, short argc, t_atom *argv,
                                                        t_symbol *classnamespace) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!text || length <= 0)
        return nullptr;
    t_dictionary *d = parse_patcher_text(name, text, length);
    return d ? load_parsed(name, path, d, argc, argv, classnamespace, false) : nullptr;
}

extern "C" t_object *jpatcher_load_frombuffer(const char *name, short path, const char *text, long length,
                                              short argc, t_atom *argv) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!text || length <= 0)
        return static_cast<t_object *>(object_new_typed(sym("nobox"), sym("jpatcher"), 0, nullptr));
    return jpatcher_load_frombuffer_namespace(name, path, text, length, argc, argv, sym("box"));
}

extern "C" t_object *jpatcher_load_fromdictionary_namespace(const char *name, short path, t_dictionary *d,
                                                            short argc, t_atom *argv, t_symbol *classnamespace) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_object *inner = nullptr;
    if (!d || dictionary_getdictionary(d, sym("patcher"), &inner) != 0 || !inner) {
        error(str_tr("patcher file %s missing patcher!"), name ? name : "");
        return nullptr;
    }
    auto *pd = reinterpret_cast<t_dictionary *>(inner);
    dictionary_deleteentry(pd, sym("arguments"));
    if (argc > 0 && argv)
        dictionary_appendatoms(pd, sym("arguments"), argc, argv);
    if (name && path) {
        dictionary_deleteentry(pd, sym("filename"));
        dictionary_appendsym(pd, sym("filename"), sym(name));
        dictionary_deleteentry(pd, sym("vol"));
        dictionary_appendlong(pd, sym("vol"), path);
    }
    dictionary_deleteentry(pd, sym("classnamespace"));
    t_symbol *ns = classnamespace && classnamespace != sym("") ? classnamespace : sym("box");
    dictionary_appendsym(pd, sym("classnamespace"), ns);
    t_atom a;
    atom_setobj(&a, pd);
    // A patcher's boxes, cords and their records are made in a burst and
    // mostly live and go together: from the thread's bulk arena. Not the
    // outermost file's own: its records and the blocks its boxes use only
    // while they are made are freed among the patch's, and in the arena
    // their room stays held by the blocks that live on beside them (a
    // 10,000-box document held three times the memory). The patchers it
    // loads inside, bpatchers and abstractions, still take the arena.
    const bool bulk = !s_loader.outermostnext;
    s_loader.outermostnext = false;
    if (bulk)
        sysmem_arena_begin();
    auto *made = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("jpatcher"), 1, &a));
    if (bulk)
        sysmem_arena_end();
    if (!made)
        error("can't load patcher %s: its patcher could not be made", name ? name : "");
    return made;
}

extern "C" t_object *jpatcher_load_fromdictionary(const char *name, short path, t_dictionary *d, short argc,
                                                  t_atom *argv) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return jpatcher_load_fromdictionary_namespace(name, path, d, argc, argv, sym("box"));
}

extern "C" t_object *lowload_jpatcher_frombuffer(const char *text, long length) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    bool outermost = begin_outer();
    t_object *made = text && length > 0
                         ? jpatcher_load_frombuffer_namespace(nullptr, 0, text, length, 0, nullptr, sym("box"))
                         : static_cast<t_object *>(object_new_typed(sym("nobox"), sym("jpatcher"), 0, nullptr));
    end_outer(outermost, made);
    return made;
}

extern "C" t_object *lowload_jpatcher_frombuffer_withobexprototype(const char *text, long length, t_hashtab *proto) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_symbol *key = sym("##nextobexprototype##");
    t_object *former = key->s_thing;
    key->s_thing = reinterpret_cast<t_object *>(proto);
    t_object *made = lowload_jpatcher_frombuffer(text, length);
    key->s_thing = former;
    return made;
}
