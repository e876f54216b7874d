// Optional fields of the change records: a value a report may leave out (not set), say is
// absent (null) or carry; and the one-byte flag form of an optional boolean.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Optional.h"

#include <cstdint>
#include <sstream>
#include <string>

namespace Csi {

template <typename T> class TriState {
public:
   // Not set.
   TriState() = default;
   // Set: to the value, or to null when the optional is unset.
   explicit TriState(const Pelion::Optional<T>& known) : known(true), value(known) {}

   static TriState Null() { return TriState(Pelion::Optional<T>()); }
   static TriState Of(const T& v) { return TriState(Pelion::Optional<T>(v)); }

   bool IsSet() const { return known; }
   bool IsNull() const { return known && !value.IsSet(); }
   bool HasValue() const { return known && value.IsSet(); }
   void Unset() {
      known = false;
      value.Reset();
   }
   // Pelion::NotInitializedException when not set or null.
   const T& GetValue() const {
      if (!known) {
         throw Pelion::NotInitializedException("GetValue: TriState value not set");
      }
      if (!value.IsSet()) {
         throw Pelion::NotInitializedException("TriState value is NULL");
      }
      return value.GetValue();
   }
   // Null gives an unset optional; Pelion::NotInitializedException when not set.
   const Pelion::Optional<T>& ToOptional() const {
      if (!known) {
         throw Pelion::NotInitializedException("TriStateToOptional: TriState value not set");
      }
      return value;
   }

   friend bool operator==(const TriState& a, const TriState& b) {
      return a.known == b.known && a.value == b.value;
   }

private:
   bool known = false;
   Pelion::Optional<T> value;
};

template <typename T> const Pelion::Optional<T>& TriStateToOptional(const TriState<T>& state) {
   return state.ToOptional();
}

template <typename T> TriState<T> OptionalToTriState(const Pelion::Optional<T>& optional) {
   return TriState<T>(optional);
}

// "unset", "null" or the value, for log lines.
template <typename T> std::string TriStateText(const TriState<T>& state) {
   if (!state.IsSet()) {
      return "unset";
   }
   if (state.IsNull()) {
      return "null";
   }
   std::ostringstream text;
   if constexpr (std::is_same_v<T, bool>) {
      text << (state.GetValue() ? "true" : "false");
   } else {
      text << state.GetValue();
   }
   return text.str();
}

// An optional boolean in one signed byte.
using TriStateFlag = int8_t;
constexpr TriStateFlag kFlagUnset = -1;
constexpr TriStateFlag kFlagFalse = 0;
constexpr TriStateFlag kFlagTrue = 1;

inline TriStateFlag ToFlag(bool value) {
   return value ? kFlagTrue : kFlagFalse;
}
inline bool IsFlagSet(TriStateFlag flag) {
   return flag != kFlagUnset;
}

} // namespace Csi
