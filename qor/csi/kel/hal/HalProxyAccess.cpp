// What the host-agent proxies share.
#include "qor/csi/kel/hal/HalProxyAccess.h"

#include "gen/ServiceVersionDiscovery.h"
#include "gen/nalva/query/PropertyCollector/ObjectSpec.h"
#include "gen/nalva/query/PropertyCollector/PropertySpec.h"
#include "gen/nalva/query/PropertyCollector/TraversalSpec.h"
#include "ostra/Version.h"
#include "ostra/nalva/fault/HostCommunication.h"
#include "qor/common/QorLoggers.h"

using Pelion::Ref;
using HalFilterSpecs = Ostra::Core::PropertyCollector;

namespace HalProxyAccess {

Pelion::Service::Logger* Logger() {
   return QorGetModuleLogger("Hal");
}

std::string NegotiatedVersionName() {
   Ostra::Version* version = HalCnx::GetNegotiatedVersion();
   return version != nullptr ? version->GetName() : std::string("UNKNOWN");
}

bool IsHostAgentVersionAtLeast(const std::string& versionId) {
   Ostra::Version* version = HalCnx::GetNegotiatedVersion();
   // "UNKNOWN" is no version: the version lookup would refuse it.
   if (version == nullptr) {
      return false;
   }
   return version->GetName() == versionId ||
          Ostra::IsVersionCompatible(versionId, version->GetName());
}

void ThrowHostCommunication() {
   Ref<Ostra::Fault::HostCommunication> fault(new Ostra::Fault::HostCommunication());
   throw Ostra::Fault::HostCommunication::Exception(fault.Get());
}

void GetHostSystemStub(Ref<Tovan::HostSystem>& out) {
   out = HalCnx::Objects().hostSystem;
   if (!out) {
      ThrowHostCommunication();
   }
}

void BuildFilterSpec(Ostra::ManagedObject* root, const FilterShape& shape,
                     const std::vector<Ostra::PropertyPath>& paths,
                     Ref<HalFilterSpecs::FilterSpec>& out) {
   if (root == nullptr) {
      ThrowHostCommunication();
   }
   Ref<HalFilterSpecs::ObjectSpec> objectSpec(new HalFilterSpecs::ObjectSpec());
   objectSpec->SetObj(root->GetMoRef());
   objectSpec->SetSkip(shape.skip);
   switch (shape.selectSet) {
   case FilterShape::SelectSet::kEmpty:
      // The getter makes the empty array.
      objectSpec->GetSelectSet();
      break;
   case FilterShape::SelectSet::kAbsent:
      break;
   case FilterShape::SelectSet::kTraversal: {
      Ref<HalFilterSpecs::TraversalSpec> traversal(new HalFilterSpecs::TraversalSpec());
      traversal->SetName(shape.traversalName);
      traversal->SetTypeProperty(Ostra::TypeName(shape.traversalType));
      traversal->SetPath(Ostra::PropertyPath(shape.traversalPath));
      traversal->SetSkip(false);
      traversal->GetSelectSet();
      objectSpec->GetSelectSet()->Append(traversal.Get());
      break;
   }
   }
   Ref<HalFilterSpecs::PropertySpec> propertySpec(new HalFilterSpecs::PropertySpec());
   propertySpec->SetTypeProperty(Ostra::TypeName(shape.watchedType));
   propertySpec->SetAll(false);
   for (const Ostra::PropertyPath& path : paths) {
      propertySpec->GetPathSet()->GetElements().push_back(path);
   }
   out = new HalFilterSpecs::FilterSpec();
   out->GetObjectSet()->Append(objectSpec.Get());
   out->GetPropSet()->Append(propertySpec.Get());
}

} // namespace HalProxyAccess
