// Frame assembly: headers checked, bodies copied out of the read buffer, messages delivered.
#include "qor/csi/kel/msgLib/MsgStream.h"

#include "pelion/core/Exception.h"
#include "qor/csi/kel/msgLib/MsgLibState.h"

#include <endian.h>

#include <algorithm>
#include <cstring>

using MsgLib::kMsgHdrSize;

MsgStream::MsgStream() : buffer(new char[kBufferSize]) {}

MsgStream::Next MsgStream::ReadComplete(int32_t bytes, const Deliver& deliver) {
   if (bytes <= 0 || bytes > ReadSpace()) {
      throw Pelion::InvalidArgumentException("read of " + std::to_string(bytes) + " bytes into " +
                                             std::to_string(ReadSpace()));
   }
   fillEnd += bytes;
   for (;;) {
      auto available = uint32_t(fillEnd - readOffset);
      if (!assembling) {
         if (available < kMsgHdrSize) {
            MsgLib::LogAt(Pelion::Service::kLogInfo,
                          "ReadCompleteAsync: bytesAvailable %1 < sizeof(MsgLib::MsgHdr)",
                          available);
            MakeRoom(kMsgHdrSize);
            return Next::kRead;
         }
         MsgLib::MsgHdr header;
         std::memcpy(&header, buffer.get() + readOffset, sizeof header);
         const uint32_t length = le32toh(header.length);
         if (length < kMsgHdrSize || length > MsgLib::kMaxMsgLength) {
            MsgLib::LogAt(Pelion::Service::kLogError,
                          "MsgStream::ReadComplete: message of length %1 > %2", length,
                          MsgLib::kMaxMsgLength);
            throw Pelion::NotSupportedException();
         }
         assembling = new MsgLib::Msg(length - kMsgHdrSize, le32toh(header.type));
         received = 0;
         readOffset += int32_t(kMsgHdrSize);
         available -= kMsgHdrSize;
      }
      const uint32_t copied = std::min(available, assembling->GetBodyLength() - received);
      std::memcpy(assembling->GetBody() + received, buffer.get() + readOffset, copied);
      readOffset += int32_t(copied);
      received += copied;
      if (readOffset == fillEnd) {
         readOffset = 0;
         fillEnd = 0;
      }
      if (received < assembling->GetBodyLength()) {
         // Every byte there was went into the body: the whole buffer is free for the rest.
         return Next::kRead;
      }
      const Pelion::Ref<MsgLib::Msg> complete = std::move(assembling);
      if (!deliver(complete.Get())) {
         return Next::kStop;
      }
      if (uint32_t(fillEnd - readOffset) < kMsgHdrSize) {
         MakeRoom(kMsgHdrSize);
         return Next::kRead;
      }
   }
}

void MsgStream::MakeRoom(uint32_t bytes) {
   if (uint32_t(kBufferSize - readOffset) < bytes) {
      std::memmove(buffer.get(), buffer.get() + readOffset, size_t(fillEnd - readOffset));
      fillEnd -= readOffset;
      readOffset = 0;
   }
}
