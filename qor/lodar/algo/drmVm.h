// The scheduler's record of one virtual machine.
#pragma once

#include "qor/lodar/algo/drmDisk.h"
#include "qor/lodar/algo/drmEntities.h"
#include "qor/lodar/algo/drmFaultMap.h"
#include "qor/lodar/algo/drmNetwork.h"

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Lodar {

class DrmHost;

// Power-state codes.
enum DrmPowerState : int32_t {
   kDrmPoweredOn = 1,
   kDrmPoweredOff = 2,
   kDrmOff2 = 3,
   kDrmMoved = 4,
   kDrmPoweringOn = 5,
   kDrmSpare = 6,
};

// A predicted overhead that means "no prediction": 2147483647 * 524288 bytes.
constexpr uint64_t kDrmNoOverheadPrediction = 1125899906318336ull;
// The most predicted-overhead entries a record may carry.
constexpr size_t kDrmMaxPredictedOverheads = 64;

// One network attachment of a VM.
struct DrmVmNetwork {
   int32_t _value = 0;
   std::string _switchKey;
   std::string _deviceName;
   int32_t _numPorts = 0;
   bool operator==(const DrmVmNetwork&) const = default;
};

class DrmVmFtInfo : public Pelion::ObjectImpl {
public:
   void Dump(FILE* file) const;
   void Load(FILE* file);

   DrmIdSet _enabledVmsInGroup;
   bool _isPrimary = false;
   bool _forceDisabled = false;
   bool _isRr = false;
   std::list<DrmIdSet> _islands;
   std::unique_ptr<DrmIdSet> _setToUse;
};

class DrmVm : public DrmNode {
public:
   DrmVm(uint64_t id, Pelion::Ref<DrmMoRef> moRef, const std::string& name,
         const DrmResourceConfigSpec& spec, int32_t powerState, bool holdsReservationWhenOff,
         uint64_t registeredHostId);
   ~DrmVm() override;

   int32_t GetType() const override { return kDrmTypeVm; }
   void Dump(FILE* file) const override;
   // False when the predicted-overhead map is refused; nothing after it is read then.
   bool Load(FILE* file) override;
   // vCPUs for CPU, configured memory MB otherwise.
   int32_t GetSize(int rsc) const override { return rsc == kDrmCpu ? _numVcpus : _memSizeMb; }
   // The reservation while it counts: running or powering on, or off and holding it.
   int32_t GetMin(int rsc) const override;

   // CPU: the CPU reservation; memory: the memory reservation plus the overhead.
   int32_t GetReservation(int rsc) const;
   bool HoldsReservationWhileOff() const;
   // The memory overhead in MB: a usable overhead limit of the original settings, else
   // `_memOverheadMb`.
   int32_t GetEffectiveValue() const;
   // Also raises the memory limit to the size unless a real limit already lies at or below it.
   void SetMemSize(int32_t mb);
   // The overhead predicted for `host` in whole MB, `_memOverheadMb` without prediction.
   int32_t GetPredictedOverheadMb(const DrmHost* host) const;
   int32_t GetOverheadSaving(const DrmHost* host) const;
   void SetPowerState(int32_t state) { _powerState = state; }
   void SetPoweredOff() { _powerState = kDrmPoweredOff; }
   // Off, with a "powerOnVm" fault for the whole cluster.
   void FailPowerOn(const FaultEntry& entry, DrmFaultMap& faultMap);
   int32_t GetNetworkReservation() const;
   void AddAffineVm(uint64_t id) { _affineVMs.insert(id); }
   void AddIncompatibleVm(uint64_t id) { _incompatibleVMs.insert(id); }

   void DumpPredictedOverheadMap(FILE* file) const;
   // False when the count line does not match, the count exceeds 64 (nothing more is read),
   // or an entry cannot be read; entries read before stay.
   bool LoadPredictedOverheadMap(FILE* file);
   void SetPredictedOverhead(const std::string& key, uint64_t bytes) {
      _predictedOverheadMap[key] = bytes;
   }
   // The smallest prediction; kDrmNoOverheadPrediction for none.
   uint64_t GetMinPredictedOverhead() const;

   std::string _vmKey;
   // 3: fully automated.
   int32_t _mode = 3;
   DrmIdSet _affineVMs;
   int32_t _powerState;
   int32_t _numVcpus = 0;
   int32_t _memSizeMb = 0;
   int32_t _attr7 = 0;
   int32_t _unrecordedAttr = 0;
   int32_t _flashReservationMb = 0;
   double _lumoTimes[3] = {-1.0, 0.0, -1.0};
   int32_t _memOverheadMb = 0;
   int32_t _attr9 = 0;
   std::map<std::string, uint64_t> _predictedOverheadMap;
   Pelion::Ref<DrmVmFtInfo> _ftInfo;
   std::vector<Pelion::Ref<DrmDisk>> _disks;
   Pelion::Ref<DrmNetVm> _netVm;
   std::vector<DrmVmNetwork> _networks;
   std::string _collectionId;
   std::string _childForkGroupId;
   std::string _parentForkGroupId;
   // An agent VM: its reservation counts also when off.
   bool _holdsReservationWhenOff;
   bool _boolB = false;
   bool _boolC = false;
   bool _isTuroCollection = false;
   DrmIdSet _incompatibleVMs;
   DrmIdSet _compatibleHosts;
   DrmIdSet _compatibleHostsNoHardRules;
   DrmIdSet _preferredHosts;
   DrmAlloc _origAlloc;
   uint64_t _registeredHostId;
   uint64_t _hostId = kDrmNoId;
};

} // namespace Lodar
