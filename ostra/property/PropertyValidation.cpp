// Validation and filtering of property values for the current caller, and the read of one
// path on the caller's behalf.
#include "lib/log/panic.h"
#include "ostra/Activation.h"
#include "ostra/AdapterServer.h"
#include "ostra/FaultThrow.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/property/CurrentActivation.h"
#include "ostra/property/FetchResponder.h"
#include "ostra/property/InvalidPropertyFault.h"
#include "ostra/property/PropertyFetch.h"
#include "ostra/property/PropertyLog.h"
#include "ostra/property/PropertyProviderMixin.h"
#include "pelion/core/Exception.h"
#include "pelion/core/LogLevel.h"

namespace Ostra {

namespace {

// Bit 0 of the activation's state flags says it carries the caller's filter; its first
// state word is the purpose of the read.
constexpr uint8_t kHasFilterFlag = 0x1;
constexpr uint32_t kPurposeContentsRead = 1;
constexpr uint32_t kPurposePropertyRead = 2;

// Reads on a thread that serves no request are refused: there is no caller to validate for.
Activation* RequireCurrentActivation() {
   Activation* current = GetCurrentActivation();
   if (current == nullptr) {
      throw Pelion::WrongThreadException();
   }
   return current;
}

// Values are never handed on unchecked.
AdapterServer* RequireAdapterServer(AdapterServer* adapter) {
   if (adapter == nullptr) {
      throw Pelion::InvalidStateException();
   }
   return adapter;
}

// An activation of the property's getter (or of no method) for the current caller.
Pelion::Ref<Activation> CallerActivation(const Activation* current, PropertyProviderMixin* target,
                                         ManagedMethod* method, FetchResponder* responder,
                                         bool withFilter, uint32_t purpose) {
   Pelion::Ref<Activation> activation(
       new Activation(target->GetMoRef(), method, Arguments(), current->GetSession(),
                      current->GetRequestContext(), responder, current->GetVersion(),
                      current->GetSharedRequestText(), current->GetClockTolerance()));
   activation->SetTargetObject(target);
   if (withFilter) {
      activation->SetStateFlags(activation->GetStateFlags() | kHasFilterFlag);
   }
   activation->SetStateWord(0, purpose);
   return activation;
}

// The fault a refusing validator left, or a SystemError when it left none: a refusal never
// reads as success.
Pelion::Ref<MethodFault> TakeRefusal(FetchResponder* responder) {
   Pelion::Ref<MethodFault> fault(responder->GetFault());
   responder->ClearFault();
   if (!fault) {
      fault = CreateSystemError("unexpected error validating or filtering property");
   }
   return fault;
}

} // namespace

void FetchResponder::SetResult(Any*) {
   NOT_REACHED();
}

void RequireCallerAndAdapter() {
   RequireCurrentActivation();
   RequireAdapterServer(GetAdapterServer());
}

const Version* GetCallerVersion() {
   Activation* current = GetCurrentActivation();
   return current != nullptr ? current->GetVersion() : nullptr;
}

bool PropertyProviderMixin::ReadPropertyPath(const std::string& path, bool withFilter,
                                             Pelion::Object*, bool markRead,
                                             Pelion::Ref<Any>& out) {
   ManagedProperty* property =
       path.empty() ? nullptr : FindTopLevelProperty(GetMoRef()->GetManagedType(), path);
   if (property == nullptr) {
      ThrowInvalidProperty(path);
   }
   Activation* current = RequireCurrentActivation();
   AdapterServer* adapter = RequireAdapterServer(GetAdapterServer());
   Pelion::Ref<Any> value;
   _FetchProperty(property, value);

   Pelion::Ref<FetchResponder> responder(new FetchResponder());
   Pelion::Ref<Activation> activation =
       CallerActivation(current, this, property->GetGetter(), responder.Get(), withFilter,
                        markRead ? kPurposePropertyRead : 0);
   if (!adapter->Validate(activation.Get())) {
      TakeRefusal(responder.Get())->Throw();
   }
   Pelion::Ref<Any> filtered;
   adapter->ProcessResult(activation.Get(), value.Get(), filtered);
   if (PropertyPath::NextElement(path, 0) != PropertyPath::kNone) {
      return PropertyPath::GetValueAtPath(filtered.Get(), property, path, out);
   }
   out = filtered;
   return true;
}

void ValidateAndFilter(PropertyProviderMixin* provider, AdapterServer* adapter, bool withFilter,
                       Pelion::Object*, bool markContents, FetchEntries& entries) {
   Activation* current = RequireCurrentActivation();
   RequireAdapterServer(adapter);
   Pelion::Ref<FetchResponder> responder(new FetchResponder());
   const FetchEntry* previous = nullptr;
   for (FetchEntry& entry : entries) {
      if (previous != nullptr && previous->property == entry.property) {
         entry.value = previous->value;
         entry.fault = previous->fault;
         previous = &entry;
         continue;
      }
      previous = &entry;
      if (entry.property == nullptr) {
         continue;
      }
      try {
         Pelion::Ref<Activation> activation =
             CallerActivation(current, provider, entry.property->GetGetter(), responder.Get(),
                              withFilter, markContents ? kPurposeContentsRead : 0);
         if (adapter->Validate(activation.Get())) {
            Pelion::Ref<Any> filtered;
            adapter->ProcessResult(activation.Get(), entry.value.Get(), filtered);
            entry.value = filtered;
         } else {
            entry.value = nullptr;
            entry.fault = TakeRefusal(responder.Get());
         }
      } catch (const Pelion::Exception& e) {
         LogAt(GetProviderLogger(), Pelion::Service::kLogError,
               "Unexpected fault validating or filtering property: %1::%2: %3",
               entry.property->GetDeclaringType()->GetName(), entry.property->GetName(), e);
         entry.value = nullptr;
         entry.fault = CreateSystemError("unexpected error validating or filtering property");
      }
   }
}

} // namespace Ostra
