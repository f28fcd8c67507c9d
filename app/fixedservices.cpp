// Application functions whose answers are fixed: the file database lives
// outside the program, so its client answers every request with failure
// and keeps nothing; no log file for a stand-alone copy; and there is no
// package server.
#include "app/appfunctions.h"

extern "C" {

// ---- File database client ---------------------------------------------------------

t_kiv_err kivdb_addfile(const char *, long *) { return -1; }
void kivdb_addfolder(short) {}
void kivdb_enablenotifications(long) {}
t_kiv_err kivdb_removefile(const char *) { return -1; }
void kivdb_removefolder(short) {}
void kivdb_transaction_start(void) {}
void kivdb_transaction_end(void) {}
void kivdb_update_setready(long) {}
void kivdb_user_singleton_import(t_atomarray *) {}
void kivdb_user_singleton_add(const char *) {}
void kivdb_user_singleton_remove(const char *) {}
long kivdb_user_singleton_exists(const char *) { return 0; }
t_atomarray *kivdb_user_singleton_getall(void) { return nullptr; }
t_object *kivdb_getlistener(void) { return nullptr; }
// Finds nothing: the result dictionary is left as it was.
t_kiv_err kivdb_search(_dictionary *, const _dictionary *) { return -1; }
// Keeps no tags.
void kivdb_tag(const char *, t_symbol *, t_symbol *) {}

// ---- Patcher services --------------------------------------------------------------

short appbuilder_logfile_forstandalonecopy(char *, short, unsigned) { return 0; }
t_object *packages_getserverpackages(void) { return nullptr; }

}  // extern "C"
