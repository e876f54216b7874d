// The agent's adapter server.
#include "qor/csi/kel/service/KelAdapterServer.h"

#include "gen/nalva/query/PropertyCollector.h"
#include "gen/tovan/TaskReasonUser.h"
#include "ostra/Activation.h"
#include "ostra/FaultThrow.h"
#include "ostra/LogAt.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/Primitive.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/property/CurrentActivation.h"
#include "ostra/property/PropertyProvider.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ThreadLogContext.h"
#include "qor/common/ActivationResponder.h"
#include "qor/common/ManagedObjectMapper.h"
#include "qor/common/QorLroList.h"
#include "qor/common/QorOstra.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/service/HostAgentConnected.h"
#include "qor/csi/kel/service/KelActivationLRO.h"

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogTrivia;

Pelion::Service::Logger* Logger() {
   return Pelion::Service::GetDefaultLogger();
}

// The caller's "operationID" from the request context, "" when it sent none.
std::string CallerOperationId(Ostra::Activation* activation) {
   Ostra::RequestContext* context = activation->GetRequestContext();
   if (context == nullptr) {
      return std::string();
   }
   Pelion::Ref<Ostra::Any> value;
   context->GetValue("operationID", value);
   auto* text = dynamic_cast<Ostra::Primitive<std::string>*>(value.Get());
   return text == nullptr ? std::string() : text->GetValue();
}

std::string NewOperationId(Ostra::Activation* activation) {
   const std::string given = CallerOperationId(activation);
   return given.empty() ? Csi::NextOperationIdSuffix(32)
                        : given + "-" + Csi::NextOperationIdSuffix(8);
}

// Sets the thread's "opID" for its life and puts the previous value back.
class OpIdScope {
public:
   explicit OpIdScope(const std::string& id)
       : previous(Pelion::Service::SetThreadLogContext("opID", id)) {}
   ~OpIdScope() { Pelion::Service::SetThreadLogContext("opID", previous); }
   OpIdScope(const OpIdScope&) = delete;
   OpIdScope& operator=(const OpIdScope&) = delete;

private:
   const std::string previous;
};

void AnswerFault(Ostra::Activation* activation, Ostra::MethodFault* fault) {
   activation->GetResponse()->SetFault(fault);
}

} // namespace

KelAdapterServer::KelAdapterServer(std::set<std::string> openMethods)
    : openMethods(std::move(openMethods)) {}

void KelAdapterServer::DispatchPlainTaskCall(Ostra::Activation*) {
   Pelion::Ref<Ostra::Fault::NotSupported> fault(new Ostra::Fault::NotSupported());
   fault->Throw();
}

void KelAdapterServer::Dispatch(Ostra::Activation* activation) {
   QorOstra::TraceInvokeBegin(activation);
   if (!Validate(activation)) {
      return;
   }
   activation->SetResponse(new QorOstra::ActivationResponder(*activation));
   Ostra::ManagedObjectType* type = activation->GetTarget()->GetManagedType();
   if (type->IsA(Ostra::GetType<Ostra::Core::PropertyCollector>())) {
      DispatchSynchronously(activation);
      return;
   }
   Pelion::Ref<Tovan::TaskReasonUser> reason(new Tovan::TaskReasonUser());
   reason->SetUserName("Username");
   QueueOperation(activation, reason.Get());
}

void KelAdapterServer::QueueOperation(Ostra::Activation* activation, Tovan::TaskReason* reason) {
   Ostra::ManagedObjectType* type = activation->GetTarget()->GetManagedType();
   Ostra::ManagedMethod* method = activation->GetMethod();
   const std::string key = QorLRO::MakeMethodKey(type, method->GetName());
   if (!Csi::IsHostAgentConnected() && openMethods.count(key) == 0) {
      Pelion::Ref<Ostra::Fault::HostNotReachable> fault(new Ostra::Fault::HostNotReachable());
      AnswerFault(activation, fault.Get());
      return;
   }
   QorLRO::LroPriority operationClass = QorLRO::ShortRunning;
   QorLRO::GetMethodPriority(key, operationClass);
   int32_t taskKind = QorLRO::TaskNone;
   if (method->IsTask()) {
      bool visible = true;
      QorLRO::GetMethodTaskVisibility(key, visible);
      taskKind = visible ? QorLRO::TaskPublished : QorLRO::TaskSession;
   }
   const std::string id = NewOperationId(activation);
   OpIdScope opId(id);
   Ostra::ActivationScope current(activation, Ostra::GetCurrentActivation());
   Pelion::Ref<KelActivationLRO> operation(new KelActivationLRO(
       "", false, method->GetFullName(), type->GetName() + "." + method->GetName(), id,
       operationClass, taskKind, false, activation));
   operation->returnsTask = method->IsTask();
   operation->answersWithTask = method->IsTask();
   // Only a task can be cancelled by its caller.
   operation->SetCancelable(method->IsTask(), false);
   operation->SetUserInfo(reason);
   QorLroList::QueueOrThrow(operation.Get());
   if (method->IsTask()) {
      QorOstra::ReplyToCaller(activation, operation->GetTaskMoRef().Get(), nullptr);
   }
}

void KelAdapterServer::DispatchSynchronously(Ostra::Activation* activation) {
   Ostra::LogAt(Logger(), kLogTrivia, "Dispatching the request (synchronous = %1).", true);
   Pelion::Ref<Ostra::ManagedObject> object;
   if (!ManagedObjectMapper::Find(activation->GetTarget(), object) || !object) {
      Pelion::Ref<Ostra::Fault::ManagedObjectNotFound> fault(
          new Ostra::Fault::ManagedObjectNotFound());
      fault->SetObj(activation->GetTarget());
      AnswerFault(activation, fault.Get());
      return;
   }
   try {
      Pelion::Ref<Ostra::Any> result;
      {
         Ostra::ActivationScope current(activation, Ostra::GetCurrentActivation());
         Ostra::ManagedMethod* method = activation->GetMethod();
         Ostra::ManagedProperty* property = method->GetProperty();
         auto* provider =
             property == nullptr ? nullptr : dynamic_cast<Ostra::PropertyProvider*>(object.Get());
         if (provider != nullptr) {
            provider->_FetchProperty(property, result);
         } else {
            method->Invoke(object.Get(), activation->GetArguments(), result);
         }
      }
      if (!activation->IsAnsweredLater()) {
         activation->GetResponse()->SetResult(result.Get());
      }
   } catch (const Ostra::MethodFault::Exception& e) {
      AnswerFault(activation, e.GetFault());
   } catch (const Pelion::TypeMismatchException& e) {
      Pelion::Ref<Ostra::Fault::InvalidType> fault(new Ostra::Fault::InvalidType());
      fault->SetArgument(std::string(e.what()));
      AnswerFault(activation, fault.Get());
   } catch (const Pelion::Exception& e) {
      Ostra::LogAt(Logger(), kLogError, "Unexpected Exception: %1", e);
      AnswerFault(activation, Ostra::CreateSystemError(e.what()).Get());
   } catch (...) {
      Ostra::LogAt(Logger(), kLogError, "Unknown exception!");
      AnswerFault(activation, Ostra::CreateSystemError("internal error").Get());
   }
}

bool KelAdapterServer::Validate(Ostra::Activation* activation) {
   for (const auto& validator : validators) {
      if (!validator->Validate(activation)) {
         return false;
      }
   }
   return true;
}

void KelAdapterServer::ProcessResult(Ostra::Activation* activation, Ostra::Any* value,
                                     Pelion::Ref<Ostra::Any>& out) {
   out = value;
   for (const auto& processor : resultProcessors) {
      Pelion::Ref<Ostra::Any> next;
      processor->ProcessResult(activation, out.Get(), next);
      out = next;
   }
}

void KelAdapterServer::AddValidator(Ostra::ActivationValidator* validator) {
   validators.emplace_back(validator);
}

void KelAdapterServer::AddResultProcessor(Ostra::ResultProcessor* processor) {
   resultProcessors.emplace_back(processor);
}

void KelAdapterServer::FindObject(Ostra::MoRef* reference, Pelion::Ref<Ostra::ManagedObject>& out) {
   if (!ManagedObjectMapper::Find(reference, out) || !out) {
      throw Pelion::NotFoundException();
   }
}

void KelAdapterServer::RegisterObject(Ostra::ManagedObject* object) {
   ManagedObjectMapper::Register(object);
}

void KelAdapterServer::UnregisterObject(Ostra::ManagedObject* object) {
   ManagedObjectMapper::Unregister(object);
}
