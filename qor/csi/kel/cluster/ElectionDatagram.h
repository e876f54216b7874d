// The election datagram: 296 little-endian bytes, read and written field by field in place.
#pragma once

#include "qor/csi/kel/cluster/LittleEndianBytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Csi::Cluster {

constexpr size_t kElectionMsgSize = 296;
// The room of each text field, its terminator included.
constexpr size_t kElectionIdFieldSize = 104;
// Host ids longer than this make a datagram invalid; fault-domain ids compare over this many.
constexpr uint32_t kElectionMaxIdLength = 100;
// The longest fault-domain id that fits beside its terminator.
constexpr uint32_t kElectionMaxFaultDomainLength = kElectionIdFieldSize - 1;
// Every agent of one release carries the same build number; others drop its datagrams.
constexpr uint64_t kElectionBuildNumber = 0x6b656c0000010001ULL;

enum ElectionMsgType : uint32_t {
   kStartupMsg = 0,
   kStartElectionMsg = 1,
   kAmMasterMsg = 2,
   kHostListVersionMsg = 3,
   kForceMasterMsg = 4,
};

// "StartupMsg" ... "ForceMasterMsg"; other types as their number.
std::string ElectionMsgTypeName(uint32_t type);

// Not locked: one thread fills or reads a datagram at a time.
class ElectionDatagram {
public:
   static constexpr size_t kTypeOffset = 0;
   static constexpr size_t kBuildOffset = 4;
   static constexpr size_t kSequenceOffset = 12;
   static constexpr size_t kFaultDomainLengthOffset = 20;
   static constexpr size_t kFaultDomainOffset = 24;
   static constexpr size_t kHostIdLengthOffset = 128;
   static constexpr size_t kHostIdOffset = 132;
   static constexpr size_t kElectionIdOffset = 236;
   static constexpr size_t kTimeLeftOffset = 244;
   static constexpr size_t kGoodnessOffset = 248;
   static constexpr size_t kTcpPortOffset = 256;
   static constexpr size_t kVersionsOffset = 260;
   static constexpr size_t kTiviqOnlyOffset = 292;
   static constexpr size_t kVersionCount = 4;

   ElectionDatagram() { bytes.fill(0); }

   uint8_t* Data() { return bytes.data(); }
   const uint8_t* Data() const { return bytes.data(); }

   uint32_t GetType() const { return Load32(kTypeOffset); }
   void SetType(uint32_t value) { Store32(kTypeOffset, value); }
   uint64_t GetBuildNumber() const { return Load64(kBuildOffset); }
   void SetBuildNumber(uint64_t value) { Store64(kBuildOffset, value); }
   uint64_t GetSequence() const { return Load64(kSequenceOffset); }
   void SetSequence(uint64_t value) { Store64(kSequenceOffset, value); }
   uint32_t GetFaultDomainIdLength() const { return Load32(kFaultDomainLengthOffset); }
   uint32_t GetHostIdLength() const { return Load32(kHostIdLengthOffset); }
   uint64_t GetElectionId() const { return Load64(kElectionIdOffset); }
   void SetElectionId(uint64_t value) { Store64(kElectionIdOffset, value); }
   uint32_t GetTimeLeft() const { return Load32(kTimeLeftOffset); }
   void SetTimeLeft(uint32_t value) { Store32(kTimeLeftOffset, value); }
   uint64_t GetGoodness() const { return Load64(kGoodnessOffset); }
   void SetGoodness(uint64_t value) { Store64(kGoodnessOffset, value); }
   uint32_t GetTcpPort() const { return Load32(kTcpPortOffset); }
   void SetTcpPort(uint32_t value) { Store32(kTcpPortOffset, value); }
   uint64_t GetVersion(size_t index) const { return Load64(kVersionsOffset + 8 * index); }
   void SetVersion(size_t index, uint64_t value) { Store64(kVersionsOffset + 8 * index, value); }
   bool IsTiviqOnly() const { return bytes[kTiviqOnlyOffset] != 0; }
   void SetTiviqOnly(bool value) { bytes[kTiviqOnlyOffset] = value ? 1 : 0; }

   // The text up to its terminator, never beyond its field.
   std::string GetFaultDomainId() const { return FieldText(kFaultDomainOffset); }
   // The sender's host id: as many bytes as its length field says, cut at the field's end.
   std::string GetHostId() const;
   // Write the text, its length and a terminator; a text longer than the field leaves room for
   // the terminator (callers refuse such ids before they build).
   void SetFaultDomainId(const std::string& text) {
      SetText(kFaultDomainLengthOffset, kFaultDomainOffset, text);
   }
   void SetHostId(const std::string& text) { SetText(kHostIdLengthOffset, kHostIdOffset, text); }

   // The fault-domain ids of the two compared as strings over at most 100 bytes.
   bool SameFaultDomain(const std::string& ours) const;

private:
   uint32_t Load32(size_t offset) const { return LoadLE32(bytes.data() + offset); }
   uint64_t Load64(size_t offset) const { return LoadLE64(bytes.data() + offset); }
   void Store32(size_t offset, uint32_t value) { StoreLE32(bytes.data() + offset, value); }
   void Store64(size_t offset, uint64_t value) { StoreLE64(bytes.data() + offset, value); }
   std::string FieldText(size_t offset) const;
   void SetText(size_t lengthOffset, size_t offset, const std::string& text);

   std::array<uint8_t, kElectionMsgSize> bytes;
};

} // namespace Csi::Cluster
