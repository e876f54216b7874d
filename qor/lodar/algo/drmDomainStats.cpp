// The statistics store: feeding, preparing for a run, and its record.
#include "qor/lodar/algo/drmDomainStats.h"

#include "pelion/core/MutexLocker.h"
#include "pelion/core/SystemFactory.h"
#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmDump.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmModule.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace Lodar {

namespace {

unsigned long long U(uint64_t v) {
   return static_cast<unsigned long long>(v);
}

// Option positions read here.
constexpr int kOptEnableVmActiveAdjust = 1;

template <typename Day>
void DumpStorage(const char* label, const std::map<uint64_t, DrmStorageHistory<Day>>& map,
                 FILE* file) {
   std::fprintf(file, "%s\t%zu\n", label, map.size());
   for (const auto& [id, history] : map) {
      std::fprintf(file, "%llu\t", U(id));
      std::fprintf(file, "StatsHistory:\t%zu\n", history.size());
      for (size_t slot = 0; slot < history.size(); ++slot) {
         // Empty slots are written too, and the flag tells the loader whether a record follows the
         // line.
         std::fprintf(file, "ID:\t%d\t empty:%d\n", static_cast<int>(slot), history[slot] ? 0 : 1);
         if (history[slot]) {
            history[slot]->Dump(file);
         }
      }
   }
}

template <typename Day>
void LoadStorage(const char* label, std::map<uint64_t, DrmStorageHistory<Day>>& map, FILE* file) {
   int count = 0;
   DrmDumpExpect(file, label);
   DrmDumpScan(file, "\t%d\n", &count);
   for (int i = 0; i < count && !std::feof(file); ++i) {
      unsigned long long id = 0;
      int slots = 0;
      DrmDumpScan(file, "%llu\t", &id);
      DrmDumpScan(file, "StatsHistory:\t%d\n", &slots);
      DrmStorageHistory<Day>& history = map[id];
      // Starts from an empty history, so slots the dump marks as empty do not keep what an earlier
      // load left under this id.
      history = DrmStorageHistory<Day>();
      for (int s = 0; s < slots && !std::feof(file); ++s) {
         // Empty is the default, so a slot line that cannot be read is skipped and no record is
         // expected after it.
         int slot = 0, empty = 1;
         DrmDumpScan(file, "ID:\t%d\t empty:%d\n", &slot, &empty);
         if (empty == 1) {
            continue;
         }
         Pelion::Ref<Day> day(new Day());
         // Loaded before the slot number is checked: the record has to be read past even when it
         // is then dropped, or the next slot line would be looked for in the middle of it.
         day->Load(file);
         // A storage history has exactly seven slots.
         if (slot >= 0 && slot < static_cast<int>(history.size())) {
            history[slot] = day;
         }
      }
   }
}

} // namespace

// The snapshot ring is built from the parameters and not from the members, so the order in which
// the members are initialized does not matter.
DrmDomainStats::DrmDomainStats(int32_t historySecs, int32_t samplesPerStat)
    : _snapshotTimes(new RecentStatsCache(samplesPerStat, historySecs, 0, true)),
      _historySecs(historySecs), _samplesPerStat(samplesPerStat) {
   // In this class the lock guards only _vmCpuMemPercentiles; the other maps are read and written
   // without it.
   Pelion::System::GetSystemFactory()->CreateMutex(_lock);
}

// Returns true when the entry is new. An existing entry is handed out whether or not it is
// current, unlike in FindVmStats.
bool DrmDomainStats::GetOrCreateVmStats(uint64_t id, Pelion::Ref<DrmVmStats>& out) {
   // A snapshot creates its VMs' statistics in ascending id order: past the last one there is
   // nothing to search.
   auto at = _vmStats.end();
   // The last id is not below the wanted one, so lower_bound cannot return the end and may be read
   // at once. With ids 10, 20, 30, a request for 20 finds its entry, 25 is inserted before 30, and
   // 40 skips the search.
   if (!_vmStats.empty() && std::prev(at)->first >= id) {
      at = _vmStats.lower_bound(id);
      if (at->first == id) {
         out = at->second;
         return false;
      }
   }
   out = new DrmVmStats(id, _historySecs, _samplesPerStat);
   _vmStats.emplace_hint(at, id, out);
   return true;
}

bool DrmDomainStats::GetOrCreateHostStats(uint64_t id, Pelion::Ref<DrmHostStats>& out) {
   auto found = _hostStats.find(id);
   if (found != _hostStats.end()) {
      out = found->second;
      return false;
   }
   out = new DrmHostStats(id);
   _hostStats[id] = out;
   return true;
}

// An entry that is not marked current counts as absent, and `out` is then left untouched.
// PrepareStatistics relies on this to tell which VMs still need statistics.
bool DrmDomainStats::FindVmStats(uint64_t id, Pelion::Ref<DrmVmStats>& out) const {
   auto found = _vmStats.find(id);
   if (found == _vmStats.end() || !found->second->_current) {
      return false;
   }
   out = found->second;
   return true;
}

bool DrmDomainStats::FindHostStats(uint64_t id, Pelion::Ref<DrmHostStats>& out) const {
   auto found = _hostStats.find(id);
   if (found == _hostStats.end() || !found->second->_current) {
      return false;
   }
   out = found->second;
   return true;
}

bool DrmDomainStats::FindVmCpuMemPercentiles(uint64_t id,
                                             Pelion::Ref<DrmVmCpuMemStats>& out) const {
   Pelion::System::MutexLocker guard(*_lock);
   auto found = _vmCpuMemPercentiles.find(id);
   if (found == _vmCpuMemPercentiles.end()) {
      return false;
   }
   // The reference is copied under the lock, so the record stays alive for the caller even if its
   // map entry is replaced later.
   out = found->second;
   return true;
}

void DrmDomainStats::AddVmSample(uint64_t vmId, int32_t i, uint64_t time, float value) {
   Pelion::Ref<DrmVmStats> stats;
   GetOrCreateVmStats(vmId, stats);
   // Positions from kNumStats up hold a single value without a time, so `time` is dropped for
   // them. Lower positions are histories and receive a timed sample.
   if (i >= DrmVmStats::kNumStats) {
      stats->SetValue(i, value);
   } else {
      stats->AddSample(i, {time, value}, false);
   }
}

void DrmDomainStats::AddHostSample(uint64_t hostId, int32_t i, uint64_t time, float value) {
   Pelion::Ref<DrmHostStats> stats;
   GetOrCreateHostStats(hostId, stats);
   stats->AddSample(i, {time, value}, false);
}

void DrmDomainStats::AddSnapshotTime(uint64_t time) {
   CircularBuffer& ring = _snapshotTimes->_ring;
   // Times in the ring strictly ascend: of 100, 100, 90, 120 only 100 and 120 are kept. The count
   // is tested first because an empty ring has no last entry to compare with.
   if (ring.count == 0 || ring.Back().time < time) {
      ring.Push({time, 0.0f});
   }
}

// Works in a fixed order: check that the selected entities have statistics, complete those of
// running VMs, drop VMs without a known host, collapse the last minute, then trim. The checks come
// first, so a missing entry returns false before anything has changed.
bool DrmDomainStats::PrepareStatistics(const DrmModule& module, DrmDomainConfig& domain) {
   for (const auto& host : domain._hostsWithStats) {
      Pelion::Ref<DrmHostStats> stats;
      if (!FindHostStats(host->GetId(), stats)) {
         DrmLog(Pelion::Service::kLogError, "Host stats not found: id %1", host->GetId());
         return false;
      }
   }
   for (const auto& vm : domain._vmsWithStats) {
      Pelion::Ref<DrmVmStats> stats;
      if (!FindVmStats(vm->GetId(), stats)) {
         DrmLog(Pelion::Service::kLogError, "VM stats not found: id %1", vm->GetId());
         return false;
      }
   }
   std::vector<Pelion::Ref<DrmVm>> orphans;
   // The walk runs over a copy and removals wait until it has ended, so no erase can invalidate
   // its iterator.
   const DrmDomainConfig::VmSet vms = domain._vms;
   for (const auto& vm : vms) {
      const int32_t state = vm->_powerState;
      // These VMs are neither dropped for want of a host nor given statistics.
      if (state == kDrmPoweredOff || state == kDrmPoweringOn || state == kDrmSpare) {
         continue;
      }
      // A moved VM without a registered host is judged by _hostId. In the other states that reach
      // this point, a VM without a registered host becomes an orphan.
      uint64_t hostId = vm->_registeredHostId;
      if (hostId == kDrmNoId && state == kDrmMoved) {
         hostId = vm->_hostId;
      }
      if (!domain.HasHost(hostId)) {
         orphans.push_back(vm);
         continue;
      }
      Pelion::Ref<DrmVmStats> stats;
      if (!FindVmStats(vm->GetId(), stats)) {
         // Only powered-on and moved VMs get statistics made for them. The entry handed out may be
         // an old one that was not current; AdjustNewVmStats marks it current again.
         if (state != kDrmPoweredOn && state != kDrmMoved) {
            continue;
         }
         GetOrCreateVmStats(vm->GetId(), stats);
      }
      // Also reached by VMs whose statistics were already current, so the adjustment is not
      // limited to new ones.
      AdjustNewVmStats(module, domain, *stats);
   }
   // Done before the trimming, which then treats the statistics of these VMs as those of absent
   // entities.
   for (const auto& vm : orphans) {
      domain.RemoveVm(vm.Get());
   }
   for (const auto& host : domain._hostsWithStats) {
      auto found = _hostStats.find(host->GetId());
      if (found != _hostStats.end()) {
         found->second->CollapseLastMinute();
      }
   }
   // The selection now also holds the VMs that AdjustNewVmStats added to it.
   for (const auto& vm : domain._vmsWithStats) {
      auto found = _vmStats.find(vm->GetId());
      if (found != _vmStats.end()) {
         found->second->CollapseLastMinute();
      }
   }
   CollapseLastMinuteOf(_snapshotTimes->_ring);
   return TrimStatistics(domain);
}

// Puts estimates in place of figures that rest on too little observation, then optionally corrects
// the two CPU histories for contention. It also selects the VM in the domain, so the later steps
// of PrepareStatistics include it.
void DrmDomainStats::AdjustNewVmStats(const DrmModule& module, DrmDomainConfig& domain,
                                      DrmVmStats& stats) {
   const DrmOptions& options = module.GetOptions();
   const uint64_t now = DrmGetCurrentTime();
   for (int32_t i = 0; i < DrmVmStats::kNumStats; ++i) {
      RecentStatsCache& h = stats._histories[i];
      // Histories 2 and 3, those that already have samples and those of another kind are left
      // alone. The rest get one zero sample at the current time.
      if (i == 2 || i == 3 || h._ring.count != 0 || h._kind != kDrmValueSamples) {
         continue;
      }
      h._ring.Push({now, 0.0f});
      h._lastMarked = now;
   }
   stats._current = true;
   // When the domain does not hold the VM, the entry has been seeded and marked current, but
   // nothing is estimated.
   DrmVm* vm = domain.GetVm(stats._entityId);
   if (vm == nullptr) {
      return;
   }
   domain._vmsWithStats.insert(Pelion::Ref<DrmVm>(vm));

   const DrmHost* host = domain.GetHost(vm->_registeredHostId);
   if (host == nullptr) {
      host = domain.GetHost(vm->_hostId);
   }
   // Both factors are cut to whole numbers and multiplied in 64 bits. Without a host, or without a
   // host sample in history 2, `b` is 0, so the product is 0 and falls under all the thresholds
   // below.
   const auto a = static_cast<int64_t>(stats.GetValue(11));
   int64_t b = 0;
   if (host != nullptr) {
      auto hostStats = _hostStats.find(host->GetId());
      if (hostStats != _hostStats.end() && hostStats->second->_histories[2]._ring.count > 0) {
         b = static_cast<int64_t>(hostStats->second->GetLatestSample(2));
      }
   }
   const int64_t observed = a * b;
   const bool mark = observed <= 899;
   const int32_t mhzPerCore = host != nullptr ? host->_cpuMhzPerCore : 0;
   // The thresholds are nested. With a = 3 and b = 20 the product is 60: the CPU estimate is
   // skipped, but history 1 is still filled from history 0. A product of 300 to 899 sets only
   // `mark`, unless `a` is 0, which makes the product 0.
   if (mark) {
      if (a == 0) {
         // A share of the configured memory, cut to whole MB: 25 percent of 4096 gives 1024.
         const auto m = static_cast<float>(static_cast<int32_t>(
             options.GetIntOption(kOptPowerOnFakeActiveMemPct) / 100.0 * vm->_memSizeMb));
         stats.SetValue(17, 0.0f);
         stats.SetValue(18, 0.0f);
         stats.SetValue(19, m);
         stats.SetLatestValue(4, m, true);
         stats.SetValue(20, 0.0f);
         stats.SetValue(21, 0.0f);
         stats.SetValue(22, 0.0f);
      }
      if (observed <= 59) {
         // A share of what the vCPUs could use on this host: 50 percent of 2000 MHz with 2 vCPUs
         // gives 2000. Without a host the clock is 0, and so is the estimate.
         const auto c = static_cast<float>(
             static_cast<int32_t>(options.GetIntOption(kOptPowerOnFakeActiveCpuPct) / 100.0 *
                                  mhzPerCore * vm->_numVcpus));
         stats.SetLatestValue(0, c, true);
      }
      if (observed <= 299) {
         // Comes after the CPU estimate, so that an estimate just set in history 0 is carried over
         // to history 1. Copying 12 and 13 to 15 and 16 gives the second triple below the same
         // inputs as the first.
         const float x = stats.GetValue(0);
         stats.SetLatestValue(1, x, true);
         stats.SetValue(14, x);
         stats.SetValue(15, stats.GetValue(12));
         stats.SetValue(16, stats.GetValue(13));
      }
   }
   if (options.GetEnumOption(kOptEnableVmActiveAdjust) == 0) {
      return;
   }
   const int32_t triples[2][3] = {{0, 12, 13}, {1, 15, 16}};
   // A VM cannot use more cores than its host has. Without a host this is 0, which leaves no room
   // from capacity in the formula below.
   const int32_t cores = host != nullptr ? std::min(host->_numCpuCores, vm->_numVcpus) : 0;
   for (const auto& t : triples) {
      const float u = stats.GetValue(t[0]);
      const float v = stats.GetValue(t[1]);
      const float w = stats.GetValue(t[2]);
      const float vp = std::max(v, 0.0f);
      // `h` is the capacity left after u and w. With 2 cores of 1000 MHz, u = 600, v = 200 and w =
      // 600, h is 800 and the new value is 200 + 400 * 200 / 1000 = 280. With no capacity left and
      // a positive v, the result is u itself.
      const float h = std::max(0.0f, static_cast<float>(cores) * mhzPerCore - u - w);
      // Both at zero would divide zero by zero.
      if (vp == 0.0f && h == 0.0f) {
         continue;
      }
      stats.SetLatestValue(t[0], vp + (u - v) * vp / (h + vp), mark);
   }
}

// Entities still in the domain keep their entry, even if trimming empties it. An entry whose
// entity has gone is erased once TrimHistory returns true for it, so its history can outlive the
// entity for a while. The result is true in all cases.
bool DrmDomainStats::TrimStatistics(const DrmDomainConfig& domain) {
   const uint64_t now = DrmGetCurrentTime();
   for (auto it = _hostStats.begin(); it != _hostStats.end();) {
      if (!domain.HasHost(it->first)) {
         if (it->second->TrimHistory(now, true)) {
            // erase returns the next entry, so the increment at the end of the loop has to be
            // skipped.
            it = _hostStats.erase(it);
            continue;
         }
      } else {
         it->second->TrimHistory(now, false);
      }
      ++it;
   }
   for (auto it = _vmStats.begin(); it != _vmStats.end();) {
      if (domain.GetVm(it->first) == nullptr) {
         if (it->second->TrimHistory(now, true)) {
            it = _vmStats.erase(it);
            continue;
         }
      } else {
         it->second->TrimHistory(now, false);
      }
      ++it;
   }
   TrimRing(_snapshotTimes->_ring, _snapshotTimes->_windowUs, now, 1);
   return true;
}

// The id stands before the record because Load needs it to create the object that then reads the
// rest.
void DrmDomainStats::Dump(FILE* file) const {
   std::fprintf(file, "DrmDomainStats\t%d\t%d\n", _historySecs, _samplesPerStat);
   std::fprintf(file, "DrmDomainStats::_hostStats\t%zu\n", _hostStats.size());
   for (const auto& [id, stats] : _hostStats) {
      std::fprintf(file, "%llu\t", U(id));
      stats->Dump(file);
   }
   std::fprintf(file, "DrmDomainStats::_vmStats\t%zu\n", _vmStats.size());
   for (const auto& [id, stats] : _vmStats) {
      std::fprintf(file, "%llu\t", U(id));
      stats->Dump(file);
   }
   DumpStorage("DrmDomainStats::_datastoreStats", _datastoreStats, file);
   DumpStorage("DrmDomainStats::_qelvStats", _qelvStats, file);
   {
      // Held only for this map and released before the snapshot times are written.
      Pelion::System::MutexLocker guard(*_lock);
      std::fprintf(file, "DrmDomainStats::_vmCpuMemPercentiles\t%zu\n",
                   _vmCpuMemPercentiles.size());
      for (const auto& [id, stats] : _vmCpuMemPercentiles) {
         std::fprintf(file, "%llu\t", U(id));
         stats->Dump(file);
      }
   }
   _snapshotTimes->Dump(file);
}

void DrmDomainStats::Load(FILE* file) {
   // Read first, because the VM statistics and the snapshot ring below are created with these two
   // settings.
   DrmDumpScan(file, "DrmDomainStats\t%d\t%d\n", &_historySecs, &_samplesPerStat);
   int count = 0;
   DrmDumpScan(file, "DrmDomainStats::_hostStats\t%d\n", &count);
   for (int i = 0; i < count && !std::feof(file); ++i) {
      unsigned long long id = 0;
      DrmDumpScan(file, "%llu\t", &id);
      Pelion::Ref<DrmHostStats> stats(new DrmHostStats(id));
      stats->Load(file);
      // Replaces an entry with the same id; entries the dump does not name stay, as the maps are
      // not cleared.
      _hostStats[id] = stats;
   }
   // Reset, so that a header that cannot be read does not repeat the number of hosts.
   count = 0;
   DrmDumpScan(file, "DrmDomainStats::_vmStats\t%d\n", &count);
   for (int i = 0; i < count && !std::feof(file); ++i) {
      unsigned long long id = 0;
      DrmDumpScan(file, "%llu\t", &id);
      Pelion::Ref<DrmVmStats> stats(new DrmVmStats(id, _historySecs, _samplesPerStat));
      stats->Load(file);
      _vmStats[id] = stats;
   }
   LoadStorage("DrmDomainStats::_datastoreStats", _datastoreStats, file);
   LoadStorage("DrmDomainStats::_qelvStats", _qelvStats, file);
   count = 0;
   DrmDumpScan(file, "DrmDomainStats::_vmCpuMemPercentiles\t%d\n", &count);
   {
      Pelion::System::MutexLocker guard(*_lock);
      for (int i = 0; i < count && !std::feof(file); ++i) {
         unsigned long long id = 0;
         DrmDumpScan(file, "%llu\t", &id);
         Pelion::Ref<DrmVmCpuMemStats> stats(new DrmVmCpuMemStats());
         stats->Load(file);
         _vmCpuMemPercentiles[id] = stats;
      }
   }
   // Created anew, since the present ring was set up with the settings held before the load.
   _snapshotTimes = new RecentStatsCache(_samplesPerStat, _historySecs, 0, true);
   _snapshotTimes->Load(file);
}

} // namespace Lodar
