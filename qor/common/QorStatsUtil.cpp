// Compact performance series into samples and integer series.
#include "qor/common/QorStatsUtil.h"

#include "gen/tovan/PerformanceManager.h"
#include "gen/tovan/PerformanceManager/EntityMetric.h"
#include "gen/tovan/PerformanceManager/EntityMetricCSV.h"
#include "gen/tovan/PerformanceManager/IntSeries.h"
#include "gen/tovan/PerformanceManager/MetricSeries.h"
#include "gen/tovan/PerformanceManager/MetricSeriesCSV.h"
#include "gen/tovan/PerformanceManager/SampleInfo.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/StringUtil.h"
#include "qor/common/QorLoggers.h"

#include <vector>

namespace QorStatsUtil {

namespace {

using PM = Tovan::PerformanceManager;
using SampleInfo = PM::SampleInfo;
using MetricSeries = PM::MetricSeries;
using IntSeries = PM::IntSeries;
using MetricSeriesCSV = PM::MetricSeriesCSV;
using EntityMetric = PM::EntityMetric;
using EntityMetricCSV = PM::EntityMetricCSV;

// Turns one entity's comma-separated statistics into typed sample and series objects.
// ConvertCSVToNormal drives the work: ConvertSamples reads the text as pairs of interval and time
// stamp, and ConvertSeries reads one list of 64-bit integers for each metric. The helpers let
// their exceptions pass up to ConvertCSVToNormal, which alone catches and logs them, so one bad
// piece discards the whole conversion.
Pelion::Ref<Ostra::DataArray<SampleInfo>> ConvertSamples(const std::string& csv) {
   std::vector<std::string> pieces;
   Pelion::StringUtil::Tokenize(csv, pieces, ",");
   if (pieces.size() % 2 != 0) {
      // Dropping it would shift nothing but hide a truncated reply.
      throw Pelion::InvalidArgumentException("sample interval without a time stamp");
   }
   Pelion::Ref<Ostra::DataArray<SampleInfo>> samples(new Ostra::DataArray<SampleInfo>());
   // Steps by two, and the even count checked above keeps i + 1 in range: "20,t1,20,t2" gives two
   // samples, while "20,t1,20" has three pieces and was refused.
   for (size_t i = 0; i < pieces.size(); i += 2) {
      Pelion::Ref<SampleInfo> sample(new SampleInfo());
      sample->SetInterval(Pelion::StringUtil::ToInt32(pieces[i]));
      Pelion::System::DateTime timestamp;
      Pelion::System::DateTime::Parse(pieces[i + 1], timestamp);
      sample->SetTimestamp(timestamp);
      samples->Append(sample.Get());
   }
   return samples;
}

// Keeps the metric's id, so a reader can match the values to their counter even when there are
// none.
Pelion::Ref<IntSeries> ConvertSeries(const MetricSeriesCSV& input) {
   Pelion::Ref<IntSeries> series(new IntSeries());
   series->SetId(input.GetId());
   // Without a value list the series is still returned, with its value left unset rather than set
   // to an empty array.
   if (input.GetValue().IsSet()) {
      std::vector<std::string> pieces;
      Pelion::StringUtil::Tokenize(*input.GetValue(), pieces, ",");
      Pelion::Ref<Ostra::Array<long long>> values(new Ostra::Array<long long>());
      for (const std::string& piece : pieces) {
         values->GetElements().push_back(Pelion::StringUtil::ToInt64(piece));
      }
      series->SetValue(values.Get());
   }
   return series;
}

} // namespace

void ConvertCSVToNormal(const EntityMetricCSV* input, Pelion::Ref<EntityMetric>& result) {
   if (input == nullptr) {
      return;
   }
   try {
      // Built in a local object and handed to result only when everything has been converted, so a
      // caller cannot see a half-filled metric.
      Pelion::Ref<EntityMetric> converted(new EntityMetric());
      converted->SetEntity(input->GetEntity());
      converted->SetSampleInfo(ConvertSamples(input->GetSampleInfoCSV()).Get());
      Pelion::Ref<Ostra::DataArray<MetricSeries>> series(new Ostra::DataArray<MetricSeries>());
      Ostra::DataArray<MetricSeriesCSV>* inputSeries = input->GetValue();
      for (size_t i = 0; i < inputSeries->GetLength(); ++i) {
         series->Append(ConvertSeries(*inputSeries->Get(i)).Get());
      }
      converted->SetValue(series.Get());
      result = converted;
   } catch (const Pelion::Exception& e) {
      Pelion::Service::Logger* logger = QorGetModuleLogger("UtilEx");
      if (logger->level >= Pelion::Service::kLogError) {
         Pelion::Service::Log(
             logger, Pelion::Service::kLogError,
             "[QorStatsUtil::ConvertCSVToNormal] Unable to convert stats. Pelion exception: %1.",
             e.what());
      }
      // Clears whatever the caller passed in, so old statistics are not taken for the outcome of
      // this call.
      result = nullptr;
   }
}

} // namespace QorStatsUtil
