// Sample rings, per-statistic histories, their queries and records.
#include "qor/lodar/algo/drmStats.h"

#include "qor/lodar/algo/drmDump.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <utility>

namespace Lodar {

namespace {

// Keeps timed samples in one ring per statistic and answers queries on them, such as extremes,
// means, demand estimates and stable periods. AddSample fills silent minutes with the last value,
// and CollapseLastMinute thins the newest minute, so a sample stands for about a minute; Select
// relies on this when it turns seconds into a number of samples. Queries that respect the mark
// stop at the time in `_lastMarked`. Dump and Load must agree on line formats and order.
constexpr uint64_t kNoTime = ~uint64_t{0};

unsigned long long U(uint64_t v) {
   return static_cast<unsigned long long>(v);
}

// History class of each VM statistic; class 1 keeps 5 samples, classes 2 to 4 the store's
// samples per statistic.
const int32_t kVmHistoryClass[DrmVmStats::kNumStats] = {2, 2, 3, 3, 2, 2, 1, 1, 1, 1, 4};

// Statistics 2 and 3 of a VM get rings without storage, so AddSample ignores them.
bool TakesSamples(int32_t i, bool isVm) {
   return !isVm || (i != 2 && i != 3);
}

} // namespace

CircularBuffer::CircularBuffer(int32_t kind, int32_t capacity, bool allocate)
    : kind(kind), capacity(capacity), hasStorage(allocate && capacity > 0),
      inPlace(capacity <= kInPlaceSamples) {
   // Small rings use the in-place array, and a large ring without storage allocates nothing, so
   // its capacity is only nominal.
   if (hasStorage && !inPlace) {
      storage.assign(static_cast<size_t>(capacity), DrmSample{});
   }
}

void CircularBuffer::Push(const DrmSample& sample) {
   // A ring without storage (or of capacity 0, as a loaded record may give) takes nothing.
   if (!hasStorage) {
      return;
   }
   // In a full ring this is the place of the oldest sample: with capacity 5, start 2 and count 5
   // it is (2 + 5) % 5 = 2. Moving the start on then makes the next sample the oldest.
   Slot((start + count) % capacity) = sample;
   if (count < capacity) {
      ++count;
   } else {
      start = (start + 1) % capacity;
   }
}

// Needs at least one sample. The time is blanked before the count drops, because the count locates
// the place.
void CircularBuffer::PopBack() {
   At(count - 1).time = kNoTime;
   --count;
}

// Needs at least one sample, and blanks it before the start moves on.
void CircularBuffer::PopFront() {
   At(0).time = kNoTime;
   --count;
   start = (start + 1) % capacity;
}

// The seconds are widened before the multiplication: 3600 seconds are 3600000000 microseconds,
// more than a signed 32-bit integer holds.
RecentStatsCache::RecentStatsCache(int32_t capacity, int32_t historySecs, int32_t kind,
                                   bool allocate)
    : _capacity(capacity), _ring(kind, capacity, allocate), _historySecs(historySecs),
      _windowUs(static_cast<uint64_t>(static_cast<int64_t>(historySecs)) * 1000000), _kind(kind) {}

void RecentStatsCache::Dump(FILE* file) const {
   std::fprintf(file, "RecentStatsCache\t%d\t%d\t%llu\t%llu\t%d\t%d\n", _capacity, _historySecs,
                U(_windowUs), U(_lastMarked), _ring.count, _ring.kind);
   for (int32_t i = 0; i < _ring.count; ++i) {
      const DrmSample& s = _ring.At(i);
      std::fprintf(file, "DrmStat\t%llu", U(s.time));
      if (_ring.kind == kDrmValueSamples) {
         std::fprintf(file, "\t%f\n", static_cast<double>(s.value));
      } else {
         std::fputs("\n", file);
      }
   }
}

void RecentStatsCache::Load(FILE* file) {
   unsigned long long window = _windowUs, marked = _lastMarked;
   unsigned count = 0;
   DrmDumpScan(file, "RecentStatsCache\t%d\t%d\t%llu\t%llu\t%u\t%d\n", &_capacity, &_historySecs,
               &window, &marked, &count, &_kind);
   _windowUs = window;
   _lastMarked = marked;
   _ring.kind = _kind;
   // Samples were written oldest first and are stored from place 0, so the start returns to 0. The
   // ring keeps the capacity it was built with, whatever `_capacity` reads.
   _ring.start = 0;
   _ring.count = 0;
   const uint64_t fits = _ring.HasStorage() ? static_cast<uint64_t>(_ring.capacity) : 0;
   for (uint64_t i = 0; i < std::min<uint64_t>(count, fits); ++i) {
      unsigned long long time = kNoTime;
      float value = 0.0f;
      DrmDumpScan(file, "DrmStat\t%llu", &time);
      if (_kind == kDrmValueSamples) {
         DrmDumpScan(file, "\t%f\n", &value);
      } else {
         DrmDumpScan(file, "\n");
      }
      _ring.Slot(static_cast<int32_t>(i)) = {time, value};
      ++_ring.count;
   }
}

void DrmStatAccumulator::Add(double x) {
   // The first value sets both extremes; starting from the initial 0 would give a wrong minimum
   // for positive values.
   if (count == 0) {
      minimum = maximum = x;
   } else {
      minimum = std::min(minimum, x);
      maximum = std::max(maximum, x);
   }
   ++count;
   sum += x;
   sumOfSquares += x * x;
}

// Mean of the squares minus square of the mean: 2 and 4 give 20 / 2 - 9 = 1. Rounding can push the
// result slightly below 0, which would make the callers' square root NaN, hence the clamp.
double DrmStatAccumulator::Variance() const {
   if (count < 1) {
      return 0.0;
   }
   const double mean = sum / count;
   const double variance = sumOfSquares / count - mean * mean;
   return variance < 0.0 ? 0.0 : variance;
}

double DrmStatAccumulator::CoefficientOfVariation() const {
   // A mean of 0 reads as no variation, which avoids the division.
   if (count < 1 || sum / count == 0.0) {
      return 0.0;
   }
   return std::sqrt(Variance()) / (sum / count);
}

std::optional<DrmSample> FindPeakInWindow(const CircularBuffer& ring, uint64_t from, uint64_t to) {
   int32_t low = 0, high = ring.count;
   // The binary search needs times in ascending order, which AddSample keeps by dropping late
   // samples.
   while (low < high) {
      const int32_t mid = low + (high - low) / 2;
      if (ring.At(mid).time < from) {
         low = mid + 1;
      } else {
         high = mid;
      }
   }
   if (low == ring.count) {
      return std::nullopt;
   }
   DrmSample best = ring.At(low);
   if (best.time >= to) {
      return best;
   }
   for (int32_t i = low + 1; i < ring.count; ++i) {
      const DrmSample& s = ring.At(i);
      if (s.value > best.value) {
         best = s;
      }
      // Tested after the comparison, so the sample that reaches `to` still counts. For 10 to 30
      // and times 5, 12, 25, 31 and 40, the samples at 12, 25 and 31 compete; equal values keep
      // the earlier one.
      if (s.time >= to) {
         break;
      }
   }
   return best;
}

DrmObjectStats::DrmObjectStats(uint64_t entityId, int32_t numStats, bool isVm, int32_t historySecs,
                               int32_t samplesPerStat)
    : _entityId(entityId), _numStats(numStats), _historySecs(historySecs) {
   _histories.reserve(static_cast<size_t>(std::max(numStats, 0)));
   for (int32_t i = 0; i < numStats; ++i) {
      int32_t capacity = 1;
      bool allocate = true;
      if (isVm) {
         // The class table has 11 entries, so a VM must not be given more statistics. Statistics 6
         // to 9 keep 5 samples; host statistics skip this block and keep 1.
         const int32_t cls = kVmHistoryClass[i];
         capacity = cls == 0 ? 1 : cls == 1 ? 5 : samplesPerStat;
         if (!TakesSamples(i, true)) {
            capacity = 256;
            allocate = false;
         }
      }
      _histories.emplace_back(capacity, historySecs, kDrmValueSamples, allocate);
   }
}

void DrmObjectStats::AddSample(int32_t i, const DrmSample& sample, bool mark) {
   RecentStatsCache& h = _histories[i];
   CircularBuffer& ring = h._ring;
   if (!ring.HasStorage()) {
      return;
   }
   if (ring.count > 0 && i != 2 && i != 3) {
      const DrmSample last = ring.Back();
      // A time of 0 is no real start; filling from it would push a sample for each minute up to
      // the new time.
      if (last.time != 0) {
         // With the last sample at minute 3 and a new one at 6.5, this adds minutes 4, 5 and 6
         // with the old value.
         for (uint64_t t = last.time + kDrmMinuteUs; t < sample.time; t += kDrmMinuteUs) {
            ring.Push({t, last.value});
         }
      }
   }
   // A sample with the newest time replaces its value, and an older one is dropped without setting
   // the mark.
   if (ring.count > 0 && sample.time <= ring.Back().time) {
      if (sample.time == ring.Back().time) {
         ring.SetBackValue(sample.value);
      } else {
         return;
      }
   } else {
      ring.Push(sample);
   }
   if (mark) {
      h._lastMarked = sample.time;
   }
}

float DrmObjectStats::GetLatestSample(int32_t i) const {
   // Callers make sure of a sample; an empty history reads as 0 rather than outside the ring.
   const CircularBuffer& ring = _histories[i]._ring;
   return ring.count > 0 ? ring.Back().value : 0.0f;
}

DrmStatAccumulator DrmObjectStats::Select(int32_t i, int32_t seconds, bool respectMark) const {
   const RecentStatsCache& h = _histories[i];
   DrmStatAccumulator acc;
   // Counts samples, not time: 150 seconds take the newest 2, and less than 60 take none. A huge
   // value is cut to what the ring holds.
   const int32_t wanted = std::min(std::max(seconds / 60, 0), h._ring.count);
   for (int32_t n = 0; n < wanted; ++n) {
      const DrmSample& s = h._ring.FromNewest(n);
      // The marked sample itself is left out too. A mark of all ones means that none was set.
      if (respectMark && h._lastMarked != kNoTime && s.time <= h._lastMarked) {
         break;
      }
      acc.Add(s.value);
   }
   return acc;
}

float DrmObjectStats::GetMinimum(int32_t i, int32_t seconds) const {
   const DrmStatAccumulator acc = Select(i, seconds, false);
   return acc.count == 0 ? 0.0f : static_cast<float>(acc.minimum);
}

float DrmObjectStats::GetMaximum(int32_t i, int32_t seconds, bool respectMark,
                                 int32_t& count) const {
   const DrmStatAccumulator acc = Select(i, seconds, respectMark);
   count = acc.count;
   return acc.count == 0 ? 0.0f : static_cast<float>(acc.maximum);
}

float DrmObjectStats::GetMeanAndDeviation(int32_t i, int32_t seconds, float& deviation,
                                          int32_t& count) const {
   const DrmStatAccumulator acc = Select(i, seconds, true);
   count = acc.count;
   deviation = static_cast<float>(std::sqrt(acc.Variance()));
   return acc.count == 0 ? 0.0f : static_cast<float>(acc.sum / acc.count);
}

// Falls back to the newest sample when the selection is empty, for instance because the newest
// sample is marked.
float DrmObjectStats::GetMeanOrLatest(int32_t i, int32_t seconds) const {
   float deviation = 0.0f;
   int32_t count = 0;
   const float mean = GetMeanAndDeviation(i, seconds, deviation, count);
   return count == 0 ? GetLatestSample(i) : mean;
}

float DrmObjectStats::GetRecentMean(int32_t seconds) const {
   const CircularBuffer& ring = _histories[10]._ring;
   // -1 reports that there is no history; a lone sample at time 0 counts as none. Real results are
   // raised to at least 0, so the two cannot be confused.
   if (ring.count == 0 || (ring.count == 1 && ring.Back().time == 0)) {
      return -1.0f;
   }
   return std::max(0.0f, GetMeanOrLatest(10, seconds));
}

float DrmObjectStats::GetDemandEstimate(int32_t i, int32_t seconds, float k, int32_t& count) const {
   float deviation = 0.0f;
   const float mean = GetMeanAndDeviation(i, seconds, deviation, count);
   if (count == 0) {
      return 0.0f;
   }
   if (k == 0.0f) {
      return mean;
   }
   // Shifts the mean by k deviations but keeps it within observed values. For samples 2 and 4,
   // mean 3 and deviation 1, k = 2 gives 5, cut to the maximum 4, and k = -2 gives 1, raised to
   // the minimum 2.
   const float x = mean + k * deviation;
   if (k >= 1.0f) {
      int32_t n = 0;
      return std::min(x, GetMaximum(i, seconds, true, n));
   }
   return std::max(x, GetMinimum(i, seconds));
}

float DrmObjectStats::GetDemandEstimateOr(int32_t seconds, float k, float fallback,
                                          int32_t i) const {
   int32_t count = 0;
   const float estimate = GetDemandEstimate(i, seconds, k, count);
   return count == 0 ? fallback : estimate;
}

// Of the newest five samples, one outlier does not decide: 3, 9, 4, 5 and 2 give 5. A single
// sample is returned as it is.
float DrmObjectStats::GetSecondHighestRecent() const {
   const CircularBuffer& ring = _histories[0]._ring;
   std::vector<float> recent;
   for (int32_t n = 0; n < std::min(ring.count, 5); ++n) {
      recent.push_back(ring.FromNewest(n).value);
   }
   std::sort(recent.begin(), recent.end());
   if (recent.empty()) {
      return 0.0f;
   }
   return recent.size() == 1 ? recent[0] : recent[recent.size() - 2];
}

// Walks back from the newest sample and closes a period whenever the coefficient of variation
// passes the threshold, then blends the period lengths into one figure in seconds. Here `seconds`
// limits the gap between neighbouring samples, not how far back the walk goes.
float DrmObjectStats::GetStablePeriodEstimate(int32_t i, int32_t seconds, float threshold,
                                              float weight) const {
   const CircularBuffer& ring = _histories[i]._ring;
   if (ring.count < 2) {
      return 0.0f;
   }
   const int64_t span = int64_t{seconds} * 1000000 * 2;
   int64_t start = static_cast<int64_t>(ring.Back().time);
   int64_t end = start;
   std::list<int64_t> periods;
   DrmStatAccumulator acc;
   for (int32_t n = 0; n + 1 < ring.count; ++n) {
      const DrmSample& newer = ring.FromNewest(n);
      const DrmSample& older = ring.FromNewest(n + 1);
      const auto newerTime = static_cast<int64_t>(newer.time);
      const auto olderTime = static_cast<int64_t>(older.time);
      start = olderTime;
      if (olderTime == 0 || newerTime - olderTime > span) {
         break;
      }
      // Adds the newer value once per minute of the gap, so a value weighs as much as the time it
      // lasted.
      for (int64_t t = newerTime; t > olderTime; t -= static_cast<int64_t>(kDrmMinuteUs)) {
         acc.Add(newer.value);
         if (acc.CoefficientOfVariation() > threshold) {
            // Periods are found newest first; pushing to the front leaves the oldest closed one at
            // the head.
            periods.push_front(end - t);
            end = t;
            acc = DrmStatAccumulator();
         }
      }
   }
   double x = static_cast<double>(end - start);
   if (!periods.empty()) {
      auto it = periods.begin();
      // x is the oldest period, which never closed. It counts only if longer than the closed one
      // after it. With 10 minutes open, then 20 and 5 closed and a weight of 0.5, x starts at 20
      // and ends at 20 * 0.5 + 0.5 * 5 = 12.5 minutes, or 750 seconds.
      if (!(x > static_cast<double>(*it))) {
         x = static_cast<double>(*it);
         ++it;
      }
      for (; it != periods.end(); ++it) {
         x = x * (1.0 - weight) + weight * static_cast<double>(*it);
      }
   }
   return static_cast<float>(std::trunc(x) / 1000000.0);
}

void TrimRing(CircularBuffer& ring, uint64_t windowUs, uint64_t now, int32_t keep) {
   // Adding the window to the sample time, rather than subtracting it from `now`, avoids unsigned
   // wraparound when `now` is smaller than the window.
   while (ring.count > keep && ring.At(0).time + windowUs < now) {
      ring.PopFront();
   }
}

void CollapseLastMinuteOf(CircularBuffer& ring) {
   if (ring.count < 2) {
      return;
   }
   // Copied, because the pops below give up its place in the ring.
   const DrmSample newest = ring.Back();
   int32_t oldest = 0; // counted from the newest
   for (int32_t n = 1; n < ring.count; ++n) {
      if (newest.time - ring.FromNewest(n).time >= kDrmMinuteUs) {
         break;
      }
      oldest = n;
   }
   if (oldest == 0) {
      return;
   }
   // With times of 100, 130, 145 and 170 seconds, `oldest` is 2: the samples at 170 and 145 go,
   // and the one at 130 takes the value of 170.
   for (int32_t n = 0; n < oldest; ++n) {
      ring.PopBack();
   }
   ring.SetBackValue(newest.value);
}

bool DrmObjectStats::TrimHistory(uint64_t now, bool removeAll) {
   bool allEmpty = true;
   for (RecentStatsCache& h : _histories) {
      // Even with `removeAll`, samples inside the window stay; it only lets the last expired
      // sample go as well.
      TrimRing(h._ring, h._windowUs, now, removeAll ? 0 : 1);
      allEmpty = allEmpty && h._ring.count == 0;
   }
   return allEmpty;
}

void DrmObjectStats::CollapseLastMinute() {
   for (int32_t i = 0; i < static_cast<int32_t>(_histories.size()); ++i) {
      if (Collapses(i)) {
         CollapseLastMinuteOf(_histories[i]._ring);
      }
   }
}

void DrmObjectStats::Dump(FILE* file) const {
   std::fprintf(file, "DrmObjectStats:\t%llu\t%d\t%u\t%zu\t%d\n", U(_entityId), _numStats,
                _current ? 1u : 0u, _histories.size(), _historySecs);
   for (const RecentStatsCache& h : _histories) {
      h.Dump(file);
   }
}

void DrmObjectStats::Load(FILE* file) {
   unsigned long long id = _entityId;
   int current = _current, count = 0;
   DrmDumpScan(file, "DrmObjectStats:\t%llu\t%d\t%d\t%d\t%d\n", &id, &_numStats, &current, &count,
               &_historySecs);
   _entityId = id;
   _current = current != 0;
   _histories.clear();
   // The end-of-file test stops a truncated dump from producing the full number of empty
   // histories.
   for (int i = 0; i < count && !std::feof(file); ++i) {
      RecentStatsCache h(60, 3600, 0, true);
      h.Load(file);
      _histories.push_back(std::move(h));
   }
}

// Leaves out statistic 10, which has class 4, and indexes beyond the table. Statistics 2 and 3
// pass, but their rings are empty.
bool DrmVmStats::Collapses(int32_t i) const {
   const int32_t cls = i < kNumStats ? kVmHistoryClass[i] : 0;
   return cls != 0 && cls != 4;
}

// Index 13, for example, reads `_values[2]`; indexes up to 10 go to the histories.
float DrmVmStats::GetValue(int32_t i) const {
   return i >= kNumStats ? _values[i - kNumStats] : GetLatestSample(i);
}

void DrmVmStats::SetLatestValue(int32_t i, float value, bool mark) {
   RecentStatsCache& h = _histories[i];
   // There is no sample to overwrite in an empty history, so the value is dropped. Otherwise the
   // sample keeps its time, which also becomes the mark.
   if (h._ring.count == 0) {
      return;
   }
   h._ring.SetBackValue(value);
   if (mark) {
      h._lastMarked = h._ring.Back().time;
   }
}

void DrmVmStats::Dump(FILE* file) const {
   DrmObjectStats::Dump(file);
   for (float value : _values) {
      std::fprintf(file, "\t%f\n", static_cast<double>(value));
   }
}

void DrmVmStats::Load(FILE* file) {
   // The fixed values follow the histories in the dump, so the base part must be read first.
   DrmObjectStats::Load(file);
   for (float& value : _values) {
      DrmDumpScan(file, "\t%f\n", &value);
   }
}

} // namespace Lodar
