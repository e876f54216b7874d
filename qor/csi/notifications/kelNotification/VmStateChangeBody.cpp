// The VM change record's state-update body.
#include "qor/csi/notifications/kelNotification/StateUpdateBody.h"
#include "qor/csi/notifications/kelNotification/StateUpdateLog.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

#include <sstream>

namespace Csi::Notifications {
namespace {

namespace Body = StateUpdateBody;
using Csi::Inventory::DatastoresInUseMap;
using Csi::Inventory::DvsSwitchMap;
using Csi::Inventory::VnicResInfoMap;

// Turns a VM change record into a text body and reads it back. Values travel by position, without
// names, so Serialize and Deserialize must handle the same fields in the same order. The optional
// maps and the datastore list have their own Put and Get pairs, which write a count before the
// entries. Reading fills the record step by step, tests the stream once near the end and then
// checks the enumerated fields, so a refused body can leave the record partly filled.
const char kVmPrefix[] = "[VmStateChange::FromString]";
// Power states, power-state reasons, FT states, FT types and switch types.
constexpr int32_t kPowerStates = 3;
constexpr int32_t kPowerStateReasons = 2;
constexpr int32_t kFtStates = 6;
constexpr int32_t kFtTypes = 4;
// These counts run from zero, so switch types 0 and 1 make 2. A value added to an enumeration
// needs its count raised too, or bodies that carry it are refused.
constexpr int32_t kSwitchTypes = 2;

void PutDvsSwitches(std::ostream& out,
                    const Pelion::Optional<std::shared_ptr<const DvsSwitchMap>>& map) {
   // A set optional that holds a null pointer travels as absent. A set but empty map travels as
   // present with count 0 and reads back as a set, empty map.
   const bool present = map.IsSet() && map.GetValue();
   Body::PutBool(out, present);
   if (!present) {
      return;
   }
   out << ' ' << map.GetValue()->size();
   for (const auto& [device, port] : *map.GetValue()) {
      out << ' ' << device << ' ';
      Body::PutValue(out, port.first);
      out << ' ';
      Body::PutValue(out, port.second);
   }
}

bool GetDvsSwitches(std::istream& in, Pelion::Optional<std::shared_ptr<const DvsSwitchMap>>& map) {
   if (!Body::GetBool(in)) {
      return true;
   }
   int32_t count = 0;
   if (!Body::GetCount(in, count)) {
      return false;
   }
   // Entries are gathered in a new map and handed over only after the loop, so a string that fails
   // midway leaves the caller's map as it was. A device key that comes twice keeps its last entry.
   auto read = std::make_shared<DvsSwitchMap>();
   for (int32_t i = 0; i < count; ++i) {
      int32_t device = 0;
      std::string portgroup;
      std::string uuid;
      in >> device;
      if (!Body::GetValue(in, portgroup) || !Body::GetValue(in, uuid)) {
         return false;
      }
      (*read)[device] = {portgroup, uuid};
   }
   map = std::shared_ptr<const DvsSwitchMap>(read);
   return true;
}

void PutVnicReservations(std::ostream& out,
                         const Pelion::Optional<std::shared_ptr<const VnicResInfoMap>>& map) {
   const bool present = map.IsSet() && map.GetValue();
   Body::PutBool(out, present);
   if (!present) {
      return;
   }
   out << ' ' << map.GetValue()->size();
   for (const auto& [device, reservation] : *map.GetValue()) {
      out << ' ' << device << ' ';
      Body::PutValue(out, reservation->backingId);
      // 2^31 and above travel as negative numbers and read back to the same 32 bits.
      out << ' ' << int32_t(reservation->reservation) << ' ' << reservation->switchType;
   }
}

// False on a failed string, a negative count or a switch type outside its enumeration.
bool GetVnicReservations(std::istream& in,
                         Pelion::Optional<std::shared_ptr<const VnicResInfoMap>>& map) {
   if (!Body::GetBool(in)) {
      return true;
   }
   int32_t count = 0;
   if (!Body::GetCount(in, count)) {
      return false;
   }
   auto read = std::make_shared<VnicResInfoMap>();
   for (int32_t i = 0; i < count; ++i) {
      int32_t device = 0;
      std::string backingId;
      int32_t reservation = 0;
      int32_t switchType = 0;
      in >> device;
      if (!Body::GetValue(in, backingId)) {
         return false;
      }
      in >> reservation >> switchType;
      // The range check is skipped once the stream has failed, because the number then says
      // nothing about the switch type. Deserialize's later stream test refuses such a body.
      if (in && !InEnumeration(kVmPrefix, "switchType", switchType, kSwitchTypes)) {
         return false;
      }
      (*read)[device] =
          new Csi::Inventory::VnicReservation(backingId, uint32_t(reservation), switchType);
   }
   map = std::shared_ptr<const VnicResInfoMap>(read);
   return true;
}

void PutDatastoresInUse(std::ostream& out, const std::shared_ptr<const DatastoresInUseMap>& map) {
   // Null and an empty map both write 0, so an empty map does not come back as one: the reader
   // leaves its target untouched for that count.
   if (!map) {
      out << ' ' << 0;
      return;
   }
   out << ' ' << map->size();
   for (const auto& [datastore, swapOnly] : *map) {
      out << ' ';
      // A null key goes out as empty text. The reader makes a StringKey for every name, so the key
      // does not come back as null.
      Body::PutValue(out, datastore ? datastore->GetText() : std::string());
      Body::PutBool(out, swapOnly);
   }
}

// False, logged, when a name fails.
bool GetDatastoresInUse(std::istream& in, const std::string& text,
                        std::shared_ptr<const DatastoresInUseMap>& map) {
   int32_t count = 0;
   in >> count;
   // Returning true does not hide a failed read, since the stream stays failed and Deserialize
   // tests it afterwards. A negative count is taken like 0, as no list, and is not refused.
   if (!in || count <= 0) {
      return true;
   }
   auto read = std::make_shared<DatastoresInUseMap>();
   for (int32_t i = 0; i < count; ++i) {
      std::string name;
      if (!Body::GetValue(in, name)) {
         LogBodyError("%1 Error deserializing datastoresInUse: %2, %3 (%4)", kVmPrefix, i, name,
                      text);
         return false;
      }
      bool swapOnly = false;
      in >> swapOnly;
      (*read)[std::make_shared<Csi::StringKey>(name)] = swapOnly;
   }
   map = read;
   return true;
}

bool InRange(const Pelion::Optional<int32_t>& value, const char* field, int32_t count) {
   // A field that is not set passes, as absence is a valid report.
   return !value.IsSet() || InEnumeration(kVmPrefix, field, value.GetValue(), count);
}

} // namespace

void VmStateChange::Serialize(std::string& out) const {
   std::ostringstream body;
   Body::PutValue(body, id);
   Body::PutValue(body, moId);
   Body::PutOpt(body, pwrState);
   Body::PutOpt(body, pwrStateReason);
   Body::PutOpt(body, ftState);
   Body::PutTri(body, ftPairCfg);
   Body::PutOpt(body, vmType);
   Body::PutFlag(body, isCptFt);
   Body::PutTri(body, cleanPwrOff);
   Body::PutTri(body, memRes);
   Body::PutTri(body, cpuRes);
   Body::PutOpt(body, overhead);
   Body::PutFlag(body, removed);
   PutDvsSwitches(body, dvsSwitchMap);
   PutVnicReservations(body, vnicResInfo);
   // The count travels as a signed optional and is cast back on reading, so the same 32 bits
   // return: 4294967295 goes out as -1.
   Pelion::Optional<int32_t> cpus;
   if (numCpu.IsSet()) {
      cpus = int32_t(numCpu.GetValue());
   }
   Body::PutOpt(body, cpus);
   Body::PutOpt(body, GlintCacheReservation);
   PutDatastoresInUse(body, datastoresInUse);
   out = body.str();
}

bool VmStateChange::Deserialize(const std::string& text) {
   std::istringstream in(text);
   // Kept for the log line, which names the id the record had before the read. For a record made
   // by FromString that is empty.
   const std::string idBefore = id;
   if (!Body::GetValue(in, id)) {
      LogBodyError("%1 Error deserializing vmId: %2 (%3)", kVmPrefix, idBefore, text);
      return false;
   }
   const std::string moIdBefore = moId;
   if (!Body::GetValue(in, moId)) {
      LogBodyError("%1 Error deserializing kovdMoId: %2 (%3)", kVmPrefix, moIdBefore, text);
      return false;
   }
   Body::GetOpt(in, pwrState);
   Body::GetOpt(in, pwrStateReason);
   Body::GetOpt(in, ftState);
   if (!Body::GetTri(in, ftPairCfg)) {
      LogBodyError("%1 Error deserializing ftPairCfg: %2 (%3)", kVmPrefix,
                   Csi::TriStateText(ftPairCfg), text);
      return false;
   }
   Body::GetOpt(in, vmType);
   Body::GetFlag(in, isCptFt);
   Body::GetTri(in, cleanPwrOff);
   Body::GetTri(in, memRes);
   Body::GetTri(in, cpuRes);
   Body::GetOpt(in, overhead);
   Body::GetFlag(in, removed);
   if (!GetDvsSwitches(in, dvsSwitchMap)) {
      LogBodyError("%1 Error deserializing dvsSwitchMap. data=%2", kVmPrefix, text);
      return false;
   }
   if (!GetVnicReservations(in, vnicResInfo)) {
      LogBodyError("%1 Error deserializing vnic reservation list, data=%2", kVmPrefix, text);
      return false;
   }
   Pelion::Optional<int32_t> cpus;
   Body::GetOpt(in, cpus);
   // An absent count leaves numCpu as it was instead of clearing it.
   if (cpus.IsSet()) {
      numCpu = uint32_t(cpus.GetValue());
   }
   Body::GetOpt(in, GlintCacheReservation);
   if (!GetDatastoresInUse(in, text, datastoresInUse)) {
      return false;
   }
   // This is logged but does not refuse the body; the change is still used without its moId.
   if (pwrState.IsSet() && pwrState.GetValue() == Csi::Inventory::kPoweredOn && moId.empty()) {
      LogBodyError("%1 moID missing for powered on vm %2. If exists when processing a failure, "
                   "the PM may make incorrect placements.",
                   kVmPrefix, id);
   }
   // Most reads above ignore their outcome. A failed stream stays failed for later reads, so this
   // one test covers them, and it must come before the range checks, which would otherwise judge
   // numbers that were never read.
   if (!in) {
      LogBodyError("%1 Error deserializing vm state message: %2", kVmPrefix, text);
      return false;
   }
   return InRange(pwrState, "pwrState", kPowerStates) &&
          InRange(pwrStateReason, "pwrStateReason", kPowerStateReasons) &&
          InRange(ftState, "ftState", kFtStates) && InRange(vmType, "vmType", kFtTypes);
}

bool VmStateChange::FromString(const std::string& text, Pelion::Ref<VmStateChange>& out) {
   // The new record replaces whatever the caller held before parsing starts, so after false the
   // reference holds a partly filled record, not null.
   out = new VmStateChange();
   return out->Deserialize(text);
}

} // namespace Csi::Notifications
