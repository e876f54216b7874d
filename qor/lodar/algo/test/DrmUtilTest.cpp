// Tests of the shared helpers, the text-field conventions and the allocation records.
#include "qor/lodar/algo/drmUtil.h"
#include "qor/lodar/algo/drmAlloc.h"
#include "qor/lodar/algo/drmDump.h"

#include "qor/lodar/algo/test/DumpTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

using namespace Lodar;
using LodarTest::DumpText;
using LodarTest::TextFile;

TEST(DrmResourceRatio, ZeroTotalAndSigns) {
   EXPECT_EQ(DrmResourceRatio(0, 0), 0.0L);
   // Any nonzero value over a zero total gives 2^31, positive even for -5, so it outranks ordinary
   // ratios. Zero over zero counts as no load.
   EXPECT_EQ(DrmResourceRatio(0, 5), 2147483648.0L);
   EXPECT_EQ(DrmResourceRatio(0, -5), 2147483648.0L);
   EXPECT_EQ(DrmResourceRatio(200, 50), 0.25L);
   EXPECT_EQ(DrmResourceRatio(200, -50), -0.25L);
   // Extended precision: 1/3 is not the double quotient.
   EXPECT_EQ(DrmResourceRatio(3, 1), 1.0L / 3.0L);
}

TEST(DrmMaxResourceRatio, TiesNegativesAndSinglePrecision) {
   // A wantIndex of 42 means that the function must leave the caller's index alone. The search
   // starts from -1, so ratios of -5 never beat it and no index is written.
   struct Case {
      const char* name;
      int64_t totals[5];
      int32_t values[5];
      int32_t wantIndex;
      float want;
   };
   const Case kCases[] = {
       {"tie keeps lower", {100, 100, 100, 100, 100}, {10, 50, 20, 50, 0}, 1, 0.5f},
       {"all negative", {100, 100, 100, 100, 100}, {-500, -500, -500, -500, -500}, 42, -1.0f},
       {"some above -1", {100, 100, 100, 100, 100}, {-500, -50, -500, -500, -500}, 1, -0.5f},
       // 1/3 and 33333334/100000000 are one float apart only beyond single precision.
       {"equal in float", {3, 100000000, 1, 1, 1}, {1, 33333334, 0, 0, 0}, 0, 1.0f / 3.0f},
       {"zero total", {100, 0, 100, 100, 100}, {50, 1, 0, 0, 0}, 1, 2147483648.0f},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      // 42 is not a valid resource index, so it shows whether the function wrote one.
      int32_t index = 42;
      EXPECT_EQ(DrmMaxResourceRatio(c.totals, c.values, index), c.want);
      EXPECT_EQ(index, c.wantIndex);
      // The same table drives the 32-bit variant, so the totals in every row must fit in 32 bits.
      int32_t totals32[5];
      for (int i = 0; i < 5; ++i) {
         totals32[i] = static_cast<int32_t>(c.totals[i]);
      }
      int32_t index32 = 42;
      EXPECT_EQ(DrmMaxResourceRatio32(totals32, c.values, index32), c.want);
      EXPECT_EQ(index32, c.wantIndex);
   }
}

TEST(DrmNextId, ConcurrentCallersGetDistinctIds) {
   constexpr int kThreads = 4, kPerThread = 2000;
   // Sized before the threads start, so each one appends to its own vector without a lock and the
   // outer vector never moves.
   std::vector<std::vector<uint64_t>> got(kThreads);
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop goes on changing it. The rest can
      // be captured by reference, since all threads are joined before those locals end.
      threads.emplace_back([&, t] {
         for (int i = 0; i < kPerThread; ++i) {
            got[t].push_back(DrmNextId());
         }
      });
   }
   for (auto& thread : threads) {
      thread.join();
   }
   // A set drops duplicates, so its size equals 4 * 2000 = 8000 only if no id was handed out
   // twice. Nothing is required of the order of the ids.
   std::set<uint64_t> all;
   for (const auto& ids : got) {
      all.insert(ids.begin(), ids.end());
   }
   EXPECT_EQ(all.size(), size_t{kThreads * kPerThread});
}

TEST(MakeInsufficientResourcesFault, TypeByResource) {
   Pelion::Ref<DrmFault> fault;
   MakeInsufficientResourcesFault(0, 100, 300, fault);
   EXPECT_EQ(fault->GetType(), DrmFaultType::InsufficientCpuResources);
   EXPECT_EQ(fault->unreserved, 100);
   EXPECT_EQ(fault->requested, 300);
   // A negative unreserved amount is passed on as it is, not clamped to 0.
   MakeInsufficientResourcesFault(1, -7, 20, fault);
   EXPECT_EQ(fault->GetType(), DrmFaultType::InsufficientMemoryResources);
   EXPECT_EQ(fault->unreserved, -7);
   MakeInsufficientResourcesFault(4, 1, 2, fault);
   EXPECT_EQ(fault->GetType(), DrmFaultType::NoDiskSpace);
   // The disk fault does not carry the amounts: 1 was passed in, but the field stays 0.
   EXPECT_EQ(fault->unreserved, 0);
   // Resources without a fault type of their own, including the out-of-range 9, get the general
   // one.
   for (int rsc : {2, 3, 9}) {
      MakeInsufficientResourcesFault(rsc, 1, 2, fault);
      EXPECT_EQ(fault->GetType(), DrmFaultType::InsufficientResources);
   }
}

TEST(FindFirstCommonId, PositionOrEnd) {
   // The result is an iterator into the first set, so that set has to be a named object that
   // outlives the comparison. The second may be a temporary.
   const DrmIdSet a{1, 5, 9};
   auto at = FindFirstCommonId(a, {2, 9});
   ASSERT_NE(at, a.end());
   EXPECT_EQ(*at, 9u);
   const DrmIdSet one{1};
   EXPECT_EQ(FindFirstCommonId(one, {}), one.end());
}

TEST(DrmDumpText, WordsLinesAndReferences) {
   TextFile file("EMPTY_STRING\tword\tline with blanks\r\nEMPTY_STRING\n"
                 "VirtualMachine:vm-1\tNULL_MOREF\tFolder:group-1\tnocolon\t"
                 "tovan.HostSystem:host-9\n");
   // Starting from "x" shows that the empty-string marker clears the output and does not merely
   // leave it untouched.
   std::string text = "x";
   DrmDumpReadWord(file, text);
   EXPECT_EQ(text, "");
   DrmDumpReadWord(file, text);
   EXPECT_EQ(text, "word");
   DrmDumpReadLine(file, text);
   // The carriage return before the line feed is removed, while blanks inside the line stay.
   EXPECT_EQ(text, "line with blanks");
   DrmDumpReadLine(file, text);
   EXPECT_EQ(text, "");
   Pelion::Ref<DrmMoRef> ref;
   DrmDumpReadMoRef(file, ref, false);
   ASSERT_TRUE(ref);
   EXPECT_EQ(ref->ToString(), "VirtualMachine:vm-1");
   // The three fields are the null marker, a reference of type Folder and a word without a colon.
   // Each must leave the reference null, and the first must also clear the one just read.
   for (int i = 0; i < 3; ++i) {
      DrmDumpReadMoRef(file, ref, false);
      EXPECT_FALSE(ref);
   }
   // With true, the qualifier before the dot is accepted and the type is taken from what follows
   // it.
   DrmDumpReadMoRef(file, ref, true);
   ASSERT_TRUE(ref);
   EXPECT_EQ(ref->GetType(), DrmMoRefType::HostSystem);
   EXPECT_EQ(ref->GetIdString(), "host-9");
   DrmDumpReadLine(file, text);
   EXPECT_EQ(text, "");
}

TEST(DrmDumpText, LongLinesKeepTheirLineEnd) {
   // 255 characters is the most that one read returns. A line of exactly that length must still
   // consume its line end, or the next read would return an empty string instead of "next".
   const std::string full(255, 'a');
   TextFile file(full + "\nnext\n" + std::string(300, 'b') + "\n");
   std::string text;
   DrmDumpReadLine(file, text);
   EXPECT_EQ(text, full);
   DrmDumpReadLine(file, text);
   EXPECT_EQ(text, "next");
   DrmDumpReadLine(file, text);
   // A longer line is split, not cut: 300 = 255 + 45, and the next read returns the remaining 45.
   EXPECT_EQ(text, std::string(255, 'b'));
   DrmDumpReadLine(file, text);
   EXPECT_EQ(text, std::string(45, 'b'));
}

TEST(ResourceConfigSpecRecord, RoundTripAndFlags) {
   DrmResourceConfigSpec spec;
   DrmResourceAllocationInfo cpu;
   cpu.reservation = 1000;
   cpu.expandableReservation = false;
   // Larger than 32 bits can hold, so a narrowing anywhere in the dump or load would show.
   cpu.limit = int64_t{5000000000};
   cpu.shares = DrmSharesInfo{2000, kDrmSharesCustom};
   spec.cpuAllocation = cpu;
   DrmResourceAllocationInfo mem;
   mem.overheadLimit = 77;
   mem.shares = DrmSharesInfo{0, kDrmSharesHigh};
   spec.memoryAllocation = mem;
   const std::string text = DumpText([&](FILE* f) { DumpResourceConfigSpec(spec, f); });
   // Each field is written as a flag and a value. An expandable reservation set to false is
   // therefore "1 0", while an unset one is "0 0", and the reader can tell them apart.
   EXPECT_EQ(text, "ResourceConfigSpec\n"
                   "ResourceAllocationInfo\t1\t1000\t1\t0\t1\t5000000000\t0\t0\n"
                   "SharesInfo\t2000\t3\n"
                   "ResourceAllocationInfo\t0\t0\t0\t0\t0\t0\t1\t77\n"
                   "SharesInfo\t0\t2\n");
   DrmResourceConfigSpec back;
   TextFile file(text);
   LoadResourceConfigSpec(back, file);
   EXPECT_TRUE(ResourceConfigSpecEquals(spec, back));
   EXPECT_EQ(DumpText([&](FILE* f) { DumpResourceConfigSpec(back, f); }), text);

   // A flag of 0 leaves the field unset whatever number stands beside it.
   DrmResourceAllocationInfo info;
   // Set beforehand to show that a flag of 0 clears an existing value and does not just skip it.
   info.reservation = 5;
   TextFile unset("ResourceAllocationInfo\t0\t999\t0\t1\t0\t7\t0\t8\nSharesInfo\t1\t1\n");
   LoadResourceAllocationInfo(info, unset);
   EXPECT_FALSE(info.reservation.IsSet());
   EXPECT_FALSE(info.expandableReservation.IsSet());
   EXPECT_FALSE(info.limit.IsSet());
   EXPECT_FALSE(info.overheadLimit.IsSet());
}

TEST(DrmAlloc, DefaultsSpecAndShares) {
   DrmAlloc def;
   // Normal shares scale with size: 4 * 1000 for CPU and 16384 * 10 for memory.
   EXPECT_EQ(def.GetShares(0, 4), 4000);
   EXPECT_EQ(def.GetShares(1, 16384), 163840);
   EXPECT_EQ(def._tag, kDrmNoId);

   DrmResourceConfigSpec spec;
   DrmResourceAllocationInfo cpu;
   // A limit of -1 means unlimited, which DrmAlloc keeps as a cleared limitSet flag. The overhead
   // limit below is treated the same way.
   cpu.limit = -1;
   cpu.reservation = 300;
   cpu.shares = DrmSharesInfo{0, kDrmSharesLow};
   spec.cpuAllocation = cpu;
   DrmResourceAllocationInfo mem;
   mem.overheadLimit = -1;
   mem.limit = 2048;
   mem.expandableReservation = true;
   spec.memoryAllocation = mem;
   DrmAlloc alloc(spec, false, kDrmNoId);
   EXPECT_FALSE(alloc._cpu.limitSet);
   EXPECT_TRUE(alloc._cpu.reservationSet);
   // The spec says nothing about CPU expansion, and -1 keeps that apart from both 0 and 1.
   EXPECT_EQ(alloc._cpu.expandable, -1);
   // Low shares are half the normal rate: 2 * 500 = 1000.
   EXPECT_EQ(alloc.GetShares(0, 2), 1000);
   EXPECT_FALSE(alloc._mem.overheadLimitSet);
   EXPECT_FALSE(alloc._mem.reservationSet);
   EXPECT_TRUE(alloc._mem.limitSet);
   EXPECT_EQ(alloc._mem.expandable, 1);
   // Memory shares were not given in the spec, so the normal rate applies: 100 * 10 = 1000.
   EXPECT_EQ(alloc.GetShares(1, 100), 1000);

   alloc.SetLimit(1, Pelion::Optional<int64_t>(-1));
   EXPECT_FALSE(alloc._mem.limitSet);
   // Clearing the limit leaves the old number in place, so limit means something only while
   // limitSet is true.
   EXPECT_EQ(alloc._mem.limit, 2048);
   alloc.SetLimit(1, Pelion::Optional<int64_t>(4096));
   EXPECT_TRUE(alloc._mem.limitSet);
   EXPECT_EQ(alloc._mem.limit, 4096);
}

TEST(DrmAlloc, RecordRoundTrip) {
   DrmAlloc alloc;
   alloc._tag = 12;
   alloc._empty = true;
   alloc._cpu.expandable = -1;
   alloc._cpu.limit = 800;
   alloc._cpu.limitSet = true;
   alloc._mem.level = kDrmSharesCustom;
   alloc._mem.shares = 77;
   alloc._mem.reservationSet = false;
   const std::string text = DumpText([&](FILE* f) { alloc.Dump(f); });
   // An expandable value of -1 and a cleared reservationSet both come out as "0 0". The memory
   // reservation and expansion pairs therefore read "0 0" and "1 1", because expansion is on by
   // default.
   EXPECT_EQ(text, "DrmAlloc\nResourceConfigSpec\n"
                   "ResourceAllocationInfo\t1\t0\t0\t0\t1\t800\t0\t0\n"
                   "SharesInfo\t4000\t1\n"
                   "ResourceAllocationInfo\t0\t0\t1\t1\t0\t0\t0\t0\n"
                   "SharesInfo\t77\t3\n"
                   "empty\t1\t12\n");
   DrmAlloc back;
   TextFile file(text);
   EXPECT_TRUE(back.Load(file));
   // Equality also covers the -1, so the reader has to turn an unset flag back into it.
   EXPECT_EQ(back, alloc);

   // An empty flag of 0 keeps the reader's previous value.
   alloc._empty = false;
   DrmAlloc wasEmpty;
   wasEmpty._empty = true;
   TextFile second(DumpText([&](FILE* f) { alloc.Dump(f); }));
   EXPECT_TRUE(wasEmpty.Load(second));
   EXPECT_TRUE(wasEmpty._empty);
}

TEST(DrmAlloc, UnknownShareLevelIsRefused) {
   DrmAlloc alloc;
   // Level 9 on the CPU shares is unknown. Load reports false but still reads to the end of the
   // record, as the tag 5 shows, so the file is left after it. The level stays normal and
   // GetShares keeps working.
   TextFile file("DrmAlloc\nResourceConfigSpec\n"
                 "ResourceAllocationInfo\t1\t0\t1\t1\t0\t0\t0\t0\nSharesInfo\t4000\t9\n"
                 "ResourceAllocationInfo\t1\t0\t1\t1\t0\t0\t0\t0\nSharesInfo\t10\t1\n"
                 "empty\t0\t5\n");
   EXPECT_FALSE(alloc.Load(file));
   EXPECT_EQ(alloc._cpu.level, kDrmSharesNormal);
   EXPECT_EQ(alloc._tag, 5u);
   EXPECT_EQ(alloc.GetShares(0, 1), 1000);
}

TEST(DrmAllocDeathTest, SharesOfAnUnknownLevelStopTheProcess) {
   DrmAlloc alloc;
   // Written straight into the field, since Load does not let an unknown level in. GetShares
   // treats such a level as a broken invariant and ends the process, so the call runs in a child
   // process.
   alloc._cpu.level = 7;
   EXPECT_DEATH(alloc.GetShares(0, 1), "NOT_REACHED");
}

} // namespace
