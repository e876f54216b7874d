// The counted reference through which objects are owned and passed.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace Pelion {

// Holds one reference to an object derived from Object (null allowed). The holder itself is
// a plain pointer: two threads must not write one holder, or read it while another writes
// it, without their own lock. Copying a holder no other thread writes is safe.
template <typename T> class Ref {
public:
   Ref() noexcept = default;
   Ref(std::nullptr_t) noexcept {}
   // Takes a reference; a failing first-reference hook has already deleted the object.
   Ref(T* object) : ptr(object) { Take(ptr); }
   Ref(const Ref& other) : ptr(other.ptr) { Take(ptr); }
   Ref(Ref&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
   template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
   Ref(const Ref<U>& other) : ptr(other.Get()) {
      Take(ptr);
   }
   template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
   Ref(Ref<U>&& other) noexcept : ptr(other.Detach()) {}
   ~Ref() { Drop(ptr); }

   // The new reference is taken before the old one is dropped, so self-assignment and
   // assigning an object only the old value keeps alive are safe. If taking it throws, the
   // holder keeps its old value.
   Ref& operator=(const Ref& other) { return Assign(other.ptr); }
   template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
   Ref& operator=(const Ref<U>& other) {
      return Assign(other.Get());
   }
   Ref& operator=(T* object) { return Assign(object); }
   Ref& operator=(std::nullptr_t) noexcept {
      Reset();
      return *this;
   }
   Ref& operator=(Ref&& other) noexcept {
      T* old = std::exchange(ptr, std::exchange(other.ptr, nullptr));
      Drop(old);
      return *this;
   }
   template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
   Ref& operator=(Ref<U>&& other) noexcept {
      T* old = std::exchange(ptr, other.Detach());
      Drop(old);
      return *this;
   }

   void Reset() noexcept { Drop(std::exchange(ptr, nullptr)); }
   void Swap(Ref& other) noexcept { std::swap(ptr, other.ptr); }

   // Hands the reference to the caller, who must drop it with DecRef.
   T* Detach() noexcept { return std::exchange(ptr, nullptr); }

   T* Get() const noexcept { return ptr; }
   T* operator->() const noexcept { return ptr; }
   T& operator*() const noexcept { return *ptr; }
   explicit operator bool() const noexcept { return ptr != nullptr; }

private:
   static void Take(T* object) {
      if (object != nullptr) {
         object->IncRef();
      }
   }
   static void Drop(T* object) noexcept {
      if (object != nullptr) {
         object->DecRef();
      }
   }
   Ref& Assign(T* object) {
      Take(object);
      Drop(std::exchange(ptr, object));
      return *this;
   }

   T* ptr = nullptr;
};

template <typename T, typename U> bool operator==(const Ref<T>& a, const Ref<U>& b) noexcept {
   return a.Get() == b.Get();
}
template <typename T, typename U> bool operator==(const Ref<T>& a, const U* b) noexcept {
   return a.Get() == b;
}
template <typename T> bool operator==(const Ref<T>& a, std::nullptr_t) noexcept {
   return a.Get() == nullptr;
}
// Orders by address, so holders can key ordered containers.
template <typename T, typename U> bool operator<(const Ref<T>& a, const Ref<U>& b) noexcept {
   return a.Get() < b.Get();
}

} // namespace Pelion
