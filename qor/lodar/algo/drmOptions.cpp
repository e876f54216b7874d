// Options: setting by name, the dump file name and the options record.
#include "qor/lodar/algo/drmOptions.h"

#include "qor/lodar/algo/drmDump.h"
#include "qor/lodar/algo/drmOptionsTable.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Lodar {

namespace {

// strtol in base 0 with nothing left over; the result is clamped to 32 bits as strtol does
// where long is 32 bits wide.
bool ParseNumber(const std::string& value, int32_t& out) {
   // ParseNumber is the common gate for integer and boolean values; out is written only on
   // success, so a failed parse leaves the caller's number as it was.
   const char* text = value.c_str();
   char* end = nullptr;
   errno = 0;
   long number = std::strtol(text, &end, 0);
   // Both tests are needed. The first catches text with no digits at all, such as "abc"; the
   // second catches leftovers, as in "12x". Base 0 reads "0x10" as 16 and "010" as 8.
   if (end == text || *end != '\0') {
      return false;
   }
   // Where long has 64 bits, 3000000000 becomes 2147483647 here instead of wrapping to a negative
   // number in the cast.
   out = static_cast<int32_t>(std::clamp<long>(number, std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max()));
   return true;
}

// The match is exact and case-sensitive, and the first hit wins. The index found also addresses
// the matching entry array of DrmOptions, since both are laid out by table position.
template <typename Info, size_t N> int FindByName(const Info (&table)[N], const std::string& name) {
   for (size_t i = 0; i < N; ++i) {
      if (name == table[i].name) {
         return static_cast<int>(i);
      }
   }
   return -1;
}

} // namespace

// The three name lookups do not check the index; it must lie within the table of its kind.
const char* DrmIntOptionName(int index) {
   return kIntOptions[index].name;
}

const char* DrmBoolOptionName(int index) {
   return kBoolOptions[index].name;
}

const char* DrmEnumOptionName(int index) {
   return kEnumOptions[index].name;
}

// Slot i of each array describes row i of its table. Getters and setters go by the slot, not by
// the stored position, so this alignment must hold.
DrmOptions::DrmOptions(const std::string& dumpDirectory) : _dumpDirectory(dumpDirectory) {
   for (int i = 0; i < kDrmNumIntOptions; ++i) {
      _intOpts[i] = {i, kIntOptions[i].defaultValue};
   }
   for (int i = 0; i < kDrmNumBoolOptions; ++i) {
      _boolOpts[i] = {i, kBoolOptions[i].defaultValue};
   }
   for (int i = 0; i < kDrmNumEnumOptions; ++i) {
      _enumOpts[i] = {i, kEnumOptions[i].defaultValue, std::string()};
   }
}

int32_t DrmOptions::SetIntOption(const std::string& name, const std::string& value) {
   // This test comes before the name lookup, so an empty value is refused even when the name is
   // unknown.
   if (value.empty()) {
      return kDrmOptionRefused;
   }
   int index = FindByName(kIntOptions, name);
   if (index < 0) {
      return kDrmOptionUnknown;
   }
   int32_t number = 0;
   // The parse must come first, because number is meaningful only after it succeeds.
   if (!ParseNumber(value, number) || number < kIntOptions[index].minimum ||
       number > kIntOptions[index].maximum) {
      return kDrmOptionRefused;
   }
   _intOpts[index].value = number;
   return kDrmOptionSet;
}

int32_t DrmOptions::SetBoolOption(const std::string& name, const std::string& value) {
   if (value.empty()) {
      return kDrmOptionRefused;
   }
   int index = FindByName(kBoolOptions, name);
   if (index < 0) {
      return kDrmOptionUnknown;
   }
   int32_t number = 0;
   if (!ParseNumber(value, number)) {
      return kDrmOptionRefused;
   }
   // Any nonzero number means true, so "2" and "-1" both switch the option on, while the word
   // "true" is refused as no number.
   _boolOpts[index].value = number != 0;
   return kDrmOptionSet;
}

int32_t DrmOptions::SetEnumOption(const std::string& name, const std::string& value) {
   int index = FindByName(kEnumOptions, name);
   if (index < 0) {
      return kDrmOptionUnknown;
   }
   const EnumOptionInfo& info = kEnumOptions[index];
   // The value must equal one of the listed texts; what is stored is its index in that list.
   for (int32_t v = 0; v < info.numValues; ++v) {
      if (value == info.values[v]) {
         _enumOpts[index].value = v;
         return kDrmOptionSet;
      }
   }
   return kDrmOptionRefused;
}

int32_t DrmOptions::SetOption(const std::string& name, const std::string& value) {
   // The tables are tried in turn and the first that accepts the value ends the search. A refusal
   // does not stop it, and the final result no longer tells a refused value from an unknown name.
   if (SetIntOption(name, value) == kDrmOptionSet || SetBoolOption(name, value) == kDrmOptionSet) {
      return kDrmOptionSet;
   }
   return SetEnumOption(name, value) == kDrmOptionSet ? kDrmOptionSet : kDrmOptionUnknown;
}

std::string DrmOptions::GetDumpFileName(uint64_t timeUs, const std::string& kind) const {
   // The fraction is cut off: 1234567 microseconds give 1234, and the name starts with
   // "/0000001234-".
   const auto ms = static_cast<uint64_t>(static_cast<double>(timeUs) / 1000.0);
   char name[64];
   std::snprintf(name, sizeof name, "/%010llu-%s.dump", static_cast<unsigned long long>(ms),
                 kind.c_str());
   return _dumpDirectory + name;
}

void DrmOptions::Dump(FILE* file) const {
   // Load expects the sections in this order and with these labels, so a change here needs the
   // same change there.
   std::fprintf(file, "DrmOptions::_intOpts\t%zu\n", size_t{kDrmNumIntOptions});
   for (const auto& entry : _intOpts) {
      std::fprintf(file, "%d\t%d\n", entry.position, entry.value);
   }
   std::fprintf(file, "DrmOptions::_boolOpts\t%zu\n", size_t{kDrmNumBoolOptions});
   for (const auto& entry : _boolOpts) {
      std::fprintf(file, "%d\t%d\n", entry.position, entry.value ? 1 : 0);
   }
   std::fprintf(file, "DrmOptions::_enumOpts\t%zu\n", size_t{kDrmNumEnumOptions});
   for (const auto& entry : _enumOpts) {
      std::fprintf(file, "%d\t%d\n", entry.position, entry.value);
      std::fprintf(file, "%s\n", DrmDumpText(entry.text));
   }
}

void DrmOptions::Load(FILE* file) {
   int count = 0;
   DrmDumpScan(file, "DrmOptions::_intOpts\t%d\n", &count);
   // The count starts at 0, so a header that yields no number skips its section and leaves those
   // options alone.
   for (int i = 0; i < std::min(count, kDrmNumIntOptions); ++i) {
      DrmDumpScan(file, "%d\t%d\n", &_intOpts[i].position, &_intOpts[i].value);
   }
   count = 0;
   DrmDumpScan(file, "DrmOptions::_boolOpts\t%d\n", &count);
   for (int i = 0; i < std::min(count, kDrmNumBoolOptions); ++i) {
      // The scan format needs an int, not a bool. Starting from the current value keeps the option
      // if nothing is read.
      int value = _boolOpts[i].value;
      DrmDumpScan(file, "%d\t%d\n", &_boolOpts[i].position, &value);
      _boolOpts[i].value = value != 0;
   }
   count = 0;
   DrmDumpScan(file, "DrmOptions::_enumOpts\t%d\n", &count);
   for (int i = 0; i < std::min(count, kDrmNumEnumOptions); ++i) {
      DrmDumpScan(file, "%d\t%d\n", &_enumOpts[i].position, &_enumOpts[i].value);
      DrmDumpReadLine(file, _enumOpts[i].text);
   }
}

} // namespace Lodar
