// The key-value store's proposal (30, master to slave) and its acknowledgement (31): a 16-byte
// little-endian head, then in 30 the proposed store as XML.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/msgLib/Msg.h"

#include <cstdint>
#include <string>

namespace Csi::Cluster {

constexpr uint32_t KEL_MS_KVSTORE_PROPOSAL = 30;
constexpr uint32_t KEL_SM_KVSTORE_PROPOSAL_REPLY = 31;
constexpr uint32_t kKvProposalHeadLength = 16;

// Body: u32 xmlLength @0, isDelete @4, isUpdate @5, ack @6, reserved 0 @7, i64 version @8,
// xml @16.
struct KvProposal {
   bool isDelete = false;
   bool isUpdate = false;
   bool ack = false;
   int64_t version = 0;
   // What the head says the XML's length is; set by ReadKvProposal.
   uint32_t xmlLength = 0;
   // Empty in a reply.
   std::string xml;
};

// The message of `type` (30 or 31) carrying `proposal`; its xmlLength is the XML's.
Pelion::Ref<MsgLib::Msg> MakeKvProposal(uint32_t type, const KvProposal& proposal);
// The head of a body of `length` bytes and the XML behind it (as much as there is, up to
// xmlLength); false for a body shorter than the head.
bool ReadKvProposal(const uint8_t* body, uint32_t length, KvProposal& out);

} // namespace Csi::Cluster
