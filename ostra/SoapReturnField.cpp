// The field under which a method's result is written: "returnval".
#include "ostra/SoapReturnField.h"

#include "lib/log/panic.h"
#include "ostra/Any.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/Type.h"

namespace Ostra {

namespace {

// Presents a method's result as a DataField, so code that works on fields can handle a return
// value too. The constructor settles the type through ResolveResultType and keeps the method's own
// result field, which may be null. Most getters forward to that field and fall back to a fixed
// answer when it is null; the type and both names do not depend on it afterwards.
const std::string kReturnval = "returnval";
// Getters return this by reference, so it has to be an object that outlives the call.
const std::string kEmpty;

// A task method gives its task type even when it has no result field; called plainly, it gives the
// result's own type, or null without one.
Type* ResolveResultType(const ManagedMethod* method, bool asPlainCall) {
   const DataField* result = method->GetResult();
   const bool ownResult = !method->IsTask() || asPlainCall;
   if (result == nullptr && ownResult) {
      return nullptr;
   }
   // A property getter is typed Any whatever the property holds, so the value's real type differs
   // from the declared one.
   if (method->GetProperty() != nullptr) {
      return GetType<Any>();
   }
   // The result is not null here, because the first test has already returned for that case.
   if (ownResult) {
      return result->GetType();
   }
   return method->GetTaskType();
}

} // namespace

// Only the pointer to the result field is kept, so that field has to outlive this object.
SoapReturnField::SoapReturnField(const ManagedMethod* method, bool asPlainCall)
    : result(method->GetResult()), type(ResolveResultType(method, asPlainCall)) {}

const std::string& SoapReturnField::GetName() const {
   return kReturnval;
}
const std::string& SoapReturnField::GetWireName() const {
   return kReturnval;
}

const std::string& SoapReturnField::GetPrivilege() const {
   return result != nullptr ? result->GetPrivilege() : kEmpty;
}

// A method without a result counts as optional, and IsVisibleIn likewise answers true for it.
bool SoapReturnField::IsOptional() const {
   return result == nullptr || result->IsOptional();
}

const std::string& SoapReturnField::GetAuxiliaryText() const {
   return result != nullptr ? result->GetAuxiliaryText() : kEmpty;
}

bool SoapReturnField::IsPlainValue() const {
   return result != nullptr && result->IsPlainValue();
}
bool SoapReturnField::IsReadOnly() const {
   return result != nullptr && result->IsReadOnly();
}
bool SoapReturnField::IsReservedFlag() const {
   return result != nullptr && result->IsReservedFlag();
}

bool SoapReturnField::IsLink() const {
   NOT_REACHED();
}
Type* SoapReturnField::GetDeclaredType() const {
   NOT_REACHED();
}

bool SoapReturnField::IsLinkable() const {
   return result != nullptr && result->IsLinkable();
}
bool SoapReturnField::IsArray() const {
   return result != nullptr && result->IsArray();
}
bool SoapReturnField::GetFlag6() const {
   return result != nullptr && result->GetFlag6();
}
bool SoapReturnField::GetFlag7() const {
   return result != nullptr && result->GetFlag7();
}
bool SoapReturnField::GetFlag8() const {
   return result != nullptr && result->GetFlag8();
}
Version* SoapReturnField::GetVersion() const {
   return result != nullptr ? result->GetVersion() : nullptr;
}
bool SoapReturnField::IsVisibleIn(const Version* version) const {
   return result == nullptr || result->IsVisibleIn(version);
}
bool SoapReturnField::IsSecret() const {
   return result != nullptr && result->IsSecret();
}
bool SoapReturnField::GetFlag10() const {
   return result != nullptr && result->GetFlag10();
}

} // namespace Ostra
