// The connection: reading and dispatch, the write queue, the dead path, the outgoing connect.
#include "qor/csi/kel/msgLib/MsgConnectionImpl.h"

#include "pelion/net/TCPBindingInfo.h"
#include "pelion/ssl/SSLContext.h"
#include "qor/common/QorCommon.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/msgLib/MsgLibState.h"
#include "qor/csi/kel/msgLib/MsgPeerBinding.h"

#include <typeinfo>
#include <utility>

using MsgLib::LogAt;
using Pelion::Ref;
using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
using Pelion::System::Stream;

namespace {

const char* const kReadTag = "[MsgConnectionImpl::ReadComplete]";
const char* const kDispatchTag = "[MsgConnectionImpl::DispatchMsg]";
const char* const kConnectTag = "[MsgConnectionImpl::AsyncConnectComplete]";
const char* const kSSLConnectTag = "[MsgConnectionImpl::FinishSSLConnect]";
const char* const kFirstMsgTag = "[MsgConnectionImpl::FirstMsgTimedOut]";
const char* const kFrameTag = "[MsgConnectionImpl::FrameTimedOut]";

} // namespace

// Starts on the plain socket with `layerMayCome` set: until StartSSLConnect has put a TLS layer in
// place, Close holds `streamSwitch` while it closes that socket.
MsgConnectionImpl::MsgConnectionImpl(const std::string& peerId, const std::string& peerThumbprint,
                                     Pelion::System::TCPClientSocket* socket,
                                     const MsgLib::ConnectCallback& connectCallback,
                                     const MsgLib::DeadCallback& deadCallback)
    : lock(new QorMutex("MsgConnectionImpl", 0, false)), peerId(peerId),
      peerThumbprint(peerThumbprint), stream(socket), layerMayCome(true),
      deadCallback(deadCallback), connectCallback(connectCallback) {}

MsgConnectionImpl::MsgConnectionImpl(Stream* stream, Pelion::System::SSLBindingInfo* peerBinding)
    : lock(new QorMutex("MsgConnectionImpl", 0, false)), stream(stream), peerBinding(peerBinding) {}

MsgConnectionImpl::~MsgConnectionImpl() {
   LogAt(kLogInfo, "Destroying connection");
}

// Gives the caller a reference of its own, so the stream can be used without the lock and lives
// through that use even when StartSSLConnect replaces it meanwhile.
Ref<Stream> MsgConnectionImpl::CurrentStream() {
   QorLocker hold(lock.Get());
   return stream;
}

void MsgConnectionImpl::SetDeadCallback(const MsgLib::DeadCallback& callback) {
   QorLocker hold(lock.Get());
   deadCallback = callback;
}

void MsgConnectionImpl::AwaitFirstMsg(MsgAdmission* place, int64_t limitUs) {
   const Ref<MsgDeadline> deadline(new MsgDeadline());
   {
      QorLocker hold(lock.Get());
      admission = place;
      // Stored before it is armed: if Identified gets in between, it disarms an idle deadline, and
      // the Arm below then does nothing.
      firstMsgDeadline = deadline;
   }
   // The deadline's callback keeps the connection alive while the connection keeps the deadline;
   // Disarm or expiry breaks that ring by giving up the callback.
   Ref<MsgConnectionImpl> self(this);
   const std::string address = place->GetAddress();
   const int64_t limitMs = limitUs / 1000;
   // Closing the stream alone makes the pending read fail: the owner hears of it as of a
   // peer that went away.
   deadline->Arm(uint64_t(limitUs), [self, address, limitMs] {
      MsgLib::LogBadPeer(kFirstMsgTag, address,
                         "%1 %2Closing connection from %3: no message within %4 ms", limitMs);
      self->CurrentStream()->Close();
   });
}

// Called for each message and again when the connection ends, by DeadPath and Close. Both
// references are moved out under the lock, so the first call does the work and later ones find
// nothing; Disarm and Release then run without the lock.
void MsgConnectionImpl::Identified() {
   Ref<MsgAdmission> place;
   Ref<MsgDeadline> deadline;
   {
      QorLocker hold(lock.Get());
      place = std::move(admission);
      deadline = std::move(firstMsgDeadline);
   }
   if (deadline) {
      deadline->Disarm();
   }
   if (place) {
      place->Release();
   }
}

// Reading.

void MsgConnectionImpl::AsyncRead() {
   Ref<MsgConnectionImpl> self(this);
   CurrentStream()->AsyncRead(
       reader.ReadPosition(), reader.ReadSpace(),
       [self](Stream*, Pelion::Exception* error, int bytes) { self->ReadComplete(error, bytes); });
}

void MsgConnectionImpl::ReadComplete(Pelion::Exception*, int32_t bytes) {
   // A failed read reports 0 bytes, as the end of the stream does: either way the peer is gone.
   if (bytes > 0) {
      try {
         if (reader.ReadComplete(bytes, [this](MsgLib::Msg* msg) { return DispatchMsg(msg); }) ==
             MsgStream::Next::kStop) {
            // The connection is closed, so the frame state goes but DeadPath is passed over: the
            // owner gets no dead-connection call for its own close.
            EndReading();
            return;
         }
         // Must come before the next read is issued: that read's completion may run on another
         // thread at once, and it uses `reader`, `timedFrame` and `frameDeadline` without a lock.
         WatchFrame();
         AsyncRead();
         return;
      } catch (const Pelion::FullException& e) {
         MsgLib::LogBadPeer(kReadTag, MsgLib::PeerAddress(CurrentStream().Get()),
                            "%1 %2Closing connection from %3: frames in flight hold too much (%4)",
                            e.what());
      } catch (const std::exception& e) {
         LogAt(kLogVerbose, "%1 ReadCompleteAsync failed %2", kReadTag, e.what());
      }
   }
   DeadPath();
}

bool MsgConnectionImpl::DispatchMsg(MsgLib::Msg* msg) {
   // Comes before the type is looked at, so any whole message ends the wait for the first one,
   // even one without a listener or with a type out of range.
   Identified();
   const uint32_t type = msg->GetType();
   if (type >= MsgLib::kMaxMsgTypes) {
      LogAt(kLogError, "%1 Msg type too large (%2 >= %3)", kDispatchTag, type,
            MsgLib::kMaxMsgTypes);
      // The callback goes first: once Close has set `closed`, CallDeadCallback returns without
      // calling it.
      CallDeadCallback(kDispatchTag);
      Close();
      return false;
   }
   const MsgLib::MsgTypeListener listener = MsgLib::GetListener(type);
   if (!listener) {
      LogAt(kLogInfo, "%1 No listener for message %2", kDispatchTag, type);
      return !IsClosed();
   }
   bool answered = false;
   Csi::UnderWay::Hold running;
   {
      QorLocker hold(lock.Get());
      answered = closeOnceWritten;
      if (closed && !answered) {
         return false;
      }
      if (!answered) {
         // Marked in the same lock hold that saw `closed` unset. CloseAndWait sets `closed` before
         // it looks at the mark, so it either finds this callback running or the callback does not
         // start.
         running = callbackRunning.Begin(Csi::UnderWay::kNoDeadline);
      }
   }
   if (answered) {
      std::string address;
      uint32_t port = 0;
      GetAddr(address, port);
      LogAt(kLogWarning, "%1 Message %2 from %3:%4 after the connection's last answer - dropped",
            kDispatchTag, type, address, port);
      return !IsClosed();
   }
   // A listener's exception, of whatever kind, closes the connection and goes no further, so
   // EndCallback below is still reached. With `closed` set, no dead-connection call follows.
   try {
      listener(this, msg);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 Message callback error %2\n%3", kDispatchTag, e.what(),
            e.GetBacktraceText());
      Close();
   } catch (const std::exception& e) {
      LogAt(kLogError, "%1 Message callback error %2\n%3", kDispatchTag, e.what(), "");
      Close();
   } catch (...) {
      LogAt(kLogError, "%1 Message callback error: an unknown exception", kDispatchTag);
      Close();
   }
   EndCallback(running);
   return !IsClosed();
}

void MsgConnectionImpl::WatchFrame() {
   const uint64_t started = reader.StartedFrame();
   // The limit belongs to the frame, not to the read, so bytes that trickle in do not renew it.
   // Should StartedFrame give 0, 7, 7, 8, 0 after five reads, the second starts a limit, the third
   // leaves it running, the fourth replaces it and the fifth ends it.
   if (started == timedFrame) {
      return;
   }
   if (frameDeadline) {
      frameDeadline->Disarm();
      frameDeadline = nullptr;
   }
   timedFrame = started;
   if (started == 0) {
      return;
   }
   const int64_t limitUs = MsgLib::GetConnectionLimits().frameTimeoutUs;
   frameDeadline = new MsgDeadline();
   Ref<MsgConnectionImpl> self(this);
   // As for the first message: the pending read fails and the owner hears of a peer gone.
   frameDeadline->Arm(uint64_t(limitUs), [self, limitMs = limitUs / 1000] {
      const Ref<Stream> current = self->CurrentStream();
      MsgLib::LogBadPeer(kFrameTag, MsgLib::PeerAddress(current.Get()),
                         "%1 %2Closing connection from %3: frame not whole within %4 ms", limitMs);
      current->Close();
   });
}

void MsgConnectionImpl::EndReading() {
   if (frameDeadline) {
      frameDeadline->Disarm();
      frameDeadline = nullptr;
   }
   timedFrame = 0;
   reader.Drop();
}

void MsgConnectionImpl::DeadPath() {
   Identified();
   EndReading();
   // `closed` decides whether the owner hears of this: when the read failed because of the owner's
   // Close, nothing is called; when a time limit closed just the stream, `closed` is unset and the
   // callback runs.
   CallDeadCallback(kReadTag);
   CurrentStream()->Close();
}

void MsgConnectionImpl::CallDeadCallback(const char* tag) {
   MsgLib::DeadCallback callback;
   Csi::UnderWay::Hold running;
   {
      QorLocker hold(lock.Get());
      if (closed) {
         return;
      }
      running = callbackRunning.Begin(Csi::UnderWay::kNoDeadline);
      // Copied so that it can run without the lock, which lets it call Close on this connection.
      callback = deadCallback;
   }
   if (callback) {
      try {
         callback(this);
      } catch (const std::exception& e) {
         LogAt(kLogVerbose, "%1 Dead connection callback error %2", tag, e.what());
      } catch (...) {
         LogAt(kLogVerbose, "%1 Dead connection callback error: an unknown exception", tag);
      }
   }
   EndCallback(running);
}

void MsgConnectionImpl::EndCallback(Csi::UnderWay::Hold& running) {
   // The mark ends before the lock is taken for the wake: a CloseAndWait that still saw the mark
   // has by then given up the lock in its wait, so the broadcast reaches it.
   running.End();
   QorLocker hold(lock.Get());
   lock->Broadcast();
}

// Closing and the connection's details.

void MsgConnectionImpl::Close() {
   // Taken before `lock`, as in StartSSLConnect. A close that comes while the TLS layer is being
   // put in place waits here, then finds the layer as the stream.
   std::unique_lock<std::mutex> switching(streamSwitch);
   Ref<Stream> current;
   Csi::UnderWay::Hold answered;
   {
      QorLocker hold(lock.Get());
      // Set before the stream is closed, since that makes the pending read fail: ReadComplete then
      // leads to CallDeadCallback, which finds `closed` and stays silent.
      closed = true;
      current = stream;
      answered = std::move(closingHold);
      if (!layerMayCome) {
         // A TLS layer's close waits for its strand, whose completions may close too.
         switching.unlock();
      }
   }
   answered.End();
   current->Close();
   if (switching.owns_lock()) {
      switching.unlock();
   }
   Identified();
}

void MsgConnectionImpl::CloseOnceWritten(uint64_t deadlineUs) {
   {
      QorLocker hold(lock.Get());
      closeOnceWritten = true;
      // With nothing being written there is no completion to wait for, so the close comes at once,
      // as it does for a `deadlineUs` of 0.
      if (!writing) {
         deadlineUs = 0;
      }
   }
   if (deadlineUs != 0) {
      Ref<MsgConnectionImpl> self(this);
      try {
         Csi::UnderWay::Hold hold = closing.Begin(deadlineUs, [self] { self->Close(); });
         QorLocker locked(lock.Get());
         closingHold = hold;
         // Still writing: its completion closes. Else it completed meanwhile, before the hold
         // it would have ended was stored: this close ends it.
         if (writing) {
            return;
         }
      } catch (const std::exception& e) {
         LogAt(kLogError, "CloseOnceWritten: no deadline for the close (%1) - closing now",
               e.what());
      }
   }
   Close();
}

void MsgConnectionImpl::CloseAndWait() {
   Close();
   QorLocker hold(lock.Get());
   // The recheck bounds the wait of a mark that ended by its hold alone, without the wake.
   constexpr int64_t kRecheckMs = 100;
   while (callbackRunning.IsUnderWay()) {
      lock->Wait(kRecheckMs);
   }
}

bool MsgConnectionImpl::IsClosed() {
   QorLocker hold(lock.Get());
   return closed;
}

void MsgConnectionImpl::SetReadTimeout(int32_t timeoutUs) {
   CurrentStream()->SetReadTimeout(int64_t(timeoutUs), kLogVerbose, "agent message read");
}

void MsgConnectionImpl::GetAddr(std::string& address, uint32_t& port) {
   const char* const tag = "[MsgConnectionImpl::GetAddr]";
   address.clear();
   port = 0;
   try {
      Ref<Pelion::System::BindingInfo> local;
      Ref<Pelion::System::BindingInfo> peer;
      CurrentStream()->QueryBindingInfo(typeid(Pelion::System::TCPBindingInfo), local, peer);
      // Null for a missing peer binding as well as for one of another kind, so one test covers
      // both.
      auto* tcp = dynamic_cast<Pelion::System::TCPBindingInfo*>(peer.Get());
      if (tcp == nullptr) {
         LogAt(kLogError, "%1 Null peer binding", tag);
         return;
      }
      address = tcp->GetAddress();
      port = tcp->GetPort();
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 Exception %2 getting address", tag, e.what());
   }
}

void MsgConnectionImpl::SetPeerId(const std::string& id) {
   QorLocker hold(lock.Get());
   peerId = id;
}

std::string MsgConnectionImpl::GetPeerId() {
   QorLocker hold(lock.Get());
   return peerId;
}

void MsgConnectionImpl::GetSSLBindingInfo(Ref<Pelion::System::SSLBindingInfo>& out) {
   QorLocker hold(lock.Get());
   out = peerBinding;
}

// Writing: one stream write at a time, in call order.

void MsgConnectionImpl::AsyncWrite(const Ref<MsgLib::Msg>& msg) {
   if (!msg) {
      throw Pelion::InvalidArgumentException("no message to write");
   }
   {
      QorLocker hold(lock.Get());
      // `writing` doubles as the sign that a stream write is in progress. With A being sent, B and
      // C are queued here, and the completions send B, then C.
      if (writing) {
         pendingWrites.push_back(msg);
         return;
      }
      writing = msg;
   }
   Send(msg);
}

void MsgConnectionImpl::Send(const Ref<MsgLib::Msg>& msg) {
   Ref<MsgConnectionImpl> self(this);
   try {
      // The completion holds the message too: its buffer is the stream's until then.
      CurrentStream()->AsyncWrite(
          msg->GetFrame(), int32_t(msg->GetLength()),
          [self, msg](Stream*, Pelion::Exception* error) { self->WriteComplete(error); });
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "AsyncWrite: Error sending asynch message: %1", e.what());
      // Clears `writing` as well: no completion will come for this message, and a later AsyncWrite
      // would otherwise queue behind it for good.
      DropWrites();
      throw;
   }
}

void MsgConnectionImpl::WriteComplete(Pelion::Exception* error) {
   if (error != nullptr) {
      LogAt(kLogInfo, "WriteComplete: Error %1 - pending writes dropped", error->what());
      DropWrites();
   }
   Ref<MsgLib::Msg> next;
   bool closeNow = false;
   {
      QorLocker hold(lock.Get());
      writing = nullptr;
      if (!pendingWrites.empty()) {
         writing = std::move(pendingWrites.front());
         pendingWrites.pop_front();
         next = writing;
      }
      // Closes only when the queue has run dry: with A being sent and B and C pending, the
      // completions of A and B send on and that of C closes. A failed write has emptied the queue,
      // so the close need not wait for B and C.
      closeNow = closeOnceWritten && !next;
   }
   if (closeNow) {
      Close();
      return;
   }
   if (next) {
      try {
         Send(next);
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "WriteComplete: Error sending next asynch message: %1", e.what());
         // Send has dropped the queue and no completion is coming, so a close asked for by
         // CloseOnceWritten must be carried out here. The exception ends here too, as the
         // AsyncWrite that queued the message has returned.
         bool closing = false;
         {
            QorLocker hold(lock.Get());
            closing = closeOnceWritten;
         }
         if (closing) {
            Close();
         }
      }
   }
}

void MsgConnectionImpl::DropWrites() {
   QorLocker hold(lock.Get());
   pendingWrites.clear();
   writing = nullptr;
}

// Connecting.

void MsgConnectionImpl::AsyncConnectComplete(Pelion::System::TCPClientSocket* socket,
                                             Pelion::Exception* error) {
   // With TLS on, a connected socket is only half way, and the connect callback waits for the
   // handshake. A failed connect or a plain one is reported right here.
   if (error == nullptr && MsgLib::IsSSLEnabled()) {
      StartSSLConnect(socket);
      return;
   }
   CallConnectCallback(error == nullptr);
}

void MsgConnectionImpl::StartSSLConnect(const Ref<Pelion::System::TCPClientSocket>& socket) {
   Ref<Pelion::Ssl::SSLStream> tls;
   bool closedMeanwhile = false;
   try {
      // Held from the look at `closed` until the layer is in place. Close takes it before setting
      // `closed`, so the answer can't go stale while the layer is built. It is released with the
      // `try` block, before the connect callback runs, which may itself call Close.
      std::lock_guard<std::mutex> switching(streamSwitch);
      {
         QorLocker hold(lock.Get());
         closedMeanwhile = closed;
      }
      if (!closedMeanwhile) {
         const Ref<Pelion::Ssl::SSLContext> context = Qord_GetSSLContext();
         if (!context) {
            throw Pelion::NotInitializedException("no TLS context");
         }
         context->CreateSSLStream(socket.Get(), tls);
         QorLocker hold(lock.Get());
         stream = tls;
         layerMayCome = false;
      }
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 Error %2 on handshake", kSSLConnectTag, e.what());
      socket->Close();
      CallConnectCallback(false);
      return;
   }
   if (closedMeanwhile) {
      // The owner gave up during the connect, and its close has closed the socket.
      CallConnectCallback(false);
      return;
   }
   const int64_t limitUs = MsgLib::GetConnectionLimits().handshakeTimeoutUs;
   const Ref<MsgDeadline> deadline(new MsgDeadline());
   // Closing the layer ends a handshake that hangs; Disarm's false then tells `done` that the
   // limit had expired.
   deadline->Arm(uint64_t(limitUs), [tls] { tls->Close(); });
   Ref<MsgConnectionImpl> self(this);
   auto done = [self, tls, deadline, limitUs](Pelion::Ssl::SSLStream*, Pelion::Exception* failure) {
      const bool inTime = deadline->Disarm();
      // Cloned so that the queued work owns what it reads after this completion has returned; null
      // stays null and means success.
      std::shared_ptr<Pelion::Exception> kept(failure != nullptr ? failure->Clone() : nullptr);
      try {
         MsgLib::GetHandshakeQueue()->Enqueue([self, tls, kept, inTime, limitUs] {
            self->FinishSSLConnect(tls, kept, inTime, limitUs / 1000);
         });
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "%1 Error %2 on handshake", kSSLConnectTag, e.what());
         tls->Close();
         self->CallConnectCallback(false);
      }
   };
   try {
      tls->AsyncHandshake(Pelion::Ssl::SSLStream::kClientHandshake, GetPeerId(), peerThumbprint,
                          done);
   } catch (const Pelion::Exception& e) {
      deadline->Disarm();
      LogAt(kLogError, "%1 Error %2 on handshake", kSSLConnectTag, e.what());
      tls->Close();
      CallConnectCallback(false);
   }
}

void MsgConnectionImpl::FinishSSLConnect(const Ref<Pelion::Ssl::SSLStream>& tls,
                                         const std::shared_ptr<Pelion::Exception>& failure,
                                         bool inTime, int64_t limitMs) {
   // A handshake that succeeds just as the limit expires still counts as failed, since the
   // deadline closes its stream. `failure` is read below only when `inTime` holds, and then this
   // test has shown it is not null.
   if (failure || !inTime) {
      const std::string reason = inTime
                                     ? std::string(failure->what())
                                     : "no TLS handshake within " + std::to_string(limitMs) + " ms";
      LogAt(kLogError, "%1 Error %2 on handshake", kSSLConnectTag, reason);
      tls->Close();
      CallConnectCallback(false);
      return;
   }
   const Ref<Pelion::System::SSLBindingInfo> binding = MsgLib::PeerSSLBinding(tls.Get());
   if (!binding) {
      LogAt(kLogError, "%1 No binding info - dropping the connection", kSSLConnectTag);
      tls->Close();
      CallConnectCallback(false);
      return;
   }
   bool closedMeanwhile;
   {
      QorLocker hold(lock.Get());
      closedMeanwhile = closed;
      if (!closed) {
         peerBinding = binding;
      }
   }
   if (closedMeanwhile) {
      // The owner gave up during the handshake: the TLS stream must not outlive that.
      tls->Close();
   }
   CallConnectCallback(!closedMeanwhile);
}

// Not marked in `callbackRunning`, so CloseAndWait does not wait for it. `connectCallback` is
// const and is therefore read without the lock.
void MsgConnectionImpl::CallConnectCallback(bool success) {
   if (!connectCallback) {
      return;
   }
   try {
      connectCallback(this, success);
   } catch (const std::exception& e) {
      LogAt(kLogVerbose, "%1 Async connect completion callback error %2", kConnectTag, e.what());
   }
}
