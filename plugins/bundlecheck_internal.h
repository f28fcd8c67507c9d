// The checks of a bundle as the loader runs them: the architecture error
// once per top patcher, the security checks with their prompt, and the one
// obtrusive error per burst of refusals.
#ifndef KIV_PLUGINS_BUNDLECHECK_INTERNAL_H
#define KIV_PLUGINS_BUNDLECHECK_INTERNAL_H

#include "kiv/symbol.h"

struct bundle_info;

// What is wrong with the opened bundle's executable, when it is missing or
// not an ELF file (texts of the error the loader posts); null otherwise,
// also for an ELF file of another architecture. When x86_64 is given, it
// tells from the same reading of the file whether the executable holds
// x86-64 code (false when there is a problem).
const char *bundlecheck_executable_problem(const bundle_info &info, bool *x86_64 = nullptr);

// True when the opened bundle's executable holds x86-64 code.
bool bundlecheck_architecture(const bundle_info &info);

// Posts "%s: could not load due to incorrect architecture" (error) for the
// class, once per top patcher of the load's event context (every time when
// the load runs for no patcher).
void bundlecheck_report_architecture(t_symbol *classname);

// The security checks of the bundle, as the loader has just opened it (name
// and path id are its file name and folder): skipped for folders the shell
// spares; a bundle refused only for its download mark is released when the
// user agrees (or agreed before for the same top patcher) and checked again.
// True when it may be loaded.
bool bundlecheck_security(short path, const char *name, const bundle_info &bundle);

// Sets the one queue element that shows the obtrusive error, so that many
// refusals in one burst show it once. Main thread.
void bundlecheck_security_error();

// Test-only: the last toggle off, no released top patchers.
void bundlecheck_reset();

// The loader's own test reset: no failures remembered, no capture open.
void external_bundleload_loader_reset();

#endif
