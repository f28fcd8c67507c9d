// Cross-file internals of the byte stream (bytestream.cpp) and of binary
// message files (binbuffile.cpp): the toolfile record, the calls the file
// readers and writers use, and the binary format's reader and writer over
// any toolfile (which tests and the fuzz target drive in memory).
#ifndef KIV_KERNEL_DATA_BYTESTREAM_INTERNAL_H
#define KIV_KERNEL_DATA_BYTESTREAM_INTERNAL_H

#include "kernel/files/sysfilewrite_internal.h"
#include "kiv/binbuf.h"
#include "kiv/bytestream.h"
#include "kiv/object.h"
#include "kiv/sysfile.h"

constexpr long kToolfileBuffer = 512;
constexpr t_fourcc kTypeKivb = 0x6b697662;  // 'kivb'
constexpr t_fourcc kTypeText = 0x54455854;  // 'TEXT'

// The record. t_cursor, t_end and t_limit are offsets: into t_buffer, or
// (reading from memory) into the data handle, whose block may move.
struct _toolfile {
    t_object t_ob;
    t_filehandle t_file;        // null when the data lie in a handle
    short t_eof;                // a read found no more data
    short t_write;              // 1: made for writing
    short t_path;               // path id the file was opened in
    t_ptr_size t_cursor;        // next byte to read or write
    t_ptr_size t_end;           // end of the valid bytes (reading)
    t_ptr_size t_limit;         // end of the buffer (writing)
    char t_buffer[kToolfileBuffer];
    short t_error;              // -1 after a failed write, else 0
    short t_readerr;            // a file read reported an error
    t_handle t_data;            // the data in memory, or null
    short t_lockstate;          // t_data's lock state before the toolfile locked it
    short t_inmemory;           // 1: the data lie in t_data
    t_atom_long t_check;        // the header value last judged by toolfile_check
    // Beyond the record proper:
    t_replacefile *t_replace;   // writing a file: the temporary file that replaces it
    short t_owndata;            // t_data was made by toolfile_burp
    short t_closed;             // toolfile_close has run
};

// Makes and registers the class (once; the constructors call it too).
void toolfile_initclass();
// A toolfile reading the named file: null, with the file error in *err
// (when given), when it can't be opened.
t_toolfile *toolfile_open(const char *name, short path, t_kiv_err *err);
// A toolfile writing a temporary file that replaces the named one when the
// toolfile is closed: null, with the file error in *err, when it can't be
// made.
t_toolfile *toolfile_create(const char *name, short path, t_fourcc type, t_kiv_err *err);
// A toolfile reading the first length bytes of h (never more than it
// holds), which it keeps locked until it is freed. The caller keeps h.
t_toolfile *toolfile_fromhandle(t_handle h, t_atom_long length);
// A toolfile appending what is written to h (the caller keeps h).
t_toolfile *toolfile_tohandle(t_handle h);
// Reads the rest of the file into a new locked handle, closes the file and
// goes on reading from memory (nothing changes when memory runs out).
void toolfile_burp(t_toolfile *x);
// Unlocks and frees the data toolfile_burp made (freeing the toolfile does
// it too).
void toolfile_freedata(t_toolfile *x);
// Writes one byte: 0, or -1 after a write error.
long toolfile_putc(t_toolfile *x, long byte);
// Flushes pending output, moves to pos from the start and clears the end
// and read-error flags.
void toolfile_seek(t_toolfile *x, t_atom_long pos);
// The data's length in memory, or the file's size.
t_atom_long toolfile_length(t_toolfile *x);
long toolfile_error(t_toolfile *x);
// Records the header value: 0 for 2 and 3, else 1.
long toolfile_check(t_toolfile *x, t_atom_long value);
// Ends the toolfile and frees it. Writing: pending bytes are flushed and,
// when keep is set and no write failed, the temporary file replaces the
// named one. 0, or the first write error (the named file then unchanged).
t_kiv_err toolfile_close(t_toolfile *x, bool keep);

// ---- Binary message files

// Writes the header and every atom of the binbuf: 0, or -1 when an atom
// can't be stored (the write must then be dropped).
long binbuf_tobinary(t_binbuf *b, t_toolfile *tf);
// Reads the header and the atoms into the (emptied) binbuf: 0; -1 for a
// header other than 2 or 3 ("%s: bad magic number" with name); 1 for
// damaged data or no memory (the binbuf emptied).
short binbuf_frombinary(t_binbuf *b, t_toolfile *tf, const char *name);
// Opens the file, reads its first 4 bytes and rewinds: *isnew is 1 unless
// the fourth byte is 1 (the older format). Null after posting
// "%s: error %d opening file" or "%s: error %d reading file".
t_toolfile *bf_chktype(const char *name, short path, short *isnew);
// The same test without keeping the file open: 0, or 1 when the file
// can't be opened or read.
short bf_newformat(const char *name, short path, short *isnew);
// Loads and evaluates a binary message file without a binbuf (symbols that
// are not UTF-8 are read as Mac OS Roman): the result of the last message,
// or null after "%s: can't open, error %d", "%s: can't open, bad header."
// or "%s: can't read, out of memory". A file of a table gives null. Main
// thread.
void *bf_fastload(const char *name, short path, short binary, long argc, t_atom *argv);

#endif
