// The carrier of client stubs' calls to a remote server.
#pragma once

#include "ostra/TypeRecords.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Functor.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>

namespace Pelion::System {
class ScheduledItem;
}

namespace Ostra {

class Any;
class ManagedMethod;
class MoRef;
class RequestContext;

// Receives exactly one of (exception) or (result, possibly null); runs on a pool thread.
using InvokeCompletion = Pelion::Functor<void, Pelion::Exception*, Any*>;

// Thread safe. The "Plain" forms send a task method under its plain name, so that the server
// answers with the method's own result instead of the reference of a task; for other methods
// both forms send the same request.
class StubAdapter : public virtual Pelion::Object {
public:
   virtual void InvokeSyncPlain(MoRef* reference, ManagedMethod* method, const Arguments& arguments,
                                RequestContext* context, Pelion::Ref<Any>& result) = 0;
   // Waits for the outcome: the result, the remote fault thrown as its exception class, or a
   // transport exception.
   virtual void InvokeSync(MoRef* reference, ManagedMethod* method, const Arguments& arguments,
                           RequestContext* context, Pelion::Ref<Any>& result) = 0;
   // Start the call and return; `out` gets the call's item, whose Cancel ends it.
   virtual void InvokeAsyncPlain(MoRef* reference, ManagedMethod* method,
                                 const Arguments& arguments, RequestContext* context,
                                 const InvokeCompletion& done,
                                 Pelion::Ref<Pelion::System::ScheduledItem>& out) = 0;
   virtual void InvokeAsync(MoRef* reference, ManagedMethod* method, const Arguments& arguments,
                            RequestContext* context, const InvokeCompletion& done,
                            Pelion::Ref<Pelion::System::ScheduledItem>& out) = 0;
   // Ends the adapter for good and terminates the pending calls with `reason` (null: they
   // are cancelled). NotSupportedException "Not Supported" unless the adapter overrides it.
   virtual void Close(Pelion::Exception* reason);
   virtual void Shutdown() = 0;
   // Handed to the adapter's HTTP connection, if it has one.
   virtual void SetConnectionOptions(int32_t maxIdle, int64_t idleTimeoutUs,
                                     int64_t ioTimeoutUs) = 0;
   virtual const std::string& GetServerGuid() const = 0;
};

class StubAdapterWithServerGuid : public StubAdapter {
public:
   StubAdapterWithServerGuid();
   const std::string& GetServerGuid() const override { return serverGuid; }

private:
   // Empty, or with fake server GUIDs "_" and six hexadecimal digits from the address.
   const std::string serverGuid;
};

// "_" and six lower-case hexadecimal digits made from the low 32 bits of `address`.
std::string MakeFakeServerGuid(const void* address);

} // namespace Ostra
