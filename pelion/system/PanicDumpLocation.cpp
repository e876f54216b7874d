// The process-wide dump location.
#include "pelion/system/PanicDumpLocation.h"

#include "lib/misc/crashReport.h"
#include "lib/string/str.h"

namespace Pelion::System {

namespace {

char dumpName[32];
char dumpDirectory[4097];

} // namespace

void SetPanicDumpLocation(const char* name, const char* directory) {
   Str_Snprintf(dumpName, sizeof dumpName, "%s", name != nullptr ? name : "");
   Str_Snprintf(dumpDirectory, sizeof dumpDirectory, "%s", directory != nullptr ? directory : "");
   CrashReport_SetLocation(dumpName, dumpDirectory);
}

const char* GetPanicDumpName() {
   return dumpName;
}

const char* GetPanicDumpDirectory() {
   return dumpDirectory;
}

} // namespace Pelion::System
