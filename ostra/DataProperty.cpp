// Generic reads and writes of data-object fields through the descriptor's field functions.
#include "ostra/DataPropertyImpl.h"

#include "ostra/Any.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataObject.h"
#include "ostra/EnumType.h"
#include "ostra/Primitive.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"

namespace Ostra {

namespace {

bool KindIn(int32_t kind, int32_t low, int32_t high) {
   return kind >= low && kind <= high;
}

} // namespace

DataPropertyImpl::DataPropertyImpl(const PropertyRecord& record, const DataDescriptor& descriptor,
                                   int32_t index)
    : DataFieldBase<DataProperty>(record), descriptor(descriptor), index(index) {}

void DataPropertyImpl::RequireKind(int32_t low, int32_t high) const {
   Type* type = GetType();
   if (!KindIn(type->GetKind(), low, high)) {
      throw Pelion::TypeMismatchException(type->GetName());
   }
}

template <typename T> T DataPropertyImpl::Read(const Any* object, int32_t kind) const {
   RequireKind(kind, kind);
   return *static_cast<const T*>(descriptor.getFieldPointer(object, index));
}

template <typename T>
void DataPropertyImpl::Write(Any* object, int32_t kind, const T& value) const {
   RequireKind(kind, kind);
   descriptor.setField(object, index, &value);
}

bool DataPropertyImpl::GetBool(const Any* o) const {
   return Read<bool>(o, Kind::kBoolean);
}
void DataPropertyImpl::SetBool(Any* o, bool v) const {
   Write(o, Kind::kBoolean, v);
}
signed char DataPropertyImpl::GetByte(const Any* o) const {
   return Read<signed char>(o, Kind::kByte);
}
void DataPropertyImpl::SetByte(Any* o, signed char v) const {
   Write(o, Kind::kByte, v);
}
short DataPropertyImpl::GetShort(const Any* o) const {
   return Read<short>(o, Kind::kShort);
}
void DataPropertyImpl::SetShort(Any* o, short v) const {
   Write(o, Kind::kShort, v);
}
int DataPropertyImpl::GetInt(const Any* o) const {
   return Read<int>(o, Kind::kInt);
}
void DataPropertyImpl::SetInt(Any* o, int v) const {
   Write(o, Kind::kInt, v);
}
long long DataPropertyImpl::GetLong(const Any* o) const {
   return Read<long long>(o, Kind::kLong);
}
void DataPropertyImpl::SetLong(Any* o, long long v) const {
   Write(o, Kind::kLong, v);
}
float DataPropertyImpl::GetFloat(const Any* o) const {
   return Read<float>(o, Kind::kFloat);
}
void DataPropertyImpl::SetFloat(Any* o, float v) const {
   Write(o, Kind::kFloat, v);
}
double DataPropertyImpl::GetDouble(const Any* o) const {
   return Read<double>(o, Kind::kDouble);
}
void DataPropertyImpl::SetDouble(Any* o, double v) const {
   Write(o, Kind::kDouble, v);
}
Pelion::System::DateTime DataPropertyImpl::GetDateTime(const Any* o) const {
   return Read<Pelion::System::DateTime>(o, Kind::kDateTime);
}
void DataPropertyImpl::SetDateTime(Any* o, const Pelion::System::DateTime& v) const {
   Write(o, Kind::kDateTime, v);
}
Uri DataPropertyImpl::GetUri(const Any* o) const {
   return Read<Uri>(o, Kind::kUri);
}
void DataPropertyImpl::SetUri(Any* o, const Uri& v) const {
   Write(o, Kind::kUri, v);
}
std::vector<unsigned char> DataPropertyImpl::GetBinary(const Any* o) const {
   return Read<std::vector<unsigned char>>(o, Kind::kBinary);
}
void DataPropertyImpl::SetBinary(Any* o, const std::vector<unsigned char>& v) const {
   Write(o, Kind::kBinary, v);
}

// The four text kinds are stored as distinct classes, so each is converted on its own.
void DataPropertyImpl::RequireText() const {
   Type* type = GetType();
   int32_t kind = type->GetKind();
   if (kind != Kind::kString && !KindIn(kind, Kind::kTypeName, Kind::kPropertyPath)) {
      throw Pelion::TypeMismatchException(type->GetName());
   }
}

std::string DataPropertyImpl::GetString(const Any* object) const {
   RequireText();
   int32_t kind = GetType()->GetKind();
   const void* p = descriptor.getFieldPointer(object, index);
   switch (kind) {
   case Kind::kString:
      return *static_cast<const std::string*>(p);
   case Kind::kTypeName:
      return static_cast<const TypeName*>(p)->GetText();
   case Kind::kMethodName:
      return static_cast<const MethodName*>(p)->GetText();
   default:
      return static_cast<const PropertyPath*>(p)->GetText();
   }
}

void DataPropertyImpl::SetString(Any* object, const std::string& value) const {
   RequireText();
   switch (GetType()->GetKind()) {
   case Kind::kString:
      descriptor.setField(object, index, &value);
      return;
   case Kind::kTypeName: {
      TypeName text(value);
      descriptor.setField(object, index, &text);
      return;
   }
   case Kind::kMethodName: {
      MethodName text(value);
      descriptor.setField(object, index, &text);
      return;
   }
   case Kind::kPropertyPath: {
      PropertyPath text(value);
      descriptor.setField(object, index, &text);
      return;
   }
   default:
      throw Pelion::TypeMismatchException(GetType()->GetName());
   }
}

std::string DataPropertyImpl::GetEnumName(const Any* object) const {
   RequireKind(Kind::kEnum, Kind::kEnum);
   int32_t ordinal = 0;
   descriptor.getField(const_cast<Any*>(object), index, &ordinal);
   return CheckedCast<EnumType>(GetType())->GetName(ordinal);
}

void DataPropertyImpl::SetEnumName(Any* object, const std::string& name) const {
   RequireKind(Kind::kEnum, Kind::kEnum);
   int32_t ordinal = CheckedCast<EnumType>(GetType())->GetOrdinal(name);
   descriptor.setField(object, index, &ordinal);
}

void DataPropertyImpl::GetObject(Any* object, Pelion::Ref<Any>& out) const {
   int32_t kind = GetType()->GetKind();
   if (kind != Kind::kAny) {
      RequireKind(Kind::kDataObject, Kind::kArray);
   }
   descriptor.getField(object, index, &out);
}

void DataPropertyImpl::SetObject(Any* object, Any* value) const {
   int32_t kind = GetType()->GetKind();
   if (kind != Kind::kAny) {
      RequireKind(Kind::kDataObject, Kind::kArray);
   }
   Pelion::Ref<Any> holder(value);
   descriptor.setField(object, index, &holder);
}

bool DataPropertyImpl::IsSet(const Any* object) const {
   return descriptor.isFieldSet(object, index);
}

void DataPropertyImpl::Reset(Any* object) const {
   if (!IsOptional()) {
      throw Pelion::TypeMismatchException(Pelion::FormatString(
          "Non-optional data field is unset: %1, %2", GetName(), object->GetType()->GetName()));
   }
   descriptor.resetField(object, index);
}

void DataPropertyImpl::GetValue(Any* object, Pelion::Ref<Any>& out) const {
   const void* p = descriptor.getFieldPointer(object, index);
   if (p == nullptr) {
      if (!IsOptional() && IsArray()) {
         descriptor.getField(object, index, &out);
      } else {
         out = nullptr;
      }
      return;
   }
   Type* type = GetType();
   switch (type->GetKind()) {
   case Kind::kBoolean:
      out = GetBoxedBool(*static_cast<const bool*>(p));
      return;
   case Kind::kByte:
      out = Primitive<signed char>::Create(*static_cast<const signed char*>(p));
      return;
   case Kind::kShort:
      out = Primitive<short>::Create(*static_cast<const short*>(p));
      return;
   case Kind::kInt:
      out = Primitive<int>::Create(*static_cast<const int*>(p));
      return;
   case Kind::kLong:
      out = Primitive<long long>::Create(*static_cast<const long long*>(p));
      return;
   case Kind::kFloat:
      out = Primitive<float>::Create(*static_cast<const float*>(p));
      return;
   case Kind::kDouble:
      out = Primitive<double>::Create(*static_cast<const double*>(p));
      return;
   case Kind::kString:
      out = Primitive<std::string>::Create(*static_cast<const std::string*>(p));
      return;
   case Kind::kDateTime:
      out = Primitive<Pelion::System::DateTime>::Create(
          *static_cast<const Pelion::System::DateTime*>(p));
      return;
   case Kind::kUri:
      out = Primitive<Uri>::Create(*static_cast<const Uri*>(p));
      return;
   case Kind::kBinary:
      out = Primitive<std::vector<unsigned char>>::Create(
          *static_cast<const std::vector<unsigned char>*>(p));
      return;
   case Kind::kTypeName:
      out = Primitive<TypeName>::Create(*static_cast<const TypeName*>(p));
      return;
   case Kind::kMethodName:
      out = Primitive<MethodName>::Create(*static_cast<const MethodName*>(p));
      return;
   case Kind::kPropertyPath:
      out = Primitive<PropertyPath>::Create(*static_cast<const PropertyPath*>(p));
      return;
   case Kind::kEnum:
      CheckedCast<EnumType>(type)->CreateValue(*static_cast<const int32_t*>(p), out);
      return;
   case Kind::kAny:
   case Kind::kDataObject:
   case Kind::kFault:
   case Kind::kManagedObject:
   case Kind::kArray:
      out = const_cast<Any*>(static_cast<const Any*>(p));
      return;
   default:
      throw Pelion::TypeMismatchException();
   }
}

namespace {

template <typename T> const T& Unbox(Any* value) {
   return CheckedCast<Primitive<T>>(value)->GetValue();
}

} // namespace

void DataPropertyImpl::SetValue(Any* object, Any* value) const {
   if (value == nullptr && IsOptional()) {
      Reset(object);
      return;
   }
   Type* type = GetType();
   switch (type->GetKind()) {
   case Kind::kBoolean:
      SetBool(object, Unbox<bool>(value));
      return;
   case Kind::kByte:
      SetByte(object, Unbox<signed char>(value));
      return;
   case Kind::kShort:
      SetShort(object, Unbox<short>(value));
      return;
   case Kind::kInt:
      SetInt(object, Unbox<int>(value));
      return;
   case Kind::kLong:
      SetLong(object, Unbox<long long>(value));
      return;
   case Kind::kFloat:
      SetFloat(object, Unbox<float>(value));
      return;
   case Kind::kDouble:
      SetDouble(object, Unbox<double>(value));
      return;
   case Kind::kString:
      SetString(object, Unbox<std::string>(value));
      return;
   case Kind::kDateTime:
      SetDateTime(object, Unbox<Pelion::System::DateTime>(value));
      return;
   case Kind::kUri:
      SetUri(object, Unbox<Uri>(value));
      return;
   case Kind::kBinary:
      SetBinary(object, Unbox<std::vector<unsigned char>>(value));
      return;
   case Kind::kTypeName:
      descriptor.setField(object, index, &Unbox<TypeName>(value));
      return;
   case Kind::kMethodName:
      descriptor.setField(object, index, &Unbox<MethodName>(value));
      return;
   case Kind::kPropertyPath:
      descriptor.setField(object, index, &Unbox<PropertyPath>(value));
      return;
   case Kind::kEnum: {
      int32_t ordinal = CheckedCast<EnumType>(type)->GetValueOrdinal(value);
      descriptor.setField(object, index, &ordinal);
      return;
   }
   case Kind::kDataObject:
   case Kind::kFault:
   case Kind::kManagedObject:
   case Kind::kArray:
      if (value == nullptr || value->GetType()->GetKind() != type->GetKind()) {
         throw Pelion::TypeMismatchException(type->GetName());
      }
      SetObject(object, value);
      return;
   case Kind::kAny:
      SetObject(object, value);
      return;
   default:
      throw Pelion::TypeMismatchException();
   }
}

const void* DataPropertyImpl::GetValuePointer(const Any* object) const {
   return descriptor.getFieldPointer(object, index);
}

void DataPropertyImpl::Swap(Any* object, void* other) const {
   descriptor.swapField(object, index, other);
}

} // namespace Ostra
