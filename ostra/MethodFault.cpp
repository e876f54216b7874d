// The fault bases, their exception classes and the built-in fault descriptors.
#include "ostra/MethodFault.h"

#include "lib/log/panic.h"
#include "ostra/Array.h"
#include "ostra/BuiltinTypes.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataObjectType.h"
#include "ostra/Equality.h"
#include "ostra/NoFields.h"
#include "ostra/nalva/Nalva.h"

namespace Ostra {

// Turns fault data objects into C++ exceptions and describes the two base fault types to the type
// system. Throw and CreateException wrap the fault itself, which must not be null, in the
// exception class that belongs to its type. Copying, comparing and measuring a fault also take in
// its cause and its messages. Generic code reaches those two members by index through Fields,
// whose case numbers follow the rows of the property table, and the descriptors at the end join
// records, rows, field functions and factories.
MethodFault::Exception::Exception(MethodFault* fault)
    : Pelion::Exception(fault->GetType()->GetName()), fault(fault) {}

// Defined here rather than in the header, which only forward-declares DataArray and
// LocalizableMessage.
MethodFault::MethodFault() = default;
MethodFault::~MethodFault() = default;

// Clone is virtual, so a RuntimeFault cause stays a RuntimeFault in the copy. The copying
// recurses: a fault with a cause that has its own cause makes three new objects, and a chain that
// led back to itself would never end.
MethodFault::MethodFault(const MethodFault& other) : DynamicData(other), message(other.message) {
   if (other.faultCause) {
      faultCause = other.faultCause->Clone();
   }
   faultMessage.CloneFrom(other.faultMessage);
}

// Although const, this fills the member on first read. Code that must only look uses Get or
// GetNonEmptyArray instead, as GetSize and IsSet do.
DataArray<LocalizableMessage>* MethodFault::GetFaultMessage() const {
   return faultMessage.GetOrCreate();
}

void MethodFault::SetFaultMessage(DataArray<LocalizableMessage>* messages) {
   faultMessage.Set(messages);
}

// The namespace has to be spelled out, because inside the class the plain name GetType finds this
// member.
Type* MethodFault::GetType() const {
   return Ostra::GetType<MethodFault>();
}

DataObjectType* MethodFault::GetDataType() const {
   return static_cast<DataObjectType*>(Ostra::GetType<MethodFault>());
}

// sizeof(MethodFault) already contains the DynamicData part, so that part is taken out of the
// base's total. If sizeFn returned its argument, with sizes 120 and 40 and a base total of 56, the
// sum would be 120 + 56 - 40 = 136, plus the text's capacity.
uint32_t MethodFault::GetSize(SizeFn sizeFn) const {
   uint32_t total = sizeFn(sizeof(MethodFault)) + DynamicData::GetSize(sizeFn) -
                    sizeFn(sizeof(DynamicData)) + sizeFn(static_cast<uint32_t>(message.capacity()));
   if (faultCause) {
      total += faultCause->GetSize(sizeFn);
   }
   if (const auto* messages = faultMessage.Get()) {
      total += messages->GetSize(sizeFn);
   }
   return total;
}

MethodFault* MethodFault::Clone() const {
   return new MethodFault(*this);
}

// The null test comes before the cast so that null answers false. The text is compared before the
// cause, which may recurse through a whole chain.
bool MethodFault::IsEqual(const Any* other, bool partial) const {
   if (other == nullptr) {
      return false;
   }
   const auto* that = CheckedCast<const MethodFault>(other);
   return DynamicData::IsEqual(other, partial) && message == that->message &&
          AreEqual(faultCause.Get(), that->faultCause.Get(), 0, partial) &&
          AreArraysEqual(faultMessage.Get(), that->faultMessage.Get(), FieldFlag::kArray, partial);
}

// The exception keeps a counted reference to this object, so the fault should be a heap object
// managed by Ref, not a local variable.
void MethodFault::Throw() {
   throw Exception(this);
}

Pelion::Exception* MethodFault::CreateException() {
   return new Exception(this);
}

Type* RuntimeFault::GetType() const {
   return Ostra::GetType<RuntimeFault>();
}

DataObjectType* RuntimeFault::GetDataType() const {
   return static_cast<DataObjectType*>(Ostra::GetType<RuntimeFault>());
}

// Same sum as in MethodFault::GetSize: the base total replaces its own sizeof share, so cause,
// text and messages are counted once.
uint32_t RuntimeFault::GetSize(SizeFn sizeFn) const {
   return sizeFn(sizeof(RuntimeFault)) + MethodFault::GetSize(sizeFn) - sizeFn(sizeof(MethodFault));
}

// The defaulted copy constructor runs MethodFault's, so this copy is deep as well.
RuntimeFault* RuntimeFault::Clone() const {
   return new RuntimeFault(*this);
}

// Exception means RuntimeFault::Exception here. Without this override the inherited Throw would
// raise MethodFault::Exception, and a handler for RuntimeFault::Exception would miss it. A fault
// class with its own exception class must override CreateException for the same reason.
void RuntimeFault::Throw() {
   throw Exception(this);
}

Pelion::Exception* RuntimeFault::CreateException() {
   return new Exception(this);
}

// Index 0 is faultCause, 1 faultMessage; any other index is a broken generated table.
struct MethodFault::Fields {
   // The cast is unchecked: callers must pass a MethodFault or an object of a class derived from
   // it.
   static MethodFault& Of(Any* object) { return *static_cast<MethodFault*>(object); }
   static const MethodFault& Of(const Any* object) {
      return *static_cast<const MethodFault*>(object);
   }

   // `out` must point to a Ref<Any>. Reading index 1 creates the array if there is none, so the
   // holder receives an empty array rather than null.
   static void Get(Any* object, int32_t index, void* out) {
      auto& holder = *static_cast<Pelion::Ref<Any>*>(out);
      switch (index) {
      case 0:
         holder = Of(object).faultCause;
         return;
      case 1:
         holder = Of(object).faultMessage.GetOrCreate();
         return;
      default:
         NOT_REACHED();
      }
   }
   // Lends a pointer without adding a reference; an empty array answers null, unlike in Get. The
   // cast to Any comes before the loss of type to void, so that a reader can cast back to Any.
   static const void* GetPointer(const Any* object, int32_t index) {
      switch (index) {
      case 0:
         return static_cast<const Any*>(Of(object).faultCause.Get());
      case 1:
         return static_cast<const Any*>(GetNonEmptyArray(Of(object).faultMessage));
      default:
         NOT_REACHED();
      }
   }
   // `value` points to a Ref<Any>. For the cause, the cast is evaluated before the assignment, so
   // a type mismatch throws with the old cause still in place.
   static void Set(Any* object, int32_t index, const void* value) {
      Any* given = static_cast<const Pelion::Ref<Any>*>(value)->Get();
      switch (index) {
      case 0:
         Of(object).faultCause = CheckedCast<MethodFault>(given);
         return;
      case 1:
         Of(object).faultMessage.SetChecked(given);
         return;
      default:
         NOT_REACHED();
      }
   }
   static void Swap(Any* object, int32_t index, void* other) {
      auto& holder = *static_cast<Pelion::Ref<Any>*>(other);
      switch (index) {
      case 0: {
         // Takes its own reference first, because the next line overwrites the holder and might
         // otherwise free the incoming fault. A mismatch throws here, before either side has
         // changed.
         Pelion::Ref<MethodFault> incoming(CheckedCast<MethodFault>(holder.Get()));
         holder = Of(object).faultCause;
         Of(object).faultCause = incoming;
         return;
      }
      case 1:
         Of(object).faultMessage.Swap(holder);
         return;
      default:
         NOT_REACHED();
      }
   }
   static bool IsSet(const Any* object, int32_t index) {
      switch (index) {
      case 0:
         return static_cast<bool>(Of(object).faultCause);
      case 1:
         return GetNonEmptyArray(Of(object).faultMessage) != nullptr;
      default:
         NOT_REACHED();
      }
   }
   static void Reset(Any* object, int32_t index) {
      switch (index) {
      case 0:
         Of(object).faultCause = nullptr;
         return;
      case 1:
         // Installs a new array instead of emptying the old one, so anyone still holding the old
         // array keeps its messages.
         Of(object).faultMessage.Set(new DataArray<LocalizableMessage>());
         return;
      default:
         NOT_REACHED();
      }
   }
};

namespace {

const char kVersion0[] = "nalva.version.version0";
const char kVersion1[] = "nalva.version.version1";

const TypeRecord kMethodFaultRecord{Kind::kFault, "nalva.MethodFault", "MethodFault", kVersion0};
const TypeRecord kRuntimeFaultRecord{Kind::kFault, "nalva.RuntimeFault", "RuntimeFault", kVersion0};
const TypeRecord kDynamicDataRecord{Kind::kDataObject, "nalva.DynamicData", "DynamicData",
                                    kVersion0};
const TypeRecord kLocalizableMessageRecord{Kind::kDataObject, "nalva.LocalizableMessage",
                                           "LocalizableMessage", kVersion1};

// Row order is the index passed to Fields: row 0 is faultCause, row 1 faultMessage. A new property
// needs a row and a matching case in each of the six functions; the all-null row stays last.
const PropertyRecord kMethodFaultProperties[] = {
    {"faultCause", nullptr, nullptr, &kMethodFaultRecord, FieldFlag::kOptional, kVersion1},
    {"faultMessage", nullptr, nullptr, &kLocalizableMessageRecord,
     FieldFlag::kArray | FieldFlag::kOptional, kVersion1},
    {nullptr, nullptr, nullptr, nullptr, -1, nullptr},
};

Any* CreateMethodFault() {
   return new MethodFault();
}
DataArrayBase* CreateMethodFaultArray() {
   return new DataArray<MethodFault>();
}
Any* CreateRuntimeFault() {
   return new RuntimeFault();
}
DataArrayBase* CreateRuntimeFaultArray() {
   return new DataArray<RuntimeFault>();
}

// The entries are positional. Get and Swap have the same signature, so exchanging them would still
// compile.
const DataDescriptor kMethodFaultDescriptor{&kMethodFaultRecord,
                                            &kDynamicDataRecord,
                                            kMethodFaultProperties,
                                            &MethodFault::Fields::Get,
                                            &MethodFault::Fields::GetPointer,
                                            &MethodFault::Fields::Set,
                                            &MethodFault::Fields::Swap,
                                            &MethodFault::Fields::IsSet,
                                            &MethodFault::Fields::Reset,
                                            &CreateMethodFault,
                                            &CreateMethodFaultArray,
                                            0};

// There are no rows of its own, hence the null table and NoFields; the base record links to
// MethodFault, which describes the inherited properties.
const DataDescriptor kRuntimeFaultDescriptor{
    &kRuntimeFaultRecord, &kMethodFaultRecord,      nullptr,
    &NoFields::Get,       &NoFields::GetPointer,    &NoFields::Set,
    &NoFields::Swap,      &NoFields::IsSet,         &NoFields::Reset,
    &CreateRuntimeFault,  &CreateRuntimeFaultArray, 0};

} // namespace

const DataDescriptor& GetMethodFaultDescriptor() {
   return kMethodFaultDescriptor;
}

const DataDescriptor& GetRuntimeFaultDescriptor() {
   return kRuntimeFaultDescriptor;
}

} // namespace Ostra
