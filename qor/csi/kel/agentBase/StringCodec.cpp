// Reading and writing length-prefixed strings.
#include "qor/csi/kel/agentBase/StringCodec.h"

#include "pelion/core/Log.h"
#include "qor/common/QorLoggers.h"

#include <cstring>
#include <vector>

namespace Csi {

namespace {

constexpr size_t kMaxStringLength = 2048;

void LogError(const char* message) {
   Pelion::Service::Logger* logger = QorGetModuleLogger("KEL");
   if (logger->level >= Pelion::Service::kLogError) {
      Pelion::Service::Log(logger, Pelion::Service::kLogError, message);
   }
}

} // namespace

void WriteString(const std::string& text, std::ostream& stream) {
   stream << text.size() << ' ';
   stream.write(text.data(), std::streamsize(text.size()));
}

bool ReadString(std::istream& stream, std::string& out) {
   // Read as signed, so that a negative length is refused rather than wrapped.
   long long length = -1;
   stream >> length;
   if (!stream || length < 0 || size_t(length) > kMaxStringLength) {
      LogError("[Csi::ReadString] Invalid string");
      return false;
   }
   if (length == 0) {
      out.clear();
      return true;
   }
   stream.get();
   std::vector<char> bytes(size_t(length), '\0');
   stream.read(bytes.data(), length);
   if (!stream) {
      LogError("[Csi::ReadString] Invalid string content");
      return false;
   }
   out.assign(bytes.data(), strnlen(bytes.data(), bytes.size()));
   return true;
}

} // namespace Csi
