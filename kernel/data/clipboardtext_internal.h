// Cross-file internals of the compressed clipboard text: the test hook for
// the decompression limit.
#ifndef KIV_KERNEL_DATA_CLIPBOARDTEXT_INTERNAL_H
#define KIV_KERNEL_DATA_CLIPBOARDTEXT_INTERNAL_H

#include "kiv/clipboardtext.h"

// Tests only: the readers refuse blocks that decompress to more than limit
// bytes instead of COMPRESSION_MAX_DECOMPRESSED, so the refusal can be
// shown without a quarter of a gigabyte; 0 restores the real limit.
void compression_test_setlimit(t_ptr_size limit);

#endif
