// The opener of drmdump files.
#include "qor/lodar/algo/drmDumpStreams.h"

namespace Lodar {

namespace {

FILE* OpenWithFopen(const char* path, const char* mode) {
   return std::fopen(path, mode);
}

DrmDumpOpenFunc opener = OpenWithFopen;

} // namespace

DrmDumpOpenFunc GetDrmDumpOpen() {
   return opener;
}

void SetDrmDumpOpen(DrmDumpOpenFunc open) {
   opener = open != nullptr ? open : OpenWithFopen;
}

} // namespace Lodar
