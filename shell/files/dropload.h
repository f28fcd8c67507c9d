// Opening a file as when it is dropped on the application: by the row of
// its type in the document types, and what the program does with the files
// beside those rows. Main thread only.
#ifndef KIV_SHELL_FILES_DROPLOAD_H
#define KIV_SHELL_FILES_DROPLOAD_H

#include "kiv/path.h"
#include "kiv/types.h"

struct object;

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
// Installs a loader (null: the default); the one installed.
void dropload_setloader(const dropload_loader *loader);
const dropload_loader &dropload_getloader(void);

// dropload, telling what it did: the document it opened, if any, through
// document, and through failed whether the file was a document that did
// not open (either may be null).
long dropload_document(const char *name, short path, struct object **document, bool *failed);

KIV_BEGIN_C
// Opens one file by the row of its type in the document types: 1 when it
// was handled, 0 otherwise (a file that cannot be found or typed, a
// lesson, a type no one takes). A document opened joins the recent files;
// a file no row opens goes to the open handlers.
long dropload(const char *name, short path);
// Drop-loading is ready once the handlers exist: nothing to mark.
void dropload_markready(void);
KIV_END_C

#endif
