// The statistics store of one cluster snapshot.
#pragma once

#include "pelion/core/Mutex.h"
#include "qor/lodar/algo/drmStats.h"

#include <array>
#include <map>

namespace Lodar {

class DrmDomainConfig;
class DrmModule;

// Base of the per-day storage records.
class DrmStorageStats : public Pelion::ObjectImpl {
public:
   void DumpBase(FILE* file) const;
   void LoadBase(FILE* file);
   int32_t _valid = 0;
   int32_t _day = 0;
   int64_t _duration = 0;
   int64_t _startTime = 0;
   int64_t _endTime = 0;
};

constexpr int kDrmPercentiles = 5;

class DrmDataStoreStats : public DrmStorageStats {
public:
   struct Entry {
      double oioR = 0, oioW = 0, latR = 0, latW = 0, vmLat = 0;
      int32_t iopR = 0, iosW = 0, wR = 0, wW = 0;
   };
   void Dump(FILE* file) const;
   void Load(FILE* file);
   Entry _entries[kDrmPercentiles];
   double _slope = 0, _intercept = 0;
};

class DrmQelvStats : public DrmStorageStats {
public:
   struct Entry {
      float oioR = 0, oioW = 0;
      int32_t wR = 0, wW = 0, rKbps = 0, wKbps = 0;
   };
   void Dump(FILE* file) const;
   void Load(FILE* file);
   Entry _entries[kDrmPercentiles];
   double _spaceCommittedAverageRate = 0;
};

class DrmVmCpuMemStats : public DrmStorageStats {
public:
   struct Entry {
      float memActive = 0, cpuActive = 0;
   };
   void Dump(FILE* file) const;
   void Load(FILE* file);
   Entry _entries[kDrmPercentiles];
};

// Seven day slots, each empty or filled.
template <typename Day> using DrmStorageHistory = std::array<Pelion::Ref<Day>, 7>;

class DrmDomainStats : public Pelion::ObjectImpl {
public:
   DrmDomainStats(int32_t historySecs, int32_t samplesPerStat);

   // True when it was made.
   bool GetOrCreateVmStats(uint64_t id, Pelion::Ref<DrmVmStats>& out);
   bool GetOrCreateHostStats(uint64_t id, Pelion::Ref<DrmHostStats>& out);
   // Only statistics whose current flag is set.
   bool FindVmStats(uint64_t id, Pelion::Ref<DrmVmStats>& out) const;
   bool FindHostStats(uint64_t id, Pelion::Ref<DrmHostStats>& out) const;
   bool FindVmCpuMemPercentiles(uint64_t id, Pelion::Ref<DrmVmCpuMemStats>& out) const;
   void AddVmSample(uint64_t vmId, int32_t i, uint64_t time, float value);
   void AddHostSample(uint64_t hostId, int32_t i, uint64_t time, float value);
   void AddSnapshotTime(uint64_t time);

   // False, logged, when an entity that should have statistics has none.
   bool PrepareStatistics(const DrmModule& module, DrmDomainConfig& domain);
   // Gives a VM without an established history an assumed demand.
   void AdjustNewVmStats(const DrmModule& module, DrmDomainConfig& domain, DrmVmStats& stats);
   bool TrimStatistics(const DrmDomainConfig& domain);

   virtual void Dump(FILE* file) const;
   virtual void Load(FILE* file);

   std::map<uint64_t, Pelion::Ref<DrmHostStats>> _hostStats;
   std::map<uint64_t, Pelion::Ref<DrmVmStats>> _vmStats;
   std::map<uint64_t, DrmStorageHistory<DrmDataStoreStats>> _datastoreStats;
   std::map<uint64_t, DrmStorageHistory<DrmQelvStats>> _qelvStats;
   // Guarded by _lock.
   std::map<uint64_t, Pelion::Ref<DrmVmCpuMemStats>> _vmCpuMemPercentiles;
   Pelion::Ref<RecentStatsCache> _snapshotTimes;
   int32_t _historySecs;
   int32_t _samplesPerStat;
   Pelion::Ref<Pelion::System::Mutex> _lock;
};

} // namespace Lodar
