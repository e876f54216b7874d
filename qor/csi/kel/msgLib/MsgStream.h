// Frame assembly of one connection's incoming bytes: the read buffer and the message being
// received, without the socket.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/msgLib/Msg.h"

#include <cstdint>
#include <memory>
#include <vector>

// The owner reads into ReadPosition() at most ReadSpace() bytes, then hands the count to
// ReadComplete, which cuts the bytes into messages. A frame is copied out of the read buffer
// into a buffer that grows as its bytes come (at most doubling, never beyond the frame's
// length), so that a peer that stops half-way holds about what it sent, not what its header
// claims. What those buffers hold beyond kBufferSize is charged to the layer's budget for
// frames in flight ("maxFrameBytesInFlight") until the frame is whole or dropped. Not locked:
// one read at a time, as the connection issues them.
class MsgStream {
public:
   static constexpr int32_t kBufferSize = 10000;

   // Called with each complete message in order; false stops the assembly (the connection
   // was closed), true goes on with the next frame.
   using Deliver = Pelion::Functor<bool, MsgLib::Msg*>;
   enum class Next { kRead, kStop };

   MsgStream();
   ~MsgStream() { Drop(); }
   MsgStream(const MsgStream&) = delete;
   MsgStream& operator=(const MsgStream&) = delete;

   char* ReadPosition() { return buffer.get() + fillEnd; }
   // Never 0 while the stream wants a read.
   int32_t ReadSpace() const { return kBufferSize - fillEnd; }

   // Takes `bytes` (1 to ReadSpace()) just read into ReadPosition() and delivers every
   // message they complete. kRead: the next read is wanted; kStop: `deliver` said stop.
   // NotSupportedException for a frame length below the header or above kMaxMsgLength,
   // FullException when the frame's buffer would go beyond the budget, and
   // InvalidArgumentException for a count out of range: the stream is then unusable.
   Next ReadComplete(int32_t bytes, const Deliver& deliver);

   // The number (from 1) of the frame of which some bytes but not all have come; 0 when
   // none has begun.
   uint64_t StartedFrame() const;
   // Lets go of the frame in flight and gives its bytes back to the budget.
   void Drop();

private:
   // Moves what is not consumed to the buffer's start when fewer than `bytes` fit after
   // the read offset.
   void MakeRoom(uint32_t bytes);
   // Room in `assembling` for `more` bytes, charged to the budget.
   void Grow(uint32_t more);

   const std::unique_ptr<char[]> buffer;
   int32_t readOffset = 0;
   int32_t fillEnd = 0;
   // The frame being received, header included, and its length as the header tells.
   std::vector<char> assembling;
   uint32_t frameLength = 0;
   uint64_t charged = 0;
   uint64_t delivered = 0;
};
