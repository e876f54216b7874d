// The agent's adapter server: every parsed call passes its validators and is then queued as a
// long-running operation, or, for the property collector, run at once on the caller's thread.
#pragma once

#include "ostra/AdapterServer.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <set>
#include <string>
#include <vector>

namespace Tovan {
class TaskReason;
}

class KelAdapterServer : public Ostra::AdapterServer, public Pelion::ObjectImpl {
public:
   // `openMethods`: keys "<type name>::<method name>" callable while the host agent is not
   // connected.
   explicit KelAdapterServer(std::set<std::string> openMethods);

   // The agent offers no plain form of task methods: NotSupported.
   void DispatchPlainTaskCall(Ostra::Activation* activation) override;
   void Dispatch(Ostra::Activation* activation) override;
   bool Validate(Ostra::Activation* activation) override;
   void ProcessResult(Ostra::Activation* activation, Ostra::Any* value,
                      Pelion::Ref<Ostra::Any>& out) override;
   // Both lists are filled during start-up, before the service runs, and only read after.
   void AddValidator(Ostra::ActivationValidator* validator) override;
   void AddResultProcessor(Ostra::ResultProcessor* processor) override;
   void FindObject(Ostra::MoRef* reference, Pelion::Ref<Ostra::ManagedObject>& out) override;
   void RegisterObject(Ostra::ManagedObject* object) override;
   void UnregisterObject(Ostra::ManagedObject* object) override;

private:
   // The call as an operation of its method's class, answered when it completes (a task
   // method at once with its task). SystemError "Too many outstanding operations" passes to
   // the caller when the class queue is full.
   void QueueOperation(Ostra::Activation* activation, Tovan::TaskReason* reason);
   // The property collector's calls, answered before this returns.
   void DispatchSynchronously(Ostra::Activation* activation);

   const std::set<std::string> openMethods;
   std::vector<Pelion::Ref<Ostra::ActivationValidator>> validators;
   std::vector<Pelion::Ref<Ostra::ResultProcessor>> resultProcessors;
};
