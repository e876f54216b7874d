// The outcome of an asynchronous SOAP call, delivered on a pool thread.
#include "ostra/soapClient/SoapScheduledItemImpl.h"

#include "ostra/FaultThrow.h"
#include "ostra/LogAt.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/soapClient/SoapCallCodec.h"
#include "ostra/soapClient/SoapStubAdapterImpl.h"
#include "pelion/core/Log.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/soap/InvalidResponseException.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <memory>

namespace Ostra {

// Carries one asynchronous call from its start to a single run of the caller's completion. Start
// sends the request with a callback that holds this item, OnRequestComplete lets go of the request
// and takes the call out of the adapter's table, and Outcome turns the reply into a result or an
// exception. Each path ends in Deliver, where an atomic flag lets just the first outcome through.
// The item's own lock guards the pending request, which Cancel may read on another thread.
SoapScheduledItemImpl::SoapScheduledItemImpl(MoRef* reference, ManagedMethod* method,
                                             const InvokeCompletion& done,
                                             Pelion::Http::UserAgent* client,
                                             const Version* version, bool asTask,
                                             ResultFilter* resultFilter, Pelion::WeakLink* adapter,
                                             Pelion::Service::Logger* logger,
                                             const std::string& serverText)
    : reference(reference), method(method), done(done), client(client), version(version),
      asTask(asTask), resultFilter(resultFilter), adapter(adapter), logger(logger),
      serverText(serverText) {}

bool SoapScheduledItemImpl::Cancel() {
   Pelion::Ref<Pelion::Http::PendingRequestItem> running;
   {
      // Only the copy is made under the lock. Terminate is called without it, because
      // OnRequestComplete takes the same lock.
      Pelion::System::MutexLocker hold(*this);
      running = pending;
   }
   // There is no request before Start, after a failed start or once the request has completed.
   if (!running || delivered.load()) {
      return false;
   }
   running->Terminate(nullptr);
   return true;
}

bool SoapScheduledItemImpl::Start(Pelion::Http::ClientRequest* request,
                                  Pelion::Ref<Pelion::Http::PendingRequestItem>& out) {
   // The callback keeps this reference, so the item lives until its outcome even if the caller
   // drops it.
   Pelion::Ref<SoapScheduledItemImpl> self(this);
   try {
      // Held until StartRequest has filled in pending. A reply arriving on another thread waits
      // for the lock in OnRequestComplete; otherwise it could clear pending before it was set, and
      // item and request would go on holding each other.
      Pelion::System::MutexLocker hold(*this);
      client->StartRequest(
          request,
          [self](Pelion::Exception* error, Pelion::Http::ClientResponse* response,
                 Pelion::Http::PendingRequestItem* item) {
             self->OnRequestComplete(error, response, item);
          },
          pending);
      out = pending;
      return true;
   } catch (const Pelion::Exception& e) {
      // The caught exception ends with this block while the work item runs later, hence the clone.
      std::shared_ptr<Pelion::Exception> copy(e.Clone());
      Pelion::System::ThreadPool* pool = Pelion::System::GetCurrentThreadPool();
      if (pool == nullptr) {
         // With no pool to deliver on, the exception goes to the caller of Start and the
         // completion is not run.
         throw;
      }
      // Queued and not called directly, because the adapter holds its lock while it calls Start
      // and the caller's completion must not run under it.
      pool->QueueWork([self, copy] { self->Deliver(copy.get(), nullptr); });
      return false;
   }
}

void SoapScheduledItemImpl::OnRequestComplete(Pelion::Exception* error,
                                              Pelion::Http::ClientResponse* response,
                                              Pelion::Http::PendingRequestItem* item) {
   {
      // The request keeps its completion, which holds this item: let go of the request so
      // that the two do not keep each other alive.
      Pelion::System::MutexLocker hold(*this);
      pending = nullptr;
   }
   Pelion::Ref<Pelion::Object> held;
   // Done before the outcome is delivered, so a reset no longer finds this call in the table. When
   // the adapter is gone there is no table to clear.
   if (adapter->Lock(held)) {
      static_cast<SoapStubAdapterImpl*>(dynamic_cast<SoapStubAdapter*>(held.Get()))
          ->OnCallComplete(item);
   }
   // Faults, bad statuses and unreadable replies leave Outcome as exceptions and reach the caller
   // as the error argument.
   try {
      Outcome(error, response);
   } catch (Pelion::Exception& e) {
      Deliver(&e, nullptr);
   }
}

void SoapScheduledItemImpl::Outcome(Pelion::Exception* error,
                                    Pelion::Http::ClientResponse* response) {
   if (error != nullptr) {
      Deliver(error, nullptr);
      return;
   }
   const int32_t status = response->GetStatusCode();
   if (status == 200) {
      SoapParse::ResponseParser parser(GetSoapReplyLimits());
      Pelion::Ref<Any> result;
      std::string parseError;
      if (!ParseSoapResult(response, method.Get(), version, asTask, parser, result, parseError)) {
         // The parser's text goes to the log only; the caller gets the general message.
         LogAt(logger.Get(), Pelion::Service::kLogError, "%1", parseError);
         ThrowSystemError("Invalid response");
      }
      if (resultFilter) {
         Pelion::Ref<Pelion::Object> held;
         // The filter is run by the adapter. If that is gone, the unfiltered result is withheld
         // and the call ends as cancelled.
         if (!adapter->Lock(held)) {
            throw Pelion::CanceledException();
         }
         static_cast<SoapStubAdapterImpl*>(dynamic_cast<SoapStubAdapter*>(held.Get()))
             ->ApplyResultFilter(method.Get(), result.Get(), parser.unsetFields);
      }
      Deliver(nullptr, result.Get());
      return;
   }
   if (status == 500) {
      ThrowSoapFault(response, method.Get(), version, serverText);
   }
   throw Pelion::Soap::InvalidResponseException::InvalidCode(status, response->GetReason());
}

void SoapScheduledItemImpl::Deliver(Pelion::Exception* error, Any* result) {
   // exchange returns the old value: the first caller sees false and goes on, a later one sees
   // true and returns.
   if (delivered.exchange(true)) {
      return;
   }
   try {
      done(error, result);
   } catch (...) {
      // The caller's completion owns its failures; a pool thread cannot take them.
   }
}

} // namespace Ostra
