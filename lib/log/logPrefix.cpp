// The prefix that goes with every line: local time stamp, zone, thread name, level.
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/log/logState.h"
#include "lib/misc/vthreadBase.h"
#include "lib/string/str.h"

void LogMakePrefix(int level, LogLinePrefix* prefix) {
   memset(prefix, 0, sizeof *prefix);
   char* bytes = prefix->bytes;

   struct timeval now;
   gettimeofday(&now, nullptr);
   struct tm local;
   time_t seconds = now.tv_sec;
   localtime_r(&seconds, &local);

   Str_Snprintf(bytes + LOG_PREFIX_DATE, LOG_PREFIX_MSEC - LOG_PREFIX_DATE,
                "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
   Str_Snprintf(bytes + LOG_PREFIX_MSEC, LOG_PREFIX_ZONE - LOG_PREFIX_MSEC, ".%03d",
                static_cast<int>(now.tv_usec / 1000));
   long offset = local.tm_gmtoff;
   if (offset == 0) {
      bytes[LOG_PREFIX_ZONE] = 'Z';
   } else {
      Str_Snprintf(bytes + LOG_PREFIX_ZONE, LOG_PREFIX_THREAD - LOG_PREFIX_ZONE, "%+03d:%02d",
                   static_cast<int>(offset / 3600), static_cast<int>(labs(offset) % 3600 / 60));
   }

   const char* name = VThreadBase_CurName();
   if (name == nullptr || name[0] == '\0') {
      name = "*UNKNOWN*";
   }
   Str_Snprintf(bytes + LOG_PREFIX_THREAD, LOG_PREFIX_FIRST - LOG_PREFIX_THREAD, "%s", name);

   bytes[LOG_PREFIX_FIRST] = 'F';
   bytes[LOG_PREFIX_LEVEL] = static_cast<char>(level);
}
