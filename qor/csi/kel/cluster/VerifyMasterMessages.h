// The agent messages of the verification of another master: the question (26: u64 election
// id, u32 host id length, host id) and its answer (27: u32 valid, u64 election id), all
// little-endian.
#pragma once

#include <cstdint>

namespace Csi::Cluster {

constexpr uint32_t kKelVerifyMasterMsg = 26;
constexpr uint32_t kKelVerifyMasterReply = 27;
constexpr uint32_t kVerifyMasterMsgHeadLength = 12;
constexpr uint32_t kVerifyMasterReplyLength = 12;

} // namespace Csi::Cluster
