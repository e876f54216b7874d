// The management server's managed-object profiler as the agent serves it, "qora-profiler".
#pragma once

#include "qor/common/MoProfiler.h"

class KelMoProfiler : public MoProfiler {
public:
   KelMoProfiler();
};

namespace Csi {

// Makes the process's profiler and registers it with the object mapper. Always true; a
// start step.
bool CreateKelMoProfiler();
// The process's profiler, null before CreateKelMoProfiler.
KelMoProfiler* GetKelMoProfiler();

} // namespace Csi
