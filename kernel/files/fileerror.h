// The system's reason for a failed file operation, in words, for the
// messages that name the file ("error -13 writing take.mid: Permission
// denied"). The file layer's error codes are the system's error numbers
// negated (a failed open of a missing file gives -2); -1 is a failure the
// system gave no reason for (memory, a short write the system did not
// explain) and has no words.
#ifndef KIV_KERNEL_FILES_FILEERROR_H
#define KIV_KERNEL_FILES_FILEERROR_H

// ": " and the reason for the code ("No such file or directory" for -2),
// ready to follow a message's file name; empty for 0, -1 and what is no
// error number. The text is the library's, for the run. Any thread.
const char *fileerror_suffix(long err);

#endif
