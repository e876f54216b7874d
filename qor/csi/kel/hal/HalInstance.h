// The holder of a proxy's process-wide instance, replaced on each creation of the Hal objects.
#pragma once

#include "pelion/core/Ref.h"

#include <mutex>
#include <utility>

template <typename T> class HalInstance {
public:
   static Pelion::Ref<T> Get() {
      std::lock_guard<std::mutex> hold(Lock());
      return Held();
   }
   // Returns the one held before, so that the caller releases it outside the lock.
   static Pelion::Ref<T> Replace(Pelion::Ref<T> made) {
      std::lock_guard<std::mutex> hold(Lock());
      std::swap(Held(), made);
      return made;
   }

private:
   static std::mutex& Lock() {
      static std::mutex lock;
      return lock;
   }
   static Pelion::Ref<T>& Held() {
      static Pelion::Ref<T>* held = new Pelion::Ref<T>();
      return *held;
   }
};
