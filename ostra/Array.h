// Arrays of plain values and of value references, and the helpers of array fields.
#pragma once

#include "ostra/Any.h"
#include "ostra/ArrayType.h"
#include "ostra/Type.h"
#include "ostra/ValueTraits.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace Ostra {

// An array value. Not locked; the owner of the enclosing object serialises changes.
class Collection : public Any {
public:
   virtual uint32_t GetLength() const = 0;
};

// Plain values: numbers, texts, times, binary data, the string wrappers and enumerations.
template <typename T> class Array final : public Collection {
public:
   Array() = default;
   explicit Array(size_t count) : elements(count) {}
   explicit Array(std::vector<T> values) : elements(std::move(values)) {}

   std::vector<T>& GetElements() noexcept { return elements; }
   const std::vector<T>& GetElements() const noexcept { return elements; }

   uint32_t GetLength() const override { return static_cast<uint32_t>(elements.size()); }
   Type* GetType() const override { return Ostra::GetType<T>()->GetArrayType(); }
   // The object's own size is added unchanged; the storage and each element's buffer go
   // through sizeFn.
   uint32_t GetSize(SizeFn sizeFn) const override {
      uint32_t total =
          sizeof(Array) + sizeFn(static_cast<uint32_t>(elements.capacity() * sizeof(T)));
      if constexpr (!std::is_arithmetic_v<T> && !std::is_enum_v<T>) {
         for (const T& element : elements) {
            if (uint32_t bytes = HeapBytes(element)) {
               total += sizeFn(bytes);
            }
         }
      }
      return total;
   }
   Array* Clone() const override { return new Array(*this); }
   // False for null or another class; never throws.
   bool IsEqual(const Any* other, bool) const override {
      const Array* that = dynamic_cast<const Array*>(other);
      if (that == nullptr || that->elements.size() != elements.size()) {
         return false;
      }
      for (size_t i = 0; i < elements.size(); ++i) {
         if (!AreValuesEqual(elements[i], that->elements[i])) {
            return false;
         }
      }
      return true;
   }
   void DiffProperties(const Any* other, const std::string& prefix,
                       DiffResult& out) const override {
      if (!IsEqual(other, false)) {
         out.changed.push_back(prefix);
      }
   }

private:
   Array(const Array& other) : Collection(other), elements(other.elements) {}

   std::vector<T> elements;
};

// Counted references to values; an element may be null.
class DataArrayBase : public Collection {
public:
   using Elements = std::vector<Pelion::Ref<Any>>;

   Elements& GetElements() noexcept { return elements; }
   const Elements& GetElements() const noexcept { return elements; }

   virtual Type* GetElementType() const = 0;

   uint32_t GetLength() const override { return static_cast<uint32_t>(elements.size()); }
   Type* GetType() const override { return GetElementType()->GetArrayType(); }
   uint32_t GetSize(SizeFn sizeFn) const override;
   // Element-wise deep equality.
   bool IsEqual(const Any* other, bool partial) const override;
   // Keyed or positional element difference.
   void DiffProperties(const Any* other, const std::string& prefix, DiffResult& out) const override;

protected:
   DataArrayBase() = default;
   // A deep copy: every element cloned; length_error "vector::reserve" beyond 2^30 - 1.
   DataArrayBase(const DataArrayBase& other);

private:
   Elements elements;
};

// References to values of class T (a data object, fault, MoRef or Any).
template <typename T> class DataArray final : public DataArrayBase {
public:
   DataArray() = default;

   T* Get(size_t index) const { return static_cast<T*>(GetElements()[index].Get()); }
   void Append(T* value) { GetElements().emplace_back(value); }

   Type* GetElementType() const override { return Ostra::GetType<T>(); }
   uint32_t GetSize(SizeFn sizeFn) const override {
      return sizeFn(sizeof(DataArray)) + DataArrayBase::GetSize(sizeFn) -
             sizeFn(sizeof(DataArrayBase));
   }
   DataArray* Clone() const override { return new DataArray(*this); }

private:
   DataArray(const DataArray& other) = default;
};

// The array a field holds, or null when it holds none or an empty one: empty reads as unset.
inline Collection* GetNonEmptyArray(Collection* array) {
   return array != nullptr && array->GetLength() > 0 ? array : nullptr;
}

// 0 for null; otherwise the value's estimate, exact or with the allocator-chunk rule.
uint32_t GetMemorySize(const Any* value, bool rounded);
// 0 for 0, 16 for 1 to 4, otherwise n + 11 rounded down to a multiple of 8.
uint32_t AllocatorChunkSize(uint32_t bytes);
uint32_t ExactSize(uint32_t bytes);

} // namespace Ostra
