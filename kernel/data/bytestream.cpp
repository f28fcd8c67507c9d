// The byte stream ("toolfile"): bytes read and written through a 512-byte
// buffer, over an open file or over a handle in memory.
//
// Reading refills the buffer from the file whenever it is empty; reading
// from memory walks the handle up to the given length. Writing fills the
// buffer and flushes it whenever it is full. A toolfile made to write a
// named file writes a temporary file beside it, which replaces the named
// file only when the toolfile is closed with every write done; a failed
// write leaves the named file as it was.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "kernel/data/bytestream_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/class.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

struct ToolfileState {
    // Made once (std::call_once) by toolfile_initclass, normally while the
    // kernel starts; read afterwards from any thread.
    std::once_flag once;
    t_kivclass *klass = nullptr;
};

ToolfileState s_toolfile;

void toolfile_free(t_toolfile *x);

void toolfile_makeclass()
{
    t_kivclass *c = classbuild<t_toolfile>::make<toolfile_new, toolfile_free, A_CANT>("toolfile").klass();
    if (!c)
        return;
    // Not reachable by name before the name spaces exist; usable all the
    // same.
    class_register(gensym("box"), c);
    s_toolfile.klass = c;
}

t_toolfile *toolfile_alloc()
{
    toolfile_initclass();
    return s_toolfile.klass ? static_cast<t_toolfile *>(object_alloc(s_toolfile.klass)) : nullptr;
}

// A new stream on the bytes of the handle in memory; null without a handle
// or when memory ran out.
t_toolfile *toolfile_onhandle(t_handle h)
{
    t_toolfile *x = h ? toolfile_alloc() : nullptr;
    if (x) {
        x->t_data = h;
        x->t_inmemory = 1;
    }
    return x;
}

const char *toolfile_bytes(t_toolfile *x) { return x->t_inmemory ? *x->t_data : x->t_buffer; }

// The platform's reason for the failure that just happened.
t_kiv_err toolfile_oserr() { return errno > 0 ? -static_cast<t_kiv_err>(std::min(errno, 32767)) : -1; }

// ---- Reading

// Refills the buffer from the file: false at the end of the data.
bool toolfile_refill(t_toolfile *x)
{
    if (x->t_inmemory || !x->t_file || x->t_eof || x->t_readerr) {
        x->t_eof = 1;
        return false;
    }
    t_ptr_size count = kToolfileBuffer;
    t_kiv_err err = sysfile_read(x->t_file, &count, x->t_buffer);
    if (err && err != SYSFILE_EOF_ERR)
        x->t_readerr = 1;
    if (count == 0) {
        x->t_eof = 1;
        return false;
    }
    x->t_cursor = 0;
    x->t_end = count;
    return true;
}

bool toolfile_available(t_toolfile *x)
{
    return x->t_cursor < x->t_end || toolfile_refill(x);
}

// ---- Writing

// Sends the buffered bytes to the file or the handle; a failure sets the
// error and the bytes are dropped.
void toolfile_flush(t_toolfile *x)
{
    t_ptr_size n = x->t_cursor;
    x->t_cursor = 0;
    if (n == 0 || x->t_error)
        return;
    if (x->t_inmemory) {
        t_ptr_size size = sysmem_handlesize(x->t_data);
        if (sysmem_resizehandle(x->t_data, size + n) != 0 || sysmem_handlesize(x->t_data) != size + n) {
            x->t_error = -1;
            return;
        }
        std::memcpy(*x->t_data + size, x->t_buffer, n);
        return;
    }
    t_ptr_size count = n;
    if (!x->t_file || sysfile_write(x->t_file, &count, x->t_buffer) != 0 || count != n)
        x->t_error = -1;
}

// Ends the toolfile's use of its file or memory; the commit's error when a
// replacement was asked for and failed.
t_kiv_err toolfile_finish(t_toolfile *x, bool keep)
{
    if (x->t_closed)
        return 0;
    x->t_closed = 1;
    t_kiv_err err = 0;
    if (x->t_write) {
        toolfile_flush(x);
        if (x->t_replace) {
            bool commit = keep && x->t_error == 0;
            err = sysfile_replace_end(x->t_replace, commit);
            if (!commit)
                err = -1;  // dropped: the named file was not written
            sysmem_freeptr(x->t_replace);
            x->t_replace = nullptr;
            x->t_file = nullptr;
        } else if (x->t_file) {
            sysfile_close(x->t_file);
            x->t_file = nullptr;
        }
        return x->t_error ? x->t_error : err;
    }
    if (x->t_owndata) {
        toolfile_freedata(x);
    } else if (x->t_data) {
        sysmem_lockhandle(x->t_data, x->t_lockstate ? 1 : 0);
        x->t_data = nullptr;
    }
    if (x->t_file) {
        sysfile_close(x->t_file);
        x->t_file = nullptr;
    }
    return 0;
}

void toolfile_free(t_toolfile *x)
{
    if (x)
        toolfile_finish(x, true);
}

}  // namespace

// ---- Internals shared with the message files

void toolfile_initclass() { std::call_once(s_toolfile.once, toolfile_makeclass); }

t_toolfile *toolfile_open(const char *name, short path, t_kiv_err *err)
{
    if (err)
        *err = -1;
    if (!name)
        return nullptr;
    t_filehandle fh = nullptr;
    errno = 0;
    if (path_opensysfile(name, path, &fh, READ_PERM) != 0 || !fh) {
        if (err)
            *err = toolfile_oserr();
        return nullptr;
    }
    t_toolfile *x = toolfile_alloc();
    if (!x) {
        sysfile_close(fh);
        return nullptr;
    }
    x->t_file = fh;
    x->t_path = path;
    if (err)
        *err = 0;
    return x;
}

t_toolfile *toolfile_create(const char *name, short path, t_fourcc, t_kiv_err *err)
{
    t_kiv_err failed = -1;
    auto *replace = reinterpret_cast<t_replacefile *>(sysmem_newptrclear(sizeof(t_replacefile)));
    t_toolfile *x = replace ? toolfile_alloc() : nullptr;
    if (x && (failed = sysfile_replace_begin(name, path, replace)) == 0) {
        x->t_file = replace->fh;
        x->t_replace = replace;
        x->t_write = 1;
        x->t_path = path;
        x->t_limit = kToolfileBuffer;
        if (err)
            *err = 0;
        return x;
    }
    sysmem_freeptr(replace);
    if (x) {
        x->t_closed = 1;
        object_free(x);
    }
    if (err)
        *err = failed;
    return nullptr;
}

t_toolfile *toolfile_fromhandle(t_handle h, t_atom_long length)
{
    t_toolfile *x = toolfile_onhandle(h);
    if (!x)
        return nullptr;
    x->t_lockstate = sysmem_lockhandle(h, 1) ? 1 : 0;
    t_ptr_size size = sysmem_handlesize(h);
    x->t_end = length <= 0 ? 0 : std::min<t_ptr_size>(static_cast<t_ptr_size>(length), size);
    return x;
}

t_toolfile *toolfile_tohandle(t_handle h)
{
    t_toolfile *x = toolfile_onhandle(h);
    if (!x)
        return nullptr;
    x->t_lockstate = -1;  // never locked: the handle grows
    x->t_write = 1;
    x->t_limit = kToolfileBuffer;
    return x;
}

void toolfile_burp(t_toolfile *x)
{
    if (!x || x->t_write || x->t_inmemory || !x->t_file)
        return;
    t_ptr_size size = 0, pos = 0;
    if (sysfile_geteof(x->t_file, &size) != 0 || sysfile_getpos(x->t_file, &pos) != 0)
        return;
    t_ptr_size pending = x->t_end - x->t_cursor;
    t_ptr_size rest = size > pos ? size - pos : 0;
    t_handle h = sysmem_newhandle(pending + rest);
    if (!h || sysmem_handlesize(h) != pending + rest) {
        sysmem_freehandle(h);
        return;
    }
    if (pending)
        std::memcpy(*h, x->t_buffer + x->t_cursor, pending);
    t_ptr_size count = rest;
    if (rest)
        sysfile_read(x->t_file, &count, *h + pending);  // a failed read keeps what came
    sysfile_close(x->t_file);
    x->t_file = nullptr;
    x->t_data = h;
    x->t_lockstate = sysmem_lockhandle(h, 1) ? 1 : 0;
    x->t_owndata = 1;
    x->t_inmemory = 1;
    x->t_cursor = 0;
    x->t_end = pending + count;
    x->t_eof = 0;
}

void toolfile_freedata(t_toolfile *x)
{
    if (!x || !x->t_owndata || !x->t_data)
        return;
    sysmem_lockhandle(x->t_data, 0);
    sysmem_freehandle(x->t_data);
    x->t_data = nullptr;
    x->t_owndata = 0;
    x->t_cursor = 0;
    x->t_end = 0;
}

long toolfile_putc(t_toolfile *x, long byte)
{
    if (!x || !x->t_write || x->t_closed || x->t_error)
        return -1;
    x->t_buffer[x->t_cursor++] = static_cast<char>(byte);
    if (x->t_cursor >= x->t_limit)
        toolfile_flush(x);
    return x->t_error ? -1 : 0;
}

void toolfile_seek(t_toolfile *x, t_atom_long pos)
{
    if (!x || x->t_closed)
        return;
    pos = std::max<t_atom_long>(pos, 0);
    if (x->t_write) {
        toolfile_flush(x);
        if (x->t_file && !x->t_inmemory && sysfile_setpos_64(x->t_file, SYSFILE_FROMSTART, pos) != 0)
            x->t_error = -1;
    } else if (x->t_inmemory) {
        // A handle read keeps its length in t_end: only the cursor moves.
        x->t_cursor = std::min<t_ptr_size>(static_cast<t_ptr_size>(pos), x->t_end);
    } else if (x->t_file) {
        sysfile_setpos_64(x->t_file, SYSFILE_FROMSTART, pos);
        x->t_cursor = 0;
        x->t_end = 0;
    }
    x->t_eof = 0;
    x->t_readerr = 0;
}

t_atom_long toolfile_length(t_toolfile *x)
{
    if (!x)
        return 0;
    if (x->t_inmemory)
        return static_cast<t_atom_long>(x->t_write ? sysmem_handlesize(x->t_data) + x->t_cursor : x->t_end);
    t_ptr_size size = 0;
    if (x->t_file && sysfile_geteof(x->t_file, &size) != 0)
        size = 0;
    return static_cast<t_atom_long>(size);
}

long toolfile_error(t_toolfile *x) { return x ? x->t_error : -1; }

long toolfile_check(t_toolfile *x, t_atom_long value)
{
    if (x)
        x->t_check = value;
    return value == 2 || value == 3 ? 0 : 1;
}

t_kiv_err toolfile_close(t_toolfile *x, bool keep)
{
    if (!x)
        return -1;
    t_kiv_err err = toolfile_finish(x, keep);
    object_free(x);
    return err;
}

// ---- The exported calls

extern "C" {

t_toolfile *toolfile_new(const char *name, short path, t_fourcc type) noexcept
{
    return type ? toolfile_create(name, path, type, nullptr) : toolfile_open(name, path, nullptr);
}

long toolfile_getc(t_toolfile *x) noexcept
{
    if (!x || x->t_write || x->t_closed || !toolfile_available(x))
        return -1;
    return static_cast<unsigned char>(toolfile_bytes(x)[x->t_cursor++]);
}

long toolfile_fread(t_toolfile *x, void *buf, long count) noexcept
{
    if (!x || !buf || count <= 0 || x->t_write || x->t_closed)
        return 0;
    auto *out = static_cast<char *>(buf);
    long done = 0;
    while (done < count && toolfile_available(x)) {
        t_ptr_size n = std::min<t_ptr_size>(x->t_end - x->t_cursor, static_cast<t_ptr_size>(count - done));
        std::memcpy(out + done, toolfile_bytes(x) + x->t_cursor, n);
        x->t_cursor += n;
        done += static_cast<long>(n);
    }
    return done;
}

long toolfile_fwrite(t_toolfile *x, const void *bytes, long count) noexcept
{
    if (!x || !bytes || count <= 0 || !x->t_write || x->t_closed || x->t_error)
        return 0;
    const auto *in = static_cast<const char *>(bytes);
    long done = 0;
    while (done < count) {
        t_ptr_size n = std::min<t_ptr_size>(x->t_limit - x->t_cursor, static_cast<t_ptr_size>(count - done));
        std::memcpy(x->t_buffer + x->t_cursor, in + done, n);
        x->t_cursor += n;
        if (x->t_cursor >= x->t_limit)
            toolfile_flush(x);
        if (x->t_error)
            break;
        done += static_cast<long>(n);
    }
    return done;
}

}  // extern "C"
