// Property-collector update batches for the monitors' tests, built a change at a time.
#pragma once

#include "gen/nalva/query/PropertyCollector/Change.h"
#include "gen/nalva/query/PropertyCollector/Change/Op.h"
#include "gen/nalva/query/PropertyCollector/ObjectUpdate.h"
#include "ostra/PropertyPath.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/hal/HalMonitor.h"

#include <string>
#include <vector>

namespace InventoryTest {

using Update = Pelion::Ref<Ostra::Core::PropertyCollector::ObjectUpdate>;

// Adds an assignment of `path` to the update.
inline void Set(const Update& update, const std::string& path, Ostra::Any* value) {
   namespace PC = Ostra::Core;
   Pelion::Ref<PC::PropertyCollector::Change> change(new PC::PropertyCollector::Change());
   change->SetName(Ostra::PropertyPath(path));
   change->SetOp(PC::PropertyCollector::Change::Op::assign);
   change->SetVal(value);
   update->GetChangeSet()->Append(change.Get());
}

inline Csi::ObjectUpdates Batch(const std::vector<Update>& updates) {
   Csi::ObjectUpdates batch(new Ostra::DataArray<Ostra::Core::PropertyCollector::ObjectUpdate>());
   for (const Update& update : updates) {
      batch->Append(update.Get());
   }
   return batch;
}

} // namespace InventoryTest
