// The agent's stub adapter towards the local host agent.
#include "qor/csi/kel/service/KelClientAdapter.h"

#include "ostra/LogAt.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/nalva/fault/HostCommunication.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Logger.h"

namespace {

constexpr const char* kTag = "[KelClientAdapter::InvokeCommon]";

} // namespace

KelClientAdapter::KelClientAdapter(Ostra::StubAdapter* inner, const std::string& serverGuid)
    : serverGuid(serverGuid), inner(inner) {}

void KelClientAdapter::InvokeSyncPlain(Ostra::MoRef* reference, Ostra::ManagedMethod* method,
                                       const Ostra::Arguments& arguments,
                                       Ostra::RequestContext* context,
                                       Pelion::Ref<Ostra::Any>& result) {
   InvokeCommon(reference, method, arguments, result, false, context);
}

void KelClientAdapter::InvokeSync(Ostra::MoRef* reference, Ostra::ManagedMethod* method,
                                  const Ostra::Arguments& arguments, Ostra::RequestContext* context,
                                  Pelion::Ref<Ostra::Any>& result) {
   InvokeCommon(reference, method, arguments, result, true, context);
}

void KelClientAdapter::InvokeAsyncPlain(Ostra::MoRef* reference, Ostra::ManagedMethod* method,
                                        const Ostra::Arguments& arguments,
                                        Ostra::RequestContext* context,
                                        const Ostra::InvokeCompletion& done,
                                        Pelion::Ref<Pelion::System::ScheduledItem>& out) {
   inner->InvokeAsyncPlain(reference, method, arguments, context, done, out);
}

void KelClientAdapter::InvokeAsync(Ostra::MoRef* reference, Ostra::ManagedMethod* method,
                                   const Ostra::Arguments& arguments,
                                   Ostra::RequestContext* context,
                                   const Ostra::InvokeCompletion& done,
                                   Pelion::Ref<Pelion::System::ScheduledItem>& out) {
   inner->InvokeAsync(reference, method, arguments, context, done, out);
}

void KelClientAdapter::Close(Pelion::Exception*) {
   throw Pelion::NotSupportedException();
}

void KelClientAdapter::Shutdown() {
   inner->Shutdown();
}

void KelClientAdapter::SetConnectionOptions(int32_t maxIdle, int64_t idleTimeoutUs,
                                            int64_t ioTimeoutUs) {
   inner->SetConnectionOptions(maxIdle, idleTimeoutUs, ioTimeoutUs);
}

void KelClientAdapter::InvokeCommon(Ostra::MoRef* reference, Ostra::ManagedMethod* method,
                                    const Ostra::Arguments& arguments,
                                    Pelion::Ref<Ostra::Any>& result, bool async,
                                    Ostra::RequestContext* context) {
   Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
   try {
      if (async) {
         inner->InvokeSync(reference, method, arguments, context, result);
      } else {
         inner->InvokeSyncPlain(reference, method, arguments, context, result);
      }
   } catch (const Ostra::MethodFault::Exception& e) {
      Ostra::LogAt(logger, Pelion::Service::kLogError, "%1 Got error invoking %2 on %3: %4", kTag,
                   method->GetName(), reference, e);
      throw;
   } catch (const Pelion::Exception& e) {
      Ostra::LogAt(logger, Pelion::Service::kLogError,
                   "%1 Got error invoking %2 on %3: %4. Converting to HostCommunication fault",
                   kTag, method->GetName(), reference, e);
      Pelion::Ref<Ostra::Fault::HostCommunication> fault(new Ostra::Fault::HostCommunication());
      fault->Throw();
   }
}
