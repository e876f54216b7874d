// Reads the settings lines' values.
#include "tools/mgmt-standin/SettingsValues.h"

#include <charconv>
#include <limits>

namespace MgmtStandin {

namespace {

// One field of `VmSettings`: exactly one of the members is set, by the value's kind.
struct VmSettingsField {
   // The word before "=" in the cluster file, matched exactly, including case. It also appears in
   // the error messages.
   const char* name;
   // These are pointers to members, not values: one table row works on whichever `VmSettings`
   // object it is applied to.
   std::optional<std::string> VmSettings::*text;
   std::optional<int32_t> VmSettings::*number;
   std::optional<bool> VmSettings::*flag;
};

// A new setting of an existing kind needs only a row here. The columns are name, text, number and
// flag, with null in the two that do not apply.
const VmSettingsField kVmSettingsFields[] = {
    {"restartPriority", &VmSettings::restartPriority, nullptr, nullptr},
    {"restartPriorityTimeout", nullptr, &VmSettings::restartPriorityTimeout, nullptr},
    {"isolationResponse", &VmSettings::isolationResponse, nullptr, nullptr},
    {"vmMonitoring", &VmSettings::vmMonitoring, nullptr, nullptr},
    {"clusterSettings", nullptr, nullptr, &VmSettings::clusterSettings},
    {"failureInterval", nullptr, &VmSettings::failureInterval, nullptr},
    {"minUpTime", nullptr, &VmSettings::minUpTime, nullptr},
    {"maxFailures", nullptr, &VmSettings::maxFailures, nullptr},
    {"maxFailureWindow", nullptr, &VmSettings::maxFailureWindow, nullptr},
    {"vmStorageProtectionForAPD", &VmSettings::vmStorageProtectionForAPD, nullptr, nullptr},
    {"enableAPDTimeoutForHosts", nullptr, nullptr, &VmSettings::enableAPDTimeoutForHosts},
    {"vmTerminateDelayForAPDSec", nullptr, &VmSettings::vmTerminateDelayForAPDSec, nullptr},
    {"vmReactionOnAPDCleared", &VmSettings::vmReactionOnAPDCleared, nullptr, nullptr},
    {"vmStorageProtectionForPDL", &VmSettings::vmStorageProtectionForPDL, nullptr, nullptr},
};

// Sets the field from `value`; false with `error` when the value does not fit its kind.
bool SetVmSettingsField(const VmSettingsField& field, const std::string& value, VmSettings& out,
                        std::string& error) {
   // Text is taken as it stands, so an unknown word for, say, `restartPriority` is not refused
   // here.
   if (field.text != nullptr) {
      out.*field.text = value;
      return true;
   }
   if (field.flag != nullptr) {
      if (value != "true" && value != "false") {
         error = std::string(field.name) + " needs true or false, not " + value;
         return false;
      }
      out.*field.flag = value == "true";
      return true;
   }
   int64_t number = 0;
   // The 32-bit limits make the cast below lossless: 2147483647 is accepted and 2147483648 is
   // refused.
   if (!ParseWholeNumber(value, std::numeric_limits<int32_t>::min(),
                         std::numeric_limits<int32_t>::max(), number)) {
      error = std::string(field.name) + " needs a 32-bit integer, not " + value;
      return false;
   }
   out.*field.number = static_cast<int32_t>(number);
   return true;
}

// Tests the kinds in the same order as `SetVmSettingsField`, with number as the remaining case. A
// new kind has to be added to both. A flag set to false still counts as set.
bool IsVmSettingsFieldSet(const VmSettingsField& field, const VmSettings& settings) {
   return field.text != nullptr   ? (settings.*field.text).has_value()
          : field.flag != nullptr ? (settings.*field.flag).has_value()
                                  : (settings.*field.number).has_value();
}

} // namespace

// The whole text must be used up, so "12x" fails because parsing stops before the end, and "+5"
// fails because `std::from_chars` takes no plus sign. `out` may be written even when the result is
// false: 70000 against a limit of 65535 leaves 70000 in it.
bool ParseWholeNumber(const std::string& text, int64_t low, int64_t high, int64_t& out) {
   const char* end = text.data() + text.size();
   const auto parsed = std::from_chars(text.data(), end, out);
   return !text.empty() && parsed.ec == std::errc() && parsed.ptr == end && out >= low &&
          out <= high;
}

bool ParseVmSettings(const std::vector<std::string>& words, size_t first, VmSettings& out,
                     std::string& error) {
   // Starting from empty settings is what lets the duplicate test below work. After a failure,
   // `out` keeps the fields read before the bad word.
   out = VmSettings();
   for (size_t i = first; i < words.size(); ++i) {
      // Only the first "=" splits the word, so a text value may itself contain one: "a=b=c" is
      // field "a" with value "b=c".
      const size_t equals = words[i].find('=');
      if (equals == std::string::npos) {
         error = "setting " + words[i] + " is not FIELD=VALUE";
         return false;
      }
      const std::string name = words[i].substr(0, equals);
      const VmSettingsField* field = nullptr;
      for (const VmSettingsField& candidate : kVmSettingsFields) {
         field = name == candidate.name ? &candidate : field;
      }
      if (field == nullptr) {
         error = "unknown setting " + name;
         return false;
      }
      // In "restartPriority=" the sign is at 15 and the size is 16, so nothing follows it. Without
      // this test a text field would be set to an empty string.
      if (equals + 1 == words[i].size()) {
         error = "setting " + name + " has no value";
         return false;
      }
      if (IsVmSettingsFieldSet(*field, out)) {
         error = "setting " + name + " given twice";
         return false;
      }
      if (!SetVmSettingsField(*field, words[i].substr(equals + 1), out, error)) {
         return false;
      }
   }
   return true;
}

} // namespace MgmtStandin
