// The host change record's state-update body.
#include "qor/csi/notifications/kelNotification/HostStateChange.h"
#include "qor/csi/notifications/kelNotification/StateUpdateBody.h"
#include "qor/csi/notifications/kelNotification/StateUpdateLog.h"

#include <sstream>

namespace Csi::Notifications {
namespace {

namespace Body = StateUpdateBody;
using Csi::Inventory::DvsSwitchInfoMap;
using Csi::Inventory::PhysicalNicInfoMap;
using Csi::Inventory::PloxaNetworkInfoMap;

// Turns a host change into message text and back. Values are told apart by position alone, so each
// Put call in Serialize needs its matching read at the same place in Deserialize. The network maps
// go through their own helper pairs, which write a set flag, a count and then the entries. Scalar
// reads mostly go unchecked one by one and rely on the stream staying failed until a later check,
// while the map helpers report failure themselves.
const char kHostPrefix[] = "[HostStateChange::FromString]";

// Writes the count first, so the reader knows where the names end: two names give " 2" and then a
// space before each. A vector keeps its order, but a set comes out in no fixed order, so equal
// records can give different texts.
template <typename Names> void PutNames(std::ostream& out, const Names& names) {
   out << ' ' << names.size();
   for (const std::string& name : names) {
      out << ' ';
      Body::PutValue(out, name);
   }
}

// Appends the names read through `add`; false on a negative count or a failed name.
template <typename Add> bool GetNames(std::istream& in, const Add& add) {
   int32_t count = 0;
   if (!Body::GetCount(in, count)) {
      return false;
   }
   // Names added before a failure stay with the caller's container; the callers here fill local
   // objects that are dropped on false.
   for (int32_t i = 0; i < count; ++i) {
      std::string name;
      if (!Body::GetValue(in, name)) {
         return false;
      }
      add(name);
   }
   return true;
}

// The flag keeps an unset map apart from an empty one: unset writes the flag alone, empty writes
// the flag and a count of 0.
void PutSwitches(std::ostream& out, const Pelion::Optional<DvsSwitchInfoMap>& switches) {
   Body::PutBool(out, switches.IsSet());
   if (!switches.IsSet()) {
      return;
   }
   out << ' ' << switches.GetValue().size();
   for (const auto& [key, info] : switches.GetValue()) {
      out << ' ';
      Body::PutValue(out, key);
      out << ' ';
      Body::PutValue(out, info->dvsUuid);
      // Written as signed because the reader takes an int32_t: 4294967295 goes out as -1 and the
      // cast in GetSwitches turns it back into 4294967295.
      out << ' ' << int32_t(info->numPortsAvailable);
      PutNames(out, info->pnics);
   }
}

// An unset map is a success and leaves the field as it was; false means that the entries could not
// be read.
bool GetSwitches(std::istream& in, Pelion::Optional<DvsSwitchInfoMap>& switches) {
   if (!Body::GetBool(in)) {
      return true;
   }
   int32_t count = 0;
   if (!Body::GetCount(in, count)) {
      return false;
   }
   DvsSwitchInfoMap read;
   for (int32_t i = 0; i < count; ++i) {
      std::string key;
      // Each entry needs its own object, since the map holds references; one shared object would
      // give every switch the last one's values.
      Pelion::Ref<Csi::Inventory::ProxySwitchInfo> info(new Csi::Inventory::ProxySwitchInfo());
      int32_t ports = 0;
      if (!Body::GetValue(in, key) || !Body::GetValue(in, info->dvsUuid)) {
         return false;
      }
      in >> ports;
      info->numPortsAvailable = uint32_t(ports);
      if (!GetNames(in, [&info](const std::string& pnic) { info->pnics.insert(pnic); })) {
         return false;
      }
      // If a key comes twice, the later entry replaces the earlier one.
      read[key] = info;
   }
   // Assigned only once every entry is read, so a failure midway leaves the field untouched.
   switches = read;
   return true;
}

void PutNetworks(std::ostream& out, const Pelion::Optional<PloxaNetworkInfoMap>& networks) {
   Body::PutBool(out, networks.IsSet());
   if (!networks.IsSet()) {
      return;
   }
   out << ' ' << networks.GetValue().size();
   for (const auto& [network, devices] : networks.GetValue()) {
      out << ' ';
      Body::PutValue(out, network);
      // The devices are a vector, so the host agent's order survives the trip.
      PutNames(out, devices);
   }
}

bool GetNetworks(std::istream& in, Pelion::Optional<PloxaNetworkInfoMap>& networks) {
   if (!Body::GetBool(in)) {
      return true;
   }
   int32_t count = 0;
   if (!Body::GetCount(in, count)) {
      return false;
   }
   PloxaNetworkInfoMap read;
   for (int32_t i = 0; i < count; ++i) {
      std::string network;
      std::vector<std::string> devices;
      if (!Body::GetValue(in, network) ||
          !GetNames(in, [&devices](const std::string& device) { devices.push_back(device); })) {
         return false;
      }
      read[network] = devices;
   }
   networks = read;
   return true;
}

void PutNics(std::ostream& out, const Pelion::Optional<PhysicalNicInfoMap>& nics) {
   Body::PutBool(out, nics.IsSet());
   if (!nics.IsSet()) {
      return;
   }
   out << ' ' << nics.GetValue().size();
   for (const auto& [device, nic] : nics.GetValue()) {
      out << ' ';
      Body::PutValue(out, device);
      // The same signed form as the port count: a bandwidth of 3000000000 travels as -1294967296
      // and is cast back on reading.
      out << ' ' << int32_t(nic->availableBandwidth);
      PutNames(out, nic->vnics);
   }
}

bool GetNics(std::istream& in, Pelion::Optional<PhysicalNicInfoMap>& nics) {
   if (!Body::GetBool(in)) {
      return true;
   }
   int32_t count = 0;
   if (!Body::GetCount(in, count)) {
      return false;
   }
   PhysicalNicInfoMap read;
   for (int32_t i = 0; i < count; ++i) {
      std::string device;
      Pelion::Ref<Csi::Inventory::PhysicalNicInfo> nic(new Csi::Inventory::PhysicalNicInfo());
      int32_t bandwidth = 0;
      if (!Body::GetValue(in, device)) {
         return false;
      }
      in >> bandwidth;
      nic->availableBandwidth = uint32_t(bandwidth);
      if (!GetNames(in, [&nic](const std::string& vnic) { nic->vnics.insert(vnic); })) {
         return false;
      }
      read[device] = nic;
   }
   nics = read;
   return true;
}

} // namespace

// KessaVmAccessibility is not written either, so it stays unset in a record that FromString
// builds.
void HostStateChange::Serialize(std::string& out) const {
   std::ostringstream body;
   Body::PutValue(body, removed);
   Body::PutOpt(body, reservedMem);
   Body::PutOpt(body, reservedCpu);
   Body::PutOpt(body, unreservedMem);
   Body::PutOpt(body, unreservedCpu);
   Body::PutBool(body, capacityIncreased);
   Body::PutOpt(body, kovdPort);
   PutSwitches(body, dvsSwitchInfoMap);
   PutNetworks(body, ploxaNetworkInfoMap);
   Body::PutOpt(body, version);
   Body::PutTri(body, maxVm);
   Body::PutTri(body, maxVCpu);
   Body::PutFlag(body, inMaintenanceMode);
   PutNics(body, physicalNicInfoMap);
   Body::PutOpt(body, GlintFreeCapacity);
   out = body.str();
}

bool HostStateChange::Deserialize(const std::string& text) {
   std::istringstream in(text);
   in >> removed;
   Body::GetOpt(in, reservedMem);
   Body::GetOpt(in, reservedCpu);
   Body::GetOpt(in, unreservedMem);
   Body::GetOpt(in, unreservedCpu);
   in >> capacityIncreased;
   // Nothing above is checked by itself, so a failure in any of the first six values ends here
   // under this one message.
   if (!in) {
      LogBodyError("%1 Invalid input stream: capacityIncreased", kHostPrefix);
      return false;
   }
   Body::GetOpt(in, kovdPort);
   if (!GetSwitches(in, dvsSwitchInfoMap)) {
      LogBodyError("%1 Error deserializing dvsSwitchInfoMap. data=%2", kHostPrefix, text);
      return false;
   }
   if (!GetNetworks(in, ploxaNetworkInfoMap)) {
      LogBodyError("%1 Error deserializing ploxaNetworkInfoMap. data=%2", kHostPrefix, text);
      return false;
   }
   if (!Body::GetOpt(in, version)) {
      LogBodyError("%1 Error deserializing version. data=%2", kHostPrefix, text);
      return false;
   }
   // maxVm comes before maxVCpu, the reverse of their declaration. Both are int32_t, so a swap on
   // one side would raise no error and just exchange the two limits.
   Body::GetTri(in, maxVm);
   Body::GetTri(in, maxVCpu);
   Body::GetFlag(in, inMaintenanceMode);
   if (!GetNics(in, physicalNicInfoMap)) {
      LogBodyError("%1 Error deserializing physicalNicInfoMap. data=%2", kHostPrefix, text);
      return false;
   }
   Body::GetOpt(in, GlintFreeCapacity);
   // A record is not taken half read: a number that did not read leaves the stream failed.
   if (!in) {
      LogBodyError("%1 Invalid input stream: %2", kHostPrefix, text);
      return false;
   }
   return true;
}

// As the new record is put in out before the parse, a false result leaves the fields read so far
// in it; use it only after true.
bool HostStateChange::FromString(const std::string& text, Pelion::Ref<HostStateChange>& out) {
   out = new HostStateChange();
   return out->Deserialize(text);
}

} // namespace Csi::Notifications
