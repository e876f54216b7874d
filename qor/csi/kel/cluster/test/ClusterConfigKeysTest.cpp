// The tuning keys a cluster configuration may set: their ranges, the paths that stay refused,
// the values that are not whole numbers, and the heartbeat times checked together.
#include "qor/csi/kel/cluster/ClusterConfigKeys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Csi::Cluster::AreHeartbeatTimesSound;
using Csi::Cluster::ClusterTunableKey;
using Csi::Cluster::FindClusterTunableKey;
using Csi::Cluster::IsInTunableRange;

struct RangeCase {
   const char* path;
   int64_t minimum;
   int64_t maximum;
};

// The timers of the failover path, the keys whose 0 would switch a check off, and the agent
// settings a cluster may now tune, with the ranges that keep the agent sound.
const RangeCase kRanges[] = {
    {"kel/hostTimeout", 3, 600},
    {"kel/datastoreHBCheckingStartTime", 1, 600},
    {"kel/icmpPingTimeout", 1, 60},
    {"kel/icmpPingInterval", 1, 60},
    {"kel/deadIcmpPingInterval", 1, 3600},
    {"kel/datastoreHeartbeatWriteInterval", 1, 60},
    {"kel/datastoreHeartbeatCheckInterval", 1, 3600},
    {"kel/datastoreHeartbeatCheckCompletionTime", 1, 3600},
    {"kel/afterDeathHeartbeatTimeout", 60, 86400},
    {"kel/clusterPollInterval", 1, 5},
    {"kel/policy/unknownStateMonitorPeriod", 1, 3600},
    {"kel/policy/unknownStateMonitorPeriodForKessaVm", 1, 3600},
    {"kel/policy/maxMonitorPeriod", 1, 3600},
    {"kel/placementReevaluationPeriod", 5, 3600},
    {"kel/executionTimeout", 60, 3600},
    {"kel/datastoreAcquireThreshold", 30, 3600},
    {"kel/minPingTimerTimeUS", 100000, 10000000},
    {"kel/electionMsgFrequency", 100000, 10000000},
    {"kel/event/maxMasterEvents", 10, 100000},
    {"kel/isolationPolicyDelaySec", 30, 3600},
    {"kel/failoverInProgressThreshold", 0, 100},
    {"kel/lockLeaseTimeoutUS", 10000000, 300000000},
    {"kel/StopMemInMB", 250, 2048},
    {"kel/maxFds", 1024, 65536},
    {"powerOnListWriteInterval", 1, 3600},
};

TEST(ClusterConfigKeys, ValuesInsideAndAtTheRangeAreAcceptedAndOutsideRefused) {
   for (const RangeCase& c : kRanges) {
      SCOPED_TRACE(c.path);
      const ClusterTunableKey* key = FindClusterTunableKey(c.path);
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(key->minimum, c.minimum);
      EXPECT_EQ(key->maximum, c.maximum);
      EXPECT_FALSE(IsInTunableRange(*key, std::to_string(c.minimum - 1)));
      EXPECT_TRUE(IsInTunableRange(*key, std::to_string(c.minimum)));
      EXPECT_TRUE(IsInTunableRange(*key, std::to_string((c.minimum + c.maximum) / 2)));
      EXPECT_TRUE(IsInTunableRange(*key, std::to_string(c.maximum)));
      EXPECT_FALSE(IsInTunableRange(*key, std::to_string(c.maximum + 1)));
      EXPECT_FALSE(IsInTunableRange(*key, "-1"));
   }
}

// What is not a whole number is told apart from a number outside a range, however large.
TEST(ClusterConfigKeys, WholeNumbersAreDigitsWithAnOptionalMinus) {
   const struct {
      const char* value;
      bool whole;
   } cases[] = {{"42", true},   {"-7", true},    {"0", true},   {"99999999999999999999", true},
                {"", false},    {"4x", false},   {"5s", false}, {" 5", false},
                {"1.5", false}, {"0x10", false}, {"-", false},  {"+5", false}};
   for (const auto& c : cases) {
      EXPECT_EQ(Csi::Cluster::IsWholeNumber(c.value), c.whole) << '"' << c.value << '"';
   }
}

// Ports, paths, program names, switches and the peers' TLS stay local edits; so does a path
// that only starts like a tuning key.
TEST(ClusterConfigKeys, OtherPathsAreNotTuningKeys) {
   for (const char* path : {"kel/tcpPort",
                            "kel/electionPort",
                            "kel/soapAdapterPort",
                            "kel/mobPort",
                            "kel/useSSL",
                            "kel/useSsl",
                            "kel/enableDebugBrowse",
                            "kel/drmDumpDirectory",
                            "kel/dumpDirectory",
                            "kel/nodeGoodness",
                            "kel/forceRemoteDatastore",
                            "log/level",
                            "log/directory",
                            "kel/hostTimeout/x",
                            "kel/hostTimeoutX",
                            "kel",
                            "hostTimeout",
                            "kel.hostTimeout",
                            "kel/policy",
                            ""}) {
      EXPECT_EQ(FindClusterTunableKey(path), nullptr) << path;
   }
}

TEST(ClusterConfigKeys, OnlyWholeDecimalNumbersAreValues) {
   const ClusterTunableKey* key = FindClusterTunableKey("kel/hostTimeout");
   ASSERT_NE(key, nullptr);
   for (const char* value :
        {"", "3s", " 3", "3 ", "+3", "0x10", "3.0", "1e1", "ten", "9223372036854775808"}) {
      EXPECT_FALSE(IsInTunableRange(*key, value)) << "'" << value << "'";
   }
   EXPECT_TRUE(IsInTunableRange(*key, "010"));
}

// A live host writes its heartbeat at least twice within the check interval and completion
// time that end a silent host's life.
TEST(ClusterConfigKeys, HeartbeatTimesNeedTwoWritesBeforeDeath) {
   struct Case {
      int64_t write, check, completion;
      bool sound;
   };
   for (const Case& c :
        {Case{5, 10, 5, true}, Case{1, 1, 1, true}, Case{1, 1, 2, true}, Case{5, 5, 5, true},
         Case{5, 4, 5, false}, Case{5, 1, 1, false}, Case{60, 1, 1, false}}) {
      EXPECT_EQ(AreHeartbeatTimesSound(c.write, c.check, c.completion), c.sound)
          << c.write << " " << c.check << " " << c.completion;
   }
}

} // namespace
