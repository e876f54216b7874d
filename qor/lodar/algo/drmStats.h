// Sample histories of VMs and hosts and the queries the algorithm asks of them.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace Lodar {

// A time of all ones means no sample.
struct DrmSample {
   uint64_t time = ~uint64_t{0};
   float value = 0.0f;
};

// Samples carry values in rings of this kind; any other kind holds times only.
constexpr int32_t kDrmValueSamples = 1;
// Microseconds in one minute of history.
constexpr uint64_t kDrmMinuteUs = 60000000;

// A ring of samples; positions are modulo the capacity.
class CircularBuffer {
public:
   // Without storage the ring must never take a sample.
   CircularBuffer(int32_t kind, int32_t capacity, bool allocate);

   void Push(const DrmSample& sample);
   void PopBack();
   void PopFront();
   void SetBackValue(float value) { At(count - 1) = {At(count - 1).time, value}; }

   // i-th from the oldest and i-th from the newest.
   DrmSample& At(int32_t i) { return Slot((start + i) % capacity); }
   const DrmSample& At(int32_t i) const { return Slot((start + i) % capacity); }
   const DrmSample& FromNewest(int32_t i) const { return At(count - 1 - i); }
   const DrmSample& Back() const { return FromNewest(0); }
   bool HasStorage() const { return hasStorage; }
   // The i-th place of the storage, whatever the ring's start.
   DrmSample& Slot(int32_t i) { return inPlace ? inPlaceSamples[i] : storage[i]; }
   const DrmSample& Slot(int32_t i) const { return inPlace ? inPlaceSamples[i] : storage[i]; }

   int32_t kind;
   int32_t capacity;
   int32_t start = 0;
   int32_t count = 0;
   // The samples of a ring too large to keep them in place; empty otherwise.
   std::vector<DrmSample> storage;

private:
   // A snapshot makes a dozen rings for each of thousands of VMs, nearly all of a few samples:
   // those keep them in place instead of in an allocation of their own.
   static constexpr int32_t kInPlaceSamples = 5;
   bool hasStorage = false;
   bool inPlace = false;
   std::array<DrmSample, kInPlaceSamples> inPlaceSamples{};
};

// The history of one statistic.
class RecentStatsCache : public Pelion::ObjectImpl {
public:
   RecentStatsCache(int32_t capacity, int32_t historySecs, int32_t kind, bool allocate);

   void Dump(FILE* file) const;
   void Load(FILE* file);

   int32_t _capacity;
   CircularBuffer _ring;
   int32_t _historySecs;
   uint64_t _windowUs;
   uint64_t _lastMarked = ~uint64_t{0};
   int32_t _kind;
};

struct DrmStatAccumulator {
   int32_t count = 0;
   double sum = 0, sumOfSquares = 0, minimum = 0, maximum = 0;

   void Add(double x);
   double Variance() const;
   double CoefficientOfVariation() const;
};

// Merges the samples of the newest minute into the oldest of them, which takes the newest
// value.
void CollapseLastMinuteOf(CircularBuffer& ring);
// Pops samples older than the window from the front, keeping `keep` at least.
void TrimRing(CircularBuffer& ring, uint64_t windowUs, uint64_t now, int32_t keep);

// The first sample at or after `from`, then the largest up to the first at or after `to`.
std::optional<DrmSample> FindPeakInWindow(const CircularBuffer& ring, uint64_t from, uint64_t to);

// The statistics of one entity, one history per statistic.
class DrmObjectStats : public Pelion::ObjectImpl {
public:
   virtual int32_t IsVmStats() const = 0;
   virtual void Dump(FILE* file) const;
   virtual void Load(FILE* file);
   // True when every history is empty afterwards.
   virtual bool TrimHistory(uint64_t now, bool removeAll);
   virtual void CollapseLastMinute();

   // Fills minutes of silence with the last value, then appends or replaces the newest.
   void AddSample(int32_t i, const DrmSample& sample, bool mark);
   // The newest value; 0 for an empty history.
   float GetLatestSample(int32_t i) const;
   float GetMinimum(int32_t i, int32_t seconds) const;
   float GetMinimumAll(int32_t i) const { return GetMinimum(i, 2147483647); }
   float GetMaximum(int32_t i, int32_t seconds, bool respectMark, int32_t& count) const;
   float GetMeanAndDeviation(int32_t i, int32_t seconds, float& deviation, int32_t& count) const;
   float GetMeanOrLatest(int32_t i, int32_t seconds) const;
   float GetRecentMean(int32_t seconds) const;
   float GetDemandEstimate(int32_t i, int32_t seconds, float k, int32_t& count) const;
   float GetDemandEstimateOr(int32_t seconds, float k, float fallback, int32_t i) const;
   float GetSecondHighestRecent() const;
   float GetStablePeriodEstimate(int32_t i, int32_t seconds, float threshold, float weight) const;

   // In place: a snapshot makes these for each of thousands of VMs, one allocation apiece
   // was most of the cost of making their statistics.
   std::vector<RecentStatsCache> _histories;
   uint64_t _entityId = ~uint64_t{0};
   int32_t _numStats;
   bool _current = false;
   int32_t _historySecs;

protected:
   DrmObjectStats(uint64_t entityId, int32_t numStats, bool isVm, int32_t historySecs,
                  int32_t samplesPerStat);
   // Whether CollapseLastMinute applies to statistic i.
   virtual bool Collapses(int32_t i) const = 0;

private:
   DrmStatAccumulator Select(int32_t i, int32_t seconds, bool respectMark) const;
};

class DrmHostStats : public DrmObjectStats {
public:
   explicit DrmHostStats(uint64_t entityId) : DrmObjectStats(entityId, 6, false, 3600, 60) {}
   int32_t IsVmStats() const override { return 0; }

protected:
   bool Collapses(int32_t) const override { return true; }
};

class DrmVmStats : public DrmObjectStats {
public:
   static constexpr int32_t kNumStats = 11;
   static constexpr int32_t kNumValues = 12;

   DrmVmStats(uint64_t entityId, int32_t historySecs, int32_t samplesPerStat)
       : DrmObjectStats(entityId, kNumStats, true, historySecs, samplesPerStat) {}
   int32_t IsVmStats() const override { return 1; }
   void Dump(FILE* file) const override;
   void Load(FILE* file) override;
   // The fixed value for i above 10, else the newest sample.
   virtual float GetValue(int32_t i) const;

   // i from 11 to 22.
   void SetValue(int32_t i, float value) { _values[i - kNumStats] = value; }
   void SetLatestValue(int32_t i, float value, bool mark);

   float _values[kNumValues] = {};

protected:
   bool Collapses(int32_t i) const override;
};

} // namespace Lodar
