// The creation of the Hal objects: the connection and the proxies, each replacing the one
// held before, and the proxies' listeners registered with the connection.
#pragma once

#include "pelion/main/Object.h"
#include "pelion/main/Ref.h"
#include "qor/csi/kel/inventory/hal/HalInstance.h"
#include "qor/csi/kel/inventory/hal/KelHalPropertyListener.h"

#include <type_traits>
#include <vector>

// Called by the inventory when it connects to the host agent.
void CreateHalObjects();

// One creation round: the replaced objects are released when it ends, and the listeners they
// were leave the connection before the new ones join, so no batch reaches both.
class HalObjectSwap {
public:
   HalObjectSwap() = default;
   HalObjectSwap(const HalObjectSwap&) = delete;
   HalObjectSwap& operator=(const HalObjectSwap&) = delete;
   ~HalObjectSwap();

   template <typename T> Pelion::Ref<T> Replace() {
      Pelion::Ref<T> made(new T());
      Pelion::Ref<T> replaced = HalInstance<T>::Replace(made);
      if constexpr (std::is_base_of_v<KelHalPropertyListener, T>) {
         if (replaced) {
            replacedListeners.emplace_back(replaced.Get());
         }
      }
      released.emplace_back(replaced.Get());
      return made;
   }
   void Register(KelHalPropertyListener* listener);

private:
   std::vector<Pelion::Ref<Pelion::Object>> released;
   std::vector<Pelion::Ref<KelHalPropertyListener>> replacedListeners;
};
