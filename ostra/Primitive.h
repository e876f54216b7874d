// A boxed plain value or enumeration value.
#pragma once

#include "ostra/Any.h"
#include "ostra/CheckedCast.h"
#include "ostra/Type.h"
#include "ostra/ValueTraits.h"
#include "pelion/core/Ref.h"

#include <utility>

namespace Ostra {

// Immutable after construction, so boxes are shared freely: Clone answers the same box.
template <typename T> class Primitive final : public Any {
public:
   explicit Primitive(T value) : value(std::move(value)) {}

   static Pelion::Ref<Any> Create(T value) {
      return Pelion::Ref<Any>(new Primitive(std::move(value)));
   }

   const T& GetValue() const noexcept { return value; }

   Type* GetType() const override { return Ostra::GetType<T>(); }
   uint32_t GetSize(SizeFn sizeFn) const override {
      return sizeFn(sizeof(Primitive)) + sizeFn(HeapBytes(value));
   }
   Any* Clone() const override { return const_cast<Primitive*>(this); }
   // TypeMismatchException when `other` boxes another type.
   bool IsEqual(const Any* other, bool) const override {
      return AreValuesEqual(value, CheckedCast<const Primitive>(other)->value);
   }
   void DiffProperties(const Any* other, const std::string& prefix,
                       DiffResult& out) const override {
      if (!IsEqual(other, false)) {
         out.changed.push_back(prefix);
      }
   }

private:
   const T value;
};

// The two shared boolean boxes, alive from load time until exit.
Any* GetBoxedBool(bool value);

} // namespace Ostra
