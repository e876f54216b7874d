// Goodness metrics.
#include "qor/lodar/algo/drmGoodness.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Lodar {

// Scores how evenly load is spread over hosts and what moving some of it would gain. Compute
// builds sums from the loads; EvaluateChange then adjusts them from the old and new loads of two
// hosts, without visiting the rest. GainOfChange gives it local outputs, so the metric stays as it
// was, while ApplyChange gives it the members themselves. The Jain index is built on the
// deviation's sums; the free-resource metric keeps a value and weight per host instead. CopyFrom
// in the derived classes casts without a check, so both sides must be of the same kind.
void DrmGoodnessMetric::CopyFrom(const DrmGoodnessMetric& other) {
   count = other.count;
   valid = other.valid;
}

void StandardDeviation::Compute(const std::vector<float>& values) {
   if (values.empty()) {
      count = 0;
      return;
   }
   count = static_cast<int32_t>(values.size());
   sum = 0.0f;
   sumOfSquares = 0.0f;
   for (float v : values) {
      sum = sum + v;
      sumOfSquares = sumOfSquares + v * v;
   }
   const float n = static_cast<float>(count);
   const float mean = sum / n;
   // Loads 0.2 and 0.6 give sum 0.8 and squares 0.40, so the mean is 0.4, the variance 0.20 - 0.16
   // = 0.04 and the deviation 0.2.
   const float variance = sumOfSquares / n - mean * mean;
   // With equal loads, rounding can leave the variance slightly below zero, and its square root
   // would be NaN.
   deviation = variance > 0.0f ? std::sqrt(variance) : 0.0f;
}

float StandardDeviation::ScaleThreshold(float x) const {
   if (count <= 0) {
      return 2147483648.0f;
   }
   // The factor is 1 for 2 hosts and 0.5 for 8, and stays at 0.25 from 32 hosts up.
   return x * std::sqrt(2.0f / static_cast<float>(std::min(count, 32)));
}

void StandardDeviation::EvaluateChange(const DrmGoodnessChange& c, float& outSum,
                                       float& outSumOfSquares, float& outResult) const {
   if (count == 0) {
      outSum = 0.0f;
      outSumOfSquares = 0.0f;
      outResult = 0.0f;
      return;
   }
   outSum = sum + (c.srcNew - c.srcOld) + (c.dstNew - c.dstOld);
   // Uses a*a - b*b = (a+b)*(a-b). Moving 0.2 from the 0.6 host to the 0.2 host gives 0.40 - 0.20
   // + 0.12 = 0.32, hence variance 0 and a gain of 0.2.
   outSumOfSquares = sumOfSquares + (c.srcNew + c.srcOld) * (c.srcNew - c.srcOld) +
                     (c.dstNew + c.dstOld) * (c.dstNew - c.dstOld);
   const float n = static_cast<float>(count);
   const float mean = outSum / n;
   const float variance = outSumOfSquares / n - mean * mean;
   outResult = variance > 0.0f ? std::sqrt(variance) : 0.0f;
}

void StandardDeviation::ApplyChange(const DrmGoodnessChange& change) {
   if (count >= 1) {
      // The outputs alias the members, which works because EvaluateChange reads each old sum
      // before overwriting it.
      EvaluateChange(change, sum, sumOfSquares, deviation);
   }
}

float StandardDeviation::GainOfChange(const DrmGoodnessChange& change) const {
   if (count < 1) {
      return 0.0f;
   }
   float s = 0.0f, q = 0.0f, d = 0.0f;
   EvaluateChange(change, s, q, d);
   return ScaleGain(deviation - d);
}

float StandardDeviation::GetMean() const {
   return count == 0 ? 0.0f : sum / static_cast<float>(count);
}

void StandardDeviation::CopyFrom(const DrmGoodnessMetric& other) {
   DrmGoodnessMetric::CopyFrom(other);
   const auto& o = static_cast<const StandardDeviation&>(other);
   sum = o.sum;
   sumOfSquares = o.sumOfSquares;
   deviation = o.deviation;
}

float JainsFairnessIndex::IndexFromDeviation(float d) const {
   if (count <= 0) {
      return -2147483648.0f;
   }
   const float m = GetMean();
   if (m == 0.0f) {
      return 0.0f;
   }
   const float r = d / m;
   // Equal loads give 1, and the index falls as the spread grows: deviation 0.2 with mean 0.4
   // gives 1 / 1.25 = 0.8.
   return 1.0f / (1.0f + r * r);
}

void JainsFairnessIndex::Compute(const std::vector<float>& values) {
   StandardDeviation::Compute(values);
   index = IndexFromDeviation(deviation);
   valid = true;
}

float JainsFairnessIndex::ScaleThreshold(float x) const {
   if (count <= 0) {
      return 2147483648.0f;
   }
   // This is the square of the deviation's scaled threshold, but without the cap at 32 hosts: x =
   // 0.1 with 8 hosts gives 0.0025.
   return 2.0f * x * x / static_cast<float>(count);
}

void JainsFairnessIndex::EvaluateChange(const DrmGoodnessChange& change, float& outSum,
                                        float& outSumOfSquares, float& outResult) const {
   float d = 0.0f;
   StandardDeviation::EvaluateChange(change, outSum, outSumOfSquares, d);
   outResult = IndexFromDeviation(d);
}

void JainsFairnessIndex::ApplyChange(const DrmGoodnessChange& change) {
   if (count >= 1) {
      // The sums are replaced first, so the stored index uses the mean after the change.
      EvaluateChange(change, sum, sumOfSquares, index);
   }
}

float JainsFairnessIndex::GainOfChange(const DrmGoodnessChange& change) const {
   if (count == 0 || !valid) {
      return 0.0f;
   }
   float s = 0.0f, q = 0.0f, i = 0.0f;
   EvaluateChange(change, s, q, i);
   // A higher index is better, so the order is new minus old, the reverse of the deviation's gain.
   // The trial index uses the mean from before the change, because the sums went to locals.
   return (i - index) * 0.5f;
}

void JainsFairnessIndex::CopyFrom(const DrmGoodnessMetric& other) {
   StandardDeviation::CopyFrom(other);
   index = static_cast<const JainsFairnessIndex&>(other).index;
}

void FreeResourceRatio::ApplyChange(const DrmGoodnessChange& change) {
   if (count == 0) {
      return;
   }
   // Without this test, a change that has no source would create an entry under the all-ones id.
   if (change.srcHostId != kDrmNoId) {
      hostValues[change.srcHostId].value = change.srcNew;
   }
   hostValues[change.dstHostId].value = change.dstNew;
}

float FreeResourceRatio::GainOfChange(const DrmGoodnessChange& change) const {
   if (count == 0) {
      return 0.0f;
   }
   auto found = hostValues.find(change.dstHostId);
   const float weight = found == hostValues.end() ? 0.0f : found->second.weight;
   // At weight 1 the gain is positive while more than half would stay free: a new load of 0.4
   // gives 0.1, and 0.8 gives -0.3.
   return (1.0f - change.dstNew) * weight - 0.5f;
}

void FreeResourceRatio::CopyFrom(const DrmGoodnessMetric& other) {
   DrmGoodnessMetric::CopyFrom(other);
   hostValues = static_cast<const FreeResourceRatio&>(other).hostValues;
}

DrmGoodnessMetric* CreateGoodnessMetric(int32_t kind) {
   switch (kind) {
   case kDrmJain:
      return new JainsFairnessIndex();
   case kDrmStdev:
      return new StandardDeviation();
   default:
      return new FreeResourceRatio();
   }
}

} // namespace Lodar
