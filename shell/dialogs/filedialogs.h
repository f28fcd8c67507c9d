// The file dialogs behind the exported open, save and folder calls: the
// folders remembered under a dialog's four-character key (for the run and,
// through "kivdialogpaths.txt" in the preferences folder, across runs), the
// one-shot settings of the next dialog, the toolkit's file panels that ask
// the user, and the application's Open command. Main thread only: every
// panel runs a modal loop of the toolkit.
#ifndef KIV_APP_FILEDIALOGS_H
#define KIV_APP_FILEDIALOGS_H

#include <functional>
#include <string>

#include "kiv/fileformat.h"
#include "kiv/jdialog.h"
#include "kiv/path.h"

struct symbol;
namespace juce {
class File;
}

// ---- Remembered folders ---------------------------------------------------------------------

// Start-up: binds dialog_setkey to the symbol "dialog_setkey", starts the
// empty list and reads "kivdialogpaths.txt" (each line a message to "kiv").
void fileutils_init(void);
// The application object's "setdialogpath": the folder of the pathname (nothing when it does not
// resolve) remembered under the key (its first four characters, padded
// with blanks), marked saved.
extern "C" void fileutils_setdialogpath(struct symbol *key, struct symbol *pathname);
// Shut-down: writes one "kiv setdialogpath <key> <folder>" line per saved
// entry whose folder still has a pathname; nothing without a preferences
// folder.
void fileutils_saveprefs(void);
// The key's code: up to four characters, first in the most significant
// byte, the rest blanks.
t_fourcc fileutils_keycode(const char *text);
// The key's text: its characters up to the first blank (or zero byte); out
// holds at least 5 bytes.
void fileutils_keytext(t_fourcc key, char *out);
// The folder remembered under the key and whether the last dialog under it
// was cancelled; false when the key has no entry.
bool fileutils_getentry(t_fourcc key, short *folder, bool *unsaved);
// After a dialog under the key: the folder chosen, or after a cancel the
// default folder (0) and the unsaved mark. The entry is made when missing.
void fileutils_setentry(t_fourcc key, short folder, bool cancelled);
// Forgets every entry; fileutils_reset also the pending settings and the
// texts (tests).
void fileutils_clearentries(void);
void fileutils_reset(void);

// ---- The runners of the exported dialogs --------------------------------------------------

// The open and save dialogs on a caller's type list, with the selected-type
// record in and out: 0 when a file was chosen.
short open_dialog_impl(char *name, short *path, t_filetypecriterion *type, t_filetypelist *typelist);
short saveasdialog_extended_impl(char *name, short *path, t_filetypecriterion *type, t_filetypelist *typelist);

// open_dialog_impl and saveasdialog_extended_impl as called by name.
short open_dialog_filetypelist(char *name, short *path, t_filetypecriterion *type, t_filetypelist *typelist);
short saveasdialog_extended_filetypelist(char *name, short *path, t_filetypecriterion *type,
                                         t_filetypelist *typelist);

// ---- The panels ------------------------------------------------------------------------------

// The three panels (jdialog_getfile_filetypelist, jdialog_savefile_filetypelist,
// jdialog_choosefolder) are exported: kiv/jdialog.h.

// What a panel is asked and what it answers, for the toolkit's file browser
// or a stand-in of the user.
enum class filepanel_kind { open, save, folder };
struct filepanel_request {
    filepanel_kind kind;
    short startfolder;               // 0: the toolkit's own start
    const char *title;               // never null
    const char *defaultname;         // the suggested name of a save panel, never null
    const t_filetypelist *typelist;  // null or no criteria: every file
};
struct filepanel_answer {
    char name[KIV_PATH_CHARS];  // the file's name (empty for a folder)
    short path;                 // its folder
};
// A panel: true when the user chose.
using filepanel_runner = bool (*)(const filepanel_request &request, filepanel_answer &answer);
// Installs the panel every dialog shows (null: the toolkit's file browser,
// which chooses nothing without a display).
void filepanel_setrunner(filepanel_runner runner);
// The suffix patterns of a type list ("*.kivpat;*.txt"), each four-character
// type giving the suffixes registered for it; "*" for every file.
std::string filepanel_patterns(const t_filetypelist *typelist);
// Shows the installed panel (the edit commands given to it meanwhile):
// true when the user chose.
bool filepanel_run(const filepanel_request &request, filepanel_answer &answer);
// Runs a panel of the caller's with the edit commands given to it; false
// when it chose nothing or failed (a failure is posted).
bool filepanel_with_editcommands(const std::function<bool()> &panel);
// The folder's place in the system's form; none for 0 or a folder without
// one.
juce::File filepanel_folderfile(short folder);

// ---- The Open command --------------------------------------------------------------------------

// The Open dialog of the application: a patcher, collective, device file
// or snippet chosen under the key "mopn" is opened by its type and added to
// the recent files.
void menuload(void);

#endif
