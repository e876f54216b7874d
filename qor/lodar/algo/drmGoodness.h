// Goodness metrics: how evenly one resource's load is spread over the hosts, and what a
// change would gain.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmUtil.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace Lodar {

// The per-host loads of a source and a destination host before and after a change. A change
// without a usable source host has srcOld = srcNew = 0 and srcHostId all ones.
struct DrmGoodnessChange {
   float srcOld = 0.0f;
   float srcNew = 0.0f;
   float dstOld = 0.0f;
   float dstNew = 0.0f;
   uint64_t srcHostId = kDrmNoId;
   uint64_t dstHostId = kDrmNoId;
};

// Kinds, as the option GoodnessMetric numbers them.
enum DrmGoodnessKind : int32_t { kDrmJain = 0, kDrmStdev = 1, kDrmFree = 2 };

// Single precision throughout; no operation fails.
class DrmGoodnessMetric : public Pelion::ObjectImpl {
public:
   explicit DrmGoodnessMetric(bool valid) : valid(valid) {}

   virtual void Compute(const std::vector<float>& values) = 0;
   virtual float ScaleThreshold(float x) const { return x; }
   virtual void ApplyChange(const DrmGoodnessChange& change) = 0;
   virtual float ScaleGain(float x) const { return x; }
   // The change is not committed.
   virtual float GainOfChange(const DrmGoodnessChange& change) const = 0;
   virtual float GetMean() const { return -1.0f; }
   // Lower is better.
   virtual float GetImbalance() const { return -1.0f; }
   // `other` is of the same kind.
   virtual void CopyFrom(const DrmGoodnessMetric& other);
   virtual int32_t GetKind() const { return -1; }

   int32_t count = -1;
   bool valid;
};

class StandardDeviation : public DrmGoodnessMetric {
public:
   StandardDeviation() : DrmGoodnessMetric(true) {}

   void Compute(const std::vector<float>& values) override;
   float ScaleThreshold(float x) const override;
   void ApplyChange(const DrmGoodnessChange& change) override;
   float GainOfChange(const DrmGoodnessChange& change) const override;
   float GetMean() const override;
   float GetImbalance() const override { return deviation; }
   void CopyFrom(const DrmGoodnessMetric& other) override;
   int32_t GetKind() const override { return kDrmStdev; }
   // The sums and the deviation after the change, in constant time.
   virtual void EvaluateChange(const DrmGoodnessChange& change, float& outSum,
                               float& outSumOfSquares, float& outResult) const;

   float sum = 0.0f;
   float sumOfSquares = 0.0f;
   float deviation = 0.0f;
};

class JainsFairnessIndex : public StandardDeviation {
public:
   void Compute(const std::vector<float>& values) override;
   float ScaleThreshold(float x) const override;
   void ApplyChange(const DrmGoodnessChange& change) override;
   float ScaleGain(float x) const override { return 0.5f * x; }
   float GainOfChange(const DrmGoodnessChange& change) const override;
   float GetImbalance() const override { return 1.0f - index; }
   void CopyFrom(const DrmGoodnessMetric& other) override;
   int32_t GetKind() const override { return kDrmJain; }
   // Result: the index after the change.
   void EvaluateChange(const DrmGoodnessChange& change, float& outSum, float& outSumOfSquares,
                       float& outResult) const override;

   // Uses the mean of the sums stored at the time of the call.
   float IndexFromDeviation(float d) const;

   float index = 0.0f;
};

class FreeResourceRatio : public DrmGoodnessMetric {
public:
   struct HostValue {
      float value = 0.0f;
      float weight = 0.0f;
   };

   FreeResourceRatio() : DrmGoodnessMetric(false) {}

   void Compute(const std::vector<float>&) override {}
   void ApplyChange(const DrmGoodnessChange& change) override;
   float ScaleGain(float x) const override { return x - 0.5f; }
   // A destination without an entry weighs 0.
   float GainOfChange(const DrmGoodnessChange& change) const override;
   float GetMean() const override { return 0.0f; }
   void CopyFrom(const DrmGoodnessMetric& other) override;
   int32_t GetKind() const override { return kDrmFree; }

   std::map<uint64_t, HostValue> hostValues;
};

// 0 Jain, 1 standard deviation, anything else free-resource ratio; count 0 (the caller takes
// the first reference).
DrmGoodnessMetric* CreateGoodnessMetric(int32_t kind);

} // namespace Lodar
