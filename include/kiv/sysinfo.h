/*
 * sysinfo.h: facts about the system and the process, for plug-ins.
 *
 * The system version is the kernel release of uname ("6.1.0-18-amd64"
 * gives 6, 1 and 0). Any thread.
 */
#ifndef KIV_SYSINFO_H
#define KIV_SYSINFO_H

#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct atom;

/* Major, minor and bug-fix numbers of the system version; each pointer may
 * be null. */
KIV_EXPORT void sysinfo_gestalt_get_sysvers(long *major, long *minor, long *bugfix) KIV_NOEXCEPT;
/* The system version as one number: major * 10000 + minor * 100 + bug fix. */
KIV_EXPORT long sysinfo_gestalt_get_sysv(void) KIV_NOEXCEPT;
/* The system version as a symbol ("6.1.0"). */
KIV_EXPORT struct symbol *sysinfo_gestalt_get_systemversion(void) KIV_NOEXCEPT;
KIV_EXPORT long sysinfo_gestalt_get_pid(void) KIV_NOEXCEPT;
/* The process's name as a symbol (its executable's file name). */
KIV_EXPORT struct symbol *sysinfo_gestalt_get_processname(void) KIV_NOEXCEPT;
KIV_EXPORT long sysinfo_gestalt_get_processorcount(void) KIV_NOEXCEPT;
/* The physical memory size in bytes. */
KIV_EXPORT t_atom_long sysinfo_gestalt_get_physicalmemory(void) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *sysinfo_gestalt_get_hostname(void) KIV_NOEXCEPT;
/* The process arguments, and the environment ("NAME=value"), as a new block
 * of symbol atoms the caller frees with sysmem_freeptr: 0; -1 (count 0, no
 * block) when they cannot be read. */
KIV_EXPORT t_kiv_err sysinfo_gestalt_get_arguments(long *count, struct atom **atoms) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err sysinfo_gestalt_get_environment(long *count, struct atom **atoms) KIV_NOEXCEPT;
/* The operating-system text: "Mac OS X <system version> <kernel release>"
 * (the distribution's version from /etc/os-release). A static buffer. */
KIV_EXPORT const char *sysinfo_getosversionstring(void) KIV_NOEXCEPT;

KIV_END_C

#endif
