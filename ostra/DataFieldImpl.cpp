// Field descriptors: flags, version and the lazily resolved type.
#include "ostra/DataFieldImpl.h"

#include "ostra/ArrayType.h"
#include "ostra/DataObjectType.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/TypeMap.h"
#include "ostra/Version.h"

namespace Ostra {

template <typename Base>
DataFieldBase<Base>::DataFieldBase(const char* name, const char* privilege, const char* auxiliary,
                                   const TypeRecord* record, int32_t flags, const char* version)
    : name(name), privilege(privilege != nullptr ? privilege : ""),
      auxiliary(auxiliary != nullptr ? auxiliary : ""), record(record), flags(flags),
      version(Ostra::GetVersion(version)) {}

template <typename Base> Type* DataFieldBase<Base>::Resolve() const {
   Type* type = resolved.load(std::memory_order_acquire);
   if (type != nullptr || record == nullptr) {
      return type;
   }
   Type* found = GetTypeMap()->LookupType(record->name);
   if ((flags & FieldFlag::kArray) != 0) {
      found = found->GetArrayType();
   }
   // Every racer finds the same type, so the first store wins without a loser to discard.
   resolved.compare_exchange_strong(type, found, std::memory_order_acq_rel);
   return found;
}

template <typename Base> Type* DataFieldBase<Base>::GetType() const {
   Type* type = Resolve();
   if ((flags & FieldFlag::kLink) != 0) {
      Type* text = Ostra::GetType<std::string>();
      return (flags & FieldFlag::kArray) != 0 ? text->GetArrayType() : text;
   }
   return type;
}

template <typename Base> Type* DataFieldBase<Base>::GetDeclaredType() const {
   return Resolve();
}

template <typename Base> int32_t DataFieldBase<Base>::GetValueKind() const {
   Type* type = GetType();
   return type == nullptr ? -1 : type->GetKind();
}

template <typename Base> bool DataFieldBase<Base>::IsPlainValue() const {
   int32_t kind = GetValueKind();
   return kind >= Kind::kBoolean && kind <= Kind::kEnum;
}

template <typename Base> bool DataFieldBase<Base>::IsVisibleIn(const Version* peer) const {
   return peer->IsCompatible(version);
}

template class DataFieldBase<DataField>;
template class DataFieldBase<DataProperty>;
template class DataFieldBase<ManagedProperty>;

} // namespace Ostra
