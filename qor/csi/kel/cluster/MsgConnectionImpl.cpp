// The connection: reading and dispatch, the write queue, the dead path, the outgoing connect.
#include "qor/csi/kel/cluster/MsgConnectionImpl.h"

#include "pelion/net/TCPBindingInfo.h"
#include "pelion/ssl/SSLContext.h"
#include "qor/common/QorCommon.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/MsgLibState.h"
#include "qor/csi/kel/cluster/MsgPeerBinding.h"

#include <typeinfo>
#include <utility>

using MsgLib::LogAt;
using Pelion::Ref;
using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::System::Stream;

namespace {

const char* const kReadTag = "[MsgConnectionImpl::ReadComplete]";
const char* const kDispatchTag = "[MsgConnectionImpl::DispatchMsg]";
const char* const kConnectTag = "[MsgConnectionImpl::AsyncConnectComplete]";
const char* const kSSLConnectTag = "[MsgConnectionImpl::FinishSSLConnect]";

} // namespace

MsgConnectionImpl::MsgConnectionImpl(const std::string& peerId, const std::string& peerThumbprint,
                                     Pelion::System::TCPClientSocket* socket,
                                     const MsgLib::ConnectCallback& connectCallback,
                                     const MsgLib::DeadCallback& deadCallback)
    : lock(new QorMutex("MsgConnectionImpl", 0, false)), peerId(peerId),
      peerThumbprint(peerThumbprint), stream(socket), deadCallback(deadCallback),
      connectCallback(connectCallback) {}

MsgConnectionImpl::MsgConnectionImpl(Stream* stream, Pelion::System::SSLBindingInfo* peerBinding)
    : lock(new QorMutex("MsgConnectionImpl", 0, false)), stream(stream), peerBinding(peerBinding) {}

MsgConnectionImpl::~MsgConnectionImpl() {
   LogAt(kLogInfo, "Destroying connection");
}

Ref<Stream> MsgConnectionImpl::CurrentStream() {
   QorLocker hold(lock.Get());
   return stream;
}

void MsgConnectionImpl::SetDeadCallback(const MsgLib::DeadCallback& callback) {
   QorLocker hold(lock.Get());
   deadCallback = callback;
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
             MsgStream::Next::kRead) {
            AsyncRead();
         }
         return;
      } catch (const std::exception& e) {
         LogAt(kLogVerbose, "%1 ReadCompleteAsync failed %2", kReadTag, e.what());
      }
   }
   DeadPath();
}

bool MsgConnectionImpl::DispatchMsg(MsgLib::Msg* msg) {
   const uint32_t type = msg->GetType();
   if (type >= MsgLib::kMaxMsgTypes) {
      LogAt(kLogError, "%1 Msg type too large (%2 >= %3)", kDispatchTag, type,
            MsgLib::kMaxMsgTypes);
      CallDeadCallback(kDispatchTag);
      Close();
      return false;
   }
   const MsgLib::MsgTypeListener listener = MsgLib::GetListener(type);
   if (!listener) {
      LogAt(kLogInfo, "%1 No listener for message %2", kDispatchTag, type);
      return !IsClosed();
   }
   {
      QorLocker hold(lock.Get());
      if (closed) {
         return false;
      }
      callbackRunning = true;
   }
   try {
      listener(this, msg);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 Message callback error %2\n%3", kDispatchTag, e.what(),
            e.GetBacktraceText());
      Close();
   } catch (const std::exception& e) {
      LogAt(kLogError, "%1 Message callback error %2\n%3", kDispatchTag, e.what(), "");
      Close();
   }
   EndCallback();
   return !IsClosed();
}

void MsgConnectionImpl::DeadPath() {
   CallDeadCallback(kReadTag);
   CurrentStream()->Close();
}

void MsgConnectionImpl::CallDeadCallback(const char* tag) {
   MsgLib::DeadCallback callback;
   {
      QorLocker hold(lock.Get());
      if (closed) {
         return;
      }
      callbackRunning = true;
      callback = deadCallback;
   }
   if (callback) {
      try {
         callback(this);
      } catch (const std::exception& e) {
         LogAt(kLogVerbose, "%1 Dead connection callback error %2", tag, e.what());
      }
   }
   EndCallback();
}

void MsgConnectionImpl::EndCallback() {
   QorLocker hold(lock.Get());
   callbackRunning = false;
   lock->Broadcast();
}

// Closing and the connection's details.

void MsgConnectionImpl::Close() {
   Ref<Stream> current;
   {
      QorLocker hold(lock.Get());
      closed = true;
      current = stream;
   }
   current->Close();
}

void MsgConnectionImpl::CloseAndWait() {
   Close();
   QorLocker hold(lock.Get());
   while (callbackRunning) {
      lock->Wait(0);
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
      DropWrites();
      throw;
   }
}

void MsgConnectionImpl::WriteComplete(Pelion::Exception* error) {
   if (error != nullptr) {
      LogAt(kLogInfo, "WriteComplete: Error %1 - pending writes dropped", error->what());
      DropWrites();
      return;
   }
   Ref<MsgLib::Msg> next;
   {
      QorLocker hold(lock.Get());
      writing = nullptr;
      if (!pendingWrites.empty()) {
         writing = std::move(pendingWrites.front());
         pendingWrites.pop_front();
         next = writing;
      }
   }
   if (next) {
      try {
         Send(next);
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "WriteComplete: Error sending next asynch message: %1", e.what());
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
   if (error == nullptr && MsgLib::IsSSLEnabled()) {
      Ref<MsgConnectionImpl> self(this);
      Ref<Pelion::System::TCPClientSocket> connected(socket);
      try {
         MsgLib::GetHandshakeQueue()->Enqueue(
             [self, connected] { self->FinishSSLConnect(connected); });
         return;
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "%1 Error %2 on handshake", kSSLConnectTag, e.what());
         connected->Close();
         CallConnectCallback(false);
         return;
      }
   }
   CallConnectCallback(error == nullptr);
}

void MsgConnectionImpl::FinishSSLConnect(const Ref<Pelion::System::TCPClientSocket>& socket) {
   Ref<Pelion::Ssl::SSLStream> tls;
   try {
      const Ref<Pelion::Ssl::SSLContext> context = Qord_GetSSLContext();
      if (!context) {
         throw Pelion::NotInitializedException("no TLS context");
      }
      context->CreateSSLStream(socket.Get(), tls);
      tls->ClientHandshake(GetPeerId(), peerThumbprint);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 Error %2 on handshake", kSSLConnectTag, e.what());
      if (tls) {
         tls->Close();
      } else {
         socket->Close();
      }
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
         stream = tls;
         peerBinding = binding;
      }
   }
   if (closedMeanwhile) {
      // The owner gave up during the handshake: the TLS stream must not outlive that.
      tls->Close();
   }
   CallConnectCallback(!closedMeanwhile);
}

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
