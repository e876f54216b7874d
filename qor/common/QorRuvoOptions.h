// The HA advanced options ("ruvo." keys): the fixed option table, the parser of one option,
// the parsed cluster-level settings and the cluster-level and per-VM list parsers.
#pragma once

#include "ostra/Any.h"
#include "ostra/Array.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tovan::Option {
class OptionValue;
}

namespace QorRuvo {

enum OptionType : int32_t { kStringOption = 0, kIntegerOption = 1, kBooleanOption = 2 };

// One row of the option table. A prefix row (prefixLength > 0, the length of its own name)
// matches every key that begins with its name; the caller takes the rest as a parameter.
struct OptionDescriptor {
   const char* name;
   int32_t id;
   OptionType type;
   // For string rows: a comma-separated list of the only accepted values, or null.
   const char* allowedValues;
   int32_t minimum;
   // -1: no maximum.
   int32_t maximum;
   int32_t prefixLength;
};

// The id of "no option"; it also ends the table, in a row without a name.
constexpr int32_t kNoOptionId = 57;

// The rows in matching order (the first match wins), ended by the row {null, kNoOptionId}.
extern const OptionDescriptor OptionTable[];

struct ParsedOption {
   int32_t prefixLength = 0;
   int32_t id = kNoOptionId;
   // The value as given, or the table's own spelling of the allowed value that matched.
   std::string stringValue;
   bool boolValue = false;
   int32_t intValue = 0;
};

// The parsed cluster-level settings; a plain value record. Constructed with the defaults.
struct ClusterAdvancedSettings {
   ClusterAdvancedSettings();

   std::set<std::string> isolationAddresses;
   std::string defaultFailoverHost;
   bool respectVmVmAntiAffinityRules;
   bool treatVmVmAntiAffinityAsSoft;
   bool respectVmVmAffinityRules;
   bool respectVmHostSoftAffinityRules;
   bool respectVmHostSoftAntiAffinityRules;
   bool useDefaultIsolationAddress;
   bool allowLumoNetworks;
   int32_t isolationShutdownTimeout; // seconds
   bool ignoreRedundantNetWarning;
   std::vector<std::string> allowNetworks;
   bool bypassNetCompatCheck;
   bool includeFTcomplianceChecks;
   int32_t perHostConcurrentFailoversLimit;
   std::map<std::string, std::string> configParameters;
   std::string xmlConfig;
   bool ignoreInsufficientHbDatastore;
   int32_t heartbeatDsPerHost;
   int32_t maxVmRestartCount;
   int32_t maxVmRestartPeriod;
   int32_t maxFtVmRestartCount;
   int32_t perHostVmLimit;
   bool metroHAEnabled;
   bool reregisterRestartDisabledVMs;
   bool waitForDumpOnGosCrash;
   bool maskCleanShutdownEnabled;
   bool enableTiviqSupport;
   int32_t tiviqPollTimeout;
   // Names for the placement engine's option setter.
   std::unordered_map<std::string, std::string> placementOptions;
   bool simEnabled;
   int32_t simSendInterval;
   int32_t simNumVms;
   int32_t simPowerOpsPerMinute;
   int32_t simResourceOpsPerMinute;
   int32_t vmcpMaxResets;
   int32_t vmcpMaxTerminates;
   int32_t vmcpTerminateRetryIntervalSec;
   int32_t vmcpReservationRequestRetryIntervalSec;
   int32_t placementFakeVmCpuMhz;
   int32_t maxWfuObjectUpdates;
};

// An output of the per-VM parser, set only when its option is present and valid.
struct OptionalInt {
   int32_t value = 0;
   bool isSet = false;
};

// Rejected options: the key as given to the value text as given.
using OptionFailures = std::map<std::string, std::string>;

using OptionList = Ostra::DataArray<Tovan::Option::OptionValue>;

// True when the key is known and the value valid; rejections are logged on "qorRuvo". The
// value must be a boxed string: another kind throws Pelion::TypeMismatchException; no value
// at all is rejected.
bool ParseOption(const std::string& key, Ostra::Any* value, ParsedOption& result);

// Resets `settings` to the defaults (also for a null list), then applies the valid options in
// list order. Rejected options become entries of `failures`; none is thrown.
void ParseClusterAdvancedSettings(const OptionList* options, ClusterAdvancedSettings& settings,
                                  OptionFailures& failures);

// Sets the outputs of the valid per-VM options; outputs of absent options keep what the
// caller set. Throws Ostra::Fault::InvalidArgument naming every rejected option, after the
// valid ones have been written.
void ParseVmMonitoringOptions(const OptionList* options, bool& vmFailoverEnabled,
                              OptionalInt& failureInterval, OptionalInt& appMonFailureInterval,
                              OptionalInt& maxFailures, OptionalInt& maxFailureWindow,
                              OptionalInt& minUptime, OptionalInt& iostatsInterval);

void SetDefaults(ClusterAdvancedSettings& settings);

} // namespace QorRuvo
