// The HA advanced-option table and its parsers.
#include "qor/common/QorRuvoOptions.h"

#include "gen/tovan/option/OptionValue.h"
#include "ostra/CheckedCast.h"
#include "ostra/Primitive.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/Ref.h"
#include "pelion/core/StringUtil.h"
#include "qor/common/QorRuvoLog.h"
#include "qor/common/QorUtil.h"

#include <cstring>

namespace QorRuvo {

namespace {

// Short aliases that keep the type column of OptionTable narrow.
constexpr OptionType S = kStringOption;
constexpr OptionType I = kIntegerOption;
constexpr OptionType B = kBooleanOption;

// Both limits are tested in ApplyClusterOption before an entry is inserted, so the tenth entry is
// accepted and the eleventh refused.
constexpr size_t kMaxIsolationAddresses = 10;
constexpr size_t kMaxConfigParameters = 10;

using QorRuvo::LogAt;

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
   return Pelion::StringUtil::CaseInsensitiveCompare(a, b) == 0;
}

// Returns the first matching row, so table order matters wherever a prefix row could also match a
// longer name. A row with a prefix length matches any key that begins with its name, such as
// "ruvo.isolationAddress3"; the other rows need the whole key. The row with a null name ends the
// scan and must stay last.
const OptionDescriptor* FindRow(const std::string& key) {
   for (const OptionDescriptor* row = OptionTable; row->name != nullptr; ++row) {
      const bool matches = row->prefixLength > 0
                               ? Pelion::StringUtil::StartsWithCaseInsensitive(key, row->name)
                               : EqualsIgnoringCase(key, row->name);
      if (matches) {
         return row;
      }
   }
   return nullptr;
}

bool ParseStringValue(const OptionDescriptor& row, const std::string& key, ParsedOption& result) {
   // A row without a list of allowed values accepts any text, including an empty one.
   if (row.allowedValues == nullptr) {
      return true;
   }
   std::vector<std::string> pieces;
   Pelion::StringUtil::Tokenize(row.allowedValues, pieces, ",");
   for (const std::string& piece : pieces) {
      if (EqualsIgnoringCase(piece, result.stringValue)) {
         // The table's spelling replaces the caller's, so "HIGH" is passed on as "high" and later
         // code can compare exactly.
         result.stringValue = piece;
         return true;
      }
   }
   LogAt(Pelion::Service::kLogError, "[QorRuvo] Invalid string value for %1: %2", key,
         result.stringValue);
   return false;
}

bool ParseIntValue(const OptionDescriptor& row, const std::string& key, ParsedOption& result) {
   int32_t value = 0;
   // Text that cannot be converted is turned into a rejection here, so one malformed number does
   // not stop the parsing of the remaining options.
   try {
      value = Pelion::StringUtil::ToInt32(result.stringValue);
   } catch (const Pelion::Exception& e) {
      LogAt(Pelion::Service::kLogError, "[QorRuvo] Invalid value for %1: %2 (%3)", key,
            result.stringValue, std::string(e.what()));
      return false;
   }
   // A maximum of -1 means there is no upper bound, while the minimum applies to each integer row.
   // For "ruvo.sim.sendInterval", with the range 0 to 60, 60 passes and 61 is refused. A row with
   // -1 in both columns takes -1 and everything above it.
   if (value < row.minimum || (row.maximum != -1 && value > row.maximum)) {
      LogAt(Pelion::Service::kLogError, "[QorRuvo] Invalid int value for %1: %2", key,
            result.stringValue);
      return false;
   }
   result.intValue = value;
   return true;
}

bool ParseBoolValue(const std::string& key, ParsedOption& result) {
   // The two words are accepted in any case; other forms such as "1" or "yes" are refused and
   // leave boolValue as it was.
   if (EqualsIgnoringCase(result.stringValue, "true")) {
      result.boolValue = true;
      return true;
   }
   if (EqualsIgnoringCase(result.stringValue, "false")) {
      result.boolValue = false;
      return true;
   }
   LogAt(Pelion::Service::kLogError, "[QorRuvo] Invalid bool value for %1: %2", key,
         result.stringValue);
   return false;
}

// The value text for the failure map; an option without a value records "".
std::string ValueText(Ostra::Any* value) {
   // A dynamic_cast is used because this runs for options that have already failed: a missing or
   // non-string value must give an empty text here rather than a second error.
   auto* text = dynamic_cast<Ostra::Primitive<std::string>*>(value);
   return text != nullptr ? text->GetValue() : std::string();
}

// Applies one accepted cluster-level option; false when the list rules reject it.
bool ApplyClusterOption(const std::string& key, const ParsedOption& parsed,
                        ClusterAdvancedSettings& s) {
   // ParseOption fills just the member that fits the row's type, so each case below has to read
   // the one that matches its row in OptionTable.
   const int32_t i = parsed.intValue;
   const bool b = parsed.boolValue;
   // The case labels are the ids in the second column of OptionTable. A new cluster-level row
   // needs a case here as well, or its value is checked and then dropped.
   switch (parsed.id) {
   // The checks run in the order format, count, duplicate. With ten addresses stored, repeating
   // one of them is therefore logged as too many rather than as a duplicate, but either way the
   // option is rejected.
   case 0:
      if (!QorUtil::IsValidIpAddress(parsed.stringValue)) {
         LogAt(Pelion::Service::kLogError, "[QorRuvo] Invalid isolation address: %1",
               parsed.stringValue);
         return false;
      }
      if (s.isolationAddresses.size() >= kMaxIsolationAddresses) {
         LogAt(Pelion::Service::kLogError, "[QorRuvo] Too many isolation addresses (max = %1)",
               int32_t(kMaxIsolationAddresses));
         return false;
      }
      if (!s.isolationAddresses.insert(parsed.stringValue).second) {
         LogAt(Pelion::Service::kLogError, "[QorRuvo] Duplicate isolation address: %1",
               parsed.stringValue);
         return false;
      }
      return true;
   // Unlike the isolation addresses, these are kept in option order with repeats and without a
   // limit.
   case 22:
      s.allowNetworks.push_back(parsed.stringValue);
      return true;
   case 41:
      if (s.configParameters.size() >= kMaxConfigParameters) {
         LogAt(Pelion::Service::kLogError, "[QorRuvo] Too many config parameters (max = %1)",
               int32_t(kMaxConfigParameters));
         return false;
      }
      // The name is what follows the prefix: "ruvo.config.abc" has 12 characters removed and is
      // stored under "abc". The insertion does not overwrite, so on a duplicate the first value
      // stays and the second option is reported as a failure.
      if (!s.configParameters.emplace(key.substr(size_t(parsed.prefixLength)), parsed.stringValue)
               .second) {
         LogAt(Pelion::Service::kLogError, "[QorRuvo] Duplicate config parameter: %1", key);
         return false;
      }
      return true;
   // Both ids share this prefix of 15 characters, and the rest of the key, in the caller's
   // spelling, becomes the name. The value was range-checked as an integer but is stored as text,
   // and a repeated name takes the last value.
   case 52:
   case 53:
      s.placementOptions[key.substr(std::strlen("ruvo.placement."))] = parsed.stringValue;
      return true;
   // This option lacks the placement prefix, so its name in the map is given outright instead of
   // being cut from the key.
   case 55:
      s.placementOptions["MaxFtVcpusPerHost"] = parsed.stringValue;
      return true;
   case 1:
      s.maxVmRestartCount = i;
      return true;
   case 2:
      s.maxVmRestartPeriod = i;
      return true;
   case 3:
      s.maxFtVmRestartCount = i;
      return true;
   case 4:
      s.defaultFailoverHost = parsed.stringValue;
      return true;
   case 5:
      s.respectVmVmAntiAffinityRules = b;
      return true;
   case 6:
      s.treatVmVmAntiAffinityAsSoft = b;
      return true;
   case 7:
      s.respectVmVmAffinityRules = b;
      return true;
   case 8:
      s.respectVmHostSoftAffinityRules = b;
      return true;
   case 9:
      s.respectVmHostSoftAntiAffinityRules = b;
      return true;
   case 10:
      s.useDefaultIsolationAddress = b;
      return true;
   case 20:
      s.allowLumoNetworks = b;
      return true;
   case 21:
      s.isolationShutdownTimeout = i;
      return true;
   case 25:
      s.ignoreRedundantNetWarning = b;
      return true;
   case 26:
      s.bypassNetCompatCheck = b;
      return true;
   case 27:
      s.includeFTcomplianceChecks = b;
      return true;
   case 29:
      s.waitForDumpOnGosCrash = b;
      return true;
   case 30:
      s.enableTiviqSupport = b;
      return true;
   case 31:
      s.tiviqPollTimeout = i;
      return true;
   case 32:
      s.simEnabled = b;
      return true;
   case 33:
      s.simSendInterval = i;
      return true;
   case 34:
      s.simNumVms = i;
      return true;
   case 35:
      s.simPowerOpsPerMinute = i;
      return true;
   case 36:
      s.simResourceOpsPerMinute = i;
      return true;
   case 38:
      s.perHostVmLimit = i;
      return true;
   case 39:
      s.perHostConcurrentFailoversLimit = i;
      return true;
   case 42:
      s.xmlConfig = parsed.stringValue;
      return true;
   case 43:
      s.ignoreInsufficientHbDatastore = b;
      return true;
   case 44:
      s.heartbeatDsPerHost = i;
      return true;
   case 45:
      s.metroHAEnabled = b;
      return true;
   case 46:
      s.maskCleanShutdownEnabled = b;
      return true;
   case 47:
      s.vmcpMaxResets = i;
      return true;
   case 48:
      s.vmcpMaxTerminates = i;
      return true;
   case 49:
      s.vmcpTerminateRetryIntervalSec = i;
      return true;
   case 50:
      s.reregisterRestartDisabledVMs = b;
      return true;
   case 51:
      s.vmcpReservationRequestRetryIntervalSec = i;
      return true;
   // Although its key has the placement prefix, this option goes to a field of its own as a number
   // and not into placementOptions.
   case 54:
      s.placementFakeVmCpuMhz = i;
      return true;
   case 56:
      s.maxWfuObjectUpdates = i;
      return true;
   // Ids such as 11 to 15 belong to ParseVmMonitoringOptions. Returning true keeps them out of the
   // failure map when they appear in a cluster's option list.
   default:
      return true; // validated, stored nowhere
   }
}

// Reports all the bad options in one fault, with a line for each, such as "ruvo.minUptime: abc".
// The text travels as the "badKeyVals" argument of a localizable message, so the caller can see
// which keys to correct.
void ThrowBadOptions(const OptionFailures& failures) {
   std::string text;
   for (const auto& [key, value] : failures) {
      text += key + ": " + value + "\n";
   }
   Pelion::Ref<Ostra::KeyAnyValue> argument(new Ostra::KeyAnyValue());
   argument->SetKey("badKeyVals");
   argument->SetValue(Ostra::Primitive<std::string>::Create(text).Get());
   Pelion::Ref<Ostra::LocalizableMessage> message(new Ostra::LocalizableMessage());
   message->SetKey("com.zembla.tovan.qord.qordRuvo.badAdvancedOptionValue");
   message->GetArg()->Append(argument.Get());
   Pelion::Ref<Ostra::Fault::InvalidArgument> fault(new Ostra::Fault::InvalidArgument());
   fault->GetFaultMessage()->Append(message.Get());
   fault->Throw();
}

} // namespace

// clang-format off
const OptionDescriptor OptionTable[] = {
   {"ruvo.isolationAddress", 0, S, nullptr, 0, -1, 21},
   {"ruvo.useDefaultIsolationAddress", 10, B, nullptr, 0, -1, 0},
   {"ruvo.powerOffOnIsolation", 16, B, nullptr, 0, -1, 0},
   {"ruvo.isolationShutdownTimeout", 21, I, nullptr, 0, -1, 0},
   {"ruvo.defaultFailoverHost", 4, S, nullptr, 0, -1, 0},
   {"ruvo.respectVmVmAntiAffinityRules", 5, B, nullptr, 0, -1, 0},
   {"ruvo.treatVmVmAntiAffinityAsSoft", 6, B, nullptr, 0, -1, 0},
   {"ruvo.respectVmVmAffinityRules", 7, B, nullptr, 0, -1, 0},
   {"ruvo.respectVmHostSoftAffinityRules", 8, B, nullptr, 0, -1, 0},
   {"ruvo.respectVmHostSoftAntiAffinityRules", 9, B, nullptr, 0, -1, 0},
   {"ruvo.restartPriority", 17, S, "disabled,low,medium,high", 0, -1, 0},
   {"ruvo.perHostVMLimit", 38, I, nullptr, 0, -1, 0},
   {"ruvo.perHostConcurrentFailoversLimit", 39, I, nullptr, -1, -1, 0},
   {"ruvo.maxvmrestartcount", 1, I, nullptr, -1, -1, 0},
   {"ruvo.maxvmrestartperiod", 2, I, nullptr, -1, -1, 0},
   {"ruvo.maxftvmrestartcount", 3, I, nullptr, -1, -1, 0},
   {"ruvo.vmFailoverEnabled", 11, B, nullptr, 0, -1, 0},
   {"ruvo.failureInterval", 12, I, nullptr, 30, -1, 0},
   {"ruvo.maxFailures", 13, I, nullptr, 1, -1, 0},
   {"ruvo.maxFailureWindow", 14, I, nullptr, -1, -1, 0},
   {"ruvo.minUptime", 15, I, nullptr, -1, -1, 0},
   {"ruvo.appMonFailureInterval", 37, I, nullptr, 0, -1, 0},
   {"ruvo.iostatsInterval", 28, I, nullptr, 0, -1, 0},
   {"ruvo.waitForDumpOnGosCrash", 29, B, nullptr, 0, -1, 0},
   {"ruvo.enableTiviqSupport", 30, B, nullptr, 0, -1, 0},
   {"ruvo.tiviqPollTimeout", 31, I, nullptr, 0, -1, 0},
   {"ruvo.vmMemoryMinMB", 18, I, nullptr, 0, -1, 0},
   {"ruvo.vmCpuMinMHz", 19, I, nullptr, 0, -1, 0},
   {"ruvo.slotCpuInMHz", 23, I, nullptr, 0, -1, 0},
   {"ruvo.slotMemInMB", 24, I, nullptr, 0, -1, 0},
   {"ruvo.allowNetwork", 22, S, nullptr, 0, -1, 17},
   {"ruvo.allowLumoNetworks", 20, B, nullptr, 0, -1, 0},
   {"ruvo.ignoreRedundantNetWarning", 25, B, nullptr, 0, -1, 0},
   {"ruvo.bypassNetCompatCheck", 26, B, nullptr, 0, -1, 0},
   {"ruvo.sim.enabled", 32, B, nullptr, 0, -1, 0},
   {"ruvo.sim.sendInterval", 33, I, nullptr, 0, 60, 0},
   {"ruvo.sim.numVms", 34, I, nullptr, 0, -1, 0},
   {"ruvo.sim.powerOpsPerMinute", 35, I, nullptr, 0, -1, 0},
   {"ruvo.sim.resourceOpsPerMinute", 36, I, nullptr, 0, -1, 0},
   {"ruvo.vmcp.maxResets", 47, I, nullptr, 0, -1, 0},
   {"ruvo.vmcp.maxTerminates", 48, I, nullptr, 0, -1, 0},
   {"ruvo.vmcp.terminateRetryIntervalSec", 49, I, nullptr, 0, -1, 0},
   {"ruvo.vmcp.reservationRequestRetryIntervalSec", 51, I, nullptr, 0, -1, 0},
   {"ruvo.reregisterRestartDisabledVMs", 50, B, nullptr, 0, -1, 0},
   {"ruvo.includeFTcomplianceChecks", 27, B, nullptr, 0, -1, 0},
   {"ruvo.maxFtVmsPerHost", 40, I, nullptr, -1, 512, 0},
   {"ruvo.maxFtVcpusPerHost", 55, I, nullptr, -1, 512, 0},
   {"ruvo.config.", 41, S, nullptr, 0, -1, 12},
   {"ruvo.xmlConfig", 42, S, nullptr, 0, -1, 0},
   {"ruvo.ignoreInsufficientHbDatastore", 43, B, nullptr, 0, -1, 0},
   {"ruvo.heartbeatDsPerHost", 44, I, nullptr, 0, 5, 0},
   {"ruvo.metroHAEnabled", 45, B, nullptr, 0, -1, 0},
   {"ruvo.maskCleanShutdownEnabled", 46, B, nullptr, 0, -1, 0},
   {"ruvo.placement.DumpSpace", 52, I, nullptr, 0, 50, 0},
   {"ruvo.placement.LimitVMsPerQueltHost", 53, I, nullptr, 0, 2147483647, 0},
   {"ruvo.placement.FakeVmCpuMhz", 54, I, nullptr, 0, 2147483647, 0},
   {"ruvo.maxWfuObjectUpdates", 56, I, nullptr, 1, -1, 0},
   {nullptr, kNoOptionId, S, nullptr, 0, -1, 0},
};
// clang-format on

ClusterAdvancedSettings::ClusterAdvancedSettings() : placementOptions(10) {
   // Shares the values with ParseClusterAdvancedSettings, so a new object and one parsed from an
   // empty list agree.
   SetDefaults(*this);
}

// Every setting that ApplyClusterOption can change needs a reset here, or a value from an earlier
// parse would survive. Clearing the collections matters most: with old isolation addresses left in
// place, parsing the same list again would reject each of them as a duplicate.
void SetDefaults(ClusterAdvancedSettings& s) {
   s.isolationAddresses.clear();
   s.defaultFailoverHost = "";
   s.respectVmVmAntiAffinityRules = true;
   s.treatVmVmAntiAffinityAsSoft = false;
   s.respectVmVmAffinityRules = true;
   s.respectVmHostSoftAffinityRules = true;
   s.respectVmHostSoftAntiAffinityRules = true;
   s.useDefaultIsolationAddress = true;
   s.allowLumoNetworks = false;
   s.isolationShutdownTimeout = 300;
   s.ignoreRedundantNetWarning = false;
   s.allowNetworks.clear();
   s.bypassNetCompatCheck = false;
   s.includeFTcomplianceChecks = true;
   s.perHostConcurrentFailoversLimit = 32;
   s.configParameters.clear();
   s.xmlConfig = "";
   s.ignoreInsufficientHbDatastore = false;
   s.heartbeatDsPerHost = 2;
   s.maxVmRestartCount = 6;
   s.maxVmRestartPeriod = -1;
   s.maxFtVmRestartCount = 6;
   s.perHostVmLimit = -1;
   s.metroHAEnabled = false;
   s.reregisterRestartDisabledVMs = true;
   s.waitForDumpOnGosCrash = true;
   s.maskCleanShutdownEnabled = true;
   s.enableTiviqSupport = false;
   s.tiviqPollTimeout = 60;
   s.placementOptions.clear();
   s.simEnabled = false;
   s.simSendInterval = 0;
   s.simNumVms = 0;
   s.simPowerOpsPerMinute = 0;
   s.simResourceOpsPerMinute = 0;
   s.vmcpMaxResets = 3;
   s.vmcpMaxTerminates = 3;
   s.vmcpTerminateRetryIntervalSec = 30;
   s.vmcpReservationRequestRetryIntervalSec = 180;
   s.placementFakeVmCpuMhz = 4000;
   s.maxWfuObjectUpdates = 50;
}

// After a false return the id tells the cases apart: it is kNoOptionId for a missing value or an
// unknown key, and the row's id when the key is known but its value was refused. The value's text
// is stored before the key is looked up, so it is available for an unknown key too.
bool ParseOption(const std::string& key, Ostra::Any* value, ParsedOption& result) {
   result.id = kNoOptionId;
   if (value == nullptr) {
      LogAt(Pelion::Service::kLogError, "[QorRuvo] Missing value for %1", key);
      return false;
   }
   // Integer and boolean options also arrive as strings and are converted by the parser for the
   // row's type.
   result.stringValue = Ostra::CheckedCast<Ostra::Primitive<std::string>>(value)->GetValue();

   const OptionDescriptor* row = FindRow(key);
   // An unknown key is logged at verbose level, not as an error, yet the result is still false, so
   // both list parsers below record it as a failure.
   if (row == nullptr) {
      LogAt(Pelion::Service::kLogVerbose, "[QorRuvo] Unrecognized option: %1", key);
      return false;
   }
   result.id = row->id;
   // ApplyClusterOption needs the length later to cut the prefix off a config parameter's key.
   result.prefixLength = row->prefixLength;

   bool accepted = false;
   switch (row->type) {
   case kStringOption:
      accepted = ParseStringValue(*row, key, result);
      break;
   case kIntegerOption:
      accepted = ParseIntValue(*row, key, result);
      break;
   case kBooleanOption:
      accepted = ParseBoolValue(key, result);
      break;
   }
   if (accepted) {
      LogAt(Pelion::Service::kLogVerbose, "[QorRuvo] Parsed valid option %1 = %2", key,
            result.stringValue);
   }
   return accepted;
}

void ParseClusterAdvancedSettings(const OptionList* options, ClusterAdvancedSettings& settings,
                                  OptionFailures& failures) {
   // The reset comes before the null test, so a missing list yields the defaults and not the
   // values of an earlier call. The failure map is not cleared here; new entries are added to
   // whatever the caller passed in.
   SetDefaults(settings);
   if (options == nullptr) {
      return;
   }
   for (size_t n = 0; n < options->GetLength(); ++n) {
      const Tovan::Option::OptionValue* option = options->Get(n);
      // An empty slot in the list is skipped and does not count as a failure.
      if (option == nullptr) {
         continue;
      }
      // A fresh result for each option keeps a value parsed for one from being seen by the next.
      ParsedOption parsed;
      // The short-circuit matters: ApplyClusterOption reads the parsed id and values, which are
      // meaningful only when ParseOption has accepted the option. A refusal by either one is
      // recorded and the loop goes on, so one bad option does not discard the others.
      if (!ParseOption(option->GetKey(), option->GetValue(), parsed) ||
          !ApplyClusterOption(option->GetKey(), parsed, settings)) {
         // The map holds one entry per key, so when the same key fails twice the later text
         // remains.
         failures[option->GetKey()] = ValueText(option->GetValue());
      }
   }
}

void ParseVmMonitoringOptions(const OptionList* options, bool& vmFailoverEnabled,
                              OptionalInt& failureInterval, OptionalInt& appMonFailureInterval,
                              OptionalInt& maxFailures, OptionalInt& maxFailureWindow,
                              OptionalInt& minUptime, OptionalInt& iostatsInterval) {
   // Failures are collected locally and end in a throw, whereas ParseClusterAdvancedSettings hands
   // them back. Nothing is reset either: an output whose option is absent from the list keeps the
   // value the caller gave it.
   OptionFailures failures;
   if (options == nullptr) {
      return;
   }
   for (size_t n = 0; n < options->GetLength(); ++n) {
      const Tovan::Option::OptionValue* option = options->Get(n);
      if (option == nullptr) {
         continue;
      }
      ParsedOption parsed;
      if (!ParseOption(option->GetKey(), option->GetValue(), parsed)) {
         // Unknown keys land here as well as bad values, so a single unrecognized option is enough
         // to make the whole call throw at the end.
         failures[option->GetKey()] = ValueText(option->GetValue());
         continue;
      }
      // Stays null for the boolean option, which is stored directly, and for valid options that
      // have no place in VM monitoring, which are ignored.
      OptionalInt* target = nullptr;
      switch (parsed.id) {
      case 11:
         vmFailoverEnabled = parsed.boolValue;
         break;
      case 12:
         target = &failureInterval;
         break;
      case 37:
         target = &appMonFailureInterval;
         break;
      case 13:
         target = &maxFailures;
         break;
      case 14:
         target = &maxFailureWindow;
         break;
      case 15:
         target = &minUptime;
         break;
      case 28:
         target = &iostatsInterval;
         break;
      default:
         break;
      }
      // The value and its flag are set together, so an explicit -1 for "ruvo.maxFailureWindow" can
      // be told from an option that was not given.
      if (target != nullptr) {
         target->value = parsed.intValue;
         target->isSet = true;
      }
   }
   // Thrown after the loop so that the fault names every bad option at once. The outputs of the
   // valid options have already been written by then, so a caller that catches the fault must not
   // assume they are unchanged.
   if (!failures.empty()) {
      ThrowBadOptions(failures);
   }
}

} // namespace QorRuvo
