// The bodies of the datastore lock's agent messages, field by field.
#include "qor/csi/kel/cluster/DatastoreLockMessages.h"

#include "pelion/core/Log.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"

#include <cstring>

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;

// Offsets within the bodies.
constexpr size_t kReleasedPath = 4;
// The path field lies between offsets 4 and 516, which leaves it 512 bytes, and its length follows
// it. The lost-lock body has the same layout.
constexpr size_t kReleasedPathLength = 516;
constexpr size_t kAcquireOnlyIfListed = 4;
constexpr size_t kAcquireIoError = 5;
constexpr size_t kAcquirePath = 6;
// Two flag bytes push the path to offset 6, so 512 bytes of it end at 518; the length sits at 520,
// a multiple of four.
constexpr size_t kAcquirePathLength = 520;
constexpr size_t kReplyError = 4;
constexpr size_t kReplyVersion = 8;
constexpr size_t kReplyPath = 16;
constexpr size_t kReplyPathLength = 528;
constexpr size_t kReplySlotCount = 532;
// Counted from the start of a reply entry, not of the body: the optional values come first, then
// the path length, then the path.
constexpr size_t kEntryPathLength = 48;
constexpr size_t kEntryPath = 52;
constexpr size_t kLostLockPath = 4;
constexpr size_t kLostLockPathLength = 516;

// Encoders must ask this before StorePath, which copies without a check of its own.
bool Fits(const std::string& path) {
   return path.size() <= kLockMessagePathMax;
}

// Writes no terminator; the length field alone tells where the path ends. The bytes after it stay
// zero because the encoders start from a zero-filled buffer.
void StorePath(uint8_t* field, uint8_t* lengthField, const std::string& path) {
   std::memcpy(field, path.data(), path.size());
   StoreLE32(lengthField, static_cast<uint32_t>(path.size()));
}

// False when the length field says more than the path field holds.
bool LoadPath(const uint8_t* field, const uint8_t* lengthField, std::string& path) {
   const uint32_t length = LoadLE32(lengthField);
   // Tested before the copy, so a wrong length from the wire cannot make it read past the path
   // field.
   if (length > kLockMessagePathMax) {
      return false;
   }
   path.assign(reinterpret_cast<const char*>(field), length);
   return true;
}

// Decoders of fixed-size bodies call this before they read a field, as the loads themselves know
// nothing of the body's length.
bool LengthIs(size_t length, size_t expected, const char* name) {
   if (length != expected) {
      LogAt(kLogVerbose, "Bad length (%1 != %2) for %3 message", length, expected, name);
      return false;
   }
   return true;
}

// The caller provides a whole entry's room and a path that passed Fits. The order of the four
// values must match LoadEntry, since nothing in the bytes names them.
void StoreEntry(uint8_t* bytes, const ProtectedListEntry& entry) {
   StoreProtectedListOptional(bytes, entry.memReservation);
   StoreProtectedListOptional(bytes + kProtectedListOptionalSize, entry.cpuReservation);
   StoreProtectedListOptional(bytes + 2 * kProtectedListOptionalSize, entry.staticMemOverhead);
   StoreProtectedListOptional(bytes + 3 * kProtectedListOptionalSize, entry.GlintCacheReservation);
   StorePath(bytes + kEntryPath, bytes + kEntryPathLength, entry.cfgPath);
}

// A free slot carries nothing but its zero path length.
bool LoadEntry(const uint8_t* bytes, ProtectedListEntry& entry) {
   // Read first, because an empty path marks the slot as free and the values are then left as the
   // caller passed them.
   if (!LoadPath(bytes + kEntryPath, bytes + kEntryPathLength, entry.cfgPath)) {
      return false;
   }
   if (!entry.cfgPath.empty()) {
      entry.memReservation = LoadProtectedListOptional(bytes);
      entry.cpuReservation = LoadProtectedListOptional(bytes + kProtectedListOptionalSize);
      entry.staticMemOverhead = LoadProtectedListOptional(bytes + 2 * kProtectedListOptionalSize);
      entry.GlintCacheReservation =
          LoadProtectedListOptional(bytes + 3 * kProtectedListOptionalSize);
   }
   return true;
}

} // namespace

// Copies the body into the new message, so the vector may be changed or dropped afterwards.
Pelion::Ref<MsgLib::Msg> MakeLockMessage(uint32_t type, const std::vector<uint8_t>& body) {
   Pelion::Ref<MsgLib::Msg> msg(new MsgLib::Msg(static_cast<uint32_t>(body.size()), type));
   std::memcpy(msg->GetBody(), body.data(), body.size());
   return msg;
}

// Like the other encoders, builds the bytes in a local buffer and swaps it in at the end: when the
// path is too long, the result is false and `out` keeps its old content.
bool EncodeDatastoreReleased(const DatastoreReleasedBody& body, std::vector<uint8_t>& out) {
   if (!Fits(body.path)) {
      return false;
   }
   std::vector<uint8_t> bytes(kDatastoreReleasedBodySize, 0);
   StoreLE32(bytes.data(), body.instanceId);
   StorePath(bytes.data() + kReleasedPath, bytes.data() + kReleasedPathLength, body.path);
   out.swap(bytes);
   return true;
}

bool EncodeAcquireDatastore(const AcquireDatastoreBody& body, std::vector<uint8_t>& out) {
   if (!Fits(body.path)) {
      return false;
   }
   std::vector<uint8_t> bytes(kAcquireDatastoreBodySize, 0);
   StoreLE32(bytes.data(), body.instanceId);
   // Flags travel as one byte each, 0 or 1; the decoder takes any non-zero byte as true.
   bytes[kAcquireOnlyIfListed] = body.onlyIfProtectedList ? 1 : 0;
   bytes[kAcquireIoError] = body.ioError ? 1 : 0;
   StorePath(bytes.data() + kAcquirePath, bytes.data() + kAcquirePathLength, body.path);
   out.swap(bytes);
   return true;
}

bool EncodeAcquireDatastoreReply(const AcquireDatastoreReplyBody& body, std::vector<uint8_t>& out) {
   // All limits are tested before anything is allocated or written, the slots' paths included, so
   // a reply is encoded whole or not at all.
   if (!Fits(body.path) ||
       body.slots.size() * kAcquireDatastoreReplyEntrySize > kAcquireDatastoreReplyEntryBytesMax) {
      return false;
   }
   for (const ProtectedListEntry& slot : body.slots) {
      if (!Fits(slot.cfgPath)) {
         return false;
      }
   }
   // The body grows with the slots: two slots make the head plus two entries, and the decoder
   // demands exactly that length.
   std::vector<uint8_t> bytes(
       kAcquireDatastoreReplyHeadSize + body.slots.size() * kAcquireDatastoreReplyEntrySize, 0);
   StoreLE32(bytes.data(), body.result);
   StoreLE32(bytes.data() + kReplyError, body.error);
   StoreLE64(bytes.data() + kReplyVersion, static_cast<uint64_t>(body.onDiskVersion));
   StorePath(bytes.data() + kReplyPath, bytes.data() + kReplyPathLength, body.path);
   StoreLE32(bytes.data() + kReplySlotCount, static_cast<uint32_t>(body.slots.size()));
   uint8_t* entry = bytes.data() + kAcquireDatastoreReplyHeadSize;
   for (const ProtectedListEntry& slot : body.slots) {
      // A free slot is left as zero bytes, which LoadEntry reads back as a path of length 0.
      if (!slot.cfgPath.empty()) {
         StoreEntry(entry, slot);
      }
      // Moves on for free slots too, so each slot keeps its index on the other side.
      entry += kAcquireDatastoreReplyEntrySize;
   }
   out.swap(bytes);
   return true;
}

bool EncodeLostLock(const LostLockBody& body, std::vector<uint8_t>& out) {
   if (!Fits(body.path)) {
      return false;
   }
   std::vector<uint8_t> bytes(kLostLockBodySize, 0);
   StoreLE32(bytes.data(), body.instanceId);
   StorePath(bytes.data() + kLostLockPath, bytes.data() + kLostLockPathLength, body.path);
   out.swap(bytes);
   return true;
}

LockMessageCheck DecodeDatastoreReleased(const uint8_t* body, size_t length,
                                         DatastoreReleasedBody& out) {
   if (!LengthIs(length, kDatastoreReleasedBodySize, "KEL_DATASTORE_RELEASED_MSG")) {
      return LockMessageCheck::kDropped;
   }
   // Decoded into a local and moved out only on success, so a dropped message leaves `out`
   // untouched.
   DatastoreReleasedBody decoded;
   if (!LoadPath(body + kReleasedPath, body + kReleasedPathLength, decoded.path)) {
      LogAt(kLogVerbose, "%1 Bad path", "[ClusterManagerImpl::ProcessReleasedDatastoreMsg]");
      return LockMessageCheck::kDropped;
   }
   decoded.instanceId = LoadLE32(body);
   out = std::move(decoded);
   return LockMessageCheck::kAccepted;
}

LockMessageCheck DecodeAcquireDatastore(const uint8_t* body, size_t length,
                                        AcquireDatastoreBody& out) {
   if (!LengthIs(length, kAcquireDatastoreBodySize, "KEL_SM_ACQUIRE_DATASTORE_MSG")) {
      return LockMessageCheck::kDropped;
   }
   AcquireDatastoreBody decoded;
   if (!LoadPath(body + kAcquirePath, body + kAcquirePathLength, decoded.path)) {
      LogAt(kLogVerbose, "ProcessAcquireDatastoreMsg: Bad path");
      return LockMessageCheck::kDropped;
   }
   decoded.instanceId = LoadLE32(body);
   decoded.onlyIfProtectedList = body[kAcquireOnlyIfListed] != 0;
   decoded.ioError = body[kAcquireIoError] != 0;
   out = std::move(decoded);
   return LockMessageCheck::kAccepted;
}

// Two grades of refusal: a body shorter than the head is dropped, while one whose counts, size or
// entries do not agree asks the caller to close the connection. The order of the tests matters, as
// each one makes the reads after it possible.
LockMessageCheck DecodeAcquireDatastoreReply(const uint8_t* body, size_t length,
                                             AcquireDatastoreReplyBody& out) {
   static constexpr const char* kTag = "[ClusterManagerImpl::ProcessAcquireDatastoreReply]";
   // The slot count and the path lie in the head, so they can be read only after this test.
   if (length < kAcquireDatastoreReplyHeadSize) {
      LogAt(kLogVerbose, "Bad length (%1 != %2) for %3 message", length,
            kAcquireDatastoreReplyHeadSize, "KEL_SM_ACQUIRE_DATASTORE_REPLY");
      return LockMessageCheck::kDropped;
   }
   AcquireDatastoreReplyBody decoded;
   // Widened to 64 bits so that the product below cannot wrap round to a small number for a count
   // such as 4294967295.
   const uint64_t slotCount = LoadLE32(body + kReplySlotCount);
   const uint64_t entryBytes = slotCount * kAcquireDatastoreReplyEntrySize;
   if (!LoadPath(body + kReplyPath, body + kReplyPathLength, decoded.path) ||
       entryBytes > kAcquireDatastoreReplyEntryBytesMax) {
      LogAt(kLogError, "ProcessAcquireDatastoreReply: Bad hostId, path length or "
                       "protectedListLength");
      return LockMessageCheck::kCloseConnection;
   }
   // Must match exactly: with a count of 2, a body holding one entry is refused here, before the
   // loop could read past its end.
   if (length != kAcquireDatastoreReplyHeadSize + entryBytes) {
      LogAt(kLogError, "%1 Size mismatch %2 != %3", kTag, length,
            kAcquireDatastoreReplyHeadSize + entryBytes);
      return LockMessageCheck::kCloseConnection;
   }
   // The count is bounded by now, which also bounds this allocation. New slots are
   // value-initialised, and free ones keep that state.
   decoded.slots.resize(slotCount);
   const uint8_t* entry = body + kAcquireDatastoreReplyHeadSize;
   // The index and the entry pointer advance together, so slot i comes from the i-th entry.
   for (uint64_t i = 0; i < slotCount; ++i, entry += kAcquireDatastoreReplyEntrySize) {
      if (!LoadEntry(entry, decoded.slots[i])) {
         LogAt(kLogError, "%1 Bad protectedList entry %2", kTag, i);
         return LockMessageCheck::kCloseConnection;
      }
   }
   decoded.result = LoadLE32(body);
   decoded.error = LoadLE32(body + kReplyError);
   // Undoes the encoder's cast to unsigned, so a negative version survives the trip: -1 travels as
   // 64 one bits.
   decoded.onDiskVersion = static_cast<int64_t>(LoadLE64(body + kReplyVersion));
   out = std::move(decoded);
   return LockMessageCheck::kAccepted;
}

LockMessageCheck DecodeLostLock(const uint8_t* body, size_t length, LostLockBody& out) {
   // A wrong length or path only drops the message, as with the other fixed-size bodies; the
   // connection stays open.
   if (!LengthIs(length, kLostLockBodySize, "KEL_SM_LOST_LOCK_MSG")) {
      return LockMessageCheck::kDropped;
   }
   LostLockBody decoded;
   if (!LoadPath(body + kLostLockPath, body + kLostLockPathLength, decoded.path)) {
      LogAt(kLogVerbose, "ProcessLostLockMsg: Bad path");
      return LockMessageCheck::kDropped;
   }
   decoded.instanceId = LoadLE32(body);
   out = std::move(decoded);
   return LockMessageCheck::kAccepted;
}

} // namespace Csi::Cluster
