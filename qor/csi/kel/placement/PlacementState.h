// The placement manager's guarded state, shared with the data source that engines read: the
// settings under the engine-config lock and the record repository under the request lock.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/placement/PlacementPolicySettings.h"
#include "qor/csi/kel/placement/RecordRepository.h"

namespace Csi::Placement {

// Lock order: requestLock before configLock; neither is held while an engine or the execution
// manager is called.
class PlacementState : public Pelion::ObjectImpl {
public:
   explicit PlacementState(HaEventPoster poster)
       : requestLock(new QorMutex("KelPlacementRequest", 5, false)),
         configLock(new QorMutex("KelPlacementEngineConfig", 4, false)),
         settings(new PlacementPolicySettings()),
         repository(new RecordRepository(std::move(poster))) {}

   const Pelion::Ref<QorMutex> requestLock;
   const Pelion::Ref<QorMutex> configLock;
   const Pelion::Ref<PlacementPolicySettings> settings;
   const Pelion::Ref<RecordRepository> repository;
};

} // namespace Csi::Placement
