// The election datagram's text fields and type names.
#include "qor/csi/kel/cluster/ElectionDatagram.h"

#include <algorithm>
#include <cstring>

namespace Csi::Cluster {

std::string ElectionMsgTypeName(uint32_t type) {
   switch (type) {
   case kStartupMsg:
      return "StartupMsg";
   case kStartElectionMsg:
      return "StartElectionMsg";
   case kAmMasterMsg:
      return "AmMasterMsg";
   case kHostListVersionMsg:
      return "HostListVersionMsg";
   case kForceMasterMsg:
      return "ForceMasterMsg";
   default:
      return std::to_string(type);
   }
}

std::string ElectionDatagram::GetHostId() const {
   const size_t length = std::min<size_t>(GetHostIdLength(), kElectionIdFieldSize);
   return std::string(reinterpret_cast<const char*>(bytes.data() + kHostIdOffset), length);
}

std::string ElectionDatagram::FieldText(size_t offset) const {
   const char* text = reinterpret_cast<const char*>(bytes.data() + offset);
   return std::string(text, strnlen(text, kElectionIdFieldSize));
}

void ElectionDatagram::SetText(size_t lengthOffset, size_t offset, const std::string& text) {
   const size_t length = std::min(text.size(), kElectionIdFieldSize - 1);
   std::memset(bytes.data() + offset, 0, kElectionIdFieldSize);
   std::memcpy(bytes.data() + offset, text.data(), length);
   Store32(lengthOffset, uint32_t(length));
}

bool ElectionDatagram::SameFaultDomain(const std::string& ours) const {
   const char* theirs = reinterpret_cast<const char*>(bytes.data() + kFaultDomainOffset);
   const size_t theirLength = strnlen(theirs, kElectionMaxIdLength);
   const size_t ourLength = strnlen(ours.c_str(), kElectionMaxIdLength);
   return theirLength == ourLength && std::memcmp(theirs, ours.data(), ourLength) == 0;
}

} // namespace Csi::Cluster
