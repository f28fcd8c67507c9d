// The interprocess link ("ipcwrapper") and URL requests ("jurl"): nobox
// service classes that objects and plug-ins make by name.
#ifndef KIV_APP_REMOTE_IPCWRAPPER_H
#define KIV_APP_REMOTE_IPCWRAPPER_H

// Registers "ipcwrapper" and "jurl" (once each). Main thread, at the
// patcher interface's start-up.
void jipcwrapper_initclass();
void jurl_initclass();

#endif
