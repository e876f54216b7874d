// The per-thread current activation and its scope.
#include "ostra/property/CurrentActivation.h"

#include "ostra/Activation.h"

namespace Ostra {

namespace {
// Holds one reference while set.
thread_local Activation* current = nullptr;
} // namespace

// Keeps one counted activation per thread; the getter lends it, while the setter and the scope
// exchange it and balance the references.
Activation* GetCurrentActivation() {
   return current;
}

void SetCurrentActivation(Activation* activation) {
   if (activation == current) {
      return;
   }
   Activation* previous = current;
   // The new activation is installed before the old one is released, so code run by that release
   // already sees it.
   current = activation;
   if (activation != nullptr) {
      activation->IncRef();
   }
   if (previous != nullptr) {
      previous->DecRef();
   }
}

ActivationScope::ActivationScope(Activation* activation, Activation* saved) : saved(saved) {
   if (activation != current) {
      if (saved == nullptr && current != nullptr) {
         current->DecRef();
      }
      current = activation;
   } else if (saved == nullptr) {
      // Already current with nothing saved: the scope adopts the thread's existing reference,
      // which its destructor drops.
      return;
   }
   if (activation != nullptr) {
      activation->IncRef();
   }
}

ActivationScope::~ActivationScope() {
   Activation* ending = current;
   current = saved;
   if (ending != nullptr) {
      ending->DecRef();
   }
}

} // namespace Ostra
