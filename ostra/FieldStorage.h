// How generated data objects hold their members: the contract between the generator and the
// runtime's field functions.
//
// - required plain values, strings and string wrappers: the value itself;
// - optional boolean: OptionalBool, one byte (0 false, 1 true, 255 unset);
// - other optional plain values, strings and enumerations: Pelion::Optional<T>;
// - anyType, data objects and faults: Pelion::Ref<T> (null when unset); managed-object
//   references: Pelion::Ref<MoRef>;
// - arrays: ArrayMember<Array<T>> or ArrayMember<DataArray<T>>, created empty on first read;
//   an empty array counts as unset.
#pragma once

#include "ostra/Array.h"
#include "ostra/CheckedCast.h"
#include "pelion/core/Ref.h"

#include <atomic>
#include <cstdint>

namespace Ostra {

class OptionalBool {
public:
   static constexpr uint8_t kUnset = 255;

   OptionalBool() = default;
   OptionalBool(bool value) : byte(value ? 1 : 0) {}

   // Any byte with its top bit set counts as unset.
   bool IsSet() const noexcept { return (byte & 0x80) == 0; }
   bool GetValue() const noexcept { return byte == 1; }
   OptionalBool& operator=(bool value) noexcept {
      byte = value ? 1 : 0;
      return *this;
   }
   void Reset() noexcept { byte = kUnset; }
   uint8_t& GetByte() noexcept { return byte; }
   const uint8_t& GetByte() const noexcept { return byte; }

   friend bool operator==(const OptionalBool& a, const OptionalBool& b) { return a.byte == b.byte; }

private:
   uint8_t byte = kUnset;
};

// A counted array member installed by atomic exchange, so that racing first readers of an
// unset member agree on one array without a lock. Other writes are the object owner's to
// serialise.
template <typename A> class ArrayMember {
public:
   ArrayMember() = default;
   ArrayMember(const ArrayMember&) = delete;
   ArrayMember& operator=(const ArrayMember&) = delete;
   ~ArrayMember() { Drop(held.exchange(nullptr, std::memory_order_acq_rel)); }

   // The held array, or null.
   A* Get() const noexcept { return held.load(std::memory_order_acquire); }

   // The held array, made empty on first use; the loser of a race releases its own.
   A* GetOrCreate() const {
      A* existing = Get();
      if (existing != nullptr) {
         return existing;
      }
      A* made = new A();
      made->IncRef();
      if (held.compare_exchange_strong(existing, made, std::memory_order_acq_rel)) {
         return made;
      }
      made->DecRef();
      return existing;
   }

   // Holds `value` (null allowed); the new reference is taken before the old one goes.
   void Set(A* value) {
      if (value != nullptr) {
         value->IncRef();
      }
      Drop(held.exchange(value, std::memory_order_acq_rel));
   }

   // Installs a checked `value`: TypeMismatchException, member unchanged, when it is another
   // class.
   void SetChecked(Any* value) { Set(CheckedCast<A>(value)); }

   // Exchanges the member with a generic holder, which must hold A or null.
   void Swap(Pelion::Ref<Any>& other) {
      A* incoming = CheckedCast<A>(other.Get());
      if (incoming != nullptr) {
         incoming->IncRef();
      }
      A* old = held.exchange(incoming, std::memory_order_acq_rel);
      other = old;
      Drop(old);
   }

   // A copy for a clone: the array cloned deeply, null stays null.
   void CloneFrom(const ArrayMember& source) {
      if (A* array = source.Get()) {
         Set(array->Clone());
      }
   }

private:
   static void Drop(A* array) {
      if (array != nullptr) {
         array->DecRef();
      }
   }

   mutable std::atomic<A*> held{nullptr};
};

template <typename A> A* GetOrCreateArray(const ArrayMember<A>& member) {
   return member.GetOrCreate();
}
template <typename A> A* GetNonEmptyArray(const ArrayMember<A>& member) {
   A* array = member.Get();
   return array != nullptr && array->GetLength() > 0 ? array : nullptr;
}

} // namespace Ostra
