// The placement manager's events.
#include "qor/csi/kel/placement/PlacementEvents.h"

#include "gen/tovan/event/EventEx.h"
#include "gen/tovan/event/NotEnoughResourcesToStartVmEvent.h"
#include "gen/tovan/event/VmMaxFTRestartCountReached.h"
#include "gen/tovan/event/VmMaxRestartCountReached.h"
#include "gen/tovan/event/VmNoCompatibleHostForSecondaryEvent.h"
#include "ostra/Primitive.h"
#include "ostra/nalva/KeyAnyValue.h"
#include "pelion/core/DateTime.h"
#include "qor/csi/kel/cluster/PostEventEx.h"
#include "qor/csi/kel/placement/PlacementLogger.h"
#include "qor/csi/kel/service/EventArguments.h"
#include "qor/csi/kel/service/EventManager.h"

namespace Csi::Placement {
namespace {

void PostToEventManager(const Pelion::Ref<Tovan::Event::Event>& event) {
   if (Pelion::Ref<Csi::EventManager> manager = Csi::GetEventManager()) {
      manager->PostEvent(event);
   }
}

// Null for a class placement does not raise.
Pelion::Ref<Tovan::Event::Event> NewPlacementVmEvent(const std::string& eventClass,
                                                     const std::string& reason) {
   if (eventClass == "NotEnoughResourcesToStartVmEvent") {
      Pelion::Ref<Tovan::Event::NotEnoughResourcesToStartVmEvent> event(
          new Tovan::Event::NotEnoughResourcesToStartVmEvent());
      if (!reason.empty()) {
         event->SetReason(reason);
      }
      return event.Get();
   }
   if (eventClass == "VmNoCompatibleHostForSecondaryEvent") {
      return new Tovan::Event::VmNoCompatibleHostForSecondaryEvent();
   }
   if (eventClass == "VmMaxRestartCountReached") {
      return new Tovan::Event::VmMaxRestartCountReached();
   }
   if (eventClass == "VmMaxFTRestartCountReached") {
      return new Tovan::Event::VmMaxFTRestartCountReached();
   }
   return nullptr;
}

void PostPlacementVmEvent(const PlacementEventSink& sink, const std::string& eventClass,
                          const std::string& vm, const std::string& reason,
                          const std::string& host) {
   Pelion::Ref<Tovan::Event::Event> event = NewPlacementVmEvent(eventClass, reason);
   if (!event) {
      LogAt(kLogWarning, "[%1] Unknown VM event class %2 for %3 is not posted",
            "PlacementManagerImpl::PostVmEvent", eventClass, vm);
      return;
   }
   event->SetKey(0);
   event->SetChainId(0);
   event->SetCreatedTime(Pelion::System::DateTime::LocalNow());
   event->SetUserName("");
   if (Pelion::Ref<Csi::EventManager> manager = Csi::GetEventManager()) {
      manager->PrepareEvent(event.Get());
   }
   Csi::SetEventVm(event.Get(), vm);
   // After the manager stamped this host: the event concerns the named one.
   if (!host.empty()) {
      Csi::SetEventHost(event.Get(), host);
   }
   sink(event);
}

} // namespace

void SetPlacementEventCallbacks(PlacementManagerEnvironment& environment, PlacementEventSink sink) {
   if (!sink) {
      sink = PostToEventManager;
   }
   environment.postHaEvent = [sink](const std::string& vm, const std::string& typeId,
                                    const std::string& severity) {
      sink(Csi::PostEventEx(vm, typeId, severity, nullptr, nullptr).Get());
   };
   environment.postClusterEvent =
       [sink](const std::string& typeId, const std::string& severity,
              const std::vector<std::pair<std::string, int32_t>>& arguments) {
          Pelion::Ref<Ostra::DataArray<Ostra::KeyAnyValue>> array;
          if (!arguments.empty()) {
             array = new Ostra::DataArray<Ostra::KeyAnyValue>();
             for (const auto& [key, value] : arguments) {
                Pelion::Ref<Ostra::KeyAnyValue> argument(new Ostra::KeyAnyValue());
                argument->SetKey(key);
                argument->SetValue(Ostra::Primitive<int32_t>::Create(value).Get());
                array->Append(argument.Get());
             }
          }
          sink(Csi::PostEventEx("", typeId, severity, array.Get(), nullptr).Get());
       };
   environment.postVmEvent = [sink](const std::string& eventClass, const std::string& vm,
                                    const std::string& reason, const std::string& host) {
      PostPlacementVmEvent(sink, eventClass, vm, reason, host);
   };
}

} // namespace Csi::Placement
