// Frame assembly of one connection's incoming bytes: the read buffer and the message being
// received, without the socket.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/msgLib/Msg.h"

#include <cstdint>
#include <memory>

// The owner reads into ReadPosition() at most ReadSpace() bytes, then hands the count to
// ReadComplete, which cuts the bytes into messages. Each message is copied once from the
// read buffer into a buffer of its exact size; a body larger than the read buffer passes
// through it in pieces. Not locked: one read at a time, as the connection issues them.
class MsgStream {
public:
   static constexpr int32_t kBufferSize = 10000;

   // Called with each complete message in order; false stops the assembly (the connection
   // was closed), true goes on with the next frame.
   using Deliver = Pelion::Functor<bool, MsgLib::Msg*>;
   enum class Next { kRead, kStop };

   MsgStream();
   MsgStream(const MsgStream&) = delete;
   MsgStream& operator=(const MsgStream&) = delete;

   char* ReadPosition() { return buffer.get() + fillEnd; }
   // Never 0 while the stream wants a read.
   int32_t ReadSpace() const { return kBufferSize - fillEnd; }

   // Takes `bytes` (1 to ReadSpace()) just read into ReadPosition() and delivers every
   // message they complete. kRead: the next read is wanted; kStop: `deliver` said stop.
   // NotSupportedException for a frame length below the header or above kMaxMsgLength, and
   // InvalidArgumentException for a count out of range: the stream is then unusable.
   Next ReadComplete(int32_t bytes, const Deliver& deliver);

private:
   // Moves what is not consumed to the buffer's start when fewer than `bytes` fit after
   // the read offset.
   void MakeRoom(uint32_t bytes);

   const std::unique_ptr<char[]> buffer;
   int32_t readOffset = 0;
   int32_t fillEnd = 0;
   Pelion::Ref<MsgLib::Msg> assembling;
   uint32_t received = 0;
};
