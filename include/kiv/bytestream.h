/*
 * bytestream.h: the buffered byte stream ("toolfile") and binary message
 * files.
 *
 * A toolfile reads or writes bytes through a 512-byte buffer, over a file
 * or over memory. It is a kernel object of the class "toolfile" (registry
 * "box"); free it with object_free. One reader or writer uses it at a time;
 * it has no lock.
 *
 * A toolfile made for writing never writes over the file it names: its
 * bytes go into a temporary file in the same folder, which replaces the
 * file only when the toolfile is freed after every write succeeded. After
 * a failed write the file named stays exactly as it was.
 *
 * Binary message files (type "kivb") hold a binbuf in a compact tagged
 * form: the header bytes 2, 0, 0, 0, then one tag byte per atom (kind in
 * the high four bits, a small value or a byte count in the low four) with
 * little-endian values after it; symbols are numbered in the order of their
 * first use and their text (ended by a 0 byte) follows that first use only.
 * Files of the older binary format (fourth header byte 1) are refused.
 */
#ifndef KIV_BYTESTREAM_H
#define KIV_BYTESTREAM_H

#include "kiv/atom.h"
#include "kiv/path.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* Opaque. */
typedef struct _toolfile t_toolfile;

/* ---- Byte streams --------------------------------------------------------- */

/* type 0: opens the existing file for reading. Any other type: a new
 * toolfile for writing the file (made when missing, replaced when the
 * toolfile is freed; see above). Null when the file can't be opened or
 * created. Any thread. */
KIV_EXPORT t_toolfile *toolfile_new(const char *name, short path, t_fourcc type) KIV_NOEXCEPT;
/* The next byte (0 to 255), or -1 at the end of the data, after a read
 * error or for a toolfile made for writing. Once the end is met every
 * later read gives -1. */
KIV_EXPORT long toolfile_getc(t_toolfile *x) KIV_NOEXCEPT;
/* Reads up to count bytes into buf; the number read (0 at the end). */
KIV_EXPORT long toolfile_fread(t_toolfile *x, void *buf, long count) KIV_NOEXCEPT;
/* Writes count bytes; the number taken before a write failed (count when
 * none did). After a failure nothing more is taken and freeing the toolfile
 * leaves the named file as it was. */
KIV_EXPORT long toolfile_fwrite(t_toolfile *x, const void *bytes, long count) KIV_NOEXCEPT;

/* ---- Binary message files ------------------------------------------------- */

/* Writes the binbuf to the file name in path: binary set, as a binary
 * message file; else as message text with line feeds. The file is replaced
 * only once the new one is complete. 0, or 1 after posting one of
 * "%s: error %d creating file", "%s: error %d writing file" or
 * "%s: out of memory before writing file" (file name, error code). An
 * integer that does not fit 32 bits can't be stored: the warning
 * "bf_putatom: atom contains value too big for binbuf!" and the write
 * fails. Object atoms are left out ("bf_putatom", posted as a bug). Any
 * thread, on the caller's own binbuf. */
KIV_EXPORT short binbuf_write(void *x, const char *filename, short path, short binary) KIV_NOEXCEPT;
/* Empties the binbuf and fills it from the file: binary set, a binary
 * message file; else message text. 0 when read; otherwise the binbuf is
 * empty and the result is 1 or -1 after one of:
 *   binary: "%s: error %d opening file", "%s: error %d reading file",
 *   "%s: can't read old format files" (1), "%s: bad magic number" (-1),
 *   "bad file byte %d", "bad symbol index %ld", "unexpected end of file",
 *   "bf_getlong: data size error %d" (a damaged file: 1),
 *   "%s: can't load, out of memory" (1);
 *   text: "%s: can't load, error %d", "%s: can't load, out of memory" (-1).
 * Any thread, on the caller's own binbuf. */
KIV_EXPORT short binbuf_read(void *x, const char *filename, short path, short binary) KIV_NOEXCEPT;
/* Evaluates the binary message data in the first length bytes of the
 * handle without building a binbuf: the messages are sent as binbuf_eval
 * sends them, with the caller's argument array as it is (argv[0] is "$0").
 * The result of the last message, or null for a bad header, damaged data or
 * no memory. Main thread. */
KIV_EXPORT void *bf_singlefast(t_handle h, long length, long argc, t_atom *argv) KIV_NOEXCEPT;

KIV_END_C

#endif
