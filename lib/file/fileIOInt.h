// FileIO internals shared by its sources and the lock and file routines.
#pragma once

#include <cstdint>

#include "lib/file/fileIO.h"

// EFBIG, ENAMETOOLONG, EDQUOT, ENOSPC, EACCES, EEXIST, ENOENT map to their codes; any other
// error number is FILEIO_GENERIC (logged).
FileIOResult FileIOErrno2Result(int error);

// Replaces the kernel-lock alias, and the best-lock flag by the lock the host supports.
uint32_t FileIONormalizeAccessFor(uint32_t access, bool hostKernel);
// FileIONormalizeAccessFor on the host this process runs on.
uint32_t FileIONormalizeAccess(uint32_t access);

// open(2) flags for normalised access flags and an action. The hypervisor kernel's own
// flags appear only when hostKernel is true, so a Linux open never sees them.
int FileIOOpenFlags(uint32_t access, FileIOOpenAction action, bool hostKernel);
