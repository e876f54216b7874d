// Records of the per-day storage statistics.
#include "qor/lodar/algo/drmDomainStats.h"

#include "qor/lodar/algo/drmDump.h"

namespace Lodar {

// Writes daily storage statistics as labelled text and reads the same text back. A datastore or
// qelv record starts with a header line holding the number of percentile rows, followed by those
// rows, its own summary line and, through DumpBase, the shared line of validity, day and times.
// The Load methods consume these parts in the same order with matching labels, so a change to a
// Dump format needs the same change in its Load. The CPU and memory record has no summary line of
// its own.
void DrmStorageStats::DumpBase(FILE* file) const {
   std::fprintf(file, "valid:%d\tday:%d\tduration:%lld\tstartTime:%lld\tendTime:%lld\n", _valid,
                _day, static_cast<long long>(_duration), static_cast<long long>(_startTime),
                static_cast<long long>(_endTime));
}

void DrmStorageStats::LoadBase(FILE* file) {
   // The locals give the %lld conversions a long long to write to, whatever integer type the
   // fields have. They start from the current values, so a value the scan leaves unwritten is put
   // back unchanged.
   long long duration = _duration, start = _startTime, end = _endTime;
   DrmDumpScan(file, "valid:%d\tday:%d\tduration:%lld\tstartTime:%lld\tendTime:%lld\n", &_valid,
               &_day, &duration, &start, &end);
   _duration = duration;
   _startTime = start;
   _endTime = end;
}

void DrmDataStoreStats::Dump(FILE* file) const {
   std::fprintf(file, "DrmDataStoreStats\t%d\n", kDrmPercentiles);
   for (int p = 0; p < kDrmPercentiles; ++p) {
      const Entry& e = _entries[p];
      // %f prints six decimals, so a reloaded figure is rounded: 0.1234567 comes back as 0.123457.
      std::fprintf(
          file,
          "DS\tPercentile:%d\toioR:%f\toioW:%f\tlatR:%f\tlatW:%f\tiopR:%d\tiosW:%d\twR:%d\twW:%d"
          "\tvmLat:%f\n",
          p, e.oioR, e.oioW, e.latR, e.latW, e.iopR, e.iosW, e.wR, e.wW, e.vmLat);
   }
   std::fprintf(file, "slope:%f\tintercept:%f\n", _slope, _intercept);
   DumpBase(file);
}

void DrmDataStoreStats::Load(FILE* file) {
   // Starting at 0 means that a header which does not match leads to no rows being read.
   int count = 0;
   DrmDumpScan(file, "DrmDataStoreStats\t%d\n", &count);
   // The count comes from the file, so the second test keeps p inside _entries. A smaller count
   // leaves the remaining entries as they were.
   for (int p = 0; p < count && p < kDrmPercentiles; ++p) {
      Entry& e = _entries[p];
      // The printed percentile is read only to move past it; a row is stored by its place in the
      // sequence.
      int position = 0;
      DrmDumpScan(file,
                  "DS\tPercentile:%d\toioR:%lf\toioW:%lf\tlatR:%lf\tlatW:%lf\tiopR:%d\tiosW:%d\twR:"
                  "%d\twW:%d"
                  "\tvmLat:%lf\n",
                  &position, &e.oioR, &e.oioW, &e.latR, &e.latW, &e.iopR, &e.iosW, &e.wR, &e.wW,
                  &e.vmLat);
   }
   DrmDumpScan(file, "slope:%lf\tintercept:%lf\n", &_slope, &_intercept);
   LoadBase(file);
}

void DrmQelvStats::Dump(FILE* file) const {
   std::fprintf(file, "DrmQelvStoreStats\t%d\n", kDrmPercentiles);
   for (int p = 0; p < kDrmPercentiles; ++p) {
      const Entry& e = _entries[p];
      std::fprintf(
          file, "QELV\tPercentile:%d\toioR:%f\toioW:%f\twR:%d\twW:%d\trKbps:%d\twKbps:%d\n", p,
          static_cast<double>(e.oioR), static_cast<double>(e.oioW), e.wR, e.wW, e.rKbps, e.wKbps);
   }
   std::fprintf(file, "SpaceCommittedAverageRate:%f\n", _spaceCommittedAverageRate);
   DumpBase(file);
}

void DrmQelvStats::Load(FILE* file) {
   int count = 0;
   DrmDumpScan(file, "DrmQelvStoreStats\t%d\n", &count);
   for (int p = 0; p < count && p < kDrmPercentiles; ++p) {
      Entry& e = _entries[p];
      int position = 0;
      // These ratios are floats and are scanned with %f, while the datastore's doubles need %lf.
      // Changing the type of a field means changing its conversion too.
      DrmDumpScan(file, "QELV\tPercentile:%d\toioR:%f\toioW:%f\twR:%d\twW:%d\trKbps:%d\twKbps:%d\n",
                  &position, &e.oioR, &e.oioW, &e.wR, &e.wW, &e.rKbps, &e.wKbps);
   }
   DrmDumpScan(file, "SpaceCommittedAverageRate:%lf\n", &_spaceCommittedAverageRate);
   LoadBase(file);
}

void DrmVmCpuMemStats::Dump(FILE* file) const {
   std::fprintf(file, "DrmVmCpuMemStats\t%d\n", kDrmPercentiles);
   for (int p = 0; p < kDrmPercentiles; ++p) {
      std::fprintf(file, "VM\tPercentile:%d\tmemactive:%f\tcpuactive:%f\n", p,
                   static_cast<double>(_entries[p].memActive),
                   static_cast<double>(_entries[p].cpuActive));
   }
   DumpBase(file);
}

void DrmVmCpuMemStats::Load(FILE* file) {
   int count = 0;
   DrmDumpScan(file, "DrmVmCpuMemStats\t%d\n", &count);
   for (int p = 0; p < count && p < kDrmPercentiles; ++p) {
      int position = 0;
      DrmDumpScan(file, "VM\tPercentile:%d\tmemactive:%f\tcpuactive:%f\n", &position,
                  &_entries[p].memActive, &_entries[p].cpuActive);
   }
   LoadBase(file);
}

} // namespace Lodar
