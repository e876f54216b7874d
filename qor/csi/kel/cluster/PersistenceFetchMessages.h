// The agent messages of the fetch of a persisted object from a peer: the request (5: u32 type,
// u64 version wanted) and its answer (6: u32 type, u64 version asked for, u64 version sent or 0,
// u32 data length n, u32 uncompressed length or 0, n data bytes), all little-endian.
#pragma once

#include <cstdint>

namespace Csi::Cluster {

constexpr uint32_t KEL_FETCH_PERSISTENT_DATA_MSG = 5;
constexpr uint32_t KEL_FETCH_PERSISTENT_DATA_REPLY = 6;
constexpr uint32_t kFetchRequestBodyLength = 12;
constexpr uint32_t kFetchReplyHeadLength = 28;

} // namespace Csi::Cluster
