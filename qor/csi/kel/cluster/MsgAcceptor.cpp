// The listening side: accepts, the server TLS handshake, and the hand-over to the owner.
#include "pelion/net/TCPServerSocket.h"
#include "pelion/ssl/SSLContext.h"
#include "pelion/system/ScheduledItem.h"
#include "pelion/system/SystemFactory.h"
#include "qor/common/QorCommon.h"
#include "qor/csi/kel/cluster/MsgConnectionImpl.h"
#include "qor/csi/kel/cluster/MsgLib.h"
#include "qor/csi/kel/cluster/MsgLibState.h"
#include "qor/csi/kel/cluster/MsgPeerBinding.h"
#include "qor/csi/kel/service/WorkItem.h"

#include <mutex>
#include <utility>

using MsgLib::LogAt;
using Pelion::Ref;
using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
using Pelion::System::Stream;

namespace {

// After a failed accept: long enough that a lasting failure (no descriptors left) does not
// spin, short enough that clients hardly notice.
constexpr uint64_t kAcceptRetryUs = 100000;

const char* const kAcceptTag = "[AcceptorImpl::AcceptComplete]";
const char* const kSSLAcceptTag = "[AcceptorImpl::FinishSSLAccept]";
const char* const kFinishTag = "[AcceptorImpl::FinishAccept]";

// Accepts from creation until Close: each accept starts the next one, and a failed one starts
// the next after kAcceptRetryUs. The pending accept holds the acceptor.
class AcceptorImpl : public MsgLib::Acceptor {
public:
   AcceptorImpl(const MsgLib::AcceptCallback& acceptCallback,
                Pelion::System::TCPServerSocket* socket, const std::string& address, uint32_t port)
       : acceptCallback(acceptCallback), socket(socket), address(address), port(port) {}

   void Close() override {
      Ref<Pelion::System::ScheduledItem> pending;
      {
         std::lock_guard<std::mutex> hold(lock);
         closed = true;
         pending = std::move(retry);
      }
      if (pending) {
         pending->Cancel();
      }
      socket->Close();
   }
   std::string GetAddress() override { return address; }
   uint32_t GetPort() override { return port; }

   void StartAccept() {
      Ref<AcceptorImpl> self(this);
      try {
         socket->AsyncAccept([self](Pelion::System::ServerSocket*, Pelion::Exception* error,
                                    Stream* stream) { self->AcceptComplete(error, stream); });
      } catch (const Pelion::Exception& e) {
         AcceptFailed(e);
      }
   }

private:
   bool IsClosed() {
      std::lock_guard<std::mutex> hold(lock);
      return closed;
   }

   void AcceptComplete(Pelion::Exception* error, Stream* stream) {
      if (error != nullptr) {
         AcceptFailed(*error);
         return;
      }
      const Ref<Stream> accepted(stream);
      StartAccept();
      if (!MsgLib::IsSSLEnabled()) {
         const Ref<MsgConnectionImpl> connection(new MsgConnectionImpl(accepted.Get(), nullptr));
         FinishAccept(connection.Get());
         return;
      }
      Ref<AcceptorImpl> self(this);
      try {
         MsgLib::GetHandshakeQueue()->Enqueue(
             [self, accepted] { self->FinishSSLAccept(accepted); });
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "%1 Error %2 creating ssl stream or doing handshake", kSSLAcceptTag,
               e.what());
         accepted->Close();
      }
   }

   // Only Close ends accepting: anything else is retried after a pause.
   void AcceptFailed(const Pelion::Exception& error) {
      if (IsClosed()) {
         return;
      }
      LogAt(kLogWarning, "%1 Failed to accept connection: %2", kAcceptTag, error.what());
      Ref<AcceptorImpl> self(this);
      Ref<Pelion::System::ScheduledItem> item =
          Csi::ScheduleWorkItem([self] { self->RetryAccept(); }, kAcceptRetryUs);
      std::lock_guard<std::mutex> hold(lock);
      if (closed) {
         item->Cancel();
      } else {
         retry = std::move(item);
      }
   }

   void RetryAccept() {
      {
         std::lock_guard<std::mutex> hold(lock);
         retry = nullptr;
         if (closed) {
            return;
         }
      }
      StartAccept();
   }

   // On the handshake queue.
   void FinishSSLAccept(const Ref<Stream>& stream) {
      Ref<Pelion::Ssl::SSLStream> tls;
      try {
         const Ref<Pelion::Ssl::SSLContext> context = Qord_GetSSLContext();
         if (!context) {
            throw Pelion::NotInitializedException("no TLS context");
         }
         context->CreateSSLStream(stream.Get(), tls);
         tls->ServerHandshake();
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "%1 Error %2 creating ssl stream or doing handshake", kSSLAcceptTag,
               e.what());
         if (tls) {
            tls->Close();
         } else {
            stream->Close();
         }
         return;
      }
      try {
         const Ref<Pelion::System::SSLBindingInfo> binding = MsgLib::PeerSSLBinding(tls.Get());
         if (!binding) {
            LogAt(kLogError, "%1 No binding info - dropping the connection", kSSLAcceptTag);
            tls->Close();
            return;
         }
         const Ref<MsgConnectionImpl> connection(new MsgConnectionImpl(tls.Get(), binding.Get()));
         FinishAccept(connection.Get());
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "%1 Error %2", kSSLAcceptTag, e.what());
      }
   }

   void FinishAccept(MsgConnectionImpl* connection) {
      if (IsClosed()) {
         connection->Close();
         return;
      }
      MsgLib::DeadCallback deadCallback;
      try {
         acceptCallback(this, connection, deadCallback);
      } catch (const std::exception& e) {
         LogAt(kLogVerbose, "%1 Accept completion callback error %2", kFinishTag, e.what());
      }
      if (!deadCallback) {
         LogAt(kLogInfo, "%1 Null functor", kFinishTag);
         return;
      }
      connection->SetDeadCallback(deadCallback);
      try {
         connection->AsyncRead();
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "%1 Error %2", kFinishTag, e.what());
         connection->Close();
      }
   }

   const MsgLib::AcceptCallback acceptCallback;
   const Ref<Pelion::System::TCPServerSocket> socket;
   const std::string address;
   const uint32_t port;
   std::mutex lock;
   bool closed = false;
   Ref<Pelion::System::ScheduledItem> retry;
};

} // namespace

namespace MsgLib {

void CreateAcceptor(const std::string& address, uint32_t& port,
                    const AcceptCallback& acceptCallback, Ref<Acceptor>& out) {
   try {
      Ref<Pelion::System::TCPServerSocket> socket;
      Pelion::System::GetSystemFactory()->CreateTCPServerSocket(socket);
      LogAt(kLogInfo, "Binding to %1:%2", address, port);
      socket->Bind(address, int32_t(port));
      Ref<Pelion::System::TCPBindingInfo> bound;
      socket->GetBindingInfo(bound);
      if (bound) {
         port = bound->GetPort();
      }
      Ref<AcceptorImpl> acceptor(new AcceptorImpl(acceptCallback, socket.Get(), address, port));
      acceptor->StartAccept();
      out = acceptor;
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "Failed binding to server socket %1:%2 - %3", address, port, e.what());
      throw;
   }
}

} // namespace MsgLib
