/*
 * The window probe: a box that stands in for callers of the program that
 * are not built yet (the font panel's window, the crash-recovery start-up)
 * and reports what it sees on the console. [winprobe MODE ARGS...] runs
 * MODE's tick every 100 ms from 300 ms after it is made. Each mode lives
 * in a file of its own and is listed in winprobe.c.
 */
#ifndef KIV_TEST_WINPROBE_H
#define KIV_TEST_WINPROBE_H

#include <stdio.h>
#include <string.h>

#include "kiv/kiv.h"

typedef struct _winprobe {
    t_object ob;
    void *clock;
    t_symbol *mode;
    long argc;
    t_atom argv[8];
    /* What a mode keeps between its ticks. */
    long done;
    t_object *watched;
    char last[512];
    long valid;
} t_winprobe;

/* The probe's patcher (never null once made). */
t_object *winprobe_patcher(t_winprobe *x);
/* The folder of the probe's document, where its files are (0: none). */
short winprobe_folder(t_winprobe *x);

/* [winprobe fonts SIZE]: see winprobe_fonts.c. */
void winprobe_fonts_tick(t_winprobe *x);
void winprobe_fonts_notify(t_winprobe *x, t_symbol *msg, void *sender);
/* [winprobe record FILE] and [winprobe restore FILE]: see
 * winprobe_recovery.c. */
void winprobe_record_tick(t_winprobe *x);
void winprobe_restore_tick(t_winprobe *x);
/* [winprobe snapshots]: see winprobe_snapshots.c. */
void winprobe_snapshots_tick(t_winprobe *x);
/* [winprobe params]: see winprobe_params.c. */
void winprobe_params_tick(t_winprobe *x);
/* [winprobe banks]: see winprobe_banks.c. */
void winprobe_banks_tick(t_winprobe *x);

#endif
