// The empty VM-metadata record.
#include "gen/csi/QorRuvoVmMetadata.h"

#include "gen/csi/HostVmDictionary.h"
#include "gen/csi/VirtualMachineMetadata.h"
#include "gen/csi/VmCompatMatrix.h"
#include "gen/csi/VmProtectionList.h"

namespace QorRuvo {

void NewVirtualMachineMetadata(Pelion::Ref<Csi::VirtualMachineMetadata>& out) {
   Pelion::Ref<Csi::VirtualMachineMetadata> metadata(new Csi::VirtualMachineMetadata());
   metadata->SetVersion(0);
   // The lists are made here, not on first read, so that the record holds every one of them.
   Pelion::Ref<Csi::HostVmDictionary> dictionary(new Csi::HostVmDictionary());
   dictionary->GetHosts();
   dictionary->GetVms();
   metadata->SetDictionary(dictionary.Get());
   Pelion::Ref<Csi::VmCompatMatrix> matrix(new Csi::VmCompatMatrix());
   matrix->GetRestartCompat();
   matrix->GetLumoCompat();
   metadata->SetCompatMatrix(matrix.Get());
   Pelion::Ref<Csi::VmProtectionList> protection(new Csi::VmProtectionList());
   protection->GetVms();
   metadata->SetProtectionList(protection.Get());
   out = metadata;
}

} // namespace QorRuvo
