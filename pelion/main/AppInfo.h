// The product identity the application runs as.
#pragma once

#include "pelion/core/ObjectImpl.h"

#include <cstdint>
#include <string>

namespace Pelion::Service {

// Immutable once built.
class AppInfo : public ObjectImpl {
public:
   AppInfo(const std::string& name, const std::string& version, uint32_t buildNumber)
       : name(name), version(version), buildNumber(buildNumber) {}

   const std::string& GetName() const { return name; }
   const std::string& GetVersion() const { return version; }
   uint32_t GetBuildNumber() const { return buildNumber; }

private:
   const std::string name;
   const std::string version;
   const uint32_t buildNumber;
};

} // namespace Pelion::Service
