/*
 * jdialog.h: modal questions to the user.
 *
 * Each service shows one modal window of the toolkit and returns when the
 * user has answered. While the application object's "testing_dialogsuppress"
 * is on, nothing is shown and each service returns at once with the answer
 * given for it below, touching none of its outputs (the two multiple-choice
 * panels excepted: they show regardless). Without a display nothing can be
 * shown either, and each service answers as a cancelled one does. Texts are
 * UTF-8. Main thread only: every service runs a modal loop.
 */
#ifndef KIV_JDIALOG_H
#define KIV_JDIALOG_H

#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _linklist;
struct object;

/* Flags of jdialog_showtext. */
enum {
    JDIALOG_PASSWORD = 0x2,  /* the text field hides its characters */
    JDIALOG_NOFIELD = 0x4,   /* no text field: the text is shown below the prompt */
    JDIALOG_NOCANCEL = 0x8,  /* no "Cancel" button */
    JDIALOG_YESNO = 0x10,    /* "Yes" and "No" instead of "OK" */
    JDIALOG_TOGGLE = 0x20    /* a check box (jdialog_showtext_withtoggle) */
};

/* Answers of jdialog_showtext. */
enum {
    JDIALOG_CANCEL = 0,
    JDIALOG_OK = 1,  /* "OK" or "Yes" */
    JDIALOG_NO = 2
};

/* A chosen file of the multiple-choice panels: folder id, name and type
 * ('fold' for a folder, which has an empty name and its own id). */
typedef struct _jdialog_fileref {
    short path;
    char name[512];
    t_fourcc type;
} t_jdialog_fileref;

/* The prompt as the alert's message. Without JDIALOG_NOFIELD a field
 * holding the text has the keyboard focus; with it the text is shown below
 * the prompt. Return chooses "OK"/"Yes", Escape "Cancel" (nothing without
 * a "Cancel" button). 1 for "OK"/"Yes", 2 for "No", 0 for "Cancel". When
 * result is given it is set to null first, and when "OK"/"Yes" closes a
 * dialog with a field it receives a new zero-filled block with the field's
 * text, which the caller frees with sysmem_freeptr. Suppressed: 0,
 * result untouched. */
KIV_EXPORT long jdialog_showtext(const char *prompt, const char *text, long flags, char **result) KIV_NOEXCEPT;
/* The same with a check box titled toggletext (given and not empty: flag
 * JDIALOG_TOGGLE is added), checked at first when *togglestate is non-zero;
 * afterwards *togglestate is 1 when the box is checked, else 0 (0 too
 * when there is no box). Suppressed: 0, nothing touched. */
KIV_EXPORT long jdialog_showtext_withtoggle(const char *prompt, const char *text, const char *toggletext,
                                            long flags, char **result, long *togglestate) KIV_NOEXCEPT;
/* Edits the box's text in a modal editor placed beside the box (bit 0 of
 * flags: Return confirms instead of starting a line). view null: the first
 * view of the box's patcher. 0 and, when result is given, a new block with
 * the text (freed with sysmem_freeptr); -1 when cancelled, suppressed, or
 * when the box has no view or no component in it. */
KIV_EXPORT long jdialog_boxeditorwindow(struct object *box, struct object *view, const char *title, const char *text,
                                        long flags, char **result) KIV_NOEXCEPT;
/* The open panel whose choices come back as a new read-only list of
 * t_jdialog_fileref blocks, which the caller frees with object_free
 * (null when cancelled). count 0: any number of files; types: one item, a
 * file when a type other than 'fold' is given, a folder when 'fold' is.
 * A negative count allows nothing to be chosen: 1 at once. 0 chosen, 1
 * cancelled. Shown even while dialogs are suppressed. */
KIV_EXPORT long jdialog_open_dialog_multi(struct _linklist **list, short initialpath, const t_fourcc *types,
                                          long count) KIV_NOEXCEPT;
/* The same allowing any number of files and folders. */
KIV_EXPORT long jdialog_choosefilesandfolders(struct _linklist **list, short initialpath) KIV_NOEXCEPT;
/* The name and password dialog. name and password: buffers of at least
 * 512 bytes holding the first texts; on confirmation ("Connect" or Return)
 * they receive the entered texts cut to at most 511 bytes (at a character
 * boundary) and terminated, and *remember (when given: the dialog shows
 * "Remember Me" checked as *remember says) the toggle's state. 1
 * confirmed; 0 cancelled ("Cancel", Escape, closing the window) or
 * suppressed, nothing written. */
KIV_EXPORT long jdialog_getnameandpasswordandremember(char *name, char *password, char *remember) KIV_NOEXCEPT;
KIV_EXPORT long jdialog_getnameandpassword(char *name, char *password) KIV_NOEXCEPT;

/* The single-file open panel: on success the name, its folder and the
 * criterion it matched; 0, 1 cancelled, -1 suppressed. The message is not
 * shown; the prompt is the title. */
KIV_EXPORT short jdialog_getfile_filetypelist(char *name, short *path, t_filetypecriterion *type,
                                              const t_filetypelist *typelist, short initialpath,
                                              const char *message, const char *prompt) KIV_NOEXCEPT;
/* The save panel, the default name suggested: 0 chosen, -1 cancelled or
 * suppressed. Prompt, message and the extension flag are not shown. */
KIV_EXPORT short jdialog_savefile_filetypelist(char *name, short *path, t_filetypecriterion *type,
                                               const t_filetypelist *typelist, short initialpath,
                                               const char *defaultname, const char *prompt,
                                               const char *message, long autoextension) KIV_NOEXCEPT;
/* The folder panel: 0 and the folder, non-zero when cancelled; -1
 * suppressed. */
KIV_EXPORT short jdialog_choosefolder(short *path, short initialpath) KIV_NOEXCEPT;

KIV_END_C

#endif
