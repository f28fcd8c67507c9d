// Settings and interface files read beside the start-up. Reading and
// parsing the interface file took the main thread about a fifth of a
// millisecond, the preferences a twentieth, while the helper thread that
// loads the start-up's libraries has time to spare. The read is the one
// dictionary_read makes (the same text conversion, the same parser); only
// a file that parses cleanly is kept, so every message a bad file brings
// still comes from the main thread's own read, in its place.
#include "shell/files/fileprefetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "platform/inotify.h"

namespace {

// A larger file is left to the main thread (no settings file comes near).
constexpr off_t kMaxBytes = off_t{16} << 20;
// Dictionaries nested deeper are left to their readers.
constexpr int kMaxDepth = 16;

enum class Stage {
    none,     // nothing named
    named,    // named, not read yet
    reading,  // being read by one thread
    read,     // read: parsed holds the file, or null when it was left
    over,     // taken or given up
};

// One file's read. The reading thread alone touches the file and the new
// dictionary until it sets the stage to read.
struct Slot {
    Stage stage = Stage::none;
    std::string native;        // the file's pathname
    folderwatch_stamp stamp{};  // the file as read
    t_dictionary *parsed = nullptr;
    t_prefetch_make make = nullptr;  // the reader's maker, and what it made
    t_prefetch_release release = nullptr;
    void *made = nullptr;
};

// Process-wide; every field under lock.
struct PrefetchState {
    std::mutex lock;
    std::condition_variable finished;  // a slot left reading
    Slot slots[PREFETCH_FILES];
};

PrefetchState &prefetch()
{
    static PrefetchState *state = new PrefetchState;  // never destroyed: a helper may outlive the statics
    return *state;
}

bool known(t_prefetch_file which) { return which >= 0 && which < PREFETCH_FILES; }

// The pathname the file layer opens for name in path; empty without one.
std::string native_of(const char *name, short path)
{
    char native[KIV_PATH_CHARS] = {};
    if (!name || path_toabsolutesystempath(path, name, native) != 0 || native[0] != '/')
        return std::string();
    return native;
}

// The file's bytes, read whole; false for anything but a regular file that
// reads to its end.
bool read_bytes(const std::string &native, std::string &bytes, folderwatch_stamp *stamp)
{
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < kMaxBytes;
    if (ok) {
        *stamp = folderwatch_stampof(st);
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        ok = got == bytes.size();
    }
    ::close(fd);
    return ok;
}

// The text as dictionary_read makes it from the file: line feeds, UTF-8, a
// zero byte after it. Null when the text conversion fails.
t_handle text_of(std::string &bytes)
{
    t_filehandle fh = nullptr;
    if (sysfile_openptrsize(bytes.data(), bytes.size(), 0, &fh) != 0)
        return nullptr;
    t_handle h = sysmem_newhandle(0);
    t_kiv_err err = h ? sysfile_readtextfile(fh, h, 0, TEXT_LB_UNIX | TEXT_NULL_TERMINATE) : -1;
    sysfile_close(fh);
    t_ptr_size size = h ? sysmem_handlesize(h) : 0;
    if (err == 0 && (size == 0 || (*h)[size - 1] != 0))
        err = sysmem_nullterminatehandle(h);
    if (err != 0 && h) {
        sysmem_freehandle(h);
        h = nullptr;
    }
    return h;
}

// The file parsed, or null when it did not parse cleanly into a dictionary.
t_dictionary *parse(t_handle h)
{
    t_jsonreader *reader = class_findbyname(gensym("nobox"), gensym("jsonreader")) ? jsonreader_new() : nullptr;
    if (!reader)
        return nullptr;
    t_atom parsed;
    t_dictionary *d = nullptr;
    if (jsonreader_parse_len(reader, *h, static_cast<t_atom_long>(sysmem_handlesize(h)), &parsed) == 0) {
        if (atomisdictionary(&parsed))
            d = reinterpret_cast<t_dictionary *>(parsed.a_w.w_obj);
        else if (parsed.a_type == A_OBJ && parsed.a_w.w_obj)
            object_free(parsed.a_w.w_obj);
    }
    object_free(reader);
    return d;
}

// Every string value of the dictionaries in the file (entries of
// dictionaries, and of the dictionaries in their arrays) turned into the
// symbol that its first fetch would make of it, as dictionary_getatom does.
// The readers of the interface file fetch nearly all of them, and each
// turn frees a block: here that happens beside the start-up, in the thread
// whose arena made the block. The atoms of arrays are left as they are (a
// fetch of a single atom leaves them so too).
void convert_values(t_dictionary *d, int depth)
{
    long count = 0;
    t_symbol **keys = nullptr;
    if (depth > kMaxDepth || dictionary_getkeys(d, &count, &keys) != 0)
        return;
    for (long i = 0; i < count; ++i) {
        t_atom a;
        if (dictionary_getatom(d, keys[i], &a) != 0)
            continue;
        if (atomisdictionary(&a)) {
            convert_values(reinterpret_cast<t_dictionary *>(atom_getobj(&a)), depth + 1);
            continue;
        }
        long ac = 0;
        t_atom *av = nullptr;
        if (atom_gettype(&a) == A_OBJ && dictionary_getatoms_ext(d, keys[i], 0, &ac, &av) == 0)
            for (long j = 0; j < ac; ++j)
                if (atomisdictionary(av + j))
                    convert_values(reinterpret_cast<t_dictionary *>(atom_getobj(av + j)), depth + 1);
    }
    if (keys)
        dictionary_freekeys(d, count, keys);
}

// The interface file's blocks come from the thread's bulk arena, as they
// do for the main thread's own read during the start-up: the main thread
// frees many of them soon (each string value it reads becomes a symbol),
// and a block of the heap freed by another thread than its maker's costs
// the heap's locks. The preferences are read while the main thread builds
// the first classes, when the arena's first mapping would hold up the main
// thread's own page faults; their few blocks come from the heap.
t_dictionary *read_file(const std::string &native, folderwatch_stamp *stamp, bool arena)
{
    std::string bytes;
    if (!read_bytes(native, bytes, stamp))
        return nullptr;
    t_handle h = text_of(bytes);
    if (!h)
        return nullptr;
    if (arena)
        sysmem_arena_begin();
    t_dictionary *d = parse(h);
    if (d && arena)
        convert_values(d, 0);
    if (arena)
        sysmem_arena_end();
    sysmem_freehandle(h);
    return d;
}

}  // namespace

void file_prefetch_setmaker(t_prefetch_file which, t_prefetch_make make, t_prefetch_release release)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!known(which) || (make && !release))
        return;
    PrefetchState &s = prefetch();
    std::lock_guard<std::mutex> hold(s.lock);
    Slot &slot = s.slots[which];
    if (slot.stage != Stage::none)
        return;
    slot.make = make;
    slot.release = release;
}

long file_prefetch_prepare(t_prefetch_file which, const char *name, short path)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!known(which))
        return -1;
    PrefetchState &s = prefetch();
    std::string native;
    try {
        native = native_of(name, path);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    std::lock_guard<std::mutex> hold(s.lock);
    Slot &slot = s.slots[which];
    if (native.empty() || slot.stage != Stage::none)
        return -1;
    slot.native.swap(native);
    slot.stage = Stage::named;
    return 0;
}

void file_prefetch_run(t_prefetch_file which)
{
    if (!known(which))
        return;
    PrefetchState &s = prefetch();
    Slot &slot = s.slots[which];
    std::string native;
    t_prefetch_make make = nullptr;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (slot.stage != Stage::named)
            return;
        make = slot.make;
        try {
            native = slot.native;
        } catch (const std::bad_alloc &) {
            slot.stage = Stage::read;  // nothing read: the main thread reads the file
            return;
        }
        slot.stage = Stage::reading;
    }
    folderwatch_stamp stamp{};
    t_dictionary *d = nullptr;
    void *made = nullptr;
    try {
        d = read_file(native, &stamp, which == PREFETCH_INTERFACE);
        // The maker's own failures are its to catch.
        if (d && make)
            made = make(d);
    } catch (...) {
        // No memory for the bytes: the main thread reads the file itself.
    }
    {
        std::lock_guard<std::mutex> hold(s.lock);
        slot.parsed = d;
        slot.made = made;
        slot.stamp = stamp;
        slot.stage = Stage::read;
    }
    s.finished.notify_all();
}

t_dictionary *file_prefetch_take(t_prefetch_file which, const char *name, short path, void **made)
{
    KIV_ASSERT_MAIN_THREAD();
    if (made)
        *made = nullptr;
    if (!known(which))
        return nullptr;
    PrefetchState &s = prefetch();
    Slot &slot = s.slots[which];
    t_dictionary *d = nullptr;
    void *madeof = nullptr;
    t_prefetch_release release = nullptr;
    std::string native;
    folderwatch_stamp stamp{};
    {
        std::unique_lock<std::mutex> hold(s.lock);
        if (slot.stage == Stage::named)
            slot.stage = Stage::over;
        s.finished.wait(hold, [&slot] { return slot.stage != Stage::reading; });
        if (slot.stage != Stage::read)
            return nullptr;
        slot.stage = Stage::over;
        d = slot.parsed;
        slot.parsed = nullptr;
        madeof = slot.made;
        slot.made = nullptr;
        release = slot.release;
        native.swap(slot.native);
        stamp = slot.stamp;
    }
    if (!d)
        return nullptr;
    folderwatch_stamp now{};
    bool same = false;
    try {
        same = native_of(name, path) == native && folderwatch_filestamp(native.c_str(), &now) && now == stamp;
    } catch (const std::bad_alloc &) {
    }
    if (same && made)
        *made = madeof;
    else if (madeof)
        release(madeof);
    if (same)
        return d;
    object_free(d);
    return nullptr;
}

void file_prefetch_reset(void)
{
    KIV_ASSERT_MAIN_THREAD();
    PrefetchState &s = prefetch();
    t_dictionary *left[PREFETCH_FILES] = {};
    void *leftmade[PREFETCH_FILES] = {};
    t_prefetch_release release[PREFETCH_FILES] = {};
    {
        std::unique_lock<std::mutex> hold(s.lock);
        for (int i = 0; i < PREFETCH_FILES; ++i) {
            Slot &slot = s.slots[i];
            s.finished.wait(hold, [&slot] { return slot.stage != Stage::reading; });
            left[i] = slot.parsed;
            leftmade[i] = slot.made;
            release[i] = slot.release;
            slot = Slot{};
        }
    }
    // What was made of a file goes before the file it points into.
    for (int i = 0; i < PREFETCH_FILES; ++i) {
        if (leftmade[i])
            release[i](leftmade[i]);
        if (left[i])
            object_free(left[i]);
    }
}
