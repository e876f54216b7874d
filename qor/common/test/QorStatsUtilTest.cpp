// Conversion of compact performance series against the host agent's examples.
#include "qor/common/QorStatsUtil.h"

#include "gen/tovan/ManagedEntity.h"
#include "gen/tovan/PerformanceManager.h"
#include "gen/tovan/PerformanceManager/EntityMetric.h"
#include "gen/tovan/PerformanceManager/EntityMetricCSV.h"
#include "gen/tovan/PerformanceManager/IntSeries.h"
#include "gen/tovan/PerformanceManager/MetricId.h"
#include "gen/tovan/PerformanceManager/MetricSeries.h"
#include "gen/tovan/PerformanceManager/MetricSeriesCSV.h"
#include "gen/tovan/PerformanceManager/SampleInfo.h"
#include "ostra/Registration.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using PM = Tovan::PerformanceManager;
using SampleInfo = PM::SampleInfo;
using MetricId = PM::MetricId;
using MetricSeries = PM::MetricSeries;
using IntSeries = PM::IntSeries;
using MetricSeriesCSV = PM::MetricSeriesCSV;
using EntityMetric = PM::EntityMetric;
using EntityMetricCSV = PM::EntityMetricCSV;
using Pelion::Ref;

class QorStatsUtilTest : public ::testing::Test {
protected:
   void SetUp() override { Ostra::InitTypes(); }

   static Ref<MetricSeriesCSV> Series(int counterId, const char* value) {
      Ref<MetricId> id(new MetricId());
      id->SetCounterId(counterId);
      Ref<MetricSeriesCSV> series(new MetricSeriesCSV());
      series->SetId(id.Get());
      if (value != nullptr) {
         series->SetValue(value);
      }
      return series;
   }

   static Ref<EntityMetricCSV> Input(const std::string& samples,
                                     const std::vector<Ref<MetricSeriesCSV>>& series) {
      Ref<EntityMetricCSV> input(new EntityMetricCSV());
      input->SetEntity(Ostra::MoRef::Create(static_cast<Ostra::ManagedObjectType*>(
                                                Ostra::GetType<Tovan::ManagedEntity>()),
                                            "host-9")
                           .Get());
      input->SetSampleInfoCSV(samples);
      for (const Ref<MetricSeriesCSV>& s : series) {
         input->GetValue()->Append(s.Get());
      }
      return input;
   }

   static std::vector<long long> Values(const EntityMetric& result, size_t index) {
      auto* series = dynamic_cast<IntSeries*>(result.GetValue()->Get(index));
      EXPECT_NE(series, nullptr);
      return series != nullptr ? series->GetValue()->GetElements() : std::vector<long long>();
   }
};

TEST_F(QorStatsUtilTest, ConvertsSamplesAndSeries) {
   Ref<EntityMetricCSV> input =
       Input("20,2016-01-01T00:00:00Z,20,2016-01-01T00:00:20Z",
             {Series(1, "5,7"), Series(2, "1,,2"), Series(3, nullptr), Series(4, "-9000000000")});
   Ref<EntityMetric> result;
   QorStatsUtil::ConvertCSVToNormal(input.Get(), result);
   ASSERT_TRUE(result);
   EXPECT_EQ(result->GetEntity(), input->GetEntity());
   ASSERT_EQ(result->GetSampleInfo()->GetLength(), 2u);
   for (size_t i = 0; i < 2; ++i) {
      SampleInfo* sample = result->GetSampleInfo()->Get(i);
      EXPECT_EQ(sample->GetInterval(), 20);
      EXPECT_EQ(sample->GetTimestamp().ToMicroseconds(),
                (1451606400LL + 20 * int64_t(i)) * 1000000);
   }
   ASSERT_EQ(result->GetValue()->GetLength(), 4u);
   EXPECT_EQ(result->GetValue()->Get(2)->GetId()->GetCounterId(), 3);
   EXPECT_EQ(Values(*result, 0), (std::vector<long long>{5, 7}));
   EXPECT_EQ(Values(*result, 1), (std::vector<long long>{1, 2}));
   EXPECT_EQ(Values(*result, 2), (std::vector<long long>{}));
   EXPECT_EQ(Values(*result, 3), (std::vector<long long>{-9000000000LL}));
}

TEST_F(QorStatsUtilTest, EmptyTextsGiveEmptyLists) {
   Ref<EntityMetric> result;
   QorStatsUtil::ConvertCSVToNormal(Input("", {}).Get(), result);
   ASSERT_TRUE(result);
   EXPECT_EQ(result->GetSampleInfo()->GetLength(), 0u);
   EXPECT_EQ(result->GetValue()->GetLength(), 0u);
}

TEST_F(QorStatsUtilTest, OneBadPieceDiscardsTheConversion) {
   const struct {
      const char* samples;
      const char* series;
   } cases[] = {
       {"20,2016-01-01T00:00:00Z", "1,x"},
       {"x,2016-01-01T00:00:00Z", "1"},
       {"20,yesterday", "1"},
       {"20,2016-01-01T00:00:00Z,20", "1"},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.samples) + " / " + c.series);
      KelTest::DefaultLogCapture capture;
      Ref<EntityMetric> result(new EntityMetric());
      QorStatsUtil::ConvertCSVToNormal(Input(c.samples, {Series(1, c.series)}).Get(), result);
      EXPECT_FALSE(result);
      EXPECT_NE(capture.Text().find("[QorStatsUtil::ConvertCSVToNormal] Unable to convert stats. "
                                    "Pelion exception: "),
                std::string::npos)
          << capture.Text();
   }
   Ref<EntityMetric> untouched(new EntityMetric());
   QorStatsUtil::ConvertCSVToNormal(nullptr, untouched);
   EXPECT_TRUE(untouched);
}

} // namespace
