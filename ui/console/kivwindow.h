// The console model: every post of every thread becomes a row of the
// global model (bound to "__kivwindow__"), or of a private model a viewer
// owns. Posting threads put rows into the model's queue; the main thread
// alone drains it in chunks, merges rows by their flags, lists and counts
// them, and tells the model's clients "add", "clear" and
// "kivwindow_updated" (object_notify). A table of every object that posted
// and is not yet freed decides whether a row's object may still be used.
#ifndef KIV_UI_CONSOLE_KIVWINDOW_H
#define KIV_UI_CONSOLE_KIVWINDOW_H

#include <string>

#include "kiv/object.h"
#include "kiv/symbol.h"
#include "ui/console/postrow.h"

// Registers the class "kivwindow" ("nobox") and makes the global model
// unless it exists; the held early rows become its first rows. Main
// thread, or the first post after the kernel's start (any thread).
void kivwindow_initclass();
// Frees the global model; later posts reach the output hook only. Main
// thread, at shut-down.
void kivwindow_shutdown();
// The global model, or null before it is made and after shut-down. Any
// thread.
t_object *kivwindow_global();
// A private model (a viewer's), freed with object_free; null before the
// class is registered. Main thread.
t_object *kivwindow_new();

// Posts one row to the model: kind 4 asks the object's "info" for the
// object and number the row is attributed to and is stored as kind 0;
// kinds 1 to 3 count as errors. Any thread.
void kivwindow_poststring(t_object *model, t_object *x, long kind, long flags, const char *text);

// The rows, the text and the clearing of a model. Main thread.
void kivwindow_delete(t_object *model, Postrow *const *rows, long count);
std::string kivwindow_gettext(Postrow *const *rows, long count);
void kivwindow_clear(t_object *model);
// The listed rows (null for a null model) and the pending row. Main thread.
long kivwindow_getsize(t_object *model);
Postrow *kivwindow_getrow(t_object *model, long index);
// Rows waiting in the model's queue. Any thread (a snapshot).
long kivwindow_queued(t_object *model);
// The error count since the last clear. Any thread.
long long kivwindow_errorcount(t_object *model);
// The counts that feed the console's filter menus: listed rows of the
// class, the object, the device; whether the patcher is attached. Main
// thread.
long kivwindow_classcount(t_object *model, t_symbol *classname);
long kivwindow_objectcount(t_object *model, t_object *x);
long kivwindow_devicecount(t_object *model, t_object *device);
bool kivwindow_haspatcher(t_object *model, t_object *patcher);

// Whether the object has posted and is not yet freed: only then may a
// row's object be looked at. Any thread.
bool kivwindow_known(t_object *x);

// The global settings: rows taken per drain (at least 128) and the queue's
// slots (at least 10000). A refused value gives -1 and changes nothing; 0
// when stored. A new queue size resizes the global model's queue, which
// drops (and releases) the rows waiting in it. Main thread.
long kivwindow_setdequeuesize(long n);
long kivwindow_setqueuesize(long n);
long kivwindow_dequeuesize();
long kivwindow_queuesize();

// The console's output hook: the row writer of a run, called on the
// posting thread for every post, before it is queued, with the shown name
// (empty without an object) and the text without its trailing line ends.
// The hand-over hook: the post and error subscribers, called with the
// source name after the row is queued. Null removes a hook. Main thread,
// at start-up; read from any thread.
using console_outputhook = void (*)(t_object *x, long kind, const char *name, const char *text);
using console_dispatchhook = void (*)(t_object *x, long kind, const char *source, const char *text);
void console_set_outputhook(console_outputhook hook);
void console_set_dispatchhook(console_dispatchhook hook);

// Test-only: the held early rows and the state of shut-down, as a fresh
// process has them. Main thread, with no model.
void kivwindow_test_reset();

#endif
