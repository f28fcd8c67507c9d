// Cross-file internals of text-file writing and of replacing files
// (sysfilewrite.cpp): how a new document takes the place of an old one
// without ever leaving a half-written file where the old one was.
#ifndef KIV_KERNEL_FILES_SYSFILEWRITE_INTERNAL_H
#define KIV_KERNEL_FILES_SYSFILEWRITE_INTERNAL_H

#include <string>

#include "kiv/path.h"
#include "kiv/sysfile.h"

// A file being replaced. The new contents are written into a temporary
// file in the target's own folder (so the final rename stays on one file
// system and is atomic), hidden and named after the target: ".patch.txt"
// followed by ".kivsave", and a number from 2 when saves of the same file
// overlap. The writer holds an exclusive lock on it from its making to its
// rename or removal, so a temporary file whose lock is free was left by a
// writer that is gone (a save killed midway): the next replacement of the
// same file removes it, and so does the next start of the program (each
// replacement is recorded in the run's temporary folder while it lasts).
// Plain data: it may live in a zeroed memory block; after a begin the
// fields below are set.
struct t_replacefile {
    t_filehandle fh;                    // the temporary file, open for reading and writing
    char target[KIV_PATH_CHARS];        // native pathname of the file to replace
    char temp[KIV_PATH_CHARS + 32];     // native pathname of the temporary file
    int lockfd;                         // holds the temporary file's lock past the close of fh
    long record;                        // the run's record of the replacement, 0 for none
    // Set after the begin: a target already holding exactly the new bytes
    // is left as it is (no flush, no rename, its times kept). For settings
    // written back whole at every start and quit, mostly unchanged.
    bool keepsame;
    // Set after the begin: the commit writes and closes nothing on the
    // caller's thread beyond the bytes already written; the flush to the
    // disk and the rename run on the background flusher, in the order the
    // replacements were committed. Until the rename the old file is whole,
    // after it the new one is, exactly as a flush on the caller's thread.
    // For settings saved while the user works, where a wait on the disk
    // would stall the main thread. A failure there is posted
    // "error %d writing %s" with the target's file name.
    bool flushlater;
};

// Flags of a replacement.
enum : long {
    // The program's own settings files, and a document the user saves to
    // its own file, only: a target that is a symbolic link is followed, so
    // the file it points at is replaced and the link stays (a user may keep
    // them elsewhere on purpose).
    SYSFILE_REPLACE_FOLLOWLINKS = 1
};

// Opens a new temporary file beside the file name in path (which need not
// exist yet; a pathname with the default path names its own folder). An
// existing target must be a writable file. Without
// SYSFILE_REPLACE_FOLLOWLINKS a link is never written through: a target
// that is a symbolic link, or that lies under a folder reached through a
// link leading out of the folder holding it, is refused with "cannot
// write NAME: ..." posted (see sysfile_write_refused). The temporary file
// takes the target's permissions. 0, or a negative file error (-1, or the
// platform's error as -errno) with r->fh null. Any thread.
t_kiv_err sysfile_replace_begin(const char *name, short path, t_replacefile *r, long flags = 0);
// Whether a write that a document or an object starts must not go to the
// file name in path, found at the native pathname: the pathname (or the
// name as written, when it holds a "/": the path layer follows links in
// finding its folder) is a symbolic link, or a folder on its way
// is a link whose target lies outside the folder that holds it (a link
// leading up to "/" or across to another tree), so a planted link would
// have the write land somewhere the document's author chose. Posts
// "cannot write NAME: it is a symbolic link" or "cannot write NAME: the
// folder FOLDER is a symbolic link leading out of its folder" and answers
// true. Any thread.
bool sysfile_write_refused(const char *name, short path, const std::string &native);
// Ends a replacement. commit: the temporary file is flushed to the disk,
// closed and renamed over the target; 0, or the error, in which case the
// target is untouched. Not commit (or any failure): the temporary file is
// closed and deleted. r->fh is null afterwards.
t_kiv_err sysfile_replace_end(t_replacefile *r, bool commit);
// Removes the temporary file of a replacement at the native pathname when
// its writer is gone (its lock is free): true when it was removed. Nothing
// but a file named as a temporary file of a replacement is ever removed.
// Any thread.
bool sysfile_replace_removeended(const char *temp);
// Removes the temporary files of the replacements recorded in the
// temporary folder of a run that ended (its native pathname), those whose
// writer is gone. Any thread.
void sysfile_replace_sweep(const std::string &runfolder);
// Waits until every replacement handed to the background flusher is on
// the disk and renamed (or has failed). Any thread but the flusher's; the
// host runs it when Kiv stops, after the settings are saved.
void sysfile_replace_wait(void);
// Whether the file name in path already holds exactly these bytes, and a
// replacement of it would be allowed: a replacement with keepsame would
// then change nothing, and is better left out before any temporary file
// is made (settings are written back at every start and quit). False
// whenever that cannot be told: no such file, another size, a file over
// 1 MB, a commit of it still waiting for the background flusher. Any
// thread.
bool sysfile_replace_holds(const char *name, short path, const char *bytes, size_t length);
// The same for the text as sysfile_writetextfile writes it with flags.
bool sysfile_replace_holdstext(const char *name, short path, t_handle text, long flags);

#endif
