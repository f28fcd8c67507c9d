// The program's temporary folder at start: what ended runs left in the
// product's temporary folder is cleared, and this run's own folder waits
// for its first use (path_tempfolder).
#ifndef KIV_KERNEL_FILES_TEMPFOLDER_H
#define KIV_KERNEL_FILES_TEMPFOLDER_H

// Clears away the folders of ended runs in the product's temporary folder,
// as the first path_tempfolder of a run does, without making this run's
// folder; nothing when the product's folder does not exist yet.
void path_tempfolder_sweep(void) noexcept;

#endif
