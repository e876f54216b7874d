// Merging a VM's resource settings into what is recorded: an unset value keeps it, null clears
// it, a value replaces it.
#pragma once

#include "pelion/core/Optional.h"
#include "qor/csi/notifications/kelNotification/TriState.h"

namespace Csi::Cluster {

using Csi::OptionalToTriState;
using Csi::TriState;
using Csi::TriStateToOptional;

// The recorded value after a change: a known value replaces it, null clears it, unknown keeps
// it. True when the result differs from `old`.
template <typename T>
bool MergeTriState(const Pelion::Optional<T>& old, const TriState<T>& change,
                   Pelion::Optional<T>& out) {
   if (!change.IsSet()) {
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
