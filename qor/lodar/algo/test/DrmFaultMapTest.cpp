// Tests of the placement fault map.
#include "qor/lodar/algo/drmFaultMap.h"

#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/test/DomainFixture.h"

#include "qor/lodar/algo/drmReason.h"
#include "qor/lodar/algo/drmUtil.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using Pelion::Ref;

// Makes an entry without an argument, for tests where the fault type alone matters.
FaultEntry Entry(DrmFaultType type) {
   return {Ref<DrmFault>(new DrmFault(type)), nullptr};
}

TEST(DrmFaultMap, AddReplaceFindCount) {
   DrmFaultMap map;
   AddFault(map, 11, 5, 1, Entry(DrmFaultType::InsufficientResources));
   // Same reason, VM and host as the line before, so this fault replaces the first one.
   AddFault(map, 11, 5, 1, Entry(DrmFaultType::NoDiskSpace));
   AddFault(map, 11, 5, 2, Entry(DrmFaultType::InsufficientResources));
   AddFault(map, 39, 6, kDrmNoId, Entry(DrmFaultType::InsufficientResources));
   FaultEntry got;
   ASSERT_TRUE(GetFault(map, 11, 5, 1, got));
   EXPECT_EQ(got.fault->GetType(), DrmFaultType::NoDiskSpace);
   EXPECT_FALSE(GetFault(map, 11, 5, 3, got));
   // A failed lookup leaves the output as it was, so callers must check the result and not the
   // entry.
   EXPECT_EQ(got.fault->GetType(), DrmFaultType::NoDiskSpace);
   ASSERT_NE(FindVmFaults(map, 11, 5), nullptr);
   EXPECT_EQ(FindVmFaults(map, 11, 5)->size(), 2u);
   EXPECT_EQ(FindVmFaults(map, 11, 6), nullptr);
   EXPECT_EQ(FindVmFaults(map, 12, 5), nullptr);
   // The reason passed is the one left out. Without 39 there remain VM 5's faults on hosts 1 and
   // 2, so 2; without 11 just the fault of VM 6, so 1.
   EXPECT_EQ(CountFaults(map, 39), 2u);
   EXPECT_EQ(CountFaults(map, 11), 1u);

   DrmFaultMap onlyInvalid;
   AddFault(onlyInvalid, 39, 1, 1, Entry(DrmFaultType::InsufficientResources));
   // The one fault in this map has the reason being left out, so the count is 0 although the map
   // is not empty.
   EXPECT_EQ(CountFaults(onlyInvalid, kDrmReasonInvalid), 0u);
}

TEST(DrmFaultMap, MergeAndCopy) {
   DrmFaultMap a, b;
   AddFault(a, 11, 1, 1, Entry(DrmFaultType::InsufficientResources));
   AddFault(b, 11, 1, 1, Entry(DrmFaultType::NoDiskSpace));
   AddFault(b, 12, 2, 1, Entry(DrmFaultType::InsufficientResources));
   // Both maps have a fault for reason 11, VM 1 and host 1; the one from b wins.
   MergeFaults(a, b);
   FaultEntry got;
   ASSERT_TRUE(GetFault(a, 11, 1, 1, got));
   EXPECT_EQ(got.fault->GetType(), DrmFaultType::NoDiskSpace);
   // No fault has reason -1, so nothing is left out and all are counted.
   EXPECT_EQ(CountFaults(a, -1), 2u);
   DrmFaultMap c;
   CopyFault(c, b, 12, 2, 1);
   // The source has no fault for VM 9, so this copy adds nothing, not even an empty entry.
   CopyFault(c, b, 12, 9, 1);
   EXPECT_EQ(CountFaults(c, -1), 1u);
}

TEST(DrmFaultMap, LevelsAndReasonNames) {
   // The scales run in opposite directions: the higher the Drm level, the smaller the logger's
   // value, from 64 at -2 down to 4 at 13.
   EXPECT_EQ(DrmLogLevelToLoggerLevel(-2), 64);
   EXPECT_EQ(DrmLogLevelToLoggerLevel(-1), 32);
   EXPECT_EQ(DrmLogLevelToLoggerLevel(11), 16);
   EXPECT_EQ(DrmLogLevelToLoggerLevel(12), 8);
   EXPECT_EQ(DrmLogLevelToLoggerLevel(13), 4);
   EXPECT_STREQ(DrmReasonToString(0), "shareSetup");
   EXPECT_STREQ(DrmReasonToString(11), "powerOnVm");
   EXPECT_STREQ(DrmReasonToString(39), "INVALID");
}

TEST(LogFaults, NamesEntitiesAndHonoursTheLevel) {
   Ref<DrmDomainConfig> domain(
       new DrmDomainConfig(0, {}, {LodarTest::MakeVm(10, 5, 0, 0)}, {}, 3, 3, nullptr));
   DrmFaultMap map;
   Ref<DrmFault> fault;
   // The 0 selects the CPU, and 1 and 2 appear in the message as unreserved and requested.
   MakeInsufficientResourcesFault(0, 1, 2, fault);
   AddFault(map, 11, 10, kDrmNoId, {fault, new ResourceFaultArgument(5, 6)});
   // Neither VM 12 nor host 3 is in the domain, so both are logged as NotFoundObject, and the null
   // argument is logged as "none".
   AddFault(map, 11, 12, 3, {fault, nullptr});
   Pelion::Service::Logger* logger = GetDrmLogger();
   // The logger is shared by the whole process, so its level is restored at the end to keep other
   // tests unaffected.
   const int32_t saved = logger->level;
   {
      // The algorithm logger shares the default logger's output.
      KelTest::DefaultLogCapture capture;
      logger->level = Pelion::Service::kLogInfo;
      LogFaults(map, -1, *domain);
      // Faults are logged in more detail than the info level lets through, so nothing may appear
      // yet.
      EXPECT_EQ(capture.Text().find("DrmFault"), std::string::npos);
      EXPECT_EQ(capture.Text().find("FaultArgument"), std::string::npos);
      logger->level = Pelion::Service::kLogVerbose;
      LogFaults(map, -1, *domain);
      // The capture covers both calls, but the first wrote no fault lines, so what is matched
      // below comes from the verbose one.
      const std::string text = capture.Text();
      EXPECT_NE(text.find("DrmFault: reason powerOnVm, vm vm-10, host NotFoundObject, fault "
                          "InsufficientCpuResourcesFault(unreserved=1, requested=2)"),
                std::string::npos);
      EXPECT_NE(text.find("ResourceFaultArgument: 5 6"), std::string::npos);
      EXPECT_NE(text.find("vm NotFoundObject, host NotFoundObject"), std::string::npos);
      EXPECT_NE(text.find("FaultArgument: none"), std::string::npos);
   }
   logger->level = saved;
}

TEST(DrmFaultMapDeathTest, UnknownLevelStopsTheProcess) {
   // Level 0 has no counterpart and ends the process. The death test runs the call in a child
   // process, so the remaining tests go on.
   EXPECT_DEATH(DrmLogLevelToLoggerLevel(0), "NOT_REACHED");
}

} // namespace
