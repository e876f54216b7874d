// The one way every HA event is built.
#include "qor/csi/kel/cluster/PostEventEx.h"

#include "gen/tovan/event/EventEx.h"
#include "ostra/MethodFault.h"
#include "ostra/nalva/KeyAnyValue.h"
#include "pelion/core/DateTime.h"
#include "qor/common/QorLro.h"
#include "qor/common/QorThreadData.h"
#include "qor/csi/kel/service/EventArguments.h"
#include "qor/csi/kel/service/EventManager.h"

namespace Csi {

namespace {

std::string CurrentTaskTag() {
   QorThreadData* data = QorThreadData::Get();
   if (data == nullptr || data->currentOperation == nullptr) {
      return "";
   }
   return data->currentOperation->GetTaskTag();
}

void SetIf(const Pelion::Optional<std::string>& value,
           void (Tovan::Event::EventEx::*set)(const std::string&), Tovan::Event::EventEx& event) {
   if (value.IsSet()) {
      (event.*set)(*value);
   }
}

} // namespace

Pelion::Ref<Tovan::Event::EventEx> PostEventEx(
    const std::string& vmId, const std::string& eventTypeId, const std::string& severity,
    const Pelion::Optional<std::string>& message, Ostra::DataArray<Ostra::KeyAnyValue>* arguments,
    const Pelion::Optional<std::string>& objectId, const Pelion::Optional<std::string>& objectType,
    const Pelion::Optional<std::string>& objectName, Ostra::MethodFault* fault) {
   const std::string changeTag = CurrentTaskTag();
   const Pelion::System::DateTime now = Pelion::System::DateTime::LocalNow();
   Pelion::Ref<Tovan::Event::EventEx> event(new Tovan::Event::EventEx);
   event->SetKey(0);
   event->SetChainId(0);
   event->SetCreatedTime(now);
   event->SetUserName("");
   event->SetChangeTag(changeTag);
   event->SetEventTypeId(eventTypeId);
   event->SetSeverity(severity);
   SetIf(message, &Tovan::Event::EventEx::SetMessage, *event);
   event->SetArguments(arguments);
   SetIf(objectId, &Tovan::Event::EventEx::SetObjectId, *event);
   SetIf(objectType, &Tovan::Event::EventEx::SetObjectType, *event);
   SetIf(objectName, &Tovan::Event::EventEx::SetObjectName, *event);
   event->SetFault(fault);
   // Before the start step has made the manager nothing can stamp the host.
   if (Pelion::Ref<EventManager> manager = GetEventManager()) {
      manager->PrepareEvent(event.Get());
   }
   SetEventVm(event.Get(), vmId);
   return event;
}

Pelion::Ref<Tovan::Event::EventEx>
PostEventEx(const std::string& vmId, const std::string& eventTypeId, const std::string& severity,
            Ostra::DataArray<Ostra::KeyAnyValue>* arguments, Ostra::MethodFault* fault) {
   return PostEventEx(vmId, eventTypeId, severity, Pelion::Optional<std::string>(), arguments,
                      Pelion::Optional<std::string>(), Pelion::Optional<std::string>(),
                      Pelion::Optional<std::string>(), fault);
}

} // namespace Csi
