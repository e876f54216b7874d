// Tests of the statistics store, the invocation context and their records.
#include "qor/lodar/algo/drmDomainStats.h"

#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmSpi.h"
#include "qor/lodar/algo/drmUtil.h"
#include "qor/lodar/algo/test/DomainFixture.h"
#include "qor/lodar/algo/test/DumpTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using namespace LodarTest;

TEST(DrmDomainStats, CreateFindAndSamples) {
   Ref<DrmDomainStats> store(new DrmDomainStats(60, 1));
   Ref<DrmVmStats> a, b, found;
   // Returns true when the record had to be created and false when it was already there; both
   // calls hand out the same object.
   EXPECT_TRUE(store->GetOrCreateVmStats(5, a));
   EXPECT_FALSE(store->GetOrCreateVmStats(5, b));
   EXPECT_EQ(a.Get(), b.Get());
   // The record exists but is not marked current, and FindVmStats reports it just when that mark
   // is set.
   EXPECT_FALSE(store->FindVmStats(5, found));
   a->_current = true;
   EXPECT_TRUE(store->FindVmStats(5, found));
   // The arguments are id, statistic, time and value: statistic 11 gets 1.0 at time 0, statistic 0
   // gets 4.0 at time 10.
   store->AddVmSample(5, 11, 0, 1.0f);
   store->AddVmSample(5, 0, 10, 4.0f);
   EXPECT_EQ(a->GetValue(11), 1.0f);
   EXPECT_EQ(a->GetValue(0), 4.0f);
   store->AddHostSample(7, 2, 10, 300.0f);
   Ref<DrmHostStats> host;
   EXPECT_FALSE(store->FindHostStats(7, host));
   // Adding a sample created the host's record without marking it current, so the test reads it
   // straight from the map.
   EXPECT_EQ(store->_hostStats[7]->GetLatestSample(2), 300.0f);
}

// One host of 8 cores at 2000 MHz with statistic 2 = 300, and one running VM.
struct Adjust {
   Ref<DrmDomainStats> store{new DrmDomainStats(60, 1)};
   Ref<DrmRebalanceModule> module{new DrmRebalanceModule(nullptr)};
   Ref<DrmHost> host = MakeHost(7, 2000, 65536);
   Ref<DrmVm> vm = MakeVm(10, kDrmPoweredOn, 0, 0);
   Ref<DrmDomainConfig> domain;
   Ref<DrmVmStats> stats;

   explicit Adjust(float observedValue, float secondsPerSample = 300.0f) {
      // Ties the VM to host 7, which supplies the 2000 MHz and the statistic 2 used in the
      // adjustment. A VM registered on an unknown host is dropped by PrepareStatistics.
      vm->_registeredHostId = 7;
      vm->_numVcpus = 2;
      vm->_memSizeMb = 4096;
      domain = new DrmDomainConfig(0, {host}, {vm}, {}, 3, 3, nullptr);
      // The VM's observed time is its statistic 11 times this host value: 3.0 samples of 300
      // seconds make 900 seconds.
      store->AddHostSample(7, 2, 10, secondsPerSample);
      store->AddVmSample(10, 11, 0, observedValue);
      // Statistics 0, 1, 4 and 5 start at 100, 101, 104 and 105, different values so that a mix-up
      // would show.
      for (int i : {0, 1, 4, 5}) {
         store->AddVmSample(10, i, 10, 100.0f + i);
      }
      store->AddVmSample(10, 12, 0, 50.0f);
      store->AddVmSample(10, 13, 0, 60.0f);
      // The samples above have already created the record, so this just fetches it.
      store->GetOrCreateVmStats(10, stats);
   }
};

TEST(AdjustNewVmStats, ByObservedTime) {
   struct Case {
      float value11, secondsPerSample;
      bool step5, marked;
   };
   // 300 s: step 6 only, marked; 240 s: step 5 as well; 900 s: step 6 unmarked.
   const Case kCases[] = {
       {1.0f, 300.0f, false, true}, {1.0f, 240.0f, true, true}, {3.0f, 300.0f, false, false}};
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.value11 * c.secondsPerSample);
      Adjust t(c.value11, c.secondsPerSample);
      // SetOption returns 0 when it accepts the value. The test stops otherwise, because the cases
      // below would run under another setting.
      ASSERT_EQ(t.module->_clusterConfig->_options->SetOption("EnableVmActiveAdjust", "ALWAYS"), 0);
      t.store->AdjustNewVmStats(*t.module, *t.domain, *t.stats);
      EXPECT_TRUE(t.stats->_current);
      EXPECT_EQ(t.domain->_vmsWithStats.size(), 1u);
      // Zero means that step 5 did not write these statistics; of the three cases, the one with
      // 240 seconds fills them.
      EXPECT_EQ(t.stats->GetValue(14), c.step5 ? 100.0f : 0.0f);
      EXPECT_EQ(t.stats->GetValue(15), c.step5 ? 50.0f : 0.0f);
      // Step 6 on (0, 12, 13): v' = 50, h = 2 * 2000 - 100 - 60, value 50 + 50 * 50 / (h + 50).
      const float h = 4000.0f - 100.0f - 60.0f;
      EXPECT_FLOAT_EQ(t.stats->GetValue(0), 50.0f + 50.0f * 50.0f / (h + 50.0f));
      // All bits set stands for a history that was never marked.
      EXPECT_EQ(t.stats->_histories[0]._lastMarked != ~uint64_t{0}, c.marked);
   }
}

TEST(AdjustNewVmStats, NewVmGetsAssumedDemand) {
   // An observed value of 0 gives 0 seconds, so the VM counts as new and its measured samples are
   // replaced by assumed ones.
   Adjust t(0.0f);
   t.store->AdjustNewVmStats(*t.module, *t.domain, *t.stats);
   // The assumed memory demand is the whole configured size of 4096 MB, in place of the 104
   // sampled by the fixture.
   EXPECT_EQ(t.stats->GetValue(4), 4096.0f);
   EXPECT_EQ(t.stats->GetValue(19), 4096.0f);
   // CPU: 100% of 2000 MHz times 2 vCPUs; then copied to statistic 1.
   EXPECT_EQ(t.stats->GetValue(0), 4000.0f);
   EXPECT_EQ(t.stats->GetValue(1), 4000.0f);
   // Empty histories got a zero sample.
   EXPECT_EQ(t.stats->_histories[6]._ring.count, 1);
   // Not every empty history is filled: statistic 2 keeps its count of 0.
   EXPECT_EQ(t.stats->_histories[2]._ring.count, 0);
}

TEST(PrepareStatistics, PresenceOrphansAndTrim) {
   Adjust t(1.0f);
   t.domain->_hostsWithStats.insert(t.host);
   // Host 7 is expected to have statistics but its record is not current, so the preparation
   // fails; marking the record is enough to make the next call succeed.
   EXPECT_FALSE(t.store->PrepareStatistics(*t.module, *t.domain));
   t.store->_hostStats[7]->_current = true;
   Ref<DrmVm> orphan = MakeVm(11, kDrmPoweredOn, 0, 0);
   // Host 99 is not in the domain, so the VM is an orphan and is removed, while VM 10 on host 7
   // stays.
   orphan->_registeredHostId = 99;
   t.domain->AddVm(orphan);
   EXPECT_TRUE(t.store->PrepareStatistics(*t.module, *t.domain));
   EXPECT_EQ(t.domain->GetVm(11), nullptr);
   EXPECT_NE(t.domain->GetVm(10), nullptr);
   EXPECT_TRUE(t.stats->_current);
}

TEST(DrmDomainStats, RecordRoundTripWithStorageSlots) {
   Ref<DrmDomainStats> store(new DrmDomainStats(60, 1));
   store->AddHostSample(7, 0, 10, 1.0f);
   store->AddVmSample(10, 0, 10, 2.0f);
   store->AddSnapshotTime(10);
   auto& history = store->_datastoreStats[3];
   // Slots 0 and 3 are filled and those between left null. The dump writes "empty:1" for a null
   // slot, so the filled ones return to the same positions on loading.
   history[0] = new DrmDataStoreStats();
   history[3] = new DrmDataStoreStats();
   history[3]->_entries[2].iopR = 17;
   // A negative value checks that the sign survives the text form.
   history[3]->_duration = -5;
   store->_qelvStats[4][6] = new DrmQelvStats();
   store->_vmCpuMemPercentiles[10] = new DrmVmCpuMemStats();
   const std::string text = LodarTest::DumpText([&](FILE* f) { store->Dump(f); });
   EXPECT_NE(text.find("StatsHistory:\t7\nID:\t0\t empty:0\nDrmDataStoreStats\t5\n"),
             std::string::npos);
   EXPECT_NE(text.find("ID:\t1\t empty:1\nID:\t2\t empty:1\nID:\t3\t empty:0\n"),
             std::string::npos);
   // Starts from other constructor arguments than the first store, so equal dumps cannot come from
   // shared defaults.
   Ref<DrmDomainStats> back(new DrmDomainStats(1, 1));
   LodarTest::TextFile file(text);
   back->Load(file);
   EXPECT_EQ(LodarTest::DumpText([&](FILE* f) { back->Dump(f); }), text);
   const auto& loaded = back->_datastoreStats[3];
   EXPECT_TRUE(loaded[0] && loaded[3]);
   EXPECT_FALSE(loaded[1] || loaded[2] || loaded[4]);
   Ref<DrmVmCpuMemStats> percentiles;
   EXPECT_TRUE(back->FindVmCpuMemPercentiles(10, percentiles));
}

TEST(DrmDomainStats, DepartedHostKeptUntilItsSamplesAge) {
   Ref<DrmDomainStats> store(new DrmDomainStats(60, 1));
   Ref<DrmDomainConfig> empty(new DrmDomainConfig());
   const uint64_t now = DrmGetCurrentTime();
   store->AddHostSample(7, 0, now, 1.0f);
   // The empty domain no longer knows host 7, but its sample was taken just now, so the record is
   // kept.
   store->TrimStatistics(*empty);
   EXPECT_EQ(store->_hostStats.count(7), 1u);
   for (RecentStatsCache& h : store->_hostStats[7]->_histories) {
      h._windowUs = 0;
   }
   // With a window of 0 and the sample moved back to time 0 nothing recent is left, and the next
   // trim removes the host.
   store->_hostStats[7]->_histories[0]._ring.At(0).time = 0;
   store->TrimStatistics(*empty);
   EXPECT_EQ(store->_hostStats.count(7), 0u);
}

TEST(DrmSpi, RecordAndDomainEmptiedOnDestruction) {
   Ref<DrmRebalanceModule> module(new DrmRebalanceModule(nullptr));
   Ref<DrmDomainConfig> domain(new DrmDomainConfig(0, {MakeHost(7, 1, 1)}, {}, {}, 3, 3, nullptr));
   Ref<DrmSpi> spi(new DrmSpi(module.Get(), domain.Get(), new DrmDomainStats(60, 1)));
   module->_spi = spi.Get();
   EXPECT_EQ(LodarTest::DumpText([&](FILE* f) { spi->Dump(f); }), "DrmSpi\t300\t0\t0\t0\t0\n");
   EXPECT_EQ(spi->GetStamp(), 0u);
   // Drops the last reference to the spi, whose destructor empties the domain. The test keeps its
   // own reference to the domain so that it can look inside afterwards.
   spi = nullptr;
   EXPECT_TRUE(domain->_objects.empty());
   EXPECT_TRUE(domain->_hosts.empty());
}

} // namespace
