// What the host-agent proxies share: the "Hal" logger, the API-version gate, the stubs they
// call through and the one form of their property-collector filters.
#pragma once

#include "gen/nalva/query/PropertyCollector/FilterSpec.h"
#include "gen/tovan/HostSystem.h"
#include "ostra/LogAt.h"
#include "ostra/ManagedObject.h"
#include "ostra/PropertyPath.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/hal/HalCnx.h"

#include <string>
#include <vector>

namespace HalProxyAccess {

// The child "Hal" of the default logger, made on first use.
Pelion::Service::Logger* Logger();

template <typename... Args> void LogAt(int32_t level, const char* format, const Args&... args) {
   Ostra::LogAt(Logger(), level, format, args...);
}

// The negotiated version's name, "UNKNOWN" without one.
std::string NegotiatedVersionName();

// Whether the negotiated version is `versionId` or can be served as it; false without one.
bool IsHostAgentVersionAtLeast(const std::string& versionId);

// HostCommunication when the connection holds no host system.
void GetHostSystemStub(Pelion::Ref<Tovan::HostSystem>& out);

// HostNotReachable without a client adapter, HostCommunication when no stub can be made.
template <typename T> void GetObjectStub(const std::string& id, Pelion::Ref<T>& out) {
   HalCnx::MakeStub(id, out);
}

// Throws HostCommunication.
[[noreturn]] void ThrowHostCommunication();

// How a listener's filter reaches its objects from the root.
struct FilterShape {
   enum class SelectSet { kEmpty, kAbsent, kTraversal };
   bool skip = false;
   SelectSet selectSet = SelectSet::kEmpty;
   // With kTraversal only.
   std::string traversalName;
   std::string traversalType;
   std::string traversalPath;
   // The wire type name of the watched objects.
   std::string watchedType;
};

// One object spec on `root` and one property spec of `paths`, in order;
// HostCommunication when the connection holds no root.
void BuildFilterSpec(Ostra::ManagedObject* root, const FilterShape& shape,
                     const std::vector<Ostra::PropertyPath>& paths,
                     Pelion::Ref<Ostra::Core::PropertyCollector::FilterSpec>& out);

} // namespace HalProxyAccess
