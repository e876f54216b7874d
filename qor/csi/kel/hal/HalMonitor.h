// What takes each batch of the host agent's property updates for one kind of object, and the
// holder of a monitor's process-wide instance.
#pragma once

#include "gen/nalva/query/PropertyCollector/ObjectUpdate.h"
#include "ostra/Array.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <atomic>

namespace Csi {

// The monitors' empty base; the host health monitors own the namespace Csi::Monitor.
class MonitorBase : public Pelion::ObjectImpl {
protected:
   ~MonitorBase() override = default;
};

template <typename T> class NotifiableMonitor : public MonitorBase {
public:
   // Batches come one at a time, in the order the host agent reported them.
   virtual void Notify(T updates) = 0;

protected:
   ~NotifiableMonitor() override = default;
};

using ObjectUpdates = Pelion::Ref<Ostra::DataArray<Ostra::Core::PropertyCollector::ObjectUpdate>>;

class HalMonitor : public NotifiableMonitor<ObjectUpdates> {
protected:
   ~HalMonitor() override = default;
};

// The instance lives until the process ends (a replaced one is kept, since a caller may still
// use it).
template <typename T> class Singleton {
public:
   static T* GetInstance() { return instance.load(std::memory_order_acquire); }
   static void SetInstance(T* object) {
      if (object != nullptr) {
         object->IncRef();
      }
      instance.store(object, std::memory_order_release);
   }

private:
   inline static std::atomic<T*> instance{nullptr};
};

} // namespace Csi
