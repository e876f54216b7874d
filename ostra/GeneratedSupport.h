// Small helpers the generated data classes share.
#pragma once

#include "ostra/Equality.h"
#include "ostra/FieldStorage.h"
#include "ostra/ValueTraits.h"
#include "pelion/core/Optional.h"

namespace Ostra {

// Member equality as IsEqual and DiffProperties compare plain, optional and optional-boolean
// members; `partial` lets an unset member of the second value match.
template <typename T> bool AreMembersEqual(const T& a, const T& b, bool) {
   return AreValuesEqual(a, b);
}
template <typename T>
bool AreMembersEqual(const Pelion::Optional<T>& a, const Pelion::Optional<T>& b, bool partial) {
   bool equal = a.IsSet() == b.IsSet() && (!a.IsSet() || AreValuesEqual(*a, *b));
   return equal || (partial && !b.IsSet());
}
inline bool AreMembersEqual(const OptionalBool& a, const OptionalBool& b, bool partial) {
   return a.GetByte() == b.GetByte() || (partial && !b.IsSet());
}

// Memory of optional texts: a set string costs its object and its buffer.
inline uint32_t OptionalTextSize(const Pelion::Optional<std::string>& text, SizeFn sizeFn) {
   return text.IsSet() ? sizeFn(sizeof(std::string)) + sizeFn(HeapBytes(*text)) : 0;
}
template <typename T> uint32_t OptionalTextSize(const Pelion::Optional<T>& text, SizeFn sizeFn) {
   return text.IsSet() ? sizeFn(HeapBytes(*text)) : 0;
}

} // namespace Ostra

#include "ostra/CheckedCast.h"
#include "ostra/Primitive.h"
#include "ostra/TypeRecords.h"
#include "pelion/core/Exception.h"

#include <cstring>
#include <utility>

namespace Ostra {

// Exchanges a reference member with a generic holder, which must hold T or null.
template <typename T> void SwapMember(Pelion::Ref<T>& member, Pelion::Ref<Any>& other) {
   Pelion::Ref<T> incoming(CheckedCast<T>(other.Get()));
   other = member;
   member = incoming;
}

// Arguments of generated dispatchers: a missing required plain argument is refused with
// InvalidArgumentException naming the parameter; objects of the wrong class with
// TypeMismatchException.
inline Any* ArgumentAt(const Arguments& arguments, size_t index) {
   return index < arguments.size() ? arguments[index].Get() : nullptr;
}
template <typename T>
const T& ArgumentValue(const Arguments& arguments, size_t index, const char* name) {
   Any* value = ArgumentAt(arguments, index);
   if (value == nullptr) {
      throw Pelion::InvalidArgumentException(name);
   }
   return CheckedCast<Primitive<T>>(value)->GetValue();
}
template <typename T>
Pelion::Optional<T> ArgumentOptional(const Arguments& arguments, size_t index) {
   Any* value = ArgumentAt(arguments, index);
   if (value == nullptr) {
      return Pelion::Optional<T>();
   }
   return Pelion::Optional<T>(CheckedCast<Primitive<T>>(value)->GetValue());
}
template <typename T> T* ArgumentObject(const Arguments& arguments, size_t index) {
   return CheckedCast<T>(ArgumentAt(arguments, index));
}

// Results of generated dispatchers; booleans use the two shared boxes.
template <typename T> Pelion::Ref<Any> BoxValue(const T& value) {
   return Primitive<T>::Create(value);
}
inline Pelion::Ref<Any> BoxValue(bool value) {
   return GetBoxedBool(value);
}
template <typename T> Pelion::Ref<Any> BoxOptional(const Pelion::Optional<T>& value) {
   return value.IsSet() ? BoxValue(*value) : nullptr;
}

// Results of generated stubs, checked before they replace the caller's value: an object of
// the wrong class throws TypeMismatchException; a missing array becomes an empty one; a
// missing required plain value throws InvalidArgumentException "result".
template <typename A> Pelion::Ref<A> ResultArray(Any* result) {
   return result != nullptr ? Pelion::Ref<A>(CheckedCast<A>(result)) : Pelion::Ref<A>(new A());
}
template <typename T> Pelion::Optional<T> ResultOptional(Any* result) {
   return ArgumentOptional<T>(Arguments{result}, 0);
}
template <typename T> T ResultValue(Any* result) {
   return ArgumentValue<T>(Arguments{result}, 0, "result");
}

} // namespace Ostra
