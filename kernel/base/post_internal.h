// Cross-file internals of the posting interface.
#ifndef KIV_KERNEL_BASE_POST_INTERNAL_H
#define KIV_KERNEL_BASE_POST_INTERNAL_H

extern "C" {
// The plug-in loader names the temporary file that received the standard
// error stream while a bundle's code was loaded (null or "" forgets it);
// install_postredirect posts and deletes it.
void postredirect_setfile(const char *path);
}

#endif
