// The program's temporary folder at start: what ended runs left in the
// product's temporary folder is cleared, and this run's own folder waits
// for its first use (path_tempfolder).
#ifndef KIV_KERNEL_FILES_TEMPFOLDER_H
#define KIV_KERNEL_FILES_TEMPFOLDER_H

#include <string>

// Clears away the folders of ended runs in the product's temporary folder,
// as the first path_tempfolder of a run does, without making this run's
// folder; nothing when the product's folder does not exist yet.
void path_tempfolder_sweep(void) noexcept;

// This run's folder for a save to record its temporary file in: made now
// when this is its first use, but not once the quit has removed it (a
// save after that records nothing, as a run without the folder). False
// when there is none.
bool appfolders_runfolder_forsave(std::string &native);

// The quit's removal of this run's folder (path_deletetempfiles).
void path_tempfolder_end(void);

#endif
