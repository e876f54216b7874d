// The key-value store's proposal and acknowledgement, field by field.
#include "qor/csi/kel/cluster/KvStoreMessages.h"

#include "qor/csi/kel/cluster/LittleEndianBytes.h"

#include <algorithm>
#include <cstring>

namespace Csi::Cluster {

Pelion::Ref<MsgLib::Msg> MakeKvProposal(uint32_t type, const KvProposal& proposal) {
   const uint32_t xmlLength = uint32_t(proposal.xml.size());
   Pelion::Ref<MsgLib::Msg> msg = new MsgLib::Msg(kKvProposalHeadLength + xmlLength, type);
   auto* body = reinterpret_cast<uint8_t*>(msg->GetBody());
   StoreLE32(body, xmlLength);
   body[4] = proposal.isDelete ? 1 : 0;
   body[5] = proposal.isUpdate ? 1 : 0;
   body[6] = proposal.ack ? 1 : 0;
   body[7] = 0;
   StoreLE64(body + 8, uint64_t(proposal.version));
   std::memcpy(body + kKvProposalHeadLength, proposal.xml.data(), xmlLength);
   return msg;
}

bool ReadKvProposal(const uint8_t* body, uint32_t length, KvProposal& out) {
   if (length < kKvProposalHeadLength) {
      return false;
   }
   out.xmlLength = LoadLE32(body);
   out.isDelete = body[4] == 1;
   out.isUpdate = body[5] == 1;
   out.ack = body[6] == 1;
   out.version = int64_t(LoadLE64(body + 8));
   const uint32_t present = std::min(out.xmlLength, length - kKvProposalHeadLength);
   out.xml.assign(reinterpret_cast<const char*>(body + kKvProposalHeadLength), present);
   return true;
}

} // namespace Csi::Cluster
