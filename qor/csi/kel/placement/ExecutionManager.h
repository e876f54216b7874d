// The least of the execution manager that placement calls; the execution module implements
// it and adds its other operations.
#pragma once

#include "gen/csi/PlacementRecommendation.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

namespace Csi::Execution {

class ExecutionManager : public virtual Pelion::Object {
public:
   // Master only: sends each chosen host its VMs. True when the recommendation was taken.
   virtual bool
   ExecutePlacementRecommendation(Pelion::Ref<Csi::PlacementRecommendation> recommendation) = 0;
};

} // namespace Csi::Execution
