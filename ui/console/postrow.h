// One console row and the rules that make it: its name, its object's
// patcher and device, its referent's class name. Making and releasing a
// row may run on any thread; a row belongs to whoever holds it (the
// queue, a model's row list, or the poster until it is queued).
#ifndef KIV_UI_CONSOLE_POSTROW_H
#define KIV_UI_CONSOLE_POSTROW_H

#include <cstddef>
#include <cstdint>

#include "kiv/object.h"
#include "kiv/symbol.h"

struct Postrow {
    t_object *object;      // attributed to; only looked at through the known-object table
    t_symbol *name;        // shown before the text ("patcher" for "jpatcher")
    t_object *device;      // the partner-host device holding the object's patcher
    t_symbol *devicename;  // the device's "name", or null
    char *text;            // owned (in the row's block until a merge), NUL-terminated, trailing CR and LF removed
    t_object *loop;        // the model's "loop" when the row was made
    int8_t kind;           // 0 post, 1 error, 2 warning, 3 internal fault
    uint8_t flags;         // merge flags
    uint8_t listed;        // 0x1 once put into a model's row list, 0x2 while counted in its tables
    int64_t number;        // watchpoint id, else 0
    double time;           // scheduler milliseconds
    t_symbol *classname;   // the referent's class name; null without an object
};

// The name a post shows for the object: its "postname" answer, else its
// class name; the empty symbol without a valid object. Any thread.
t_symbol *postrow_sourcename(t_object *x);
// The name stored in a row: "jpatcher" is shown as "patcher".
t_symbol *postrow_shownname(t_symbol *source);
// The length of the text without its trailing carriage returns and line
// feeds (a null text is empty).
size_t postrow_strippedlength(const char *text);

// What a row is made of; the text is copied (its first textlength bytes).
struct PostrowArgs {
    t_object *object;
    t_symbol *name;  // shown name, from postrow_shownname
    long kind;
    long flags;
    const char *text;
    size_t textlength;
    int64_t number;
    t_object *loop;
    bool early;  // made before the scheduler and the patchers exist: no time, patcher or referent
};

// A new row, or null when memory is short. Any thread.
Postrow *postrow_new(const PostrowArgs &args);
// Releases the row and its text. Null does nothing. Any thread.
void postrow_free(Postrow *row);
// Appends the other row's text to the row's, joined by one blank when the
// row's text is not empty. false (the row unchanged) when memory is short.
bool postrow_append(Postrow *row, const Postrow *more);

// The patcher of an object: its "#P" entry, else for a box the "#P" of the
// object it holds; null for none.
t_object *postrow_patcher(t_object *x);

// What an object posts for: its "postreference" answer, else the object
// itself (null for none). The answer may come through the method's out
// argument, as [print]'s companion gives it, or as its result.
t_object *postrow_referent(t_object *x);

#endif
