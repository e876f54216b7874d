// The named tunables of the scheduling algorithm: 84 integer, 40 boolean and 4 enumerated.
#pragma once

#include "pelion/core/ObjectImpl.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace Lodar {

// Results of the setters.
enum DrmOptionResult : int32_t { kDrmOptionSet = 0, kDrmOptionUnknown = 2, kDrmOptionRefused = 3 };

constexpr int kDrmNumIntOptions = 84;
constexpr int kDrmNumBoolOptions = 40;
constexpr int kDrmNumEnumOptions = 4;

// Positions the algorithm reads.
enum DrmIntOption : int32_t {
   kOptGoodnessPerStar = 0,
   kOptMinGoodness = 2,
   kOptMinImbalance = 3,
   kOptIdleTax = 6,
   kOptAvgStatPeriod = 7,
   kOptDumpSpace = 8,
   kOptPowerOnFakeActiveCpuPct = 9,
   kOptPowerOnFakeActiveMemPct = 10,
   kOptCpuActivePctThresh = 11,
   kOptMaxMovesPerHost = 12,
   kOptEwmaWeight = 13,
   kOptDemandCapacityRatioTarget = 14,
   kOptVmDemandHistorySecsHostOn = 16,
   kOptVmDemandHistorySecsHostOff = 17,
   kOptVmDemandHistoryNumStdDevAboveAve = 18,
   kOptMemOverheadGrowth = 21,
   kOptMemOverheadGrowthCap = 22,
   kOptMemOverheadGrowthMin = 23,
   kOptMaxFtVmsPerHost = 24,
   kOptMaxRecursionDepth = 25,
   kOptPowerPerformancePercentileMultiplier = 28,
   kOptPowerPerformanceVmDemandHistoryNumStdDev = 29,
   kOptCostBenefitVmDemandHistoryNumStdDev = 30,
   kOptPowerPerformanceHistorySecs = 31,
   kOptMaxVcpusPerCore = 39,
   kOptMaxHostMemOvercommitPct = 40,
   kOptMaxVcpusPerClusterPct = 41,
   kOptMaxClusterMemOvercommitPct = 42,
   kOptNumAgentVmsRequired = 43,
   kOptVmDemandHistorySecsSoftRules = 46,
   kOptDefaultMigrationTime = 53,
   kOptDefaultDownTime = 54,
   kOptLimitVMsPerQueltHost = 65,
   kOptLimitVMsPerQueltHostPercent = 67,
   kOptPercentIdleMBInMemDemand = 68,
   kOptMaxFtVcpusPerHost = 73,
   kOptCpuDemandPercentileInXlodar = 75,
   kOptMemDemandPercentileInXlodar = 76,
   kOptAggressiveCPUActive = 78,
   kOptProactiveLodarLookaheadIntervalSecs = 82,
};
enum DrmBoolOption : int32_t {
   kOptForceAffinePoweron = 0,
   kOptPower = 3,
   kOptCompressDrmdumpFiles = 6,
   kOptCapRpReservationAtDemand = 10,
   kOptDropSoftVmHostRulesOverutilized = 18,
   kOptAllowUnlimitedCpuLimitForVms = 24,
   kOptDrmdumpMapVm = 28,
   kOptNetworkAwareLodar = 29,
   kOptCheckPairwiseImbalance = 34,
   kOptTryBalanceVmsPerHost = 35,
   kOptExcludeFailoverHostFromSD = 38,
};
enum DrmEnumOption : int32_t { kOptGoodnessMetric = 0 };

// Names, defaults and bounds of the tables, by position.
const char* DrmIntOptionName(int index);
const char* DrmBoolOptionName(int index);
const char* DrmEnumOptionName(int index);

class DrmOptions : public Pelion::ObjectImpl {
public:
   // Every option at its default; the directory only forms dump file names.
   explicit DrmOptions(const std::string& dumpDirectory);

   // 0 when an integer, boolean or enumerated option took the value; 2 otherwise, the option
   // keeping its value.
   int32_t SetOption(const std::string& name, const std::string& value);
   // 0 set, 2 no option of this kind has the name, 3 the value is refused.
   int32_t SetIntOption(const std::string& name, const std::string& value);
   int32_t SetBoolOption(const std::string& name, const std::string& value);
   int32_t SetEnumOption(const std::string& name, const std::string& value);

   int32_t GetIntOption(int index) const { return _intOpts[index].value; }
   bool GetBoolOption(int index) const { return _boolOpts[index].value; }
   int32_t GetEnumOption(int index) const { return _enumOpts[index].value; }
   const std::string& GetDumpDirectory() const { return _dumpDirectory; }

   // The directory followed by "/%010llu-%s.dump" of the time in milliseconds.
   std::string GetDumpFileName(uint64_t timeUs, const std::string& kind) const;

   void Dump(FILE* file) const;
   // Counts beyond a table are not read past it; values are stored as read.
   void Load(FILE* file);

   struct IntEntry {
      int32_t position;
      int32_t value;
   };
   struct BoolEntry {
      int32_t position;
      bool value;
   };
   struct EnumEntry {
      int32_t position;
      int32_t value;
      std::string text;
   };
   IntEntry _intOpts[kDrmNumIntOptions];
   BoolEntry _boolOpts[kDrmNumBoolOptions];
   EnumEntry _enumOpts[kDrmNumEnumOptions];

private:
   std::string _dumpDirectory;
};

} // namespace Lodar
