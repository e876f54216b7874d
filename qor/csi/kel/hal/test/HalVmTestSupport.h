// What the VM proxy's tests share: a monitor that records the batches it is given, and
// object updates built by hand.
#pragma once

#include "gen/nalva/query/PropertyCollector/Change.h"
#include "gen/nalva/query/PropertyCollector/Change/Op.h"
#include "gen/nalva/query/PropertyCollector/MissingProperty.h"
#include "gen/nalva/query/PropertyCollector/ObjectUpdate/Kind.h"
#include "gen/tovan/VirtualMachine.h"
#include "qor/csi/kel/hal/HalMonitor.h"
#include "qor/csi/kel/hal/HalVm.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace HalVmTest {

using Pelion::Ref;
using PC = Ostra::Core::PropertyCollector;
using Batch = Ref<Ostra::DataArray<PC::ObjectUpdate>>;

class RecordingVmMonitor : public Csi::HalMonitor {
public:
   void Notify(Csi::ObjectUpdates updates) override {
      std::lock_guard<std::mutex> hold(lock);
      batches.push_back(updates);
   }
   std::vector<Batch> Batches() {
      std::lock_guard<std::mutex> hold(lock);
      return batches;
   }
   size_t Objects() {
      size_t total = 0;
      for (const Batch& batch : Batches()) {
         total += batch->GetLength();
      }
      return total;
   }

private:
   std::mutex lock;
   std::vector<Batch> batches;
};

inline Ref<Ostra::MoRef> VmRef(const std::string& id) {
   return Ostra::MoRef::Create(
       static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Tovan::VirtualMachine>()), id);
}

// Each change assigns its value (null: none); `missing` adds a missing-property entry.
inline Ref<PC::ObjectUpdate>
VmUpdate(const std::string& id, PC::ObjectUpdate::Kind kind,
         const std::vector<std::pair<std::string, Ref<Ostra::Any>>>& changes,
         bool missing = false) {
   Ref<PC::ObjectUpdate> update(new PC::ObjectUpdate());
   update->SetObj(VmRef(id).Get());
   update->SetKind(kind);
   for (const auto& [name, value] : changes) {
      Ref<PC::Change> change(new PC::Change());
      change->SetName(Ostra::PropertyPath(name));
      change->SetOp(PC::Change::Op::assign);
      change->SetVal(value.Get());
      update->GetChangeSet()->Append(change.Get());
   }
   if (missing) {
      Ref<PC::MissingProperty> entry(new PC::MissingProperty());
      entry->SetPath(Ostra::PropertyPath("guest"));
      update->GetMissingSet()->Append(entry.Get());
   }
   return update;
}

inline Batch MakeBatch(const std::vector<Ref<PC::ObjectUpdate>>& updates) {
   Batch batch(new Ostra::DataArray<PC::ObjectUpdate>());
   for (const Ref<PC::ObjectUpdate>& update : updates) {
      batch->Append(update.Get());
   }
   return batch;
}

inline std::vector<std::string> ChangeNames(const PC::ObjectUpdate* update) {
   std::vector<std::string> names;
   for (size_t i = 0; i < update->GetChangeSet()->GetLength(); ++i) {
      names.push_back(update->GetChangeSet()->Get(i)->GetName().GetText());
   }
   return names;
}

// Installs the monitor for one test and takes it away again.
class ScopedVmMonitor {
public:
   explicit ScopedVmMonitor(Ref<RecordingVmMonitor> monitor) { HalVm::SetMonitor(monitor.Get()); }
   ~ScopedVmMonitor() { HalVm::SetMonitor(nullptr); }
   ScopedVmMonitor(const ScopedVmMonitor&) = delete;
   ScopedVmMonitor& operator=(const ScopedVmMonitor&) = delete;
};

} // namespace HalVmTest
