// Parsing and forming of update-set versions.
#include "ostra/property/CollectorVersion.h"

#include "ostra/property/CollectorFaults.h"
#include "pelion/core/Exception.h"
#include "pelion/core/StringUtil.h"

#include <algorithm>

namespace Ostra::PropertyCollectorInt {

namespace {

// Translates between the version text a client sends and the two numbers behind it, and combines
// request limits. ParseVersion reads through ReadNumber, which turns a number format error into
// the collector's version fault, so callers see one kind of failure for bad text. The two text
// functions form what ParseVersion accepts on the client's next call.
int64_t ReadNumber(const std::string& text) {
   try {
      return Pelion::StringUtil::ToInt64(text);
   } catch (const Pelion::NumberFormatException&) {
      ThrowInvalidCollectorVersion();
   }
}

} // namespace

ClientVersion ParseVersion(const Pelion::Optional<std::string>& text) {
   ClientVersion parsed;
   if (!text.IsSet() || text->empty()) {
      return parsed;
   }
   const std::string& value = *text;
   // The split is at the first underscore: "12_3" gives base 12 and truncated 3.
   size_t split = value.find('_');
   if (split == std::string::npos) {
      parsed.base = ReadNumber(value);
      if (parsed.base <= 0) {
         ThrowInvalidCollectorVersion();
      }
      return parsed;
   }
   std::string base = value.substr(0, split);
   parsed.base = ReadNumber(base);
   parsed.truncated = ReadNumber(value.substr(split + 1));
   // Base 0 passes only when written exactly "0", so "0_5" is accepted but "00_5" is not.
   if ((parsed.base <= 0 && base != "0") || parsed.truncated <= 0) {
      ThrowInvalidCollectorVersion();
   }
   return parsed;
}

std::string CompleteVersionText(int64_t lastVersion) {
   return lastVersion <= 0 ? std::string() : std::to_string(lastVersion);
}

std::string TruncatedVersionText(int64_t base, int64_t sequence) {
   return std::to_string(base) + "_" + std::to_string(sequence);
}

int64_t CapByLimit(int64_t value, int64_t limit) {
   if (limit == -1) {
      return value;
   }
   // Tested before the minimum, since min(-1, 100) would return -1 and lose the limit.
   if (value == -1) {
      return limit;
   }
   return std::min(value, limit);
}

} // namespace Ostra::PropertyCollectorInt
