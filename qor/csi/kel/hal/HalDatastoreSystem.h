// The marker of the host's datastore system among the Hal objects; it carries no behaviour.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/hal/HalInstance.h"

class HalDatastoreSystem : public Pelion::ObjectImpl {
public:
   static Pelion::Ref<HalDatastoreSystem> GetInstance() {
      return HalInstance<HalDatastoreSystem>::Get();
   }
};
