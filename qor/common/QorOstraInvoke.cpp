// Invocation of incoming calls: the dispatch into an operation, the call itself, and exactly
// one result or fault for the caller.
#include "qor/common/QorOstra.h"

#include "gen/tovan/TaskReasonUser.h"
#include "lib/log/panic.h"
#include "ostra/Activation.h"
#include "ostra/FaultThrow.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/property/CurrentActivation.h"
#include "ostra/property/PropertyProvider.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/perfCounter/Factory.h"
#include "pelion/perfCounter/LwCounter.h"
#include "pelion/perfCounter/LwMeterAccumulator.h"
#include "qor/common/ManagedObjectMapper.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/QorLro.h"
#include "qor/common/QorLroList.h"
#include "qor/common/QorTask.h"

namespace {

Pelion::Service::Logger* OstraLogger() {
   return QorGetModuleLogger("Ostra");
}

void CrashCheck(int32_t line) {
   if (QorConfig::GetBool(false, "debug.crashOnError")) {
      Panic("PANIC %s:%d\n", "zindle/qor/common/qorOstra", line);
   }
}

// A reply that cannot be written leaves nothing more to tell the caller; it is logged.
template <typename F> void Answer(F write) {
   try {
      write();
   } catch (const std::exception& e) {
      Pelion::Service::Log(OstraLogger(), Pelion::Service::kLogError,
                           "[QorOstra] Could not answer the call: %1", e.what());
   }
}

} // namespace

namespace QorOstra {

void InvokeActivation(QorActivationLRO* operation) {
   Pelion::Ref<Ostra::Activation> activation = operation->GetActivation();
   if (!activation) {
      return;
   }
   Pelion::Ref<Ostra::ActivationResponse> response(activation->GetResponse());
   Pelion::Ref<Ostra::ManagedObject> object;
   if (!ManagedObjectMapper::Find(activation->GetTarget(), object) || !object) {
      Pelion::Ref<Ostra::Fault::ManagedObjectNotFound> fault(
          new Ostra::Fault::ManagedObjectNotFound());
      fault->SetObj(activation->GetTarget());
      SendActivationFault(operation, activation.Get(), fault.Get(), nullptr);
      return;
   }
   try {
      Ostra::ManagedMethod* method = activation->GetMethod();
      Ostra::ManagedProperty* propertyInfo = method->GetProperty();
      Ostra::PropertyProvider* provider =
          propertyInfo == nullptr ? nullptr : dynamic_cast<Ostra::PropertyProvider*>(object.Get());
      {
         Ostra::ActivationScope scope(activation.Get(), Ostra::GetCurrentActivation());
         // The operation keeps its call only while it tracks a remote task for it.
         struct ReleaseCall {
            QorActivationLRO* operation;
            ~ReleaseCall() {
               if (!operation->IsBackgroundTracking()) {
                  operation->TakeActivation();
               }
            }
         } release{operation};
         Pelion::Ref<Ostra::Any> result;
         if (provider != nullptr) {
            provider->_FetchProperty(propertyInfo, result);
         } else {
            method->Invoke(object.Get(), activation->GetArguments(), result);
         }
         if (operation->IsBackgroundTracking()) {
            // The remote task's tracking answers.
         } else if (activation->IsAnsweredLater()) {
            // The method answers through the response itself (the collector's waits).
            operation->SetResult(nullptr);
         } else {
            SendActivationResult(operation, response.Get(), result.Get());
         }
      }
   } catch (const std::exception&) {
      HandleInvokeException(operation, activation.Get(), std::current_exception());
   }
}

void SendActivationResult(QorActivationLRO* operation, Ostra::ActivationResponse* response,
                          Ostra::Any* result) {
   if (!operation->returnsTask) {
      response->SetResult(result);
      operation->SetResult(nullptr);
      return;
   }
   static Pelion::PerfCounter::Factory<Pelion::PerfCounter::LwMeterAccumulator> meters;
   const int64_t elapsedMs =
       int64_t(Pelion::System::GetMonotonicTime() - operation->GetQueueTime()) / 1000;
   operation->GetStats().AddSample("TotalTime", elapsedMs, meters);
}

void SendActivationFault(QorActivationLRO* operation, Ostra::Activation* activation,
                         Ostra::MethodFault* fault, Pelion::System::Backtrace* backtrace) {
   if (operation->returnsTask) {
      operation->GetStats().AddSample("Errors", 1);
   } else {
      Pelion::Ref<Ostra::ActivationResponse> response(activation->GetResponse());
      Answer([&] { response->SetFault(fault); });
   }
   operation->SetError(fault, backtrace);
}

void HandleInvokeException(QorActivationLRO* operation, Ostra::Activation* activation,
                           std::exception_ptr exception) {
   try {
      std::rethrow_exception(exception);
   } catch (const Ostra::Fault::MethodNotFound::Exception& e) {
      Pelion::Service::Log(OstraLogger(), Pelion::Service::kLogError, "Unhandled Exception: %1", e);
      SendActivationFault(operation, activation, Ostra::CreateSystemError(e.what()).Get(), nullptr);
      CrashCheck(1498);
   } catch (const Ostra::MethodFault::Exception& e) {
      SendActivationFault(operation, activation, e.GetFault(), e.GetBacktrace());
   } catch (const Pelion::TypeMismatchException& e) {
      Pelion::Ref<Ostra::Fault::InvalidType> fault(new Ostra::Fault::InvalidType());
      fault->SetArgument(std::string(e.what()));
      SendActivationFault(operation, activation, fault.Get(), e.GetBacktrace());
   } catch (const Pelion::Exception& e) {
      SendActivationFault(operation, activation, Ostra::CreateSystemError(e.what()).Get(),
                          e.GetBacktrace());
   } catch (const Pelion::Throwable& e) {
      Pelion::Service::Log(OstraLogger(), Pelion::Service::kLogError, "Unhandled Exception: %1",
                           e.what());
      SendActivationFault(operation, activation, Ostra::CreateSystemError(e.what()).Get(),
                          e.GetBacktrace());
      CrashCheck(1556);
   } catch (const std::exception& e) {
      Pelion::Service::Log(OstraLogger(), Pelion::Service::kLogError, "Unhandled exception: %1",
                           e.what());
      SendActivationFault(operation, activation, Ostra::CreateSystemError(e.what()).Get(), nullptr);
      CrashCheck(1567);
   }
}

void ReplyToCaller(Ostra::Activation* activation, Ostra::Any* result, Ostra::MethodFault* fault) {
   if (activation == nullptr) {
      return;
   }
   Pelion::Ref<Ostra::ActivationResponse> response(activation->GetResponse());
   if (fault != nullptr) {
      Answer([&] { response->SetFault(fault); });
   } else {
      Answer([&] { response->SetResult(result); });
   }
}

void DispatchActivation(Ostra::Activation* activation) {
   TraceInvokeBegin(activation);
   Ostra::ManagedMethod* method = activation->GetMethod();
   Ostra::ManagedObjectType* type = activation->GetTarget()->GetManagedType();
   const std::string key = QorLRO::MakeMethodKey(type, method->GetName());
   QorLRO::LroPriority priority = QorLRO::ShortRunning;
   QorLRO::GetMethodPriority(key, priority);
   int32_t kind = QorLRO::TaskNone;
   if (method->IsTask()) {
      bool visible = true;
      QorLRO::GetMethodTaskVisibility(key, visible);
      kind = visible ? QorLRO::TaskPublished : QorLRO::TaskSession;
   }
   Pelion::Ref<QorActivationLRO> operation;
   try {
      operation = new QorActivationLRO("", false, method->GetFullName(),
                                       type->GetName() + "." + method->GetName(), "", priority,
                                       kind, false, activation);
      operation->returnsTask = method->IsTask();
      operation->answersWithTask = method->IsTask();
      Pelion::Ref<Tovan::TaskReasonUser> user(new Tovan::TaskReasonUser());
      const std::string userName = GetSessionUserName(activation);
      user->SetUserName(userName.empty() ? "_auth_anon_" : userName);
      operation->SetUserInfo(user.Get());
      if (QorLRO::IsMethodCancelable(type, method->GetName())) {
         operation->SetCancelable(true, false);
      }
      QorLroList::QueueOrThrow(operation.Get());
   } catch (const Ostra::MethodFault::Exception& e) {
      ReplyToCaller(activation, nullptr, e.GetFault());
      return;
   } catch (const std::exception& e) {
      ReplyToCaller(activation, nullptr, Ostra::CreateSystemError(e.what()).Get());
      return;
   }
   if (method->IsTask()) {
      ReplyToCaller(activation, operation->GetTaskMoRef().Get(), nullptr);
   }
}

} // namespace QorOstra
