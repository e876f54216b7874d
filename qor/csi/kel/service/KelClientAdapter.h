// The agent's client end towards the local host agent: a stub adapter around another one that
// logs failed calls and turns transport errors into HostCommunication faults.
#pragma once

#include "ostra/StubAdapter.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <string>

class KelClientAdapter : public Ostra::StubAdapterWithServerGuid, public Pelion::ObjectImpl {
public:
   KelClientAdapter(Ostra::StubAdapter* inner, const std::string& serverGuid);

   // Both synchronous forms go through InvokeCommon: the plain form with `async` false, the
   // other with it true.
   void InvokeSyncPlain(Ostra::MoRef* reference, Ostra::ManagedMethod* method,
                        const Ostra::Arguments& arguments, Ostra::RequestContext* context,
                        Pelion::Ref<Ostra::Any>& result) override;
   void InvokeSync(Ostra::MoRef* reference, Ostra::ManagedMethod* method,
                   const Ostra::Arguments& arguments, Ostra::RequestContext* context,
                   Pelion::Ref<Ostra::Any>& result) override;
   void InvokeAsyncPlain(Ostra::MoRef* reference, Ostra::ManagedMethod* method,
                         const Ostra::Arguments& arguments, Ostra::RequestContext* context,
                         const Ostra::InvokeCompletion& done,
                         Pelion::Ref<Pelion::System::ScheduledItem>& out) override;
   void InvokeAsync(Ostra::MoRef* reference, Ostra::ManagedMethod* method,
                    const Ostra::Arguments& arguments, Ostra::RequestContext* context,
                    const Ostra::InvokeCompletion& done,
                    Pelion::Ref<Pelion::System::ScheduledItem>& out) override;
   // NotSupportedException "Not Supported".
   void Close(Pelion::Exception* reason) override;
   void Shutdown() override;
   void SetConnectionOptions(int32_t maxIdle, int64_t idleTimeoutUs, int64_t ioTimeoutUs) override;
   const std::string& GetServerGuid() const override { return serverGuid; }

   // Calls the inner adapter's InvokeSync when `async`, else its InvokeSyncPlain. A fault is
   // logged and thrown on; any other core exception is logged and replaced by an empty
   // HostCommunication fault; anything else passes untouched.
   void InvokeCommon(Ostra::MoRef* reference, Ostra::ManagedMethod* method,
                     const Ostra::Arguments& arguments, Pelion::Ref<Ostra::Any>& result, bool async,
                     Ostra::RequestContext* context);

private:
   const std::string serverGuid;
   const Pelion::Ref<Ostra::StubAdapter> inner;
};
