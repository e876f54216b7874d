// The base of the agent's own managed objects: the runtime's object with one named mutex of
// the given lock rank, and no entity of its own.
#pragma once

#include "qor/common/QorObject.h"

#include <cstdint>
#include <string>

class KelManagedObject : public QorMoMutexed {
public:
   void GetOwnerEntity(Pelion::Ref<Ostra::Any>& out) override { out = nullptr; }
   void GetEntity(Pelion::Ref<Ostra::Any>& out) override { out = nullptr; }

protected:
   // The most derived class also names `id` to the property-provider base it shares.
   KelManagedObject(const std::string& id, int32_t lockRank)
       : Ostra::PropertyProviderMixin(id), QorMoMutexed(id, lockRank) {}
};
