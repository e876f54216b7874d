// The creation of the Hal objects: the connection and the proxies, each replacing the one
// held before, and the proxies' listeners registered with the connection.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/hal/HalInstance.h"
#include "qor/csi/kel/hal/KelHalPropertyListener.h"

#include <vector>

// Called by the inventory when it connects to the host agent.
void CreateHalObjects();

// One creation round: the replaced objects are released when it ends, and the listeners of the
// round before leave the connection first (while it can still drop their filters), so no batch
// reaches both.
class HalObjectSwap {
public:
   HalObjectSwap();
   HalObjectSwap(const HalObjectSwap&) = delete;
   HalObjectSwap& operator=(const HalObjectSwap&) = delete;
   ~HalObjectSwap();

   template <typename T> Pelion::Ref<T> Replace() {
      Pelion::Ref<T> made(new T());
      released.emplace_back(HalInstance<T>::Replace(made).Get());
      return made;
   }
   void Register(KelHalPropertyListener* listener);

private:
   std::vector<Pelion::Ref<Pelion::Object>> released;
};
