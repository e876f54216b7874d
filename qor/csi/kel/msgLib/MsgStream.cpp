// Frame assembly: headers checked, frames copied out of the read buffer into buffers that grow
// with them, messages delivered.
#include "qor/csi/kel/msgLib/MsgStream.h"

#include "pelion/core/Exception.h"
#include "qor/csi/kel/msgLib/MsgLibState.h"

#include <endian.h>

#include <algorithm>
#include <cstring>
#include <utility>

using MsgLib::kMsgHdrSize;

// Cuts a byte stream into length-prefixed messages. ReadComplete takes a frame's length from its
// header, copies the bytes into a vector that Grow enlarges, and hands each whole frame to the
// callback. Grow charges the shared budget; ReadComplete or Drop gives the charge back. The
// unconsumed bytes lie between readOffset and fillEnd, and a zero frameLength means that no header
// has been accepted yet.
MsgStream::MsgStream() : buffer(new char[kBufferSize]) {}

MsgStream::Next MsgStream::ReadComplete(int32_t bytes, const Deliver& deliver) {
   if (bytes <= 0 || bytes > ReadSpace()) {
      throw Pelion::InvalidArgumentException("read of " + std::to_string(bytes) + " bytes into " +
                                             std::to_string(ReadSpace()));
   }
   fillEnd += bytes;
   for (;;) {
      auto available = uint32_t(fillEnd - readOffset);
      if (frameLength == 0) {
         if (available < kMsgHdrSize) {
            MsgLib::LogAt(Pelion::Service::kLogInfo,
                          "ReadCompleteAsync: bytesAvailable %1 < sizeof(MsgLib::MsgHdr)",
                          available);
            MakeRoom(kMsgHdrSize);
            return Next::kRead;
         }
         MsgLib::MsgHdr header;
         // Copied out because a frame may start at any offset, aligned or not. readOffset stays
         // put, so the header is copied again below as part of the frame.
         std::memcpy(&header, buffer.get() + readOffset, sizeof header);
         const uint32_t length = le32toh(header.length);
         if (length < kMsgHdrSize || length > MsgLib::kMaxMsgLength) {
            MsgLib::LogAt(Pelion::Service::kLogError,
                          "MsgStream::ReadComplete: message of length %1 > %2", length,
                          MsgLib::kMaxMsgLength);
            throw Pelion::NotSupportedException();
         }
         frameLength = length;
      }
      const auto copied = std::min(available, frameLength - uint32_t(assembling.size()));
      Grow(copied);
      const char* from = buffer.get() + readOffset;
      assembling.insert(assembling.end(), from, from + copied);
      readOffset += int32_t(copied);
      if (readOffset == fillEnd) {
         readOffset = 0;
         fillEnd = 0;
      }
      if (assembling.size() < frameLength) {
         // Every byte there was went into the frame: the whole buffer is free for the rest.
         return Next::kRead;
      }
      const Pelion::Ref<MsgLib::Msg> complete(new MsgLib::Msg(std::move(assembling)));
      assembling = std::vector<char>();
      frameLength = 0;
      // Settled before the callback runs; the exchange zeroes the charge, so a later Drop cannot
      // give it back twice.
      MsgLib::GiveFrameBytes(std::exchange(charged, 0));
      ++delivered;
      if (!deliver(complete.Get())) {
         return Next::kStop;
      }
      if (uint32_t(fillEnd - readOffset) < kMsgHdrSize) {
         MakeRoom(kMsgHdrSize);
         return Next::kRead;
      }
   }
}

uint64_t MsgStream::StartedFrame() const {
   return frameLength != 0 || fillEnd > readOffset ? delivered + 1 : 0;
}

void MsgStream::Drop() {
   assembling = std::vector<char>();
   frameLength = 0;
   readOffset = 0;
   fillEnd = 0;
   MsgLib::GiveFrameBytes(std::exchange(charged, 0));
}

void MsgStream::Grow(uint32_t more) {
   const size_t needed = assembling.size() + more;
   if (needed <= assembling.capacity()) {
      return;
   }
   // Doubles, but stops at the frame's length: for a frame of 25,000 at capacity 20,000, the last
   // 5,000 bytes ask for 25,000, not 40,000. The charge then rises from 10,000 to 15,000, so only
   // 5,000 more is taken.
   const size_t size = std::min(size_t(frameLength), std::max(needed, 2 * assembling.capacity()));
   // A frame's first read buffer's worth is as much the connection's as the read buffer: a
   // full budget must never stop the small messages (heartbeats, answers) of every peer.
   const uint64_t chargeable = size > size_t(kBufferSize) ? size - size_t(kBufferSize) : 0;
   if (chargeable > charged) {
      const uint64_t extra = chargeable - charged;
      if (!MsgLib::TakeFrameBytes(extra)) {
         throw Pelion::FullException("no room for " + std::to_string(extra) +
                                     " more bytes of a frame of " + std::to_string(frameLength));
      }
      charged = chargeable;
   }
   assembling.reserve(size);
}

void MsgStream::MakeRoom(uint32_t bytes) {
   // Counts from readOffset, since waiting bytes are part of the header: with an 8-byte header,
   // offset 9,992 just fits, while 9,995 moves its bytes to the front.
   if (uint32_t(kBufferSize - readOffset) < bytes) {
      std::memmove(buffer.get(), buffer.get() + readOffset, size_t(fillEnd - readOffset));
      fillEnd -= readOffset;
      readOffset = 0;
   }
}
