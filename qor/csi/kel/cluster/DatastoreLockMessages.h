// The bodies of the datastore lock's agent messages: released (18), acquire (19), acquire
// reply (20) and lost lock (23), as little-endian records with a 512-byte path field.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/cluster/ProtectedListFormat.h"
#include "qor/csi/kel/msgLib/Msg.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Csi::Cluster {

constexpr uint32_t kDatastoreReleasedMsgType = 18;
constexpr uint32_t kAcquireDatastoreMsgType = 19;
constexpr uint32_t kAcquireDatastoreReplyType = 20;
constexpr uint32_t kLostLockMsgType = 23;

constexpr size_t kDatastoreReleasedBodySize = 520;
constexpr size_t kAcquireDatastoreBodySize = 524;
constexpr size_t kAcquireDatastoreReplyHeadSize = 536;
constexpr size_t kAcquireDatastoreReplyEntrySize = 564;
constexpr size_t kLostLockBodySize = 520;
constexpr uint32_t kLockMessagePathMax = 512;
// The most entry bytes a reply may announce, so that its whole length stays within an i32,
// and so the most slots a protected list can have that a slave could still send its master.
constexpr uint64_t kAcquireDatastoreReplyEntryBytesMax = 2147483111;
constexpr uint32_t kAcquireDatastoreReplyMaxEntries =
    kAcquireDatastoreReplyEntryBytesMax / kAcquireDatastoreReplyEntrySize;

// Either side: the sender gave up the datastore of that acquisition.
struct DatastoreReleasedBody {
   uint32_t instanceId = 0;
   std::string path;
};

// Master to slave: lock the datastore for the master.
struct AcquireDatastoreBody {
   uint32_t instanceId = 0;
   bool onlyIfProtectedList = false;
   // The master's record is in I/O error: the slave uses its retry queue.
   bool ioError = false;
   std::string path;
};

// Slave to master: the acquisition's result and, on success, the protected list read.
struct AcquireDatastoreReplyBody {
   uint32_t result = 0;
   uint32_t error = 0;
   int64_t onDiskVersion = 0;
   std::string path;
   // One per slot in slot order; an empty configuration path is a free slot.
   std::vector<ProtectedListEntry> slots;
};

// Slave to master: the lock of the master's acquisition `instanceId` failed its verification.
// The id, not the error, so that a late loss of an earlier acquisition leaves the current one.
struct LostLockBody {
   uint32_t instanceId = 0;
   std::string path;
};

// Every byte that carries nothing is zero. False, `out` untouched, for a path (or a slot's
// configuration path) over 512 bytes, which cannot be sent.
bool EncodeDatastoreReleased(const DatastoreReleasedBody& body, std::vector<uint8_t>& out);
bool EncodeAcquireDatastore(const AcquireDatastoreBody& body, std::vector<uint8_t>& out);
bool EncodeAcquireDatastoreReply(const AcquireDatastoreReplyBody& body, std::vector<uint8_t>& out);
bool EncodeLostLock(const LostLockBody& body, std::vector<uint8_t>& out);

// The message of `type` carrying an encoded body.
Pelion::Ref<MsgLib::Msg> MakeLockMessage(uint32_t type, const std::vector<uint8_t>& body);

// What the receiver does with a body.
enum class LockMessageCheck {
   kAccepted,
   // Logged and dropped; the connection goes on.
   kDropped,
   // Logged; the peer is broken and its connection is to be closed.
   kCloseConnection,
};

// The receiving checks, each refusal logged: a wrong body length or a path length over 512
// drops the message; for a reply, a bad path, slot count, total size or slot path closes the
// connection, while one shorter than its fixed part is dropped. Bytes that carry nothing are
// ignored. `out` is filled only when accepted.
LockMessageCheck DecodeDatastoreReleased(const uint8_t* body, size_t length,
                                         DatastoreReleasedBody& out);
LockMessageCheck DecodeAcquireDatastore(const uint8_t* body, size_t length,
                                        AcquireDatastoreBody& out);
LockMessageCheck DecodeAcquireDatastoreReply(const uint8_t* body, size_t length,
                                             AcquireDatastoreReplyBody& out);
LockMessageCheck DecodeLostLock(const uint8_t* body, size_t length, LostLockBody& out);

} // namespace Csi::Cluster
