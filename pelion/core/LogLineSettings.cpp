// Process-wide settings of the log line: component name, prefix form and fast path.
#include "pelion/core/LogLineSettings.h"

#include "pelion/core/Exception.h"

#include <atomic>
#include <cstring>

namespace Pelion::Service {

namespace {

constexpr size_t kMaxComponentName = 48;

char componentName[kMaxComponentName + 1] = "-";
// Atomic only so that a late change is no data race; start-up sets them before threads log.
std::atomic<bool> useOldLogPrefix{false};
std::atomic<bool> useFastPath{true};

} // namespace

void SetComponentName(const std::string& name) {
   if (name.empty()) {
      throw InvalidArgumentException(
          "Component name is empty string. Must be 1-48 USASCII characters.");
   }
   if (name.size() > kMaxComponentName) {
      throw InvalidArgumentException(
          "Component name is longer than 48 bytes. Must be 1-48 USASCII characters.");
   }
   std::memcpy(componentName, name.c_str(), name.size() + 1);
}

const char* GetComponentName() {
   return componentName;
}

void SetUseOldLogPrefix(bool value) {
   useOldLogPrefix.store(value, std::memory_order_relaxed);
}

bool GetUseOldLogPrefix() {
   return useOldLogPrefix.load(std::memory_order_relaxed);
}

void SetUseFastPath(bool value) {
   useFastPath.store(value, std::memory_order_relaxed);
}

bool GetUseFastPath() {
   return useFastPath.load(std::memory_order_relaxed);
}

} // namespace Pelion::Service
