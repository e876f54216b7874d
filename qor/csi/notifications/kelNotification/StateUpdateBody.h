// The tokens of the state-update message bodies: numbers in decimal, flags as "1" or "0", an
// optional as its set flag and then its value, a tri-state as its set flag, its null flag and
// then its value, and strings in the length-prefixed form.
#pragma once

#include "pelion/core/Optional.h"
#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/notifications/kelNotification/TriState.h"

#include <istream>
#include <ostream>
#include <string>
#include <type_traits>

namespace Csi::Notifications::StateUpdateBody {

template <typename T> void PutValue(std::ostream& out, const T& value) {
   if constexpr (std::is_same_v<T, std::string>) {
      Csi::WriteString(value, out);
   } else if constexpr (std::is_same_v<T, bool>) {
      out << (value ? '1' : '0');
   } else {
      out << value;
   }
}

inline void PutBool(std::ostream& out, bool value) {
   out << ' ' << (value ? '1' : '0');
}

template <typename T> void PutOpt(std::ostream& out, const Pelion::Optional<T>& value) {
   PutBool(out, value.IsSet());
   if (value.IsSet()) {
      out << ' ';
      PutValue(out, value.GetValue());
   }
}

inline void PutFlag(std::ostream& out, TriStateFlag flag) {
   PutBool(out, IsFlagSet(flag));
   if (IsFlagSet(flag)) {
      PutBool(out, flag == kFlagTrue);
   }
}

template <typename T> void PutTri(std::ostream& out, const TriState<T>& value) {
   PutBool(out, value.IsSet());
   if (value.IsSet()) {
      PutBool(out, value.IsNull());
      if (!value.IsNull()) {
         out << ' ';
         PutValue(out, value.GetValue());
      }
   }
}

// False when the value does not read; a failed number or flag leaves the stream failed.
template <typename T> bool GetValue(std::istream& in, T& value) {
   if constexpr (std::is_same_v<T, std::string>) {
      return Csi::ReadString(in, value);
   } else {
      in >> value;
      return bool(in);
   }
}

inline bool GetBool(std::istream& in) {
   bool value = false;
   in >> value;
   return in && value;
}

// False only when a string failed; a failed number shows in the stream.
template <typename T> bool GetOpt(std::istream& in, Pelion::Optional<T>& value) {
   if (!GetBool(in)) {
      return true;
   }
   T read{};
   if (!GetValue(in, read)) {
      return !std::is_same_v<T, std::string>;
   }
   value = read;
   return true;
}

inline void GetFlag(std::istream& in, TriStateFlag& flag) {
   if (GetBool(in)) {
      bool value = false;
      in >> value;
      if (in) {
         flag = ToFlag(value);
      }
   }
}

template <typename T> bool GetTri(std::istream& in, TriState<T>& value) {
   if (!GetBool(in)) {
      return true;
   }
   if (GetBool(in)) {
      value = TriState<T>::Null();
      return true;
   }
   T read{};
   if (!GetValue(in, read)) {
      return !std::is_same_v<T, std::string>;
   }
   value = TriState<T>::Of(read);
   return true;
}

// A count read as a signed number; false when negative or unreadable.
inline bool GetCount(std::istream& in, int32_t& count) {
   in >> count;
   return in && count >= 0;
}

} // namespace Csi::Notifications::StateUpdateBody
