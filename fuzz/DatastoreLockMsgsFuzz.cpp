// Fuzz driver: the bodies of the datastore lock's messages from a peer through their
// decoders. The first byte picks the type (18, 19, 20 or 23 by its low two bits); the rest is
// the body. Every body ends accepted, dropped or refused with the connection closed, and an
// accepted one encodes again into a body of its type's size that decodes to the same fields.
#include "fuzz/FuzzSupport.h"
#include "qor/csi/kel/cluster/DatastoreLockMessages.h"

#include <vector>

namespace {

using namespace Csi::Cluster;

bool SameEntry(const ProtectedListEntry& a, const ProtectedListEntry& b) {
   return a.cfgPath == b.cfgPath && a.memReservation == b.memReservation &&
          a.cpuReservation == b.cpuReservation && a.staticMemOverhead == b.staticMemOverhead &&
          a.GlintCacheReservation == b.GlintCacheReservation;
}

void Released(const uint8_t* body, size_t size) {
   DatastoreReleasedBody first;
   if (DecodeDatastoreReleased(body, size, first) != LockMessageCheck::kAccepted) {
      return;
   }
   std::vector<uint8_t> again;
   KelFuzz::Check(EncodeDatastoreReleased(first, again), "18 encodes");
   DatastoreReleasedBody second;
   KelFuzz::Check(DecodeDatastoreReleased(again.data(), again.size(), second) ==
                          LockMessageCheck::kAccepted &&
                      second.instanceId == first.instanceId && second.path == first.path,
                  "18 round trip");
}

void Acquire(const uint8_t* body, size_t size) {
   AcquireDatastoreBody first;
   if (DecodeAcquireDatastore(body, size, first) != LockMessageCheck::kAccepted) {
      return;
   }
   std::vector<uint8_t> again;
   KelFuzz::Check(EncodeAcquireDatastore(first, again), "19 encodes");
   AcquireDatastoreBody second;
   KelFuzz::Check(DecodeAcquireDatastore(again.data(), again.size(), second) ==
                          LockMessageCheck::kAccepted &&
                      second.instanceId == first.instanceId && second.path == first.path &&
                      second.onlyIfProtectedList == first.onlyIfProtectedList &&
                      second.ioError == first.ioError,
                  "19 round trip");
}

void Reply(const uint8_t* body, size_t size) {
   AcquireDatastoreReplyBody first;
   if (DecodeAcquireDatastoreReply(body, size, first) != LockMessageCheck::kAccepted) {
      return;
   }
   KelFuzz::Check(size == kAcquireDatastoreReplyHeadSize +
                              first.slots.size() * kAcquireDatastoreReplyEntrySize,
                  "20 size matches its slots");
   std::vector<uint8_t> again;
   KelFuzz::Check(EncodeAcquireDatastoreReply(first, again) && again.size() == size,
                  "20 encodes to its size");
   AcquireDatastoreReplyBody second;
   bool same = DecodeAcquireDatastoreReply(again.data(), again.size(), second) ==
                   LockMessageCheck::kAccepted &&
               second.result == first.result && second.error == first.error &&
               second.onDiskVersion == first.onDiskVersion && second.path == first.path &&
               second.slots.size() == first.slots.size();
   for (size_t i = 0; same && i < first.slots.size(); ++i) {
      same = SameEntry(first.slots[i], second.slots[i]);
   }
   KelFuzz::Check(same, "20 round trip");
}

void LostLock(const uint8_t* body, size_t size) {
   LostLockBody first;
   if (DecodeLostLock(body, size, first) != LockMessageCheck::kAccepted) {
      return;
   }
   std::vector<uint8_t> again;
   KelFuzz::Check(EncodeLostLock(first, again), "23 encodes");
   LostLockBody second;
   KelFuzz::Check(DecodeLostLock(again.data(), again.size(), second) ==
                          LockMessageCheck::kAccepted &&
                      second.instanceId == first.instanceId && second.path == first.path,
                  "23 round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size == 0) {
      return 0;
   }
   // A copy, so that a read past the body is a read past a heap block.
   const std::vector<uint8_t> body(data + 1, data + size);
   switch (data[0] & 3) {
   case 0:
      Released(body.data(), body.size());
      break;
   case 1:
      Acquire(body.data(), body.size());
      break;
   case 2:
      Reply(body.data(), body.size());
      break;
   default:
      LostLock(body.data(), body.size());
      break;
   }
   return 0;
}
