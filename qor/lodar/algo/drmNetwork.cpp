// vNIC bandwidth placement on a host's pNICs, and the network model's records.
#include "qor/lodar/algo/drmNetwork.h"

#include "pelion/core/Formatter.h"
#include "qor/lodar/algo/drmDump.h"
#include "qor/lodar/algo/drmFeatures.h"
#include "qor/lodar/algo/drmLoggers.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace Lodar {

using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

namespace {

// Places the bandwidth reservations of a VM's vNICs on a host's pNICs, and writes and reads the
// model as text. CheckVm tries a VM against a usage map owned by the caller, while AddRunningVm
// books it in the host's own usage and assignment maps, which RemoveVm undoes. Both first let
// PrepareUplinkPolicies work out the permitted pNICs, then prefer a known assignment that
// CanUsePnic accepts, and fall back on PlacementAlgo. Each Load reads fields in exactly the order
// its Dump writes them, so the two must change together.
void DumpLines(const std::vector<std::string>& lines, FILE* file) {
   std::fprintf(file, "VectorSize:%zu\n", lines.size());
   for (const auto& line : lines) {
      std::fprintf(file, "%s\n", DrmDumpText(line));
   }
}

// Element counts come from the file: reading stops at its end whatever the count says.
void LoadLines(std::vector<std::string>& lines, FILE* file) {
   size_t count = 0;
   DrmDumpScan(file, "VectorSize:%zu\n", &count);
   lines.clear();
   for (size_t i = 0; i < count && !std::feof(file); ++i) {
      std::string line;
      DrmDumpReadLine(file, line);
      lines.push_back(line);
   }
}

// Key and value take a line each, so a map of two entries is a size line followed by four lines.
void DumpStringMap(const DrmNetHost::StringMap& map, FILE* file) {
   std::fprintf(file, "MapSize:%zu\n", map.size());
   for (const auto& [key, value] : map) {
      std::fprintf(file, "%s\n", DrmDumpText(key));
      std::fprintf(file, "%s\n", DrmDumpText(value));
   }
}

void LoadStringMap(DrmNetHost::StringMap& map, FILE* file) {
   size_t count = 0;
   DrmDumpScan(file, "MapSize:%zu\n", &count);
   map.clear();
   for (size_t i = 0; i < count && !std::feof(file); ++i) {
      std::string key, value;
      DrmDumpReadLine(file, key);
      DrmDumpReadLine(file, value);
      map[key] = value;
   }
}

} // namespace

void DrmVnicResource::Dump(FILE* file) const {
   // The reservation is 32 bits wide: widen it so "%ld" prints the value, not stack bytes.
   std::fprintf(file, "DrmVnicResource:%ld\t%s\n", static_cast<long>(_reservation),
                DrmDumpText(_pnicListKey));
   std::fputs("_uplinkTeam\n", file);
   DumpLines(_uplinkTeam, file);
}

void DrmVnicResource::Load(FILE* file) {
   // Starts from the current value, so a line that doesn't match leaves the reservation unchanged.
   long reservation = _reservation;
   DrmDumpScan(file, "DrmVnicResource:%ld\t", &reservation);
   // Where long has 64 bits, a larger number can be read than the field holds; 3000000000 is
   // stored as 2147483647 instead of wrapping negative.
   _reservation = static_cast<int32_t>(std::clamp<long>(
       reservation, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
   DrmDumpReadLine(file, _pnicListKey);
   DrmDumpScan(file, "_uplinkTeam\n");
   LoadLines(_uplinkTeam, file);
}

void DrmVnic::Dump(FILE* file) const {
   std::fprintf(file, "DrmVnic:%s\t%s\t%s\n", DrmDumpText(_key),
                _switchKind == kDrmSwitchPloxa ? "Ploxa" : "DVS", DrmDumpText(_switchUuid));
   _resource.Dump(file);
}

void DrmVnic::Load(FILE* file) {
   DrmDumpExpect(file, "DrmVnic:");
   std::string kind;
   DrmDumpReadWord(file, _key);
   DrmDumpReadWord(file, kind);
   // Any word other than "Ploxa" loads as a DVS switch, matching Dump, which writes "DVS" for
   // every other kind.
   _switchKind = kind == "Ploxa" ? kDrmSwitchPloxa : kDrmSwitchDvs;
   DrmDumpReadLine(file, _switchUuid);
   _resource.Load(file);
}

void DrmNetVm::AddVnic(int32_t deviceKey, int32_t reservation, int32_t switchKind,
                       const std::vector<std::string>& uplinkTeam, const std::string& switchUuid,
                       const std::string& pnicListKey) {
   Pelion::Ref<DrmVnic> vnic(new DrmVnic());
   // The key joins name and device key with nothing between them: VM "web" with device 4000 gives
   // "web4000". The host's assignment maps are looked up by this string, so both sides have to
   // form it alike.
   vnic->_key = Pelion::FormatString("%1%2", _name, deviceKey);
   vnic->_resource._reservation = reservation;
   vnic->_resource._uplinkTeam = uplinkTeam;
   vnic->_resource._pnicListKey = pnicListKey;
   vnic->_switchUuid = switchUuid;
   vnic->_switchKind = switchKind;
   // Finds the first vNIC with a strictly smaller reservation. Adding 300 to 500, 300, 100 puts it
   // just before 100. The order matters because placement walks the list one vNIC at a time, and
   // large reservations are easier to fit while the pNICs are still free.
   auto at = std::find_if(_vnics.begin(), _vnics.end(), [&](const Pelion::Ref<DrmVnic>& v) {
      return v->_resource._reservation < reservation;
   });
   _vnics.insert(at, vnic);
}

int32_t DrmNetVm::GetTotalReservation() const {
   int64_t sum = 0;
   for (const auto& vnic : _vnics) {
      sum += vnic->_resource._reservation;
   }
   // Three vNICs of 1000000000 each sum to 3000000000 and are returned as 2147483647.
   return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
}

void DrmNetVm::Dump(FILE* file) const {
   std::fprintf(file, "DrmNetVm:%u\t%u\t%s\n", _violating ? 1u : 0u, _uplinksAreNames ? 1u : 0u,
                DrmDumpText(_name));
   std::fprintf(file, "_vnics\t%zu\n", _vnics.size());
   for (const auto& vnic : _vnics) {
      vnic->Dump(file);
   }
}

void DrmNetVm::Load(FILE* file) {
   // Both flags start at 0, so a header line that cannot be parsed leaves them false.
   int violating = 0, uplinksAreNames = 0;
   DrmDumpScan(file, "DrmNetVm:%d\t%d\t", &violating, &uplinksAreNames);
   _violating = violating == 1;
   _uplinksAreNames = uplinksAreNames == 1;
   DrmDumpReadWord(file, _name);
   size_t count = 0;
   DrmDumpScan(file, "_vnics\t%zu\n", &count);
   for (size_t i = 0; i < count && !std::feof(file); ++i) {
      Pelion::Ref<DrmVnic> vnic(new DrmVnic());
      vnic->Load(file);
      // Entries are appended in file order, without clearing or sorting the list. The descending
      // order comes from the dump, which wrote the list as AddVnic kept it.
      _vnics.push_back(vnic);
   }
}

DrmNetHost::DrmNetHost(const std::string& name, const UsageMap& pnicCapacity,
                       const StringMap& knownAssignment)
    : _name(name), _pnicCapacity(pnicCapacity), _knownAssignment(knownAssignment) {}

// The base is built afresh instead of copied. The maps become independent, but the VM records stay
// shared, so a policy list or violating flag written through one copy is seen through the other.
DrmNetHost::DrmNetHost(const DrmNetHost& other)
    : Pelion::ObjectImpl(), _name(other._name), _violating(other._violating), _vms(other._vms),
      _pnicCapacity(other._pnicCapacity), _knownAssignment(other._knownAssignment),
      _assignment(other._assignment), _uplinkToPnic(other._uplinkToPnic),
      _pnicLists(other._pnicLists), _pnicUsage(other._pnicUsage) {}

// Stores its result in the vNIC records themselves, although both the host and the VM are const
// here. The list is valid only for the host that prepared it last, so it has to run again before
// the VM is placed on another host.
void DrmNetHost::PrepareUplinkPolicies(const DrmNetVm& vm) const {
   for (const auto& vnic : vm._vnics) {
      if (vnic->_switchKind == kDrmSwitchDvs) {
         if (!vm._uplinksAreNames) {
            // The team already holds pNIC names, so no translation by host is needed.
            vnic->_policyPnics = vnic->_resource._uplinkTeam;
            continue;
         }
         // Cleared so that pNICs translated for a previously tested host don't remain. If this
         // host has no entry for the switch, the list stays empty.
         vnic->_policyPnics.clear();
         auto uplinks = _uplinkToPnic.find(vnic->_switchUuid);
         if (uplinks == _uplinkToPnic.end()) {
            continue;
         }
         for (const auto& uplink : vnic->_resource._uplinkTeam) {
            auto pnic = uplinks->second.find(uplink);
            // Uplinks that this host doesn't map to a pNIC are left out.
            if (pnic != uplinks->second.end()) {
               vnic->_policyPnics.push_back(pnic->second);
            }
         }
      } else if (vnic->_switchKind == kDrmSwitchPloxa && DrmFeatureEnabled(67)) {
         auto list = _pnicLists.find(vnic->_resource._pnicListKey);
         if (list != _pnicLists.end()) {
            vnic->_policyPnics = list->second;
         }
      }
   }
}

// Picks the permitted pNIC with the most free bandwidth and then tests the reservation against
// that one alone. That is enough: if the freest pNIC cannot take it, no other permitted one can.
// With 300 free on one and 600 on another, a reservation of 500 goes to the second, and one of 700
// fails.
bool DrmNetHost::PlacementAlgo(const DrmVnic& vnic, const UsageMap& usage,
                               std::string& chosen) const {
   const std::string* best = nullptr;
   int64_t bestFree = 0;
   int32_t bestCapacity = 0;
   for (const auto& [pnic, capacity] : _pnicCapacity) {
      if (!vnic._policyPnics.empty() &&
          std::find(vnic._policyPnics.begin(), vnic._policyPnics.end(), pnic) ==
              vnic._policyPnics.end()) {
         continue;
      }
      auto used = usage.find(pnic);
      // Free bandwidth can be negative, since AddRunningVm also books reservations that don't fit.
      // The difference is therefore taken in 64 bits.
      int64_t free = int64_t{capacity} - (used == usage.end() ? 0 : used->second);
      // The null test lets the first permitted pNIC win even with negative free bandwidth. On a
      // tie, the name that sorts first in the map is kept.
      if (best == nullptr || free > bestFree) {
         best = &pnic;
         bestFree = free;
         bestCapacity = capacity;
      }
   }
   if (best == nullptr) {
      DrmLog(kLogVerbose, "DrmNetHost::PlacementAlgo: no candidate pnics");
      return false;
   }
   // Set before the capacity test, so a caller that gets false can still tell which pNIC came
   // closest. AddRunningVm relies on this; an empty string means there was no candidate at all.
   chosen = *best;
   auto used = usage.find(chosen);
   int64_t after = int64_t{used == usage.end() ? 0 : used->second} + vnic._resource._reservation;
   if (after <= bestCapacity) {
      return true;
   }
   DrmLog(kLogVerbose, "DrmNetHost::PlacementAlgo: no pnic has enough capacity");
   return false;
}

// Decides whether a vNIC may keep the pNIC already known for it. A refusal isn't final, since both
// callers then turn to PlacementAlgo.
bool DrmNetHost::CanUsePnic(const std::string& pnic, const DrmVnic& vnic,
                            const UsageMap& usage) const {
   auto capacity = _pnicCapacity.find(pnic);
   if (capacity == _pnicCapacity.end()) {
      DrmLog(kLogWarning, "pNIC %1 on host %2 has no capacity. Ignore pNIC for vNIC %3 placement",
             pnic, _name, vnic._key);
      return false;
   }
   const int32_t reservation = vnic._resource._reservation;
   if (reservation > capacity->second) {
      DrmLog(kLogWarning, "vNIC %1 reservation %2 exceeds pnic capacity %3", vnic._key, reservation,
             capacity->second);
      return false;
   }
   auto used = usage.find(pnic);
   if (used != usage.end()) {
      // A reservation that exactly fills the pNIC is accepted: with capacity 1000 and 600 used,
      // 400 fits and 401 doesn't. The sum is widened so it cannot overflow.
      return int64_t{used->second} + reservation <= capacity->second;
   }
   // Nothing is booked on this pNIC yet and the reservation was already compared with its full
   // capacity, so only the policy list is left to check.
   if (std::find(vnic._policyPnics.begin(), vnic._policyPnics.end(), pnic) !=
       vnic._policyPnics.end()) {
      return true;
   }
   DrmLog(kLogWarning, "vNIC %1 uplink policy has no pNICs", vnic._key);
   return false;
}

bool DrmNetHost::CheckVm(const DrmNetVm& vm, UsageMap& usage) {
   PrepareUplinkPolicies(vm);
   for (const auto& vnic : vm._vnics) {
      std::string pnic;
      auto known = _knownAssignment.find(vnic->_key);
      // The known pNIC is tested against the caller's usage, which already includes the vNICs of
      // this VM placed earlier in the loop.
      if (known != _knownAssignment.end() && CanUsePnic(known->second, *vnic, usage)) {
         pnic = known->second;
      } else if (!PlacementAlgo(*vnic, usage, pnic)) {
         DrmLog(kLogVerbose,
                "DrmNetHost::CheckVm Unable to place Vm due to insufficient host networking "
                "capacity.vnic: %1",
                vnic->_key);
         return false;
      }
      // Booked at once so that the VM's own vNICs compete with each other. Two of 600 cannot both
      // go on a single pNIC of 1000.
      usage[pnic] += vnic->_resource._reservation;
   }
   return true;
}

void DrmNetHost::AddRunningVm(Pelion::Ref<DrmNetVm> vm) {
   PrepareUplinkPolicies(*vm);
   // The VM is registered before its vNICs are placed and stays registered even if one doesn't
   // fit, because it is already running on the host.
   _vms.push_back(vm);
   for (const auto& vnic : vm->_vnics) {
      auto known = _knownAssignment.find(vnic->_key);
      if (known != _knownAssignment.end() && CanUsePnic(known->second, *vnic, _pnicUsage)) {
         _assignment[vnic->_key] = known->second;
         _pnicUsage[known->second] += vnic->_resource._reservation;
         continue;
      }
      std::string pnic;
      if (!PlacementAlgo(*vnic, _pnicUsage, pnic)) {
         DrmLog(kLogWarning,
                "vNIC %1 is violating network reservation on host %2. uuid=%3 reservation=%4",
                vnic->_key, _name, vnic->_switchUuid, vnic->_resource._reservation);
         _violating = true;
         vm->_violating = true;
      }
      // After a failed placement, a name here means the pNIC is overbooked on purpose, so that
      // usage shows the real load. Without a name nothing is booked, and RemoveVm finds no
      // assignment to take back.
      if (!pnic.empty()) {
         _assignment[vnic->_key] = pnic;
         _pnicUsage[pnic] += vnic->_resource._reservation;
      }
   }
}

void DrmNetHost::RemoveVm(DrmNetVm* vm) {
   vm->_violating = false;
   for (const auto& vnic : vm->_vnics) {
      // A zero reservation added nothing to the usage, so there is nothing to subtract.
      if (vnic->_resource._reservation == 0) {
         continue;
      }
      auto assigned = _assignment.find(vnic->_key);
      if (assigned == _assignment.end()) {
         continue;
      }
      // The amount comes off the pNIC recorded when the vNIC was booked, which needs the same
      // reservation value as then. Erasing the assignment keeps a second call from subtracting it
      // again.
      _pnicUsage[assigned->second] -= vnic->_resource._reservation;
      _assignment.erase(assigned);
   }
   // The host's flag is dropped only when no pNIC is above its capacity any more. If one of 1000
   // carries 1300 and the VM leaving it held 200, 1100 remains and the host stays violating; had
   // it held 300, the flags of the host and of all its registered VMs would be cleared.
   if (_violating) {
      bool over = std::any_of(_pnicCapacity.begin(), _pnicCapacity.end(), [&](const auto& entry) {
         auto used = _pnicUsage.find(entry.first);
         return used != _pnicUsage.end() && used->second > entry.second;
      });
      if (!over) {
         _violating = false;
         for (const auto& registered : _vms) {
            registered->_violating = false;
         }
      }
   }
   // Matched by object identity, not by name. This comes last because erasing the entry may
   // release the final reference to the VM, after which vm must not be used.
   auto at = std::find_if(_vms.begin(), _vms.end(),
                          [&](const Pelion::Ref<DrmNetVm>& v) { return v.Get() == vm; });
   if (at != _vms.end()) {
      _vms.erase(at);
   }
}

void DrmNetHost::Dump(FILE* file) const {
   DumpStringMap(_knownAssignment, file);
   DumpStringMap(_assignment, file);
   std::fprintf(file, "MapSize:%zu\n", _pnicCapacity.size());
   for (const auto& [pnic, capacity] : _pnicCapacity) {
      std::fprintf(file, "%s\n", DrmDumpText(pnic));
      std::fprintf(file, "%d\n", capacity);
   }
   // The section label is the same for both nested maps, so only their order in the file tells
   // them apart when loading.
   std::fprintf(file, "MultiMapSize:%zu\n", _uplinkToPnic.size());
   for (const auto& [uuid, uplinks] : _uplinkToPnic) {
      std::fprintf(file, "%s\n", DrmDumpText(uuid));
      DumpStringMap(uplinks, file);
   }
   std::fprintf(file, "MultiMapSize:%zu\n", _pnicLists.size());
   for (const auto& [key, pnics] : _pnicLists) {
      std::fprintf(file, "%s\n", DrmDumpText(key));
      DumpLines(pnics, file);
   }
}

void DrmNetHost::Load(FILE* file) {
   LoadStringMap(_knownAssignment, file);
   LoadStringMap(_assignment, file);
   size_t count = 0;
   DrmDumpScan(file, "MapSize:%zu\n", &count);
   _pnicCapacity.clear();
   for (size_t i = 0; i < count && !std::feof(file); ++i) {
      std::string pnic, value;
      DrmDumpReadLine(file, pnic);
      DrmDumpReadLine(file, value);
      // Text that isn't a number becomes capacity 0.
      _pnicCapacity[pnic] = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
   }
   // Reset before each section; otherwise a header that fails to parse would reuse the count of
   // the section before it.
   count = 0;
   DrmDumpScan(file, "MultiMapSize:%zu\n", &count);
   _uplinkToPnic.clear();
   for (size_t i = 0; i < count && !std::feof(file); ++i) {
      std::string uuid;
      DrmDumpReadLine(file, uuid);
      // Indexing creates the entry for this switch, and the inner map is then filled in place.
      LoadStringMap(_uplinkToPnic[uuid], file);
   }
   count = 0;
   DrmDumpScan(file, "MultiMapSize:%zu\n", &count);
   _pnicLists.clear();
   for (size_t i = 0; i < count && !std::feof(file); ++i) {
      std::string key;
      DrmDumpReadLine(file, key);
      LoadLines(_pnicLists[key], file);
   }
}

} // namespace Lodar
