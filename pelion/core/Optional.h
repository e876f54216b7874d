// A value with a set flag, for optional fields and optional settings.
#pragma once

#include <utility>

namespace Pelion {

// Unset at first. Assigning a value sets it; Reset clears the flag and the value. Two
// optionals are equal when both are unset, or both are set with equal values.
template <typename T> class Optional {
public:
   Optional() = default;
   Optional(const T& v) : value(v), isSet(true) {}
   Optional(T&& v) : value(std::move(v)), isSet(true) {}

   Optional& operator=(const T& v) {
      value = v;
      isSet = true;
      return *this;
   }
   Optional& operator=(T&& v) {
      value = std::move(v);
      isSet = true;
      return *this;
   }

   bool IsSet() const noexcept { return isSet; }
   // The value; a default-built one while unset.
   const T& GetValue() const noexcept { return value; }
   T& GetValue() noexcept { return value; }
   const T* operator->() const noexcept { return &value; }
   T* operator->() noexcept { return &value; }
   const T& operator*() const noexcept { return value; }
   T& operator*() noexcept { return value; }

   void Reset() {
      value = T();
      isSet = false;
   }
   void Swap(Optional& other) {
      using std::swap;
      swap(value, other.value);
      swap(isSet, other.isSet);
   }

   friend bool operator==(const Optional& a, const Optional& b) {
      if (a.isSet != b.isSet) {
         return false;
      }
      return !a.isSet || a.value == b.value;
   }

private:
   T value{};
   bool isSet = false;
};

} // namespace Pelion
