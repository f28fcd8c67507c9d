// The command line and files handed to the application: which arguments
// name files, the split of a second launch's command line, and opening one
// file by its type (as when it is dropped on the application).
#ifndef KIV_APP_COMMANDLINE_H
#define KIV_APP_COMMANDLINE_H

#include <string>
#include <vector>

#include "kiv/path.h"

struct atom;
struct object;

// Splits a command line at blanks, keeping double-quoted parts whole (the
// quotes stay; each argument is unquoted when it is handled). Any thread.
std::vector<std::string> commandline_split(const std::string &line);
// A patcher a file of the command line opened (or showed again), with the
// file's name and path.
struct commandline_document {
    struct object *patcher = nullptr;
    std::string name;
    short path = 0;
};
// What handling a command line did: the documents its files opened, and
// whether a name found no file or a folder, or a patcher file loaded
// nothing (the program's exit status is then 1).
struct commandline_result {
    std::vector<commandline_document> documents;
    bool failed = false;
};
// Handles the arguments in order: each is trimmed and unquoted; "/sms" or
// "kfv_<number>" ends the handling; "-psn_<n>_<n>" and anything beginning
// with "-" are skipped; everything else is a full path name opened with
// dropload, or posted to the system log as "Kiv: unable to open %s" (a name
// that finds no file, or a folder no handler takes). Main thread.
commandline_result commandline_process(const std::vector<std::string> &parameters);

// What the application does with files beside the rows of the document
// types (which open what their parts own). The default loads patchers
// through the patcher part's loader; the open handlers, projects and
// lessons come later, and until they do no handler takes a file.
struct dropload_loader {
    // The top-level patcher already showing the file (unique set), else a
    // new one loaded from it, or null (the preference editors).
    struct object *(*fileload_unique)(const char *name, short path, t_fourcc type, long unique);
    // Hands the file to the open handlers registered for its type.
    void (*opened_load)(const char *name, short path, t_fourcc type);
    // A project, a lesson.
    void (*project_load)(const char *name, short path);
    void (*lesson_open)(const char *name, short path, long flags);
};
// Installs a loader (null: the default); the one installed. Main thread.
void dropload_setloader(const dropload_loader *loader);
const dropload_loader &dropload_getloader(void);

KIV_BEGIN_C
// Opens one file by the row of its type in the document types: 1 when it
// was handled, 0 otherwise (a file that cannot be found or typed, a
// lesson, a type no one takes). A document opened joins the recent files;
// a file no row opens goes to the open handlers. Main thread.
long dropload(const char *name, short path);
// Drop-loading is ready once the handlers exist: nothing to mark.
void dropload_markready(void);
KIV_END_C

#endif
