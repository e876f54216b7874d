// A value that is unknown, known to be null, or known: carries a VM's resource settings into
// protection changes, where "unknown" keeps what is recorded and "null" clears it.
#pragma once

#include "pelion/main/Exception.h"
#include "pelion/main/Optional.h"

namespace Csi::Cluster {

template <typename T> class TriState {
public:
   // Unknown.
   TriState() = default;
   // Known: a value, or null when the optional is unset.
   explicit TriState(const Pelion::Optional<T>& known) : known(true), value(known) {}

   bool IsKnown() const { return known; }
   bool IsNull() const { return known && !value.IsSet(); }
   // Pelion::NotInitializedException when unknown or null.
   const T& GetValue() const {
      if (!known) {
         throw Pelion::NotInitializedException("GetValue: TriState value not set");
      }
      if (!value.IsSet()) {
         throw Pelion::NotInitializedException("TriState value is NULL");
      }
      return value.GetValue();
   }
   // The optional part of a known value; Pelion::NotInitializedException when unknown.
   const Pelion::Optional<T>& ToOptional() const {
      if (!known) {
         throw Pelion::NotInitializedException("TriStateToOptional: TriState value not set");
      }
      return value;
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

// The recorded value after a change: a known value replaces it, null clears it, unknown keeps
// it. True when the result differs from `old`.
template <typename T>
bool MergeTriState(const Pelion::Optional<T>& old, const TriState<T>& change,
                   Pelion::Optional<T>& out) {
   if (!change.IsKnown()) {
      out = old;
      return false;
   }
   out = change.ToOptional();
   return !(out == old);
}

// A set value replaces the recorded one; an unset one keeps it. True when that changed it.
template <typename T>
bool MergeOptional(const Pelion::Optional<T>& old, const Pelion::Optional<T>& change,
                   Pelion::Optional<T>& out) {
   if (!change.IsSet()) {
      out = old;
      return false;
   }
   out = change;
   return !(out == old);
}

} // namespace Csi::Cluster
