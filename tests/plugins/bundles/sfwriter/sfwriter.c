/* A box that uses the sound file service as any plug-in would: its direct
 * methods fetched by name from a "jsoundfile" object.
 *   sfwriter   at a bang, in the folder of its document: writes "out.wav"
 *              (WAVE, 48000 Hz, bits 0, 3 stereo frames, the last one 2.0
 *              and -2.0 without the float flag) and posts "sfwriter: wrote
 *              <result>"; writes "cut.wav" likewise with 4096 frames, cuts
 *              the file to half its size and reads it all back, posting
 *              "sfwriter: cut read <first value>" (99 when the read left
 *              the destination as it was). */
#include "../common/testbundle.h"
#include "kiv/sndfile.h"

typedef struct {
    t_object ob;
    t_object *patcher;
} t_sfwriter;

static t_kivclass *sfwriter_class;

typedef long (*t_open)(t_object *, short, const char *, int, int);
typedef void (*t_format)(t_object *, t_fourcc);
typedef void (*t_sr)(t_object *, double);
typedef long (*t_write)(t_object *, const float *, unsigned int, int, int, unsigned char);
typedef void (*t_read)(t_object *, float *, unsigned int, unsigned int, int);

/* Through void (*)(void): the direct method's own type. */
#define SF_METHOD(type, x, name) ((type)(void (*)(void))object_getmethod((x), gensym(name)))

static void *sfwriter_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    t_sfwriter *x = (t_sfwriter *)object_alloc(sfwriter_class);
    if (x)
        x->patcher = (t_object *)gensym("#P")->s_thing;
    return x;
}

static long sfwriter_write(t_object *sf, short path, const char *name, const float *data, unsigned int frames)
{
    SF_METHOD(t_open, sf, "open")(sf, path, name, -1, 0);
    SF_METHOD(t_format, sf, "format")(sf, SNDFILE_TYPE_WAVE);
    SF_METHOD(t_sr, sf, "sr")(sf, 48000.0);
    return SF_METHOD(t_write, sf, "writefloats")(sf, data, frames, 2, 0, 0);
}

static void sfwriter_bang(t_sfwriter *x)
{
    char name[KIV_PATH_CHARS];
    short folder = 0;
    t_symbol *file = x->patcher ? jpatcher_get_filepath(x->patcher) : NULL;
    if (!file || path_frompathname(file->s_name, &folder, name) != 0) {
        post("sfwriter: no folder");
        return;
    }
    t_object *sf = (t_object *)object_new(gensym("nobox"), gensym("jsoundfile"));
    if (!sf) {
        post("sfwriter: no jsoundfile");
        return;
    }
    const float frames[] = {0.5f, -0.5f, 0.25f, -0.25f, 2.0f, -2.0f};
    post("sfwriter: wrote %ld", sfwriter_write(sf, folder, "out.wav", frames, 3));

    static float ramp[2 * 4096];
    for (int i = 0; i < 2 * 4096; ++i)
        ramp[i] = (float)(i % 200) / 400.0f;
    sfwriter_write(sf, folder, "cut.wav", ramp, 4096);
    t_filehandle fh = NULL;
    t_ptr_size size = 0;
    if (path_opensysfile("cut.wav", folder, &fh, 3) == 0) {
        sysfile_geteof(fh, &size);
        sysfile_seteof(fh, size / 2);
        sysfile_close(fh);
    }
    static float back[2 * 4096];
    back[0] = 99.0f;
    if (SF_METHOD(t_open, sf, "open")(sf, folder, "cut.wav", -1, 0) == 0)
        SF_METHOD(t_read, sf, "readfloats")(sf, back, 0, 4096, 2);
    post("sfwriter: cut read %g", back[0]);
    object_free(sf);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("sfwriter", TESTBUNDLE_METHOD(sfwriter_new), NULL, sizeof(t_sfwriter), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(sfwriter_bang), "bang", 0);
    class_register(gensym("box"), c);
    sfwriter_class = c;
}
