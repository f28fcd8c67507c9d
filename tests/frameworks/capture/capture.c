/*
 * The test classes "capture~ <file> [inlets]" and "mc.capture~ <file>":
 * they write their inputs as raw interleaved native float64 frames into the
 * file, so that a test can read back what a chain rendered. They create or
 * truncate any file they are given, which is why they are no part of the
 * program: the signal tests register them themselves (capture_initclasses)
 * and documents run by the program load them from the test bundle
 * "capture.kvo". Built on the exported interface alone.
 */
#include "capture.h"

#include <stdio.h>
#include <stdlib.h>

#include "kiv/dsp.h"
#include "kiv/kiv.h"

#define CAPTURE_METHOD(f) ((method)(void (*)(void))(f))

typedef struct {
    t_pxobject ob;
    FILE *file;
    double *frames;      /* one vector of interleaved frames, sized by "dsp64" and "dsp" */
    long capacity;       /* doubles in frames */
    t_sample **ins32;    /* the 32-bit chain's inputs */
    long inputs;
} t_capture;

static t_kivclass *s_capture;
static t_kivclass *s_mccapture;

static void *capture_new(t_symbol *s, long ac, t_atom *av)
{
    int multichannel = s != gensym("capture~");
    t_capture *x = (t_capture *)object_alloc(multichannel ? s_mccapture : s_capture);
    if (!x)
        return NULL;
    long inlets = multichannel ? 1 : (ac > 1 ? (long)atom_getfloat(av + 1) : 1);
    z_dsp_setup(&x->ob, inlets < 1 ? 1 : inlets);
    if (multichannel)
        x->ob.z_misc |= Z_MC_INLETS;
    if (ac < 1 || atom_gettype(av) != A_SYM) {
        object_error(&x->ob.z_ob, "%s: needs a file name", s->s_name);
        return x;
    }
    const char *name = atom_getsym(av)->s_name;
    x->file = fopen(name, "wb");
    if (!x->file)
        object_error(&x->ob.z_ob, "%s: can't write %s", s->s_name, name);
    return x;
}

static void capture_free(t_capture *x)
{
    z_dsp_free(&x->ob);
    if (x->file)
        fclose(x->file);
    free(x->frames);
    free(x->ins32);
}

/* Room for a vector of every input's samples; false without it. */
static int capture_size(t_capture *x, long vs)
{
    long need = x->inputs * vs;
    if (need <= x->capacity)
        return 1;
    double *frames = (double *)realloc(x->frames, (size_t)need * sizeof(double));
    if (!frames)
        return 0;
    x->frames = frames;
    x->capacity = need;
    return 1;
}

static void capture_write_frames(t_capture *x, long numins, long n)
{
    fwrite(x->frames, sizeof(double), (size_t)(numins * n), x->file);
}

static void capture_perform64(t_capture *x, t_object *dsp64, double **ins, long numins, double **outs, long numouts,
                              long n, long flags, void *user)
{
    (void)dsp64, (void)outs, (void)numouts, (void)flags, (void)user;
    if (!x->file || numins < 1 || numins * n > x->capacity)
        return;
    double *frame = x->frames;
    for (long i = 0; i < n; ++i)
        for (long c = 0; c < numins; ++c)
            *frame++ = ins[c][i];
    capture_write_frames(x, numins, n);
}

static t_ptr_int *capture_perform(t_ptr_int *w)
{
    t_capture *x = (t_capture *)w[1];
    long n = (long)w[2];
    if (x->file && x->inputs >= 1 && x->inputs * n <= x->capacity) {
        double *frame = x->frames;
        for (long i = 0; i < n; ++i)
            for (long c = 0; c < x->inputs; ++c)
                *frame++ = (double)x->ins32[c][i];
        capture_write_frames(x, x->inputs, n);
    }
    return w + 3;
}

/* The inputs the routine gets: one per inlet, or every channel reaching a
 * multichannel inlet. */
static long capture_inputs(t_capture *x, const short *count)
{
    return (x->ob.z_misc & Z_MC_INLETS) ? count[0] : x->ob.z_in;
}

static void capture_dsp64(t_capture *x, t_object *chain, short *count, double sr, long vs, long flags)
{
    (void)sr, (void)flags;
    x->inputs = capture_inputs(x, count);
    if (capture_size(x, vs))
        dsp_add64(chain, &x->ob.z_ob, (t_perfroutine64)capture_perform64, 0, NULL);
}

static void capture_dsp(t_capture *x, t_signal **sp, short *count)
{
    x->inputs = capture_inputs(x, count);
    const long vs = sp[0]->s_n;
    t_sample **ins = (t_sample **)realloc(x->ins32, (size_t)(x->inputs > 0 ? x->inputs : 1) * sizeof(t_sample *));
    if (!ins || !capture_size(x, vs)) {
        if (ins)
            x->ins32 = ins;
        return;
    }
    x->ins32 = ins;
    for (long c = 0; c < x->inputs; ++c)
        x->ins32[c] = sp[c]->s_vec;
    dsp_add(capture_perform, 2, x, vs);
}

static t_kivclass *capture_makeclass(const char *name)
{
    t_kivclass *c = class_new(name, CAPTURE_METHOD(capture_new), CAPTURE_METHOD(capture_free),
                              (long)sizeof(t_capture), NULL, A_GIMME, 0);
    if (!c)
        return NULL;
    class_dspinit(c);
    class_addmethod(c, CAPTURE_METHOD(capture_dsp64), "dsp64", A_CANT, 0);
    class_addmethod(c, CAPTURE_METHOD(capture_dsp), "dsp", A_CANT, 0);
    class_register(gensym("box"), c);
    return c;
}

void capture_initclasses(void)
{
    if (s_capture)
        return;
    s_capture = capture_makeclass("capture~");
    s_mccapture = capture_makeclass("mc.capture~");
}
