/*
 * dsp.h: signal objects and the signal engine, KivAudioAPI.
 *
 * The signal engine is a framework of its own beside the program: the
 * program loads it at start-up (from its "Frameworks" folder) and binds its
 * engine object to the symbol "dsp". Signal plug-ins compile against this
 * header and link nothing: the names below are bound when the plug-in is
 * loaded, like the program's own.
 *
 * A signal object's record begins with the signal header (t_pxobject). Its
 * class calls class_dspinit before class_register; its new method calls
 * z_dsp_setup with the number of signal inlets and makes its signal
 * outlets with outlet_new(x, "signal"), leftmost last; its free method
 * calls z_dsp_free (or is z_dsp_free).
 *
 * Whenever the engine rebuilds its chain (on start, when an object or a
 * cord joining signal objects comes or goes, when the sample rate or the
 * vector size changes) each signal object hears "dsp64" and adds its
 * perform routine with dsp_add64; in the 32-bit chain (the engine's
 * "float32" switch) it hears "dsp" and adds its routine with dsp_add
 * instead. Perform routines run once per signal vector on the engine's
 * thread: the audio thread of a device, or the thread that asks the
 * "NonRealTime" driver to render. They must not block, allocate or post.
 *
 * The engine sorts the objects so that every object runs after the objects
 * feeding it; the outlets connected to one inlet are summed into it, and an
 * unconnected inlet reads zeros. Input and output vectors never share
 * memory. Objects that lie on a signal loop are left out of the chain.
 *
 * Threads: everything here but the perform routines runs on the main
 * thread.
 */
#ifndef KIV_DSP_H
#define KIV_DSP_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct kivclass;
struct atom;

/* The largest signal vector, in samples, and the most signal inlets. */
#define DSP_MAX_VECTOR 2048
#define DSP_MAX_INLETS 64

/* A sample of the 32-bit chain. */
typedef float t_sample;

/* The signal header, at the head of every signal object. */
typedef struct _pxobject {
    t_object z_ob;
    long z_in;           /* signal inlets, set by z_dsp_setup */
    void *z_proxy;       /* the engine's own record of the object */
    long z_disabled;     /* nonzero: the engine leaves the object out */
    short z_count;       /* not used by the engine */
    short z_misc;        /* flags: Z_MC_INLETS */
} t_pxobject;

KIV_STATIC_ASSERT(offsetof(t_pxobject, z_in) == 32, "signal header after the object header");
KIV_STATIC_ASSERT(offsetof(t_pxobject, z_misc) == 58, "flag word last");
KIV_STATIC_ASSERT(sizeof(t_pxobject) == 64, "signal header size");

/* Bits of z_misc. Z_MC_INLETS, set after z_dsp_setup, makes the object's
 * signal inlets one multichannel inlet: its perform routine gets every
 * channel connected to inlet 0, in connection order, as separate inputs. */
enum {
    Z_MC_INLETS = 0x20
};

/* One signal of the 32-bit chain's "dsp": the vector size, then the
 * vector. */
typedef struct _signal {
    long s_n;
    t_sample *s_vec;
    double s_sr;
} t_signal;

/* A 32-bit perform routine: gets the words given to dsp_add (w[1] to
 * w[n]; w[0] is the routine) and gives w + n + 1. */
typedef t_ptr_int *(*t_perfroutine)(t_ptr_int *w);

/* A 64-bit perform routine: the object, the chain object, the input
 * vectors and their count, the output vectors and their count, the vector
 * size in samples, the flags and the user word given to dsp_add64. The
 * input count may be smaller than the object's channel count. */
typedef void (*t_perfroutine64)(t_object *x, t_object *dsp64, double **ins, long numins, double **outs,
                                long numouts, long sampleframes, long flags, void *userparam);

/* The "dsp64" method a signal class adds: the object, the chain object,
 * one connection count per signal inlet and then per signal outlet, the
 * sample rate, the vector size and flags (0). */
typedef void (*t_dsp64method)(t_object *x, t_object *dsp64, short *count, double samplerate,
                              long maxvectorsize, long flags);
/* The "dsp" method of the 32-bit chain: the object, its signals (one per
 * signal inlet, then one per output channel) and the same counts. */
typedef void (*t_dspmethod)(t_object *x, t_signal **sp, short *count);

/* A class's "multichanneloutputs" method (optional): the number of
 * channels (1 to 64) the signal outlet at that index carries. Without it
 * every signal outlet carries one. */
typedef long (*t_multichanneloutputsmethod)(t_object *x, long outletindex);

/* Makes the class a signal class: it accepts signal cords into every
 * inlet. Call before class_register. */
KIV_EXPORT void class_dspinit(struct kivclass *c) KIV_NOEXCEPT;

/* Gives the new object n signal inlets (1 to DSP_MAX_INLETS; a count
 * outside is brought inside after the error "z_dsp_setup: %ld signal
 * inlets, 1 to 64 allowed") and makes it known to the engine: inlet 0 is
 * the object itself, the others are made here. The engine's rebuild
 * follows. */
KIV_EXPORT void z_dsp_setup(t_pxobject *x, long n) KIV_NOEXCEPT;
/* Makes the engine forget the object (a running chain that holds it is
 * dropped first, so its routine never runs again) and frees the engine's
 * record and the inlets z_dsp_setup made. Safe on an object that
 * z_dsp_setup never saw. */
KIV_EXPORT void z_dsp_free(t_pxobject *x) KIV_NOEXCEPT;

/* Adds a 64-bit routine for the object to the chain being built: chain is
 * the chain object "dsp64" brought. Called from "dsp64" only; outside a
 * rebuild it does nothing. */
KIV_EXPORT void dsp_add64(t_object *chain, t_object *x, t_perfroutine64 f, long flags, void *userparam) KIV_NOEXCEPT;
/* Adds a 32-bit routine with n pointer-sized words (at most 64) to the
 * chain being built; called from "dsp" only. */
KIV_EXPORT void dsp_add(t_perfroutine f, long n, ...) KIV_NOEXCEPT;

/* The engine's sample rate, already valid before the first "dsp64"
 * (44100 until set). Any thread. */
KIV_EXPORT float sys_getsr(void) KIV_NOEXCEPT;
/* Zeroes n doubles at p. Any thread. */
KIV_EXPORT void set_zero64(double *p, long n) KIV_NOEXCEPT;

/* The integer value of argument `which` (from 0) among the ac atoms at av:
 * a long as it is, a float truncated toward zero; 0 when the argument is
 * missing or no number. Any thread. */
KIV_EXPORT t_atom_long atom_getintarg(long which, long ac, const struct atom *av) KIV_NOEXCEPT;

/* The framework's entry point: makes the engine and binds it to "dsp",
 * and registers the framework's classes. The program calls it once, with
 * 0, after loading the framework; a second call does nothing. */
KIV_EXPORT void z_sysinit(long flags) KIV_NOEXCEPT;

KIV_END_C

#endif
