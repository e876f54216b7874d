// VM records: reservations, overheads and the VM record.
#include "qor/lodar/algo/drmVm.h"

#include "qor/lodar/algo/drmDump.h"
#include "qor/lodar/algo/drmHost.h"
#include "qor/lodar/algo/drmIdSet.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmReason.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Lodar {

namespace {

// Holds the VM record's arithmetic for reservations and memory overhead, and its text dump and
// load. Reservations come from the current allocation, while an overhead limit comes from the
// original one and takes precedence over the measured overhead. Predicted overheads are kept in
// bytes per host key and converted to MB on request. Dump and Load walk the same sequence of
// sections, so their order and labels must change together. Load expects a fresh record, since its
// network, disk and island lists are appended to and not cleared.
unsigned long long U(uint64_t v) {
   return static_cast<unsigned long long>(v);
}

// Clamps while the value is still 64 bits wide, because narrowing first would lose the excess:
// 2147483647 + 100 gives 2147483647, not a negative number.
int32_t Saturate(int64_t value) {
   return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
}

// Off states count only for a VM that holds its reservation when off; a state code outside the
// enum counts as not reserving.
bool CountsReservation(int32_t state, bool holdsWhenOff) {
   switch (state) {
   case kDrmPoweredOn:
   case kDrmMoved:
   case kDrmPoweringOn:
   case kDrmSpare:
      return true;
   case kDrmPoweredOff:
   case kDrmOff2:
      return holdsWhenOff;
   default:
      return false;
   }
}

void DumpLabelledText(const char* label, const std::string& text, FILE* file) {
   std::fprintf(file, "%s\t%s\n", label, DrmDumpText(text));
}

// The text is taken as the rest of the line after the label and tab, so it may contain spaces. The
// label must equal the one passed to DumpLabelledText.
void LoadLabelledText(const char* label, std::string& text, FILE* file) {
   DrmDumpExpect(file, label);
   DrmDumpScan(file, "\t");
   DrmDumpReadLine(file, text);
}

} // namespace

void DrmVmFtInfo::Dump(FILE* file) const {
   std::fprintf(file, "DrmVmFtInfo::_isPrimary\t%d\t\n", _isPrimary ? 1 : 0);
   std::fprintf(file, "DrmVmFtInfo::_isRr\t%d\t\n", _isRr ? 1 : 0);
   std::fprintf(file, "DrmVmFtInfo::_forceDisabled\t%d\t\n", _forceDisabled ? 1 : 0);
   std::fprintf(file, "DrmVmFtInfo::_islands\t%zu\t\n", _islands.size());
   for (const auto& island : _islands) {
      DumpIdSet(island, file);
   }
   std::fprintf(file, "DrmVmFtInfo::_enabledVmsInGroup\t%zu\t\n", _enabledVmsInGroup.size());
   for (uint64_t id : _enabledVmsInGroup) {
      std::fprintf(file, "%llu\t", U(id));
   }
   std::fputs("\n", file);
   // The flag separates a missing set from an empty one, which a bare list of ids could not do.
   std::fprintf(file, "DrmVmFtInfo::_hasSetToUse\t%d\t\n", _setToUse ? 1 : 0);
   if (_setToUse) {
      DumpNamedIdSet(*_setToUse, file, "DrmVmFtInfo::_setToUse");
   }
}

void DrmVmFtInfo::Load(FILE* file) {
   int flag = 0;
   DrmDumpScan(file, "DrmVmFtInfo::_isPrimary\t%d\t\n", &flag);
   _isPrimary = flag == 1;
   // Resetting the flag before the next scan keeps a line that does not match from inheriting the
   // previous answer.
   flag = 0;
   DrmDumpScan(file, "DrmVmFtInfo::_isRr\t%d\t\n", &flag);
   _isRr = flag == 1;
   flag = 0;
   DrmDumpScan(file, "DrmVmFtInfo::_forceDisabled\t%d\t\n", &flag);
   _forceDisabled = flag == 1;
   size_t count = 0;
   DrmDumpScan(file, "DrmVmFtInfo::_islands\t%zu\t\n", &count);
   // The count is only what the file claims, so the end-of-file test stops a truncated dump from
   // adding empty islands up to that number.
   for (size_t i = 0; i < count && !std::feof(file); ++i) {
      DrmIdSet island;
      LoadIdSet(island, file);
      _islands.push_back(island);
   }
   count = 0;
   DrmDumpScan(file, "DrmVmFtInfo::_enabledVmsInGroup\t%zu\t\n", &count);
   for (size_t i = 0; i < count; ++i) {
      unsigned long long id = 0;
      if (DrmDumpScan(file, "%llu\t", &id) != 1) {
         break;
      }
      _enabledVmsInGroup.insert(id);
   }
   DrmDumpScan(file, "\n");
   int hasSet = 0;
   DrmDumpScan(file, "DrmVmFtInfo::_hasSetToUse\t%d\t\n", &hasSet);
   if (hasSet == 1) {
      _setToUse = std::make_unique<DrmIdSet>();
      LoadNamedIdSet(*_setToUse, file, "DrmVmFtInfo::_setToUse");
   }
}

DrmVm::DrmVm(uint64_t id, Pelion::Ref<DrmMoRef> moRef, const std::string& name,
             const DrmResourceConfigSpec& spec, int32_t powerState, bool holdsReservationWhenOff,
             uint64_t registeredHostId)
    : DrmNode(id, std::move(moRef), name, nullptr, spec), _powerState(powerState),
      _holdsReservationWhenOff(holdsReservationWhenOff), _registeredHostId(registeredHostId) {}

DrmVm::~DrmVm() = default;

int32_t DrmVm::GetReservation(int rsc) const {
   const DrmResourceAlloc& alloc = _alloc.Get(rsc);
   const int32_t reservation = alloc.reservationSet ? alloc.reservation : 0;
   if (rsc == kDrmMem) {
      // Added in 64 bits and then saturated, as a large reservation plus overhead can exceed
      // int32_t. A reservation of 1024 with an overhead of 100 gives 1124; an unset reservation
      // still gives 100.
      return Saturate(int64_t{reservation} + GetEffectiveValue());
   }
   return reservation;
}

int32_t DrmVm::GetMin(int rsc) const {
   return CountsReservation(_powerState, _holdsReservationWhenOff) ? GetReservation(rsc) : 0;
}

bool DrmVm::HoldsReservationWhileOff() const {
   return _holdsReservationWhenOff && (_powerState == kDrmPoweredOff || _powerState == kDrmOff2);
}

int32_t DrmVm::GetEffectiveValue() const {
   const DrmResourceAlloc& mem = _origAlloc._mem;
   // The cast yields -1, which, like kDrmNoLimit, marks the limit as unusable. With a measured
   // overhead of 100, a limit of 250 returns 250, while -1 or 100000000 returns 100.
   if (mem.overheadLimitSet && mem.overheadLimit != static_cast<int32_t>(0xFFFFFFFFu) &&
       mem.overheadLimit != kDrmNoLimit) {
      return mem.overheadLimit;
   }
   return _memOverheadMb;
}

void DrmVm::SetMemSize(int32_t mb) {
   _memSizeMb = mb;
   DrmResourceAlloc& mem = _alloc._mem;
   // An existing real limit of 2048 survives a size of 4096, but one of 8192 is replaced by 4096,
   // as is an unset or unlimited one. Only _alloc changes; _origAlloc keeps the configured
   // settings.
   if (mem.limitSet && mem.limit != kDrmNoLimit && mem.limit <= mb) {
      return;
   }
   mem.limit = mb;
   mem.limitSet = true;
}

// The host must not be null here; GetOverheadSaving makes that check before calling.
int32_t DrmVm::GetPredictedOverheadMb(const DrmHost* host) const {
   const DrmMoRef* ref = host->GetMoRef();
   if (ref == nullptr) {
      return _memOverheadMb;
   }
   auto found = _predictedOverheadMap.find(ref->GetIdString());
   // The sentinel has to be caught before the conversion, which would otherwise turn it into
   // 1073741824 MB.
   if (found == _predictedOverheadMap.end() || found->second == kDrmNoOverheadPrediction) {
      return _memOverheadMb;
   }
   // Adding 1048575 rounds up to whole MB: 1048576 bytes give 1 and 1048577 give 2.
   return static_cast<int32_t>((found->second + 1048575) / 1048576);
}

int32_t DrmVm::GetOverheadSaving(const DrmHost* host) const {
   if (host == nullptr) {
      return 0;
   }
   // Positive when the host is predicted to need less than the current overhead: 100 against 80
   // gives 20. Without a usable prediction both terms are equal and the saving is 0.
   return _memOverheadMb - GetPredictedOverheadMb(host);
}

void DrmVm::FailPowerOn(const FaultEntry& entry, DrmFaultMap& faultMap) {
   _powerState = kDrmPoweredOff;
   AddFault(faultMap, kDrmReasonPowerOnVm, GetId(), kDrmNoId, entry);
}

int32_t DrmVm::GetNetworkReservation() const {
   return _netVm ? _netVm->GetTotalReservation() : 0;
}

uint64_t DrmVm::GetMinPredictedOverhead() const {
   uint64_t least = kDrmNoOverheadPrediction;
   // The flag lets the first entry replace the starting value even if it is larger than the
   // sentinel, which is not the largest uint64_t.
   bool any = false;
   for (const auto& [key, bytes] : _predictedOverheadMap) {
      if (!any || bytes < least) {
         least = bytes;
         any = true;
      }
   }
   return least;
}

void DrmVm::DumpPredictedOverheadMap(FILE* file) const {
   std::fprintf(file, "DrmVm::_predictedOverheadMap\t%zu\n", _predictedOverheadMap.size());
   for (const auto& [key, bytes] : _predictedOverheadMap) {
      // The key goes last because the loader takes the remainder of the line as the key, spaces
      // included.
      std::fprintf(file, "%llu\t%s\n", U(bytes), key.c_str());
   }
}

bool DrmVm::LoadPredictedOverheadMap(FILE* file) {
   int count = 0;
   // A signed count lets a negative number be recognised and refused before the cast to size_t.
   // Exactly 64 entries are still accepted.
   if (DrmDumpScan(file, "DrmVm::_predictedOverheadMap\t%d\n", &count) != 1 || count < 0 ||
       static_cast<size_t>(count) > kDrmMaxPredictedOverheads) {
      return false;
   }
   for (int i = 0; i < count; ++i) {
      unsigned long long bytes = 0;
      if (DrmDumpScan(file, "%llu\t", &bytes) != 1) {
         return false;
      }
      char key[kDrmDumpMaxText + 1];
      if (std::fgets(key, sizeof key, file) == nullptr) {
         return false;
      }
      size_t length = std::strlen(key);
      // The newline must go first, since a carriage return from a CRLF file is only the last
      // character after that. Leaving either in the key would make the lookup by host id string
      // fail.
      if (length > 0 && key[length - 1] == '\n') {
         key[--length] = '\0';
      }
      if (length > 0 && key[length - 1] == '\r') {
         key[--length] = '\0';
      }
      _predictedOverheadMap[key] = bytes;
   }
   return true;
}

void DrmVm::Dump(FILE* file) const {
   // The last flag tells Load whether a network record follows at the very end of the dump, after
   // the DrmNode part.
   std::fprintf(file, "DrmVm\t%d\t%llu\t%llu\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%u\t%u\t%u\t%u\n", _mode,
                U(_hostId), U(_registeredHostId), _powerState, _numVcpus, _memSizeMb, _attr7,
                _memOverheadMb, _attr9, _flashReservationMb, _holdsReservationWhenOff ? 1u : 0u,
                _boolB ? 1u : 0u, _boolC ? 1u : 0u, _netVm ? 1u : 0u);
   DumpNamedIdSet(_compatibleHosts, file, "DrmVm::_compatibleHosts");
   DumpNamedIdSet(_compatibleHostsNoHardRules, file, "DrmVm::_compatibleHostsNoHardRules");
   DumpNamedIdSet(_preferredHosts, file, "DrmVm::_preferredHosts");
   DumpNamedIdSet(_incompatibleVMs, file, "DrmVm::_incompatibleVMs");
   DumpNamedIdSet(_affineVMs, file, "DrmVm::_affineVMs");
   _origAlloc.Dump(file);
   std::fprintf(file, "DrmVm::LumoTimes\t%f\t%f\t%f\n", _lumoTimes[0], _lumoTimes[1],
                _lumoTimes[2]);
   DumpPredictedOverheadMap(file);
   std::fprintf(file, "DrmVm::_networks\t%d\n", static_cast<int>(_networks.size()));
   for (const auto& net : _networks) {
      std::fprintf(file, "DrmVmNetwork\t%d\t%d\t%s\t%s\n", net._value, net._numPorts,
                   DrmDumpText(net._switchKey), DrmDumpText(net._deviceName));
   }
   std::fprintf(file, "DrmVm::_ftInfo\t%d\n", _ftInfo ? 1 : 0);
   if (_ftInfo) {
      _ftInfo->Dump(file);
   }
   std::fprintf(file, "DrmVm::_disks\t%zu\n", _disks.size());
   for (const auto& disk : _disks) {
      disk->Dump(file);
   }
   std::fprintf(file, "DrmVm::_isTuroCollection\t%d\n", _isTuroCollection ? 1 : 0);
   DumpLabelledText("DrmVm::_collectionId", _collectionId, file);
   DumpLabelledText("DrmVm::_childForkGroupId", _childForkGroupId, file);
   DumpLabelledText("DrmVm::_parentForkGroupId", _parentForkGroupId, file);
   DrmNode::Dump(file);
   if (_netVm) {
      _netVm->Dump(file);
   }
}

bool DrmVm::Load(FILE* file) {
   // The id and flag fields are scanned through locals of the types the conversions expect. They
   // start from the current values, so fields the scan leaves unwritten keep them.
   unsigned long long hostId = _hostId, registeredHostId = _registeredHostId;
   int holds = _holdsReservationWhenOff, boolB = _boolB, boolC = _boolC, netVm = 0;
   DrmDumpScan(file, "DrmVm\t%d\t%llu\t%llu\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", &_mode,
               &hostId, &registeredHostId, &_powerState, &_numVcpus, &_memSizeMb, &_attr7,
               &_memOverheadMb, &_attr9, &_flashReservationMb, &holds, &boolB, &boolC, &netVm);
   _hostId = hostId;
   _registeredHostId = registeredHostId;
   _holdsReservationWhenOff = holds == 1;
   _boolB = boolB == 1;
   _boolC = boolC == 1;
   LoadNamedIdSet(_compatibleHosts, file, "DrmVm::_compatibleHosts");
   LoadNamedIdSet(_compatibleHostsNoHardRules, file, "DrmVm::_compatibleHostsNoHardRules");
   LoadNamedIdSet(_preferredHosts, file, "DrmVm::_preferredHosts");
   LoadNamedIdSet(_incompatibleVMs, file, "DrmVm::_incompatibleVMs");
   LoadNamedIdSet(_affineVMs, file, "DrmVm::_affineVMs");
   // A failure here is remembered but does not stop the load; the remaining sections are still
   // read and the result is false at the end.
   bool ok = _origAlloc.Load(file);
   DrmDumpScan(file, "DrmVm::LumoTimes\t%lf\t%lf\t%lf\n", &_lumoTimes[0], &_lumoTimes[1],
               &_lumoTimes[2]);
   // A refused map may leave the file position in the middle of its entries, so the sections after
   // it can no longer be located and the load ends here.
   if (!LoadPredictedOverheadMap(file)) {
      DrmLog(Pelion::Service::kLogError, "DrmVm::Load: predicted overhead map of VM %1 refused",
             _name);
      return false;
   }
   size_t count = 0;
   DrmDumpScan(file, "DrmVm::_networks\t%zu\n", &count);
   for (size_t i = 0; i < count && !std::feof(file); ++i) {
      DrmVmNetwork net;
      DrmDumpScan(file, "DrmVmNetwork\t%d\t%d\t", &net._value, &net._numPorts);
      std::string rest;
      DrmDumpReadLine(file, rest);
      // Splits at the first tab: "sw1", a tab and "eth0" give switch key sw1 and device name eth0.
      // Without a tab the whole text becomes the switch key and the device name is empty.
      const size_t tab = rest.find('\t');
      net._switchKey = rest.substr(0, tab);
      net._deviceName = tab == std::string::npos ? std::string() : rest.substr(tab + 1);
      // The dump format uses this word for an empty text, so it is turned back into one; a real
      // key with that spelling would also be cleared.
      if (net._switchKey == "EMPTY_STRING") {
         net._switchKey.clear();
      }
      if (net._deviceName == "EMPTY_STRING") {
         net._deviceName.clear();
      }
      _networks.push_back(net);
   }
   int ftInfo = 0;
   DrmDumpScan(file, "DrmVm::_ftInfo\t%d\n", &ftInfo);
   if (ftInfo != 0) {
      _ftInfo = new DrmVmFtInfo();
      _ftInfo->Load(file);
   }
   count = 0;
   DrmDumpScan(file, "DrmVm::_disks\t%zu\n", &count);
   for (size_t i = 0; i < count && !std::feof(file); ++i) {
      Pelion::Ref<DrmDisk> disk(new DrmDisk());
      disk->Load(file);
      _disks.push_back(disk);
   }
   int turo = 0;
   DrmDumpScan(file, "DrmVm::_isTuroCollection\t%d\n", &turo);
   _isTuroCollection = turo == 1;
   LoadLabelledText("DrmVm::_collectionId", _collectionId, file);
   LoadLabelledText("DrmVm::_childForkGroupId", _childForkGroupId, file);
   LoadLabelledText("DrmVm::_parentForkGroupId", _parentForkGroupId, file);
   // The base load stands before && so that it runs even when ok is already false; swapping the
   // operands would skip it and leave its text unread.
   ok = DrmNode::Load(file) && ok;
   // Uses the flag from the first line of the record, since nothing at this position announces the
   // section.
   if (netVm == 1) {
      _netVm = new DrmNetVm("", false);
      _netVm->Load(file);
   }
   return ok;
}

} // namespace Lodar
