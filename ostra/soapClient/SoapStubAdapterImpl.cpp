// The SOAP stub adapter: synchronous and asynchronous calls, the ping state machine, resets
// and Close.
#include "ostra/soapClient/SoapStubAdapterImpl.h"

#include "ostra/LogAt.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/ResultFilter.h"
#include "ostra/soapClient/SoapCallCodec.h"
#include "ostra/soapClient/SoapScheduledItemImpl.h"
#include "pelion/core/Log.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/http/CookieStore.h"
#include "pelion/http/HttpException.h"
#include "pelion/main/App.h"
#include "pelion/perfCounter/RWLockGuard.h"
#include "pelion/soap/InvalidResponseException.h"
#include "pelion/system/BlockingRegion.h"
#include "pelion/system/CancellableItem.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/XmlPath.h"

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Ostra {
namespace {

using Pelion::Ref;
using Pelion::Http::ClientRequest;
using Pelion::Http::ClientResponse;
using Pelion::Http::PendingRequestItem;
using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
using Pelion::System::MutexLocker;

// Sends calls to one server over HTTP and watches that server with pings while calls are being
// made. Every started call enters a table; when a ping fails or times out, Reset swaps the table
// for an empty one and terminates the calls in it. The mutex guards the clients, the table and the
// ping state, while the start gate keeps a reset from slipping between the start of a synchronous
// request and its entry in the table. Whoever needs both takes the gate first. Timer and request
// callbacks may come late, so they compare themselves with the current record before acting.
const char* const kEmptyInstanceId = "empty instanceId in service state document";

// Kind 2 of CreateRWLock: writer-preferring, so that a stream of calls cannot hold a reset off.
constexpr int32_t kStartGateKind = 2;

// The counter is shared by all adapters of the process, so their loggers are told apart as
// ostra.soapStub[0], ostra.soapStub[1] and so on. Without a parent the default logger takes that
// place.
Ref<Pelion::Service::Logger> ChildLogger(Pelion::Service::Logger* parent) {
   static std::atomic<int32_t> counter{0};
   const std::string name = "ostra.soapStub[" + std::to_string(counter.fetch_add(1)) + "]";
   Ref<Pelion::Service::Logger> child;
   Pelion::Service::CreateLogger(parent != nullptr ? parent : Pelion::Service::GetDefaultLogger(),
                                 name.c_str(), child);
   return child;
}

// Stands for a service-state request that failed to start, so that a reset can end it like
// a real one.
class TerminatableItem : public Pelion::System::CancellableItem, public PendingRequestItem {
public:
   // The base class gets a cancel callback that just reports false; this item is ended through
   // Terminate.
   explicit TerminatableItem(Pelion::Functor<void, Pelion::Exception*> onTerminate)
       : CancellableItem([] { return false; }), onTerminate(std::move(onTerminate)) {}
   void Terminate(Pelion::Exception* reason) override {
      // exchange lets only the first call through, even when two threads terminate the item at
      // once.
      if (!terminated.exchange(true)) {
         onTerminate(reason);
      }
   }

private:
   const Pelion::Functor<void, Pelion::Exception*> onTerminate;
   std::atomic<bool> terminated{false};
};

// The instance id of a service document, or empty when it has none.
std::string ReadInstanceId(const std::string& body) {
   // A body that is too long or does not parse throws from here; OnServiceState catches that and
   // counts the ping as failed.
   Ref<Pelion::Xml::Document> document = ParseReplyDocument(body);
   Pelion::Xml::ElementNode* root = document ? document->GetRootElement() : nullptr;
   std::string id;
   if (root != nullptr) {
      Pelion::Xml::GetPathValue(root, "service/instanceId", id);
   }
   return id;
}

} // namespace

// Starts with room for at least ten buckets and grows once there is more than one call per bucket
// on average. Reset builds such a record anew each time.
SoapStubAdapterImpl::CallRecord::CallRecord() : calls(10) {
   calls.max_load_factor(1.0f);
}

// The client is used for serverText in the initialisers, so it must not be null. An interval of -1
// switches pings off from the start; otherwise the adapter waits for its first instance id. No
// ping is sent here, since the first recorded call sets the timer going.
SoapStubAdapterImpl::SoapStubAdapterImpl(Pelion::Http::UserAgent* client, const std::string& path,
                                         const Version* version,
                                         Pelion::Service::Logger* parentLogger,
                                         ResultFilter* resultFilter, int64_t blockingTimeoutUs,
                                         int64_t pingIntervalUs, int64_t pingTimeoutUs)
    : pingIntervalUs(pingIntervalUs), pingTimeoutUs(pingTimeoutUs), path(path), version(version),
      resultFilter(resultFilter), blockingTimeoutUs(blockingTimeoutUs),
      serverText(client->GetConnectionSpec()->ToString()), signer(new RequestSigner()),
      httpClient(client), pingState(pingIntervalUs == -1 ? kPingsOff : kWaitingForInstanceId) {
   if (version == nullptr) {
      throw Pelion::InvalidArgumentException("SoapStubAdapterImpl: _version == null");
   }
   Pelion::System::GetSystemFactory()->CreateRWLock(kStartGateKind, startGate);
   logger = ChildLogger(parentLogger);
}

SoapStubAdapterImpl::~SoapStubAdapterImpl() = default;

void SoapStubAdapterImpl::InvokeSyncPlain(MoRef* reference, ManagedMethod* method,
                                          const Arguments& arguments, RequestContext* context,
                                          Ref<Any>& result) {
   // The plain variants pass false for asTask, the other two true; the flag shapes both the
   // request and the way its reply is read.
   InvokeSyncWith(reference, method, arguments, context, false, result);
}

void SoapStubAdapterImpl::InvokeSync(MoRef* reference, ManagedMethod* method,
                                     const Arguments& arguments, RequestContext* context,
                                     Ref<Any>& result) {
   InvokeSyncWith(reference, method, arguments, context, true, result);
}

void SoapStubAdapterImpl::InvokeAsyncPlain(MoRef* reference, ManagedMethod* method,
                                           const Arguments& arguments, RequestContext* context,
                                           const InvokeCompletion& done,
                                           Ref<Pelion::System::ScheduledItem>& out) {
   InvokeAsyncWith(reference, method, arguments, context, false, done, out);
}

void SoapStubAdapterImpl::InvokeAsync(MoRef* reference, ManagedMethod* method,
                                      const Arguments& arguments, RequestContext* context,
                                      const InvokeCompletion& done,
                                      Ref<Pelion::System::ScheduledItem>& out) {
   InvokeAsyncWith(reference, method, arguments, context, true, done, out);
}

void SoapStubAdapterImpl::InvokeSyncWith(MoRef* reference, ManagedMethod* method,
                                         const Arguments& arguments, RequestContext* context,
                                         bool asTask, Ref<Any>& result) {
   // Begun before the request goes out, so that a refused call never reaches the server. The
   // client runs the request on the calling thread's pool.
   Pelion::System::BlockingRegion blocking("the synchronous call " + method->GetFullName(),
                                           Pelion::System::GetCurrentThreadPool());
   Ref<ClientRequest> request;
   // Written before the gate and the lock are taken, so a large request does not hold up other
   // calls or a reset. A request that cannot be written leaves nothing to undo.
   WriteSoapRequest(path, version, logger.Get(), serverText, reference, method, arguments, context,
                    asTask, signer.Get(), request);
   Ref<Pelion::Http::UserAgent> client;
   Ref<PendingRequestItem> pending;
   {
      // The read side is held from fetching the client until the call is in the table. Reset takes
      // the write side, so it runs either before the request starts or after it can be found and
      // terminated. Several calls can hold the read side together.
      Pelion::PerfCounter::RWLockGuard starting(*startGate,
                                                Pelion::PerfCounter::RWLockGuard::kRead);
      {
         // Held just long enough to copy the client and given back before StartRequest, so that
         // callers do not start their requests one at a time.
         MutexLocker hold(*this);
         if (!httpClient) {
            throw Pelion::InvalidStateException();
         }
         client = httpClient;
      }
      // No completion is passed, as this thread waits for the response itself.
      client->StartRequest(request.Get(), nullptr, pending);
      MutexLocker hold(*this);
      RecordCall(pending.Get(), method, reference);
   }
   Ref<ClientResponse> response;
   // Made while the request travels, so that a result is read as soon as it is there.
   std::optional<SoapParse::ResponseParser> parser;
   {
      // The request has ended when the wait does (a time-out terminates it), so the caller
      // takes the call out of the table itself instead of waking a pool thread to do it.
      Pelion::ScopeExitGuard completed([this, &pending] { OnCallComplete(pending.Get()); });
      // If the parser cannot be built or the wait throws, the guard above still takes the call out
      // of the table.
      parser.emplace(GetSoapReplyLimits());
      client->WaitForResponse(pending.Get(), blockingTimeoutUs, response);
   }
   const int32_t status = response->GetStatusCode();
   if (status == 200) {
      Ref<Any> value;
      std::string error;
      if (!ParseSoapResult(response.Get(), method, version, asTask, *parser, value, error)) {
         LogAt(logger.Get(), kLogError, "Error deserializating SOAP response body: %1", error);
         throw Pelion::Soap::InvalidResponseException(error);
      }
      ApplyResultFilter(method, value.Get(), parser->unsetFields);
      // Assigned after parsing and filtering have succeeded, so a failed call leaves the caller's
      // result as it was.
      result = value;
      return;
   }
   if (status == 500) {
      ThrowSoapFault(response.Get(), method, version, serverText);
   }
   // A status other than 200 and 500, such as 503, is reported as an HTTP error with the server's
   // reason. The asynchronous path reports it as an InvalidResponseException instead.
   throw Pelion::Http::HttpException(status, response->GetReason());
}

void SoapStubAdapterImpl::InvokeAsyncWith(MoRef* reference, ManagedMethod* method,
                                          const Arguments& arguments, RequestContext* context,
                                          bool asTask, const InvokeCompletion& done,
                                          Ref<Pelion::System::ScheduledItem>& out) {
   Ref<ClientRequest> request;
   WriteSoapRequest(path, version, logger.Get(), serverText, reference, method, arguments, context,
                    asTask, signer.Get(), request);
   // Held through Start and RecordCall, which does the work of the gate here: Reset needs the same
   // lock and cannot come between them. A reply that arrives at once also waits in OnCallComplete
   // until the call is recorded; otherwise it would find nothing to erase and the finished call
   // would stay in the table.
   MutexLocker hold(*this);
   if (!httpClient) {
      throw Pelion::InvalidStateException();
   }
   // The item gets a weak link only, so that calls under way do not keep the adapter alive.
   Ref<Pelion::WeakLink> link;
   GetWeakLink(link);
   Ref<SoapScheduledItemImpl> item(
       new SoapScheduledItemImpl(reference, method, done, httpClient.Get(), version, asTask,
                                 resultFilter.Get(), link.Get(), logger.Get(), serverText));
   Ref<PendingRequestItem> pending;
   // False means that the failure is on its way to the completion from a work item, and there is
   // no request to record.
   if (item->Start(request.Get(), pending)) {
      RecordCall(pending.Get(), method, reference);
   }
   // The caller gets the item after a failed start too, since its completion still runs.
   out = item;
}

// The caller must hold the lock, because the table and the ping state change together here.
void SoapStubAdapterImpl::RecordCall(PendingRequestItem* pending, ManagedMethod* method,
                                     MoRef* reference) {
   record.calls[pending] = Call{pending, method, reference};
   StartPingIfDue();
}

void SoapStubAdapterImpl::OnCallComplete(PendingRequestItem* pending) {
   MutexLocker hold(*this);
   // After a reset the call is no longer in the table, so its late completion erases nothing and
   // does not count as activity. After Close the client is null and the table is left alone.
   if (httpClient && record.calls.erase(pending) != 0 && pingState != kPingsOff) {
      activity = true;
   }
}

// Both kinds of call come here without holding the adapter's lock, so a slow filter does not block
// other calls.
void SoapStubAdapterImpl::ApplyResultFilter(ManagedMethod* method, Any* result,
                                            const UnsetFieldList& unsetFields) {
   if (resultFilter) {
      resultFilter->Filter(method, result, unsetFields, this);
   }
}

// Called with the lock held, for each recorded call. A ping under way is enough, as its answer
// sets the next timer. After a park or a reset no timer exists, so the first call sets one and
// pingParked stays true; a second call before that timer fires cancels it and pings at once.
void SoapStubAdapterImpl::StartPingIfDue() {
   if (pingState == kPingsOff || record.serviceRequest) {
      return;
   }
   if (pingParked && record.pingTimer) {
      // A timer that is already firing despite the cancel no longer matches the record, and
      // OnPingTimer ignores it.
      record.pingTimer->Cancel();
      record.pingTimer = nullptr;
      pingParked = false;
      SendServiceStateRequest();
   } else if (!record.pingTimer) {
      SchedulePingTimer();
   }
}

// Needs the lock, so that the timer is in the record before OnPingTimer can compare itself with
// it. The callback holds a reference to the adapter, which therefore lives at least until the
// timer fires or is dropped.
void SoapStubAdapterImpl::SchedulePingTimer() {
   Ref<SoapStubAdapterImpl> self(this);
   Pelion::Service::GetWorkPool()->ScheduleWork(
       [self](Pelion::System::ScheduledItem* timer) { self->OnPingTimer(timer); }, pingIntervalUs,
       record.pingTimer);
}

void SoapStubAdapterImpl::OnPingTimer(Pelion::System::ScheduledItem* timer) {
   Ref<Pelion::Http::UserAgent> idleClient;
   {
      MutexLocker hold(*this);
      // The timer was cancelled or replaced while this callback waited for the lock.
      if (timer != record.pingTimer.Get()) {
         return;
      }
      record.pingTimer = nullptr;
      pingParked = false;
      // Calls in flight, or one that ended since the last ping, are reason to ping. With a 30
      // second interval, a call that ends at second 10 still gets a ping at second 30; if nothing
      // follows, the next timer parks the pings.
      if (!record.calls.empty() || activity) {
         activity = false;
         if (!record.serviceRequest && pingState != kPingsOff) {
            SendServiceStateRequest();
         }
         return;
      }
      // No new timer is set, so an idle adapter sends nothing and no timer callback holds on to
      // it. The next call starts the cycle again.
      pingParked = true;
      idleClient = pingClient;
   }
   if (idleClient) {
      idleClient->CloseIdleConnections();
   }
}

// The caller holds the lock and has checked that pings are on, which also means that httpClient is
// set, since Close clears both together.
void SoapStubAdapterImpl::SendServiceStateRequest() {
   // Pings travel on a client of their own, made on the first ping and kept. It sees the cookies
   // of the calls through a read-only proxy.
   if (!pingClient) {
      Ref<Pelion::Http::CookieStore> cookies(
          new Pelion::Http::CookieStoreReadOnlyProxy(httpClient->GetCookieStore()));
      httpClient->CreateSibling(cookies.Get(), pingClient);
   }
   // Both "/sdk" and "/sdk/" give "/sdk/service"; an empty path gives "/service".
   const std::string url = path + (!path.empty() && path.back() == '/' ? "service" : "/service");
   // From here on only calls that end after this ping was sent count as activity for the next
   // timer.
   activity = false;
   Ref<ClientRequest> request;
   Pelion::Http::CreateClientRequest("GET", url, request);
   Ref<SoapStubAdapterImpl> self(this);
   try {
      // The lock is held until serviceRequest is filled in. An answer that comes at once waits for
      // it in OnServiceState and then finds itself to be the current request.
      pingClient->StartRequest(
          request.Get(),
          [self](Pelion::Exception* error, ClientResponse* response, PendingRequestItem* item) {
             self->OnServiceState(error, response, item);
          },
          record.serviceRequest);
   } catch (const Pelion::Exception& e) {
      LogAt(logger.Get(), kLogError, "service state request failed to start: %1", e);
      std::shared_ptr<Pelion::Exception> copy(e.Clone());
      // Takes the request's place in the record, so the queued OnServiceState passes its
      // comparison and a reset in the meantime has something to terminate. There is nothing to
      // stop, hence the empty callback.
      Ref<TerminatableItem> stand(new TerminatableItem([](Pelion::Exception*) {}));
      record.serviceRequest = stand;
      // Queued and not called, because the failure leads to Reset. That needs the write side of
      // the gate, while a synchronous caller further up may still hold the read side, and this
      // thread holds the lock.
      Pelion::Service::GetWorkPool()->QueueWork(
          [self, copy, stand] { self->OnServiceState(copy.get(), nullptr, stand.Get()); });
   }
   // -1 lets a ping wait without limit. The timer is stored under the lock, so EndServiceRequest
   // finds it when the answer comes.
   if (pingTimeoutUs != -1) {
      Pelion::Service::GetWorkPool()->ScheduleWork(
          [self](Pelion::System::ScheduledItem* timer) { self->OnPingTimeout(timer); },
          pingTimeoutUs, record.pingTimeoutTimer);
   }
}

void SoapStubAdapterImpl::OnServiceState(Pelion::Exception* error, ClientResponse* response,
                                         PendingRequestItem* request) {
   {
      MutexLocker hold(*this);
      // A reset has already replaced the record, or the request has been ended; its answer no
      // longer matters.
      if (request != record.serviceRequest.Get()) {
         return;
      }
   }
   if (error != nullptr) {
      PingFailed(request, error->what());
      return;
   }
   if (response->GetStatusCode() != 200) {
      PingRefused(request, response);
      return;
   }
   std::string id;
   try {
      // Read without the lock, so that parsing does not hold up calls.
      id = ReadInstanceId(response->GetBodyText());
   } catch (const Pelion::Exception& e) {
      PingFailed(request, e.what());
      return;
   }
   if (id.empty()) {
      PingFailed(request, kEmptyInstanceId);
      return;
   }
   MutexLocker hold(*this);
   // Asked again because the lock was free during parsing: a time-out or a reset may have ended
   // this request in between.
   if (!EndServiceRequest(request)) {
      return;
   }
   // The first id marks the server as one that answers pings, and from then on a refused ping
   // causes a reset instead of switching pings off. A later id that differs replaces the stored
   // one, and calls under way go on.
   if (pingState == kWaitingForInstanceId) {
      instanceId = id;
      pingState = kInstanceIdKnown;
   } else if (pingState == kInstanceIdKnown && id != instanceId) {
      instanceId = id;
   }
   // The interval runs from the answer, not from the sending: with 30 seconds and an answer after
   // 2, pings are 32 seconds apart.
   if (pingState != kPingsOff && !record.pingTimer) {
      SchedulePingTimer();
   }
}

// Needs the lock. Of several callers that want to end the same request, only the first gets true,
// so one ping has one outcome.
bool SoapStubAdapterImpl::EndServiceRequest(PendingRequestItem* request) {
   if (request != record.serviceRequest.Get()) {
      return false;
   }
   record.serviceRequest = nullptr;
   if (record.pingTimeoutTimer) {
      // Without this the time-out of an answered ping would later reset the adapter.
      record.pingTimeoutTimer->Cancel();
      record.pingTimeoutTimer = nullptr;
   }
   return true;
}

void SoapStubAdapterImpl::PingFailed(PendingRequestItem* request, const std::string& why) {
   {
      MutexLocker hold(*this);
      if (pingState == kPingsOff || !EndServiceRequest(request)) {
         return;
      }
   }
   // Called after the lock is released, because Reset takes the gate before the lock.
   ResetFor("service state request failed: " + why);
}

void SoapStubAdapterImpl::PingRefused(PendingRequestItem* request, ClientResponse* response) {
   const int32_t status = response->GetStatusCode();
   Ref<Pelion::Http::UserAgent> released;
   {
      MutexLocker hold(*this);
      if (pingState == kPingsOff || !EndServiceRequest(request)) {
         return;
      }
      // No ping has been answered yet, so the server is taken not to offer the service document.
      // Calls go on without pings and nothing is reset.
      if (pingState == kWaitingForInstanceId) {
         pingState = kPingsOff;
         released = std::move(pingClient);
      }
   }
   // Set only in the branch that switched pings off, so it also tells the two cases apart.
   if (released) {
      // 404 and 501 are the usual answers of a server without the document and are logged quietly;
      // another status, such as 403, is logged as an error.
      const bool expected = status == 404 || status == 501;
      LogAt(logger.Get(), expected ? kLogVerbose : kLogError,
            "initial service state request failed, disabling pings. error=%1", status);
      released->CloseIdleConnections();
      return;
   }
   // The server has answered pings before, so a refusal now counts as a failure. The exception is
   // built for its text and not thrown.
   ResetFor("service state request failed: " +
            std::string(Pelion::Http::HttpException(status, response->GetReason()).what()));
}

void SoapStubAdapterImpl::OnPingTimeout(Pelion::System::ScheduledItem* timer) {
   {
      MutexLocker hold(*this);
      // The ping was answered or the record replaced while this callback waited for the lock.
      if (timer != record.pingTimeoutTimer.Get()) {
         return;
      }
      // This timer is running, so Reset need not cancel it. The service request stays in the
      // record, where Reset finds and terminates it.
      record.pingTimeoutTimer = nullptr;
   }
   // The division gives whole seconds: 120000000 microseconds are logged as 120, and less than a
   // second as 0.
   LogAt(logger.Get(), kLogError,
         "Resetting stub adapter for server %1 : service state request timed out after %2 "
         "seconds",
         serverText, pingTimeoutUs / 1000000);
   Reset(nullptr, false);
}

void SoapStubAdapterImpl::ResetFor(const std::string& why) {
   LogAt(logger.Get(), kLogError, "Resetting stub adapter for server %1 : %2", serverText, why);
   // Not closing: the clients stay, and new calls can start as soon as Reset has released the
   // gate.
   Reset(nullptr, false);
}

void SoapStubAdapterImpl::Reset(Pelion::Exception* reason, bool closing) {
   CallRecord moved;
   Ref<Pelion::Http::UserAgent> client;
   Ref<Pelion::Http::UserAgent> pinger;
   {
      // Waits until synchronous calls that are just starting have entered the table, and holds new
      // ones back. Taken before the lock, in the same order as in InvokeSyncWith; the reverse
      // order could deadlock.
      Pelion::PerfCounter::RWLockGuard resetting(*startGate,
                                                 Pelion::PerfCounter::RWLockGuard::kWrite);
      MutexLocker hold(*this);
      client = httpClient;
      pinger = pingClient;
      // The adapter goes on with an empty record while the old one is taken apart below without
      // locks. Late callbacks of the old timers and requests no longer match and do nothing.
      std::swap(moved, record);
      pingParked = true;
      // Clearing the client makes later calls throw InvalidStateException, and kPingsOff keeps
      // timers and answers from starting another ping.
      if (closing) {
         httpClient = nullptr;
         pingClient = nullptr;
         pingState = kPingsOff;
         instanceId.clear();
      }
   }
   // Idle connections go before the calls are terminated, so that a caller who tries again at once
   // does not pick up an old one.
   if (client) client->CloseIdleConnections();
   if (pinger) pinger->CloseIdleConnections();
   for (auto& [key, call] : moved.calls) {
      LogAt(logger.Get(), kLogWarning, "Terminating invocation: server=%1, moref=%2, method=%3",
            serverText, call.reference ? call.reference->ToString() : std::string(),
            call.method->GetName());
      // Called outside the lock because a terminated call completes through OnCallComplete, which
      // takes it. The reason comes from Close; a reset after a failed ping passes null.
      call.pending->Terminate(reason);
   }
   if (moved.pingTimer) moved.pingTimer->Cancel();
   if (moved.pingTimeoutTimer) moved.pingTimeoutTimer->Cancel();
   // Its completion finds another request, or none, in the record and returns, so ending the ping
   // does not cause a second reset.
   if (moved.serviceRequest) moved.serviceRequest->Terminate(nullptr);
}

void SoapStubAdapterImpl::Close(Pelion::Exception* reason) {
   {
      MutexLocker hold(*this);
      // A second Close does nothing. If two pass this check together, the later one finds null
      // clients and an empty table in Reset.
      if (!httpClient) {
         return;
      }
   }
   LogAt(logger.Get(), kLogVerbose, "Resetting stub adapter for server %1 : Closed", serverText);
   Reset(reason, true);
}

void SoapStubAdapterImpl::Shutdown() {
   Close(nullptr);
}

void SoapStubAdapterImpl::SetConnectionOptions(int32_t maxIdle, int64_t idleTimeoutUs,
                                               int64_t ioTimeoutUs) {
   MutexLocker hold(*this);
   // Goes to the client for calls only; after Close the options are ignored.
   if (httpClient) {
      httpClient->SetConnectionOptions(maxIdle, idleTimeoutUs, ioTimeoutUs);
   }
}

void SoapStubAdapterImpl::GetHttpClient(Ref<Pelion::Http::UserAgent>& out) {
   MutexLocker hold(*this);
   out = httpClient;
}

int64_t ResolveSoapStubDuration(const Pelion::Optional<int64_t>& given, const std::string& name,
                                int64_t defaultSeconds, const Pelion::Service::Config::View* view,
                                Pelion::Service::Logger* logger) {
   constexpr int64_t kMicros = 1000000;
   if (given.IsSet()) {
      // A bad value given in code throws, whereas a bad value from the configuration below is
      // logged and replaced. -1 and 0 pass unchanged.
      if (*given < -1) {
         throw Pelion::InvalidArgumentException("negative SoapStubAdapter " + name);
      }
      return *given;
   }
   // The name "pingInterval" gives the key "ostra/soapStubAdapter/pingIntervalSeconds".
   const std::string key = "ostra/soapStubAdapter/" + name + "Seconds";
   int64_t seconds = defaultSeconds;
   // Returns the default itself and not seconds, whatever the failed lookup may have left there.
   if (view == nullptr || !view->GetInt64(key, seconds)) {
      return defaultSeconds * kMicros;
   }
   if (seconds < -1) {
      LogAt(logger, kLogError, "%1 out of range: %2, ignoring and using default:%3", key, seconds,
            defaultSeconds);
      return defaultSeconds * kMicros;
   }
   // -1 must not be scaled: as -1000000 it would no longer equal the -1 that stands for no limit.
   // For 0 scaling would change nothing.
   if (seconds <= 0) {
      return seconds;
   }
   // A value too large for microseconds waits as long as it can.
   return seconds > std::numeric_limits<int64_t>::max() / kMicros
              ? std::numeric_limits<int64_t>::max()
              : seconds * kMicros;
}

void CreateSoapStubAdapter(Pelion::Http::UserAgent* client, const std::string& path,
                           const Version* version, Pelion::Service::Logger* parentLogger,
                           ResultFilter* resultFilter, const SoapStubAdapterDurations& durations,
                           Ref<SoapStubAdapter>& out) {
   Ref<Pelion::Service::Config::View> view;
   Pelion::Service::App* app = Pelion::Service::GetApp();
   // Without an application or its configuration the view stays null and unset durations take
   // their defaults.
   if (app != nullptr && app->GetConfig() != nullptr) {
      app->GetConfig()->GetRootView(view);
   }
   // Chosen here because messages about bad configuration values are logged before the adapter and
   // its own logger exist.
   Pelion::Service::Logger* logger =
       parentLogger != nullptr ? parentLogger : Pelion::Service::GetDefaultLogger();
   // Defaults are in seconds: 1800 for a blocking call, 30 between pings and 120 for a ping's
   // answer. All three are settled before the adapter is built, so a bad given value throws and
   // leaves out unchanged.
   const int64_t blocking = ResolveSoapStubDuration(durations.blockingTimeoutUs, "blockingTimeout",
                                                    1800, view.Get(), logger);
   const int64_t interval =
       ResolveSoapStubDuration(durations.pingIntervalUs, "pingInterval", 30, view.Get(), logger);
   const int64_t timeout =
       ResolveSoapStubDuration(durations.pingTimeoutUs, "pingTimeout", 120, view.Get(), logger);
   out = new SoapStubAdapterImpl(client, path, version, logger, resultFilter, blocking, interval,
                                 timeout);
}

} // namespace Ostra
