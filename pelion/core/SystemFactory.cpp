// Which system factory the process uses: a test's, else the platform's.
#include "pelion/core/SystemFactory.h"

#include "lib/log/panic.h"

#include <atomic>

namespace Pelion::System {

namespace {

std::atomic<SystemFactoryMaker> platformMaker{nullptr};
std::atomic<SystemFactory*> installed{nullptr};

SystemFactory* PlatformFactory() {
   static SystemFactory* const factory = [] {
      SystemFactoryMaker maker = platformMaker.load();
      if (maker == nullptr) {
         Panic("No system factory: the program links no platform\n");
      }
      return maker();
   }();
   return factory;
}

} // namespace

SystemFactory* GetSystemFactory() {
   SystemFactory* factory = installed.load();
   return factory != nullptr ? factory : PlatformFactory();
}

SystemFactory* SetSystemFactory(SystemFactory* factory) {
   SystemFactory* previous = installed.exchange(factory);
   return previous != nullptr ? previous : PlatformFactory();
}

void SetPlatformSystemFactoryMaker(SystemFactoryMaker maker) {
   platformMaker.store(maker);
}

} // namespace Pelion::System
