// One asynchronous call of the SOAP stub adapter: its pending request, cancel and outcome.
#pragma once

#include "ostra/ResultFilter.h"
#include "ostra/StubAdapter.h"
#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/Logger.h"
#include "pelion/http/UserAgent.h"
#include "pelion/system/ScheduledItemMixin.h"
#include "pelion/system/WeakLink.h"

#include <atomic>
#include <string>

namespace Ostra {

class ManagedMethod;
class MoRef;
class Version;

// Holds the adapter only weakly: a call in flight does not keep a dropped adapter alive.
class SoapScheduledItemImpl : public Pelion::System::ScheduledItemMixin,
                              public Pelion::System::LockableObjectImpl {
public:
   SoapScheduledItemImpl(MoRef* reference, ManagedMethod* method, const InvokeCompletion& done,
                         Pelion::Http::UserAgent* client, const Version* version, bool asTask,
                         ResultFilter* resultFilter, Pelion::WeakLink* adapter,
                         Pelion::Service::Logger* logger, const std::string& serverText);

   // Terminates the pending request; the completion then receives CanceledException.
   bool Cancel() override;
   // Starts the request with a completion bound to this item. A failure to start is
   // delivered to the caller's completion from a work item; false then.
   bool Start(Pelion::Http::ClientRequest* request,
              Pelion::Ref<Pelion::Http::PendingRequestItem>& pending);

private:
   void OnRequestComplete(Pelion::Exception* error, Pelion::Http::ClientResponse* response,
                          Pelion::Http::PendingRequestItem* pending);
   void Outcome(Pelion::Exception* error, Pelion::Http::ClientResponse* response);
   // Runs the caller's completion once.
   void Deliver(Pelion::Exception* error, Any* result);

   const Pelion::Ref<MoRef> reference;
   const Pelion::Ref<ManagedMethod> method;
   const InvokeCompletion done;
   const Pelion::Ref<Pelion::Http::UserAgent> client;
   const Version* const version;
   const bool asTask;
   Pelion::Ref<Pelion::Http::PendingRequestItem> pending;
   const Pelion::Ref<ResultFilter> resultFilter;
   const Pelion::Ref<Pelion::WeakLink> adapter;
   const Pelion::Ref<Pelion::Service::Logger> logger;
   const std::string serverText;
   std::atomic<bool> delivered{false};
};

} // namespace Ostra
