/*
 * What the test bundles share: a log of what their entry points saw, which
 * the tests read from the loaded executable ("testbundle_log"), and one
 * small box class whose name is the one the bundle was loaded for ("#I").
 * Built on the exported interface alone, like any plug-in.
 */
#ifndef KIV_TESTBUNDLE_H
#define KIV_TESTBUNDLE_H

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kiv/kiv.h"

#define TESTBUNDLE_EXPORT __attribute__((visibility("default")))
/* A function as the message-list method type; through void (*)(void), so
 * the compiler sees a deliberate change of type. */
#define TESTBUNDLE_METHOD(f) ((method)(void (*)(void))(f))

static char testbundle_text[1024];

/* Appends one entry to the log, entries separated by ';'. */
static inline void testbundle_note(const char *fmt, ...)
{
    size_t used = strlen(testbundle_text);
    if (used && used + 1 < sizeof testbundle_text)
        testbundle_text[used++] = ';';
    va_list args;
    va_start(args, fmt);
    vsnprintf(testbundle_text + used, sizeof testbundle_text - used, fmt, args);
    va_end(args);
}

TESTBUNDLE_EXPORT const char *testbundle_log(void) { return testbundle_text; }

/* The name the loader bound "#I" to, or "(none)". */
static inline const char *testbundle_asked(void)
{
    t_symbol *asked = (t_symbol *)gensym("#I")->s_thing;
    return asked ? asked->s_name : "(none)";
}

typedef struct {
    t_object ob;
    t_atom_long value;
} t_testbundle;

static t_kivclass *testbundle_class;

static void *testbundle_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_testbundle *x = (t_testbundle *)object_alloc(testbundle_class);
    if (x)
        x->value = ac > 0 ? atom_getlong(av) : 0;
    return x;
}

static void testbundle_int(t_testbundle *x, t_atom_long n) { x->value = n; }

static t_atom_long testbundle_getvalue(t_testbundle *x) { return x->value; }

/* Registers a box class of the name: an int sets its value, "getvalue"
 * (direct call) gives it; created with an optional value. */
static inline void testbundle_register(const char *name)
{
    t_kivclass *c = class_new(name, TESTBUNDLE_METHOD(testbundle_new), NULL, sizeof(t_testbundle), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(testbundle_int), "int", A_LONG, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(testbundle_getvalue), "getvalue", A_CANT, 0);
    class_register(gensym("box"), c);
    testbundle_class = c;
}

#endif
