// Arrays of references: deep copy, size, equality and difference; the size functions.
#include "ostra/Array.h"

#include "ostra/Equality.h"
#include "ostra/TypeRecords.h"

#include <stdexcept>

namespace Ostra {

namespace {

constexpr size_t kMaxCloneLength = 1073741823;

} // namespace

DataArrayBase::DataArrayBase(const DataArrayBase& other) : Collection(other) {
   if (other.elements.size() > kMaxCloneLength) {
      throw std::length_error("vector::reserve");
   }
   elements.reserve(other.elements.size());
   for (const Pelion::Ref<Any>& element : other.elements) {
      elements.emplace_back(element ? element->Clone() : nullptr);
   }
}

uint32_t DataArrayBase::GetSize(SizeFn sizeFn) const {
   uint32_t total = sizeFn(sizeof(DataArrayBase)) +
                    sizeFn(static_cast<uint32_t>(elements.capacity() * sizeof(Pelion::Ref<Any>)));
   for (const Pelion::Ref<Any>& element : elements) {
      if (element) {
         total += element->GetSize(sizeFn);
      }
   }
   return total;
}

bool DataArrayBase::IsEqual(const Any* other, bool partial) const {
   return AreArraysEqual(this, dynamic_cast<const DataArrayBase*>(other), 0, partial);
}

void DataArrayBase::DiffProperties(const Any* other, const std::string& prefix,
                                   DiffResult& out) const {
   DiffDataArrays(this, dynamic_cast<const DataArrayBase*>(other), prefix, FieldFlag::kArray, out);
}

uint32_t AllocatorChunkSize(uint32_t bytes) {
   if (bytes == 0) {
      return 0;
   }
   if (bytes <= 4) {
      return 16;
   }
   return (bytes + 11) & ~7u;
}

uint32_t ExactSize(uint32_t bytes) {
   return bytes;
}

uint32_t GetMemorySize(const Any* value, bool rounded) {
   if (value == nullptr) {
      return 0;
   }
   return value->GetSize(rounded ? &AllocatorChunkSize : &ExactSize);
}

} // namespace Ostra
