// Addresses a document may ask the desktop to open ("launchbrowser"): web
// and mail addresses, and file addresses of documents. Nothing else is
// handed on, and nothing is handed to a shell: the desktop's opener runs
// with the address as its one argument.
#ifndef KIV_APP_URLLAUNCH_H
#define KIV_APP_URLLAUNCH_H

#include <string>

// True when the text is an address Kiv opens: "http:", "https:" or
// "mailto:" (scheme in any letter case) followed by URL characters only
// (letters, digits, "-._~:/?#[]@!$&'()*+,;=", well-formed "%" escapes and
// bytes past ASCII),
// or a "file:" address of the same characters naming an existing plain
// file whose suffix is that of a document type. Any thread.
bool urllaunch_allowed(const char *text);

// The local path of a "file:" address ("file:///p", "file://localhost/p"
// or "file:/p", escapes decoded); empty when the address names no local
// path or decodes to a NUL byte.
std::string urllaunch_filepath(const char *text);

// Starts "xdg-open" (found along PATH) with the address as its only
// argument, without a shell, and reaps it when it ends: 0, or -1 when it
// could not be started. Main thread.
long urllaunch_open(const char *url);

#endif
