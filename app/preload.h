// Loading, beside the start-up steps, the code that later steps load.
#ifndef KIV_APP_PRELOAD_H
#define KIV_APP_PRELOAD_H

// In the program (not in a unit-test run), hands the loading of the signal
// framework's and the MIDI drivers' code to a helper thread, from where the
// search path finds them now, and the listing of the search list's folders
// for the path cache. Early start-up, main thread, after the
// kernel's start.
void kivapp_preload_start(void);

#endif
