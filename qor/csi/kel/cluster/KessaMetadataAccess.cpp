// The holder of the Kessa metadata access the datastore records use.
#include "qor/csi/kel/cluster/KessaMetadataAccess.h"

#include <atomic>

namespace Csi::Cluster {

namespace {

std::atomic<KessaMetadataAccess*> registeredKessaMetadataAccess{nullptr};

} // namespace

KessaMetadataAccess* GetKessaMetadataAccess() {
   return registeredKessaMetadataAccess.load();
}

KessaMetadataAccess* SetKessaMetadataAccess(KessaMetadataAccess* access) {
   return registeredKessaMetadataAccess.exchange(access);
}

} // namespace Csi::Cluster
