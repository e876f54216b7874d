// Tests of initial placement end to end on small clusters: placements and their order, the
// faults of VMs that do not fit, groups, rules, standby hosts and room making.
#include "qor/lodar/algo/drmMapVm.h"

#include "qor/lodar/algo/drmDumpStreams.h"
#include "qor/lodar/algo/drmHostSearch.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/test/DumpTestSupport.h"
#include "qor/lodar/algo/test/MapVmFixture.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Lodar;
using LodarTest::FaultTypes;
using LodarTest::MapCluster;
using LodarTest::Migrations;
using LodarTest::PlacedOn;
using LodarTest::PlacementOrder;
using Pelion::Ref;

// Runs initial placement on small clusters and checks the recommendations, faults and dump files
// that come out. A test fills a MapCluster with running VMs (id, host, memory), puts waiting VMs
// into groups, sets rules or options, and then calls Run, which fills `recs` and `faults`. In
// these tests Run gives 0 when something was placed and 1 or 6 when nothing was. A VM of 17000
// fits on no host here, so it serves to force a failure. The last tests count runs through the log
// and replace the function that opens dump files.
size_t Occurrences(const std::string& text, const std::string& what) {
   size_t n = 0;
   for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++n;
   }
   return n;
}

// Raises the algorithm logger to verbose while it lives.
struct VerboseDrmLog {
   // Initialised before the constructor's body runs, so it holds the level from before the change,
   // and the destructor can put that back even when a test leaves early through an ASSERT.
   int32_t saved = GetDrmLogger()->level;
   VerboseDrmLog() { GetDrmLogger()->level = Pelion::Service::kLogVerbose; }
   ~VerboseDrmLog() { GetDrmLogger()->level = saved; }
};

// Host 1 starts with 8000 in use and host 2 with 2000. The three groups must come out in a single
// recommendation, in the order they were added, with each entry pointing to the action for its own
// VM.
TEST(DrmMapVm, PlacesEveryGroupInOrderInOneRecommendation) {
   MapCluster c;
   c.Running(10, 1, 8000);
   c.Running(11, 2, 2000);
   std::vector<Ref<DrmInitPlaceGroup>> groups;
   for (uint64_t id : {20, 21, 22}) {
      groups.push_back(c.Group({c.Waiting(id, 2000)}));
   }
   DrmRecommendationList recs;
   DrmFaultMap faults;
   EXPECT_EQ(c.Run(recs, faults), 0);
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs.front()->_rating, 5);
   EXPECT_EQ(recs.front()->_reason, kDrmReasonPowerOnVm);
   EXPECT_EQ(PlacementOrder(recs), (std::vector<uint64_t>{20, 21, 22}));
   EXPECT_EQ(CountFaults(faults, kDrmReasonInvalid), 0u);
   for (const Ref<DrmInitPlaceGroup>& group : groups) {
      const Ref<DrmInitPlaceVm>& entry = group->GetVms().front();
      ASSERT_TRUE(entry->_placeAction);
      EXPECT_EQ(static_cast<const DrmActionInitPlace&>(*entry->_placeAction)._vmId,
                entry->_vm->GetId());
      EXPECT_EQ(entry->_vm->_powerState, kDrmPoweringOn);
   }
   // The emptier host takes the first VM.
   EXPECT_EQ(PlacedOn(recs, 20), 2u);
}

// One failure doesn't spoil the run: VM 23 gets faults while 20 before it and 21 after it are
// placed, and the result stays 0.
TEST(DrmMapVm, VmThatFitsNowhereGetsItsFaultsWhileTheOthersArePlaced) {
   MapCluster c;
   c.Running(10, 1, 8000);
   c.Running(11, 2, 2000);
   c.Group({c.Waiting(20, 2000)});
   c.Group({c.Waiting(23, 17000)});
   c.Group({c.Waiting(21, 2000)});
   DrmRecommendationList recs;
   DrmFaultMap faults;
   EXPECT_EQ(c.Run(recs, faults), 0);
   EXPECT_EQ(PlacementOrder(recs), (std::vector<uint64_t>{20, 21}));
   EXPECT_EQ(PlacedOn(recs, 23), kDrmNoId);
   EXPECT_FALSE(FaultTypes(faults, 23).empty());
   EXPECT_TRUE(FaultTypes(faults, 20).empty());
   EXPECT_TRUE(FaultTypes(faults, 21).empty());
}

TEST(DrmMapVm, DependentGroupWaitsForItsPrerequisitesPlacement) {
   MapCluster c;
   const Ref<DrmInitPlaceGroup> first = c.Group({c.Waiting(20, 2000)});
   const Ref<DrmInitPlaceGroup> second = c.Group({c.Waiting(21, 2000)});
   // A prerequisite between groups has to reappear between actions: the placement of 21 must list
   // that of 20.
   second->AddPrerequisite(first.Get());
   DrmRecommendationList recs;
   DrmFaultMap faults;
   EXPECT_EQ(c.Run(recs, faults), 0);
   const Ref<DrmActionBase>& before = first->GetVms().front()->_placeAction;
   const Ref<DrmActionBase>& after = second->GetVms().front()->_placeAction;
   ASSERT_TRUE(before && after);
   EXPECT_EQ(after->_prerequisites.count(before), 1u);
   EXPECT_TRUE(before->_prerequisites.empty());
}

// VM 21 asks for no more than VM 22, but its group needs the failed one, so it gets the
// prerequisite fault and no other. VM 22 has no such tie and is placed.
TEST(DrmMapVm, FailedGroupCancelsItsDependentsUntilTheRunEnds) {
   MapCluster c;
   const Ref<DrmInitPlaceGroup> failing = c.Group({c.Waiting(23, 17000)});
   DrmVm* dependent = c.Waiting(21, 2000);
   c.Group({dependent})->AddPrerequisite(failing.Get());
   c.Group({c.Waiting(22, 2000)});
   DrmRecommendationList recs;
   DrmFaultMap faults;
   EXPECT_EQ(c.Run(recs, faults), 0);
   EXPECT_EQ(PlacementOrder(recs), std::vector<uint64_t>{22});
   EXPECT_FALSE(FaultTypes(faults, 23).empty());
   EXPECT_EQ(FaultTypes(faults, 21),
             std::set<DrmFaultType>{DrmFaultType::UnableToPlacePrerequisiteGroup});
   EXPECT_EQ(dependent->_powerState, kDrmPoweringOn);
   EXPECT_EQ(c.domain->GetVm(23)->_powerState, kDrmPoweringOn);
}

TEST(DrmMapVm, GroupOfThreeFailsWholeAndLeavesNothingBehind) {
   MapCluster c;
   // VM 23 makes the whole group fail. 20 and 21 get the atomic group fault, while 23 gets the
   // reason for its own failure and must not carry the group fault as well.
   c.Group({c.Waiting(20, 2000), c.Waiting(21, 2000), c.Waiting(23, 17000)});
   c.Group({c.Waiting(24, 2000)});
   DrmRecommendationList recs;
   DrmFaultMap faults;
   EXPECT_EQ(c.Run(recs, faults), 0);
   // Only the later group's placement: the group's first two were rolled back.
   EXPECT_EQ(PlacementOrder(recs), std::vector<uint64_t>{24});
   for (uint64_t id : {20, 21}) {
      EXPECT_EQ(FaultTypes(faults, id),
                std::set<DrmFaultType>{DrmFaultType::UnableToPlaceAtomicVmGroup});
   }
   EXPECT_FALSE(FaultTypes(faults, 23).empty());
   EXPECT_EQ(FaultTypes(faults, 23).count(DrmFaultType::UnableToPlaceAtomicVmGroup), 0u);
}

TEST(DrmMapVm, OutOfOrderInputFailsEveryVm) {
   MapCluster c;
   const Ref<DrmInitPlaceGroup> first = c.Group({c.Waiting(20, 2000)});
   const Ref<DrmInitPlaceGroup> second = c.Group({c.Waiting(21, 2000)});
   // The first group now depends on one that comes after it. Groups must follow their
   // prerequisites, so the run places nothing and gives both VMs the ordering fault, even 21,
   // which has no prerequisite itself.
   first->AddPrerequisite(second.Get());
   DrmRecommendationList recs;
   DrmFaultMap faults;
   EXPECT_EQ(c.Run(recs, faults), 1);
   EXPECT_TRUE(recs.empty());
   for (uint64_t id : {20, 21}) {
      EXPECT_EQ(FaultTypes(faults, id),
                std::set<DrmFaultType>{DrmFaultType::LodarPlacementRequiresVmsInTopologicalOrder});
   }
}

struct SmallCluster {
   const char* name;
   // Runs on a fresh cluster of hosts 1 and 2. It has to return void, since gtest's ASSERT macros,
   // used in the standby case, contain a plain return.
   std::function<void(MapCluster&)> setup;
   // Where VM 20 goes; all ones when it is not placed.
   uint64_t host;
   // Migrations that make room, as (VM, from, to).
   std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> migrations;
   // The powered-on standby host, all ones for none.
   uint64_t poweredOn;
   // VM 20's faults when it is not placed.
   std::set<DrmFaultType> faults;
};

TEST(DrmMapVm, SmallClusters) {
   const std::vector<SmallCluster> cases = {
       {"admission refusal",
        [](MapCluster& c) {
           // No VM is running, so the hosts have room for 6000. The refusal comes from the 4000
           // set on the root.
           c.root->_alloc.Get(kDrmMem).reservation = 4000;
           c.Group({c.Waiting(20, 6000)});
        },
        kDrmNoId,
        {},
        kDrmNoId,
        {DrmFaultType::InsufficientMemoryResources}},
       {"affinity",
        [](MapCluster& c) {
           // Host 2 is the fuller one, so a choice by load would go to host 1; landing on 2 shows
           // the rule at work. The rule is entered on both VMs.
           c.Running(10, 2, 6000)->AddAffineVm(20);
           c.Group({c.Waiting(20, 2000)})->GetVms().front()->_vm->AddAffineVm(10);
        },
        2,
        {},
        kDrmNoId,
        {}},
       {"anti-affinity",
        [](MapCluster& c) {
           c.Running(10, 1, 1000)->AddIncompatibleVm(20);
           c.Running(11, 2, 6000);
           c.Group({c.Waiting(20, 2000)})->GetVms().front()->_vm->AddIncompatibleVm(10);
        },
        2,
        {},
        kDrmNoId,
        {}},
       {"one compatible host",
        [](MapCluster& c) {
           c.Running(11, 2, 6000);
           DrmVm* vm = c.Waiting(20, 2000);
           vm->_compatibleHosts = {2};
           c.Group({vm});
        },
        2,
        {},
        kDrmNoId,
        {}},
       {"no compatible host",
        [](MapCluster& c) {
           DrmVm* vm = c.Waiting(20, 2000);
           // With both sets empty, no host is left even when the hard rules are ignored. The next
           // case clears just the first set, and the fault then names the hard affinity rules
           // instead.
           vm->_compatibleHosts.clear();
           vm->_compatibleHostsNoHardRules.clear();
           c.Group({vm});
        },
        kDrmNoId,
        {},
        kDrmNoId,
        {DrmFaultType::NoCompatibleHost}},
       {"hard rules exclude every host",
        [](MapCluster& c) {
           DrmVm* vm = c.Waiting(20, 2000);
           vm->_compatibleHosts.clear();
           c.Group({vm});
        },
        kDrmNoId,
        {},
        kDrmNoId,
        {DrmFaultType::NoCompatibleHardAffinityHost}},
       {"room made by moving another VM",
        [](MapCluster& c) {
           // 11000 beside 6000 would make 17000, too much for a host. Moving VM 10 to host 2 gives
           // 12000 there and leaves host 1 free for VM 20.
           c.Running(10, 1, 6000);
           c.Running(11, 2, 6000);
           c.Group({c.Waiting(20, 11000)});
        },
        1,
        {{10, 1, 2}},
        kDrmNoId,
        {}},
       {"no room to make",
        [](MapCluster& c) {
           // Moving either VM would put 18000 on one host, so no move helps and the capacity fault
           // stands.
           c.Running(10, 1, 9000);
           c.Running(11, 2, 9000);
           c.Group({c.Waiting(20, 9000)});
        },
        kDrmNoId,
        {},
        kDrmNoId,
        {DrmFaultType::InsufficientHostMemoryCapacity}},
       {"standby host powered on",
        [](MapCluster& c) {
           ASSERT_EQ(c.Options().SetOption("Power", "1"), 0);
           // State 5 is standby. Host 1 would need 12000 + 8000 = 20000, so host 2 has to be
           // powered on first.
           c.domain->GetHost(2)->_state = 5;
           c.Running(10, 1, 12000);
           c.Group({c.Waiting(20, 8000)});
        },
        2,
        {},
        2,
        {}},
   };
   for (const SmallCluster& t : cases) {
      SCOPED_TRACE(t.name);
      MapCluster c;
      t.setup(c);
      DrmRecommendationList recs;
      DrmFaultMap faults;
      const int32_t result = c.Run(recs, faults);
      // VM 20 is the one VM waiting, so without a host for it the run has placed nothing and
      // returns 1.
      EXPECT_EQ(result, t.host == kDrmNoId ? 1 : 0);
      EXPECT_EQ(PlacedOn(recs, 20), t.host);
      EXPECT_EQ(Migrations(recs), t.migrations);
      DrmActionList power;
      GetActionsOfType(recs, kDrmActionPower, power);
      if (t.poweredOn == kDrmNoId) {
         EXPECT_TRUE(power.empty());
      } else {
         ASSERT_EQ(power.size(), 1u);
         const auto& action = static_cast<const DrmActionPower&>(*power.front());
         EXPECT_TRUE(action._powerOn);
         EXPECT_EQ(action._hostId, t.poweredOn);
         // The placement follows the power-on.
         DrmActionList places;
         GetActionsOfType(recs, kDrmActionInitPlace, places);
         ASSERT_EQ(places.size(), 1u);
         EXPECT_EQ(places.front()->_prerequisites.count(power.front()), 1u);
      }
      if (!t.migrations.empty()) {
         // The placement follows the migration that frees its host.
         DrmActionList places;
         GetActionsOfType(recs, kDrmActionInitPlace, places);
         DrmActionList lumos;
         GetActionsOfType(recs, kDrmActionLumo, lumos);
         ASSERT_EQ(places.size(), 1u);
         EXPECT_EQ(places.front()->_prerequisites.count(lumos.front()), 1u);
      }
      EXPECT_EQ(FaultTypes(faults, 20), t.faults);
   }
}

TEST(DrmMapVm, StandbyHostWithoutPowerManagementStaysOff) {
   MapCluster c;
   // The same load as in the standby case above, but without the Power option, so VM 20 gets
   // faults in place of a power-on.
   c.domain->GetHost(2)->_state = 5;
   c.Running(10, 1, 12000);
   c.Group({c.Waiting(20, 8000)});
   DrmRecommendationList recs;
   DrmFaultMap faults;
   EXPECT_EQ(c.Run(recs, faults), 1);
   EXPECT_TRUE(recs.empty());
   EXPECT_FALSE(FaultTypes(faults, 20).empty());
}

TEST(DrmMapVm, RoomMakingNeedsRecursionDepth) {
   MapCluster c;
   // The cluster is the one where moving VM 10 made room, so the depth of 0 alone turns that
   // success into a capacity fault.
   ASSERT_EQ(c.Options().SetOption("MaxRecursionDepth", "0"), 0);
   c.Running(10, 1, 6000);
   c.Running(11, 2, 6000);
   c.Group({c.Waiting(20, 11000)});
   DrmRecommendationList recs;
   DrmFaultMap faults;
   EXPECT_EQ(c.Run(recs, faults), 1);
   EXPECT_TRUE(recs.empty());
   EXPECT_EQ(FaultTypes(faults, 20),
             std::set<DrmFaultType>{DrmFaultType::InsufficientHostMemoryCapacity});
}

TEST(DrmMapVm, ClusterWhereNothingFitsEndsWithFaults) {
   MapCluster c(8);
   uint64_t id = 10;
   for (uint64_t h = 1; h <= 8; ++h) {
      // Every host ends up with 14000. A VM of 9000 would need one of the 7000s to leave, but that
      // would bring another host to 21000. The search has to give up for all six VMs and still
      // end.
      c.Running(id++, h, 7000);
      c.Running(id++, h, 7000);
   }
   for (uint64_t v = 100; v < 106; ++v) {
      c.Group({c.Waiting(v, 9000)});
   }
   DrmRecommendationList recs;
   DrmFaultMap faults;
   EXPECT_EQ(c.Run(recs, faults), 1);
   EXPECT_TRUE(recs.empty());
   for (uint64_t v = 100; v < 106; ++v) {
      EXPECT_FALSE(FaultTypes(faults, v).empty()) << v;
      EXPECT_EQ(c.domain->GetVm(v)->_powerState, kDrmPoweringOn);
   }
}

TEST(DrmMapVm, RoomMakingDepthStaysWithinTheOptionRange) {
   // Options read from a dump file are stored as read; each level multiplies the trials.
   MapCluster c(3);
   // Written straight into the option array, past SetOption, so MaxRecursionDepth has to cut the
   // value to 5 where it is used. The VM of 9000 below can't be placed, which makes the run try to
   // make room.
   c.Options()._intOpts[kOptMaxRecursionDepth].value = 1000000;
   EXPECT_EQ(MaxRecursionDepth(*c.Build()), 5);
   uint64_t id = 10;
   for (uint64_t h = 1; h <= 3; ++h) {
      c.Running(id++, h, 7000);
      c.Running(id++, h, 7000);
   }
   c.Group({c.Waiting(100, 9000)});
   DrmRecommendationList recs;
   DrmFaultMap faults;
   EXPECT_EQ(c.Run(recs, faults), 1);
   EXPECT_FALSE(FaultTypes(faults, 100).empty());
}

// Runs are counted by the group pass each one logs.
struct Corrections {
   const char* name;
   bool infraUpdate;
   size_t runs;
   uint64_t host;
};

TEST(DrmMapVm, RetryLoopRunsOncePerCorrectionState) {
   const Corrections cases[] = {
       // Nothing to correct: one run.
       {"no soft rules", false, 1, 2},
       // 0 to 2 (soft rules: the VM keeps to its preferred host), then 2 to 3.
       {"soft rules", false, 2, 1},
       // 0 to 1 (quarantine: no host left), 1 to 2 (the best run), 2 to 3.
       {"quarantine", true, 3, 1},
   };
   for (const Corrections& t : cases) {
      SCOPED_TRACE(t.name);
      MapCluster c;
      ASSERT_EQ(c.Options().SetOption("DropSoftVmHostRulesOverutilized", "0"), 0);
      c.domain->_isInfraUpdateHaEnabled = t.infraUpdate;
      // Makes host 2 the emptier one, so VM 20 lands there unless its preferred host 1 holds it
      // back.
      c.Running(10, 1, 1000);
      DrmVm* soft = c.Waiting(20, 2000);
      c.Group({soft});
      // Never fits, so that every run leaves a fault to retry for.
      c.Group({c.Waiting(23, 17000)});
      // With its compatible hosts as preferred ones, a VM has no soft rule to correct. This loop
      // must come before `soft` gets its own set below, which it would overwrite.
      for (const Ref<DrmVm>& vm : c.domain->_vms) {
         vm->_preferredHosts = vm->_compatibleHosts;
      }
      if (t.runs > 1) {
         soft->_preferredHosts = {1};
      }
      // Both must exist before Run: the raised level lets the counted lines through and the
      // capture collects them.
      VerboseDrmLog verbose;
      KelTest::DefaultLogCapture capture;
      DrmRecommendationList recs;
      DrmFaultMap faults;
      EXPECT_EQ(c.Run(recs, faults), 0);
      EXPECT_EQ(Occurrences(capture.Text(), "Start a new iteration"), t.runs);
      EXPECT_EQ(PlacedOn(recs, 20), t.host);
      EXPECT_FALSE(FaultTypes(faults, 23).empty());
   }
}

TEST(DrmMapVm, RunEndingAtTheDomainCheckIsNotRepeated) {
   MapCluster c;
   // A host whose statistics are missing fails the statistics check of every run.
   c.domain->_hostsWithStats.insert(c.domain->_hosts.begin()->Get());
   c.stats = new DrmDomainStats(60, 1);
   c.spi->_statsCache = c.stats;
   c.Group({c.Waiting(20, 2000)});
   KelTest::DefaultLogCapture capture;
   DrmRecommendationList recs;
   DrmFaultMap faults;
   // 6 stands for the failed check, unlike the 1 of a run that found no place. The log line must
   // appear once, as another run would fail the same check.
   EXPECT_EQ(c.Run(recs, faults), 6);
   EXPECT_EQ(Occurrences(capture.Text(), "CheckDomain failed, MapVm not run"), 1u);
}

// Room making, a rule and a VM that does not fit, dumped into `dir`; the recommendations'
// records go to "recommendations".
void PlaceAndDump(const std::string& dir) {
   MapCluster c(3);
   Ref<DrmOptions> options(new DrmOptions(dir));
   options->SetOption("DrmdumpMapVm", "1");
   c.module->SetClusterConfig(new ClusterConfigInternal(options));
   // The input is chosen to fill the dump: 20 needs VM 10 moved, 21 may not share host 3 with 12,
   // and 22 can't be placed.
   c.Running(10, 1, 6000);
   c.Running(11, 2, 6000);
   c.Running(12, 3, 9000)->AddIncompatibleVm(21);
   c.Group({c.Waiting(20, 11000)});
   c.Group({c.Waiting(21, 2000)})->GetVms().front()->_vm->AddIncompatibleVm(12);
   c.Group({c.Waiting(22, 17000)});
   DrmRecommendationList recs;
   DrmFaultMap faults;
   c.Run(recs, faults);
   const std::string text = LodarTest::DumpText([&](FILE* f) {
      for (const Ref<DrmRecommendation>& rec : recs) {
         rec->Dump(f);
      }
   });
   FILE* out = std::fopen((dir + "/recommendations").c_str(), "w");
   std::fwrite(text.data(), 1, text.size(), out);
   std::fclose(out);
}

TEST(DrmMapVm, SameInputGivesTheSameDumpsAndRecommendations) {
   KelTest::ScratchDirectory scratch;
   std::vector<std::string> dirs;
   for (int run = 0; run < 2; ++run) {
      dirs.push_back(scratch / ("run" + std::to_string(run)));
      ASSERT_EQ(::mkdir(dirs.back().c_str(), 0700), 0);
      // Each run in a child of the same parent, so that both draw the same recommendation ids.
      ASSERT_EQ(KelTest::ExitStatusOfChild([&] {
                   // The second run's objects lie elsewhere on the heap: no result may follow
                   // addresses.
                   std::vector<std::string> shift(static_cast<size_t>(run) * 1000,
                                                  std::string(40, 'x'));
                   // `shift` is alive during this call. Run 0 holds no strings; run 1 holds 1000
                   // of 40 characters, too long to be stored inside the string objects, so each
                   // has its own heap block.
                   PlaceAndDump(dirs.back());
                   return 0;
                }),
                0);
   }
   using KelTest::ReadFile;
   for (const char* name : {"/0000000000-mapVm.dump", "/recommendations"}) {
      SCOPED_TRACE(name);
      const std::string first = ReadFile(dirs[0] + name);
      // Two empty texts would compare equal and prove nothing.
      EXPECT_FALSE(first.empty());
      EXPECT_EQ(first, ReadFile(dirs[1] + name));
   }
   const std::string dump = ReadFile(dirs[0] + "/0000000000-mapVm.dump");
   // The input and then the results follow the snapshot.
   EXPECT_NE(dump.find("DrmInitPlaceGroup"), std::string::npos);
   // A migration is made by the run and isn't part of the input, so finding it shows that the
   // results were written too.
   EXPECT_NE(dump.find("DrmActionLumo"), std::string::npos);
}

size_t FilesIn(const std::string& dir) {
   size_t n = 0;
   DIR* d = ::opendir(dir.c_str());
   while (const dirent* e = ::readdir(d)) {
      n += e->d_name[0] != '.';
   }
   ::closedir(d);
   return n;
}

// Counts opens in append mode, whether they fail or not. A test must set it to 0 first, since the
// first append is recognised by that value.
int appendsOpened = 0;

// The first append (the run's input) goes to a stream whose every write fails.
FILE* FailFirstAppend(const char* path, const char* mode) {
   // The mode is tested first, so other opens neither raise the count nor use up the failure. The
   // first append sees 0 and goes on to the failing stream; a second sees 1 and opens the real
   // file.
   if (mode[0] != 'a' || appendsOpened++ > 0) {
      return std::fopen(path, mode);
   }
   cookie_io_functions_t io = {};
   io.write = [](void*, const char*, size_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
   };
   return fopencookie(nullptr, "w", io);
}

TEST(DrmMapVm, DumpFileIsWrittenOnlyWhole) {
   KelTest::ScratchDirectory scratch;
   for (const bool dumping : {false, true}) {
      SCOPED_TRACE(dumping);
      MapCluster c;
      Ref<DrmOptions> options(new DrmOptions(scratch.Path()));
      options->SetOption("DrmdumpMapVm", dumping ? "1" : "0");
      c.module->SetClusterConfig(new ClusterConfigInternal(options));
      c.Group({c.Waiting(20, 2000)});
      appendsOpened = 0;
      SetDrmDumpOpen(FailFirstAppend);
      DrmRecommendationList recs;
      DrmFaultMap faults;
      EXPECT_EQ(c.Run(recs, faults), 0);
      // The opener is global and must be put back before the next test. The check on Run above is
      // an EXPECT, which carries on after a failure, so this line is still reached.
      SetDrmDumpOpen(nullptr);
      // Off: nothing is opened. On: the input could not be written, so no results follow it.
      EXPECT_EQ(appendsOpened, dumping ? 1 : 0);
      EXPECT_EQ(FilesIn(scratch.Path()), 0u);
      // A failed dump must not change the placement itself.
      EXPECT_NE(PlacedOn(recs, 20), kDrmNoId);
   }
}

} // namespace
