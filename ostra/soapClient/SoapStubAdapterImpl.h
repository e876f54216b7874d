// The SOAP stub adapter: calls in flight, the "/service" liveness ping and resets.
#pragma once

#include "ostra/RequestSigner.h"
#include "ostra/ResultFilter.h"
#include "ostra/soapClient/SoapStubAdapter.h"
#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/RWLock.h"
#include "pelion/http/UserAgent.h"
#include "pelion/system/ScheduledItem.h"
#include "pelion/system/WeakLinkableImpl.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace Ostra {

class ManagedMethod;
class MoRef;

class SoapStubAdapterImpl : public SoapStubAdapter,
                            public Pelion::WeakLinkableImpl<Pelion::System::LockableObjectImpl> {
public:
   SoapStubAdapterImpl(Pelion::Http::UserAgent* client, const std::string& path,
                       const Version* version, Pelion::Service::Logger* parentLogger,
                       ResultFilter* resultFilter, int64_t blockingTimeoutUs,
                       int64_t pingIntervalUs, int64_t pingTimeoutUs);
   ~SoapStubAdapterImpl() override;

   void InvokeSyncPlain(MoRef* reference, ManagedMethod* method, const Arguments& arguments,
                        RequestContext* context, Pelion::Ref<Any>& result) override;
   void InvokeSync(MoRef* reference, ManagedMethod* method, const Arguments& arguments,
                   RequestContext* context, Pelion::Ref<Any>& result) override;
   void InvokeAsyncPlain(MoRef* reference, ManagedMethod* method, const Arguments& arguments,
                         RequestContext* context, const InvokeCompletion& done,
                         Pelion::Ref<Pelion::System::ScheduledItem>& out) override;
   void InvokeAsync(MoRef* reference, ManagedMethod* method, const Arguments& arguments,
                    RequestContext* context, const InvokeCompletion& done,
                    Pelion::Ref<Pelion::System::ScheduledItem>& out) override;
   void Close(Pelion::Exception* reason) override;
   void Shutdown() override;
   void SetConnectionOptions(int32_t maxIdle, int64_t idleTimeoutUs, int64_t ioTimeoutUs) override;
   void GetHttpClient(Pelion::Ref<Pelion::Http::UserAgent>& out) override;

   // For the asynchronous items: the call left the wire.
   void OnCallComplete(Pelion::Http::PendingRequestItem* pending);
   void ApplyResultFilter(ManagedMethod* method, Any* result, const UnsetFieldList& unsetFields);
   // Records a started call and runs the ping start rule.
   void RecordCall(Pelion::Http::PendingRequestItem* pending, ManagedMethod* method,
                   MoRef* reference);

private:
   struct Call {
      Pelion::Ref<Pelion::Http::PendingRequestItem> pending;
      Pelion::Ref<ManagedMethod> method;
      Pelion::Ref<MoRef> reference;
   };
   // What a reset moves out whole.
   struct CallRecord {
      CallRecord();
      std::unordered_map<Pelion::Http::PendingRequestItem*, Call> calls;
      Pelion::Ref<Pelion::Http::PendingRequestItem> serviceRequest;
      Pelion::Ref<Pelion::System::ScheduledItem> pingTimeoutTimer;
      Pelion::Ref<Pelion::System::ScheduledItem> pingTimer;
   };
   enum PingState : int32_t { kWaitingForInstanceId = 0, kInstanceIdKnown = 1, kPingsOff = 2 };

   void InvokeSyncWith(MoRef* reference, ManagedMethod* method, const Arguments& arguments,
                       RequestContext* context, bool asTask, Pelion::Ref<Any>& result);
   void InvokeAsyncWith(MoRef* reference, ManagedMethod* method, const Arguments& arguments,
                        RequestContext* context, bool asTask, const InvokeCompletion& done,
                        Pelion::Ref<Pelion::System::ScheduledItem>& out);
   // These run with the lock held.
   void StartPingIfDue();
   void SchedulePingTimer();
   void SendServiceStateRequest();
   // Clears the outstanding service-state request and its time-out when it is `request`.
   bool EndServiceRequest(Pelion::Http::PendingRequestItem* request);
   // These take the lock themselves.
   void OnPingTimer(Pelion::System::ScheduledItem* timer);
   void OnPingTimeout(Pelion::System::ScheduledItem* timer);
   void OnServiceState(Pelion::Exception* error, Pelion::Http::ClientResponse* response,
                       Pelion::Http::PendingRequestItem* request);
   void PingFailed(Pelion::Http::PendingRequestItem* request, const std::string& why);
   void PingRefused(Pelion::Http::PendingRequestItem* request,
                    Pelion::Http::ClientResponse* response);
   // Takes the call record out and terminates what it held (with `reason`, null: cancelled);
   // a closing reset also drops the clients and switches pings off.
   void Reset(Pelion::Exception* reason, bool closing);
   void ResetFor(const std::string& why);

   const int64_t pingIntervalUs;
   const int64_t pingTimeoutUs;
   const std::string path;
   const Version* const version;
   Pelion::Ref<Pelion::Service::Logger> logger;
   const Pelion::Ref<ResultFilter> resultFilter;
   const int64_t blockingTimeoutUs;
   const std::string serverText;
   const Pelion::Ref<RequestSigner> signer;
   // Shared by synchronous calls from the check of the client to the record of their started
   // request, which goes out without the lock so that callers send side by side; exclusive for
   // a reset, which so still terminates every call that went out before it. Taken before the
   // lock.
   Pelion::Ref<Pelion::System::RWLock> startGate;
   Pelion::Ref<Pelion::Http::UserAgent> httpClient;
   CallRecord record;
   PingState pingState;
   std::string instanceId;
   Pelion::Ref<Pelion::Http::UserAgent> pingClient;
   bool pingParked = true;
   bool activity = false;
};

} // namespace Ostra
