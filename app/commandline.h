// The command line and files handed to the application: which arguments
// name files and the split of a second launch's command line. Each file
// opens as when it is dropped on the application (dropload and its loader,
// the shell's: shell/files/dropload.h).
#ifndef KIV_APP_COMMANDLINE_H
#define KIV_APP_COMMANDLINE_H

#include <string>
#include <vector>

#include "kiv/path.h"
#include "shell/files/dropload.h"

struct atom;
struct object;

// Splits a command line at blanks, keeping double-quoted parts whole (the
// quotes stay; each argument is unquoted when it is handled). Any thread.
std::vector<std::string> commandline_split(const std::string &line);
// A patcher a file of the command line opened (or showed again), with the
// file's name and path.
struct commandline_document {
    struct object *patcher = nullptr;
    std::string name;
    short path = 0;
};
// What handling a command line did: the documents its files opened, and
// whether a name found no file or a folder, or a patcher file loaded
// nothing (the program's exit status is then 1).
struct commandline_result {
    std::vector<commandline_document> documents;
    bool failed = false;
};
// Handles the arguments in order: each is trimmed and unquoted; "/sms" or
// "kfv_<number>" ends the handling; "-psn_<n>_<n>" and anything beginning
// with "-" are skipped; everything else is a full path name opened with
// dropload, or posted to the system log as "Kiv: unable to open %s" (a name
// that finds no file, or a folder no handler takes). Main thread.
commandline_result commandline_process(const std::vector<std::string> &parameters);

#endif
