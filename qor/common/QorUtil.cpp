// Trimming, the numeric-address test, the port data path and the version match.
#include "qor/common/QorUtil.h"

#include "pelion/core/Log.h"
#include "qor/common/QorLoggers.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>

namespace QorUtil {

// Free functions that share no state: the trims return new strings, and the address test and the
// path builder work on their arguments alone. VersionMatches reads a version, a build and a
// pattern into numbers and compares them place by place, reporting through LogError a version or
// build it cannot read.
std::string TrimLeft(const std::string& text, const std::string& characters) {
   size_t first = text.find_first_not_of(characters);
   return first == std::string::npos ? std::string() : text.substr(first);
}

std::string TrimRight(const std::string& text, const std::string& characters) {
   size_t last = text.find_last_not_of(characters);
   // The position found is an index, so one more character than that is kept: for "ab  " it is 1
   // and two characters stay.
   return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string Trim(const std::string& text) {
   const std::string blanks = " \r\n\t";
   return TrimRight(TrimLeft(text, blanks), blanks);
}

bool IsValidIpAddress(const std::string& text) {
   struct addrinfo hints;
   memset(&hints, 0, sizeof hints);
   hints.ai_family = AF_UNSPEC;
   hints.ai_flags = AI_NUMERICHOST;
   struct addrinfo* result = nullptr;
   if (getaddrinfo(text.c_str(), nullptr, &hints, &result) != 0) {
      return false;
   }
   bool found = result != nullptr;
   freeaddrinfo(result);
   return found;
}

void GetDvsDataPath(const std::string& datastorePath, const std::string& switchId,
                    const std::string& portKey, std::string& out) {
   out = datastorePath;
   if (!out.empty()) {
      out = datastorePath + "/" + ".dvsData" + "/" + switchId + "/" + portKey;
   }
}

namespace {

void LogError(const char* message, const std::string& argument) {
   Pelion::Service::Logger* logger = QorGetModuleLogger("qorUtil");
   if (logger->level >= Pelion::Service::kLogError) {
      Pelion::Service::Log(logger, Pelion::Service::kLogError, message, argument);
   }
}

} // namespace

bool VersionMatches(const std::string& pattern, const std::string& productVersion,
                    const std::string& productBuild) {
   if (productVersion == "e.x.p") {
      return pattern == "e.x.p";
   }
   int version[4] = {0, 0, 0, 0};
   // A count of 3 means that all three numbers were read: "7.0" gives 2 and is refused, while text
   // after the third number is ignored.
   if (sscanf(productVersion.c_str(), "%d.%d.%d", &version[0], &version[1], &version[2]) != 3) {
      LogError("[QorUtil] Can't parse product version: %1", productVersion);
      return false;
   }
   if (sscanf(productBuild.c_str(), "%d", &version[3]) != 1) {
      LogError("[QorUtil] Can't parse product build: %1", productBuild);
      return false;
   }
   int wanted[4] = {0, 0, 0, 0};
   int read =
       sscanf(pattern.c_str(), "%d.%d.%d-%d", &wanted[0], &wanted[1], &wanted[2], &wanted[3]);
   // An empty pattern gives EOF and one that starts with no number gives 0, so back() below is
   // never called on an empty string.
   if (read <= 0) {
      return false;
   }
   const char suffix = pattern.back();
   bool matches = true;
   // All read numbers but the last must be equal; the last is left to the suffix. For "6.5+" two
   // numbers are read, so 6.7.0 matches, while 7.0.0 already fails at the 6.
   for (int i = 0; i < read - 1 && matches; ++i) {
      matches = version[i] == wanted[i];
   }
   if (matches) {
      const int last = read - 1;
      matches = version[last] == wanted[last] || (suffix == '+' && version[last] > wanted[last]);
   }
   if (!matches && suffix == '<') {
      // The first differing place decides, and later ones no longer count: against "6.5<", 7.0.0
      // matches because 7 > 6, and 6.4.9 does not because 4 < 5.
      for (int i = 0; i < 4; ++i) {
         if (version[i] != wanted[i]) {
            return version[i] > wanted[i];
         }
      }
      return true;
   }
   return matches;
}

} // namespace QorUtil
