// The HA event poster.
#include "qor/csi/kel/execution/PostHaEvent.h"

#include "gen/tovan/event/EventEx.h"
#include "qor/csi/kel/cluster/PostEventEx.h"
#include "qor/csi/kel/execution/ExecutionLogger.h"
#include "qor/csi/kel/service/EventManager.h"

#include <exception>
#include <mutex>

namespace Csi::Execution {
namespace {

// Builds HA events and delivers them either to an installed sink or, when none is set, to the
// process's event manager. PostHaEvent passes what it builds to PostBuiltEvent, which makes that
// choice anew for each event. The sink lives in a function-local static guarded by one mutex.
std::mutex& SinkMutex() {
   static std::mutex mutex;
   return mutex;
}

BuiltEventSink& SinkSlot() {
   static BuiltEventSink sink;
   return sink;
}

} // namespace

void PostHaEvent(const std::string& vmId, const std::string& eventTypeId,
                 const std::string& severity, Ostra::DataArray<Ostra::KeyAnyValue>* arguments,
                 Ostra::MethodFault* fault) {
   Pelion::Ref<Tovan::Event::EventEx> event =
       Csi::PostEventEx(vmId, eventTypeId, severity, arguments, fault);
   PostBuiltEvent(event.Get());
}

// Keeps a standard exception thrown while posting from reaching the caller: it is logged under the
// tag and the event is given up.
void PostOutcomeEvent(const char* tag, const std::function<void()>& post) {
   try {
      post();
   } catch (const std::exception& e) {
      LogAt(kLogError, "[%1] Event not posted: %2", tag, e.what());
   }
}

void PostBuiltEvent(const Pelion::Ref<Tovan::Event::Event>& event) {
   BuiltEventSink sink;
   {
      std::lock_guard<std::mutex> hold(SinkMutex());
      sink = SinkSlot();
   }
   if (sink) {
      // Runs on a copy with the mutex released, so a sink may itself call SetBuiltEventSink
      // without deadlock.
      sink(event);
   } else if (Pelion::Ref<Csi::EventManager> manager = Csi::GetEventManager()) {
      manager->PostEvent(event);
   }
}

BuiltEventSink SetBuiltEventSink(BuiltEventSink sink) {
   std::lock_guard<std::mutex> hold(SinkMutex());
   std::swap(SinkSlot(), sink);
   return sink;
}

} // namespace Csi::Execution
