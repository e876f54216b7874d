// The scheduler's record of one hypervisor host.
#pragma once

#include "qor/lodar/algo/drmEntities.h"
#include "qor/lodar/algo/drmNetwork.h"

#include <map>
#include <string>

namespace Lodar {

// Five per-resource amounts.
struct DrmCapacity {
   int32_t v[kDrmNumResources] = {0, 0, 0, 0, 0};
   int32_t& operator[](int rsc) { return v[rsc]; }
   int32_t operator[](int rsc) const { return v[rsc]; }
   bool operator==(const DrmCapacity&) const = default;
};

class DrmHost : public DrmObject {
public:
   DrmHost(Pelion::Ref<DrmMoRef> moRef, uint64_t id, const std::string& name, int32_t version,
           int32_t state, int32_t numCpuCores, int32_t numLogicalCpus, int32_t cpuMhzPerCore,
           int32_t cpuCapacity, int32_t memCapacity, int32_t rawCpu, int32_t rawMem, bool flag,
           int32_t attr7, bool boolA, bool boolB, int64_t attr64, bool refusesPlacement);
   ~DrmHost() override;

   int32_t GetType() const override { return kDrmTypeHost; }
   void Dump(FILE* file) const override;
   bool Load(FILE* file) override;
   virtual int32_t GetState() const { return _state; }
   virtual void SetState(int32_t state) { _state = state; }

   // CPU is reduced by what the uncapped raw CPU exceeds the raw CPU by, never raised.
   void SetCapacity(int32_t cpu, int32_t mem);

   // The VM limit to enforce, -1 for none. The engine stores 0 when its input gives no
   // limit, and a limit of 0 would otherwise refuse every VM.
   int32_t GetEffectiveVmLimit() const { return _vmLimit > 0 ? _vmLimit : -1; }

   int32_t _state;
   bool _flag;
   int32_t _numCpuCores;
   int32_t _numLogicalCpus;
   int32_t _cpuMhzPerCore;
   int32_t _attr4 = 0;
   int32_t _attr5 = 0;
   int32_t _attr6 = 0;
   int64_t _attr64;
   // major << 16 | minor << 8
   int32_t _version;
   DrmCapacity _rawCapacity;
   DrmCapacity _uncapRawCapacity;
   DrmCapacity _capacity;
   DrmCapacity _uncapCapacity;
   // Power-management level.
   int32_t _attr7;
   bool _boolA;
   bool _boolB;
   bool _refusesPlacement;
   std::map<std::string, int32_t> _availPortsPerDvs;
   // network key -> switch key
   std::map<std::string, std::string> _network2Switch;
   DrmIdSet _connectedDatastores;
   int32_t _flashFreeMb = 0;
   // -1 until the engine sets them; 0 when its input has none.
   int32_t _vmLimit = -1;
   int32_t _vcpuLimit = -1;
   Pelion::Ref<DrmNetHost> _netHost;
   // Network bandwidth.
   uint32_t _attr8 = 0;
};

} // namespace Lodar
