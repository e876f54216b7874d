// Tests of the goodness metrics and the star ratings built on them.
#include "qor/lodar/algo/drmGoodness.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using Pelion::Ref;

TEST(DrmGoodness, StandardDeviationOfTwoHostsAndTheGainOfAChange) {
   StandardDeviation metric;
   // For the values 1 and 3 the sum is 4 and the sum of squares 1 + 9 = 10, so the variance is
   // 10/2 - 2*2 = 1 and the deviation 1.
   metric.Compute({1.0f, 3.0f});
   EXPECT_EQ(metric.count, 2);
   EXPECT_FLOAT_EQ(metric.sum, 4.0f);
   EXPECT_FLOAT_EQ(metric.sumOfSquares, 10.0f);
   EXPECT_FLOAT_EQ(metric.deviation, 1.0f);
   EXPECT_FLOAT_EQ(metric.GetMean(), 2.0f);

   // Host 7 goes from 3 to 2 and host 8 from 1 to 2. The sums are adjusted without a new Compute:
   // 4 - 3 + 2 - 1 + 2 = 4 and 10 - 9 + 4 - 1 + 4 = 8, which leaves a variance of 8/2 - 2*2 = 0.
   // The gain is the old deviation minus the new one, 1 - 0.
   const DrmGoodnessChange even{3.0f, 2.0f, 1.0f, 2.0f, 7, 8};
   float s = 0, q = 0, d = -1;
   metric.EvaluateChange(even, s, q, d);
   EXPECT_FLOAT_EQ(s, 4.0f);
   EXPECT_FLOAT_EQ(q, 8.0f);
   EXPECT_FLOAT_EQ(d, 0.0f);
   EXPECT_FLOAT_EQ(metric.GainOfChange(even), 1.0f);
   EXPECT_FLOAT_EQ(metric.deviation, 1.0f); // not committed
   metric.ApplyChange(even);
   EXPECT_FLOAT_EQ(metric.GetImbalance(), 0.0f);
}

TEST(DrmGoodness, JainIndexAndItsZeroMean) {
   JainsFairnessIndex jain;
   jain.Compute({1.0f, 3.0f});
   // The index is the squared sum over count times sum of squares, 16 / (2 * 10) = 0.8, and the
   // imbalance is what is missing to 1.
   EXPECT_NEAR(jain.index, 0.8f, 1e-6);
   EXPECT_NEAR(jain.GetImbalance(), 0.2f, 1e-6);
   EXPECT_FLOAT_EQ(jain.ScaleThreshold(0.1f), 0.01f);

   JainsFairnessIndex idle;
   // With all values 0 the index would be 0/0. It is set to 0 instead, so an idle cluster reports
   // the full imbalance of 1.
   idle.Compute({0.0f, 0.0f, 0.0f});
   EXPECT_FLOAT_EQ(idle.GetMean(), 0.0f);
   EXPECT_FLOAT_EQ(idle.index, 0.0f);
   EXPECT_FLOAT_EQ(idle.GetImbalance(), 1.0f);
}

TEST(DrmGoodness, EmptyListsGuardEveryDivision) {
   for (int kind : {kDrmJain, kDrmStdev}) {
      SCOPED_TRACE(kind);
      Ref<DrmGoodnessMetric> metric(CreateGoodnessMetric(kind));
      metric->Compute({});
      EXPECT_EQ(metric->count, 0);
      EXPECT_FLOAT_EQ(metric->GainOfChange({0, 0, 0, 1, 1, 2}), 0.0f);
      EXPECT_FLOAT_EQ(metric->GetMean(), 0.0f);
      // A count of 0 yields 2 to the power of 31, a threshold that no ordinary gain reaches.
      EXPECT_FLOAT_EQ(metric->ScaleThreshold(0.3f), 2147483648.0f);
   }
}

TEST(DrmGoodness, ThresholdScalingCapsTheCount) {
   StandardDeviation metric;
   // The count is written directly because scaling needs no host values. At 40 the threshold
   // shrinks to a quarter, at 2 it stays as it is.
   metric.count = 40;
   EXPECT_FLOAT_EQ(metric.ScaleThreshold(0.1f), 0.025f);
   metric.count = 2;
   EXPECT_FLOAT_EQ(metric.ScaleThreshold(0.1f), 0.1f);
}

TEST(DrmGoodness, FactoryKindsAndFreeRatio) {
   const struct {
      int32_t asked;
      int32_t kind;
   } cases[] = {{0, kDrmJain}, {1, kDrmStdev}, {2, kDrmFree}, {7, kDrmFree}, {-1, kDrmFree}};
   // A kind other than 0 or 1, negative ones included, gives the free-ratio metric. A count of -1
   // tells a fresh metric from one computed over an empty list, which has 0.
   for (const auto& c : cases) {
      Ref<DrmGoodnessMetric> metric(CreateGoodnessMetric(c.asked));
      EXPECT_EQ(metric->GetKind(), c.kind) << c.asked;
      EXPECT_EQ(metric->count, -1);
   }
   FreeResourceRatio free;
   // No Compute came before, so the change itself creates the entries of hosts 3 and 4 with their
   // values after the move.
   free.ApplyChange({0.5f, 0.2f, 0.1f, 0.4f, 3, 4});
   EXPECT_FLOAT_EQ(free.hostValues[3].value, 0.2f);
   EXPECT_FLOAT_EQ(free.hostValues[4].value, 0.4f);
   // No weight is ever set, and an unknown destination weighs 0.
   EXPECT_FLOAT_EQ(free.GainOfChange({0, 0, 0, 0.4f, kDrmNoId, 99}), -0.5f);
   FreeResourceRatio copy;
   // The copy has its own map: clearing the source leaves both entries in it.
   copy.CopyFrom(free);
   free.hostValues.clear();
   EXPECT_EQ(copy.hostValues.size(), 2u);
}

TEST(DrmGoodness, StarRatingsWithDefaultOptions) {
   LodarTest::AlgoCluster cluster;
   cluster.AddHost(1, 2000, 16000);
   cluster.AddHost(2, 2000, 16000);
   Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build();
   // The kind and the count are pinned first, since the star table below is stated for a deviation
   // metric over two hosts. Sio has no metric at all, so code that walks the metrics must expect a
   // null entry.
   ASSERT_EQ(algorithm->_goodness[kDrmCpu]->GetKind(), kDrmStdev);
   ASSERT_EQ(algorithm->_goodness[kDrmCpu]->count, 2);
   EXPECT_FALSE(algorithm->_goodness[kDrmSio]);
   const struct {
      float value;
      int32_t stars;
   } cases[] = {{0.05f, 0}, {0.15f, 2}, {0.2f, 2}, {0.31f, 4}};
   for (const auto& c : cases) {
      EXPECT_EQ(algorithm->StarRatingOf(c.value), c.stars) << c.value;
   }
}

} // namespace
