// The host, VM and datastore arguments of events.
#include "qor/csi/kel/service/EventArguments.h"

#include "gen/tovan/Datastore.h"
#include "gen/tovan/HostSystem.h"
#include "gen/tovan/VirtualMachine.h"
#include "gen/tovan/event/DatastoreEventArgument.h"
#include "gen/tovan/event/Event.h"
#include "gen/tovan/event/HostEventArgument.h"
#include "gen/tovan/event/VmEventArgument.h"
#include "ostra/TypedMoRefs.h"

namespace Csi {

void SetEventHost(Tovan::Event::Event* event, const std::string& hostId) {
   Pelion::Ref<Tovan::Event::HostEventArgument> argument(new Tovan::Event::HostEventArgument);
   argument->SetHost(Ostra::MakeRef<Tovan::HostSystem>(hostId).Get());
   event->SetHost(argument.Get());
}

void SetEventVm(Tovan::Event::Event* event, const std::string& vmId) {
   if (vmId.empty()) {
      return;
   }
   Pelion::Ref<Tovan::Event::VmEventArgument> argument(new Tovan::Event::VmEventArgument);
   argument->SetVm(Ostra::MakeRef<Tovan::VirtualMachine>(vmId).Get());
   event->SetVm(argument.Get());
}

void SetEventDatastore(Tovan::Event::Event* event, const std::string& datastoreId) {
   Pelion::Ref<Tovan::Event::DatastoreEventArgument> argument(
       new Tovan::Event::DatastoreEventArgument);
   argument->SetDatastore(Ostra::MakeRef<Tovan::Datastore>(datastoreId).Get());
   event->SetDs(argument.Get());
}

} // namespace Csi
