// The placement manager's events as built for the event manager: the extended HA and cluster
// events with their arguments, and the VM events of their own class.
#include "qor/csi/kel/placement/PlacementEvents.h"

#include "gen/tovan/event/EventEx.h"
#include "gen/tovan/event/HostEventArgument.h"
#include "gen/tovan/event/NotEnoughResourcesToStartVmEvent.h"
#include "gen/tovan/event/VmEventArgument.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/nalva/KeyAnyValue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pelion::Ref;

// "<class or type id> vm=<id> host=<id>[ reason=<text>][ <key>=<value>...]"; "-" for none.
std::string DescribeEvent(const Tovan::Event::Event& event) {
   // The wire name identifies an event of its own class. Extended events share one class, so for
   // them the name is replaced by the type id and severity.
   std::string out = event.GetDataType()->GetWireName();
   const auto* extended = dynamic_cast<const Tovan::Event::EventEx*>(&event);
   if (extended != nullptr) {
      out = extended->GetEventTypeId() + " " + extended->GetSeverity().GetValue();
   }
   // The outer GetVm gives the event's argument, which may be null, and the inner one the
   // reference held by it. The reference must be set whenever the argument is, as it is not
   // checked here or for the host below.
   out += " vm=" + std::string(event.GetVm() != nullptr ? event.GetVm()->GetVm()->GetId() : "-");
   out += " host=" +
          std::string(event.GetHost() != nullptr ? event.GetHost()->GetHost()->GetId() : "-");
   if (const auto* resources =
           dynamic_cast<const Tovan::Event::NotEnoughResourcesToStartVmEvent*>(&event)) {
      // An unset reason prints as "-", while events of other classes get no reason part at all, so
      // the two cases stay distinguishable in the expected text.
      out +=
          " reason=" + std::string(resources->GetReason().IsSet() ? *resources->GetReason() : "-");
   }
   if (extended != nullptr && extended->GetArguments() != nullptr) {
      for (const auto& element : extended->GetArguments()->GetElements()) {
         // The static cast relies on the arguments array holding nothing but key and value pairs.
         const auto* argument = static_cast<const Ostra::KeyAnyValue*>(element.Get());
         // The value can be of any type, hence the checked cast. Anything but a 32-bit integer
         // prints as "?", so an argument built with the wrong type fails the comparison instead of
         // passing unnoticed.
         const auto* number = dynamic_cast<const Ostra::Primitive<int32_t>*>(argument->GetValue());
         out +=
             " " + argument->GetKey() + "=" + (number ? std::to_string(number->GetValue()) : "?");
      }
   }
   return out;
}

TEST(PlacementEvents, EachCallbackBuildsItsEvent) {
   Ostra::InitTypes();
   std::vector<std::string> posted;
   Csi::Placement::PlacementManagerEnvironment environment;
   Csi::Placement::SetPlacementEventCallbacks(environment,
                                              [&posted](const Ref<Tovan::Event::Event>& event) {
                                                 // The event is turned into text inside the callback,
                                                 // so the order of the list is the order of posting
                                                 // and no event has to outlive the call.
                                                 posted.push_back(DescribeEvent(*event));
                                              });
   const std::string vm = "/orfs/volumes/ds1/a/a.tpx";

   environment.postHaEvent(vm, "com.zembla.brl.HA.VMIsHADisabledRestartEvent", "warning");
   // The second count is zero on purpose: it must still arrive as numToBePlaced=0 and not be left
   // out as if it were absent. The next call passes no arguments and expects none.
   environment.postClusterEvent("com.zembla.brl.HA.ClusterFailoverInProgressEvent", "info",
                                {{"numBeingPlaced", 3}, {"numToBePlaced", 0}});
   environment.postClusterEvent("com.zembla.brl.HA.ClusterFailoverActionCompletedEvent", "info",
                                {});
   environment.postVmEvent("NotEnoughResourcesToStartVmEvent", vm, "NoCompatibleHost", "host-4");
   // An empty reason and an empty host mean "not given": the event must leave both unset, which
   // prints as "-", rather than carry empty strings.
   environment.postVmEvent("NotEnoughResourcesToStartVmEvent", vm, "", "");
   environment.postVmEvent("VmMaxRestartCountReached", vm, "", "");
   environment.postVmEvent("VmMaxFTRestartCountReached", vm, "", "");
   environment.postVmEvent("VmNoCompatibleHostForSecondaryEvent", vm, "", "");
   environment.postVmEvent("NoSuchEvent", vm, "", "");

   // Nine callbacks were made and eight lines are expected, in calling order, because the last
   // class name matches no event. Comparing whole vectors also catches a duplicate or a swapped
   // event.
   const std::vector<std::string> want = {
       "com.zembla.brl.HA.VMIsHADisabledRestartEvent warning vm=" + vm + " host=-",
       "com.zembla.brl.HA.ClusterFailoverInProgressEvent info vm=- host=- numBeingPlaced=3 "
       "numToBePlaced=0",
       "com.zembla.brl.HA.ClusterFailoverActionCompletedEvent info vm=- host=-",
       "NotEnoughResourcesToStartVmEvent vm=" + vm + " host=host-4 reason=NoCompatibleHost",
       "NotEnoughResourcesToStartVmEvent vm=" + vm + " host=- reason=-",
       "VmMaxRestartCountReached vm=" + vm + " host=-",
       "VmMaxFTRestartCountReached vm=" + vm + " host=-",
       "VmNoCompatibleHostForSecondaryEvent vm=" + vm + " host=-",
   };
   EXPECT_EQ(posted, want) << "an unknown class is not posted";
}

} // namespace
