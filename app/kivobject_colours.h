// The application object's colour messages served by the drawing part's
// box colour table and theme colours. Main thread.
#ifndef KIV_APP_KIVOBJECT_COLOURS_H
#define KIV_APP_KIVOBJECT_COLOURS_H

// Installs the box colour and "setcolor" seams of the application object,
// keeping the other seams (messages it does not take go to the deferred
// handler installed before it).
void kivapp_colour_seams_install();
// The start-up step: the seams, then the box colours' preferences file.
void kivapp_boxcolor_init();

#endif
