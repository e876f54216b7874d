// Tests of the placement fault map.
#include "qor/lodar/algo/drmFaultMap.h"

#include "qor/lodar/algo/drmReason.h"
#include "qor/lodar/algo/drmUtil.h"

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using Pelion::Ref;

FaultEntry Entry(DrmFaultType type) {
   return {Ref<DrmFault>(new DrmFault(type)), nullptr};
}

TEST(DrmFaultMap, AddReplaceFindCount) {
   DrmFaultMap map;
   AddFault(map, 11, 5, 1, Entry(DrmFaultType::InsufficientResources));
   AddFault(map, 11, 5, 1, Entry(DrmFaultType::NoDiskSpace));
   AddFault(map, 11, 5, 2, Entry(DrmFaultType::InsufficientResources));
   AddFault(map, 39, 6, kDrmNoId, Entry(DrmFaultType::InsufficientResources));
   FaultEntry got;
   ASSERT_TRUE(GetFault(map, 11, 5, 1, got));
   EXPECT_EQ(got.fault->GetType(), DrmFaultType::NoDiskSpace);
   EXPECT_FALSE(GetFault(map, 11, 5, 3, got));
   EXPECT_EQ(got.fault->GetType(), DrmFaultType::NoDiskSpace);
   ASSERT_NE(FindVmFaults(map, 11, 5), nullptr);
   EXPECT_EQ(FindVmFaults(map, 11, 5)->size(), 2u);
   EXPECT_EQ(FindVmFaults(map, 11, 6), nullptr);
   EXPECT_EQ(FindVmFaults(map, 12, 5), nullptr);
   EXPECT_EQ(CountFaults(map, 39), 2u);
   EXPECT_EQ(CountFaults(map, 11), 1u);

   DrmFaultMap onlyInvalid;
   AddFault(onlyInvalid, 39, 1, 1, Entry(DrmFaultType::InsufficientResources));
   EXPECT_EQ(CountFaults(onlyInvalid, kDrmReasonInvalid), 0u);
}

TEST(DrmFaultMap, MergeAndCopy) {
   DrmFaultMap a, b;
   AddFault(a, 11, 1, 1, Entry(DrmFaultType::InsufficientResources));
   AddFault(b, 11, 1, 1, Entry(DrmFaultType::NoDiskSpace));
   AddFault(b, 12, 2, 1, Entry(DrmFaultType::InsufficientResources));
   MergeFaults(a, b);
   FaultEntry got;
   ASSERT_TRUE(GetFault(a, 11, 1, 1, got));
   EXPECT_EQ(got.fault->GetType(), DrmFaultType::NoDiskSpace);
   EXPECT_EQ(CountFaults(a, -1), 2u);
   DrmFaultMap c;
   CopyFault(c, b, 12, 2, 1);
   CopyFault(c, b, 12, 9, 1);
   EXPECT_EQ(CountFaults(c, -1), 1u);
}

TEST(DrmFaultMap, LevelsAndReasonNames) {
   EXPECT_EQ(DrmLogLevelToLoggerLevel(-2), 64);
   EXPECT_EQ(DrmLogLevelToLoggerLevel(-1), 32);
   EXPECT_EQ(DrmLogLevelToLoggerLevel(11), 16);
   EXPECT_EQ(DrmLogLevelToLoggerLevel(12), 8);
   EXPECT_EQ(DrmLogLevelToLoggerLevel(13), 4);
   EXPECT_STREQ(DrmReasonToString(0), "shareSetup");
   EXPECT_STREQ(DrmReasonToString(11), "powerOnVm");
   EXPECT_STREQ(DrmReasonToString(39), "INVALID");
}

TEST(DrmFaultMapDeathTest, UnknownLevelStopsTheProcess) {
   EXPECT_DEATH(DrmLogLevelToLoggerLevel(0), "NOT_REACHED");
}

} // namespace
