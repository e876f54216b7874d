// How drmdump files are opened: fopen, or a stand-in that tests install.
#pragma once

#include <cstdio>

namespace Lodar {

using DrmDumpOpenFunc = FILE* (*)(const char* path, const char* mode);

// fopen unless a stand-in was set.
DrmDumpOpenFunc GetDrmDumpOpen();
// Null restores fopen. Not thread safe; set before the algorithm runs.
void SetDrmDumpOpen(DrmDumpOpenFunc open);

} // namespace Lodar
