// The line that opens every log file.
#include "pelion/system/WriteLogHeader.h"

#include "lib/productState/productState.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Writer.h"

#include <string>
#include <unistd.h>

namespace Pelion::System {

void WriteLogHeader(Writer* writer) {
   if (writer == nullptr) {
      return;
   }
   DateTime now = DateTime::LocalNow();
   char date[16];
   char time[16];
   // The application's product record is a copy of the base library's identity.
   std::string line = FormatString(
       "%1T%2%3 - time the service was last started, Section for %4, pid=%5, version=%6, "
       "build=%7, option=%8\n",
       DateTime::FormatDate(now, date), DateTime::FormatTime(now, time, sizeof(time)),
       DateTime::FormatZone(now), ProductState_GetName(), static_cast<int32_t>(getpid()),
       ProductState_GetVersion(), ProductState_GetBuildNumber(), "Release");
   writer->Write(line.data(), static_cast<int32_t>(line.size()));
}

} // namespace Pelion::System
