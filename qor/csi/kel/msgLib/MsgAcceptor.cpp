// The listening side: accepts within the caps on unidentified connections, the server TLS
// handshake within its time limit, and the hand-over to the owner.
#include "pelion/core/SystemFactory.h"
#include "pelion/net/TCPServerSocket.h"
#include "pelion/ssl/SSLContext.h"
#include "pelion/system/ScheduledItem.h"
#include "qor/common/QorCommon.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/msgLib/MsgAdmissions.h"
#include "qor/csi/kel/msgLib/MsgConnectionImpl.h"
#include "qor/csi/kel/msgLib/MsgDeadline.h"
#include "qor/csi/kel/msgLib/MsgLib.h"
#include "qor/csi/kel/msgLib/MsgLibState.h"
#include "qor/csi/kel/msgLib/MsgPeerBinding.h"

#include <memory>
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
const char* const kHandshakeLimitTag = "[AcceptorImpl::HandshakeTimedOut]";

// Accepts from creation until Close: each accept starts the next one, and a failed one starts
// the next after kAcceptRetryUs. The pending accept holds the acceptor. An accepted
// connection holds a place among the unidentified ones until its first message: a host's
// place when `isHostAddress` says its address is a host's, else a stranger's.
class AcceptorImpl : public MsgLib::Acceptor {
public:
   AcceptorImpl(const MsgLib::AcceptCallback& acceptCallback,
                const MsgLib::HostAddressCheck& isHostAddress,
                Pelion::System::TCPServerSocket* socket, const std::string& address, uint32_t port)
       : acceptCallback(acceptCallback), isHostAddress(isHostAddress), socket(socket),
         address(address), port(port) {}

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
      const MsgLib::ConnectionLimits limits = MsgLib::GetConnectionLimits();
      const std::string address = MsgLib::PeerAddress(accepted.Get());
      const Ref<MsgAdmission> admission =
          IsHost(address) ? admissions->AdmitHost(address, limits.maxUnidentifiedPerHost)
                          : admissions->Admit(address, limits.maxUnidentifiedPerAddress,
                                              limits.maxUnidentified);
      if (!admission) {
         MsgLib::LogBadPeer(kAcceptTag, address,
                            "%1 %2Refusing connection from %3: too many connections not "
                            "identified yet");
         accepted->Close();
         return;
      }
      if (!MsgLib::IsSSLEnabled()) {
         const Ref<MsgConnectionImpl> connection(new MsgConnectionImpl(accepted.Get(), nullptr));
         FinishAccept(connection.Get(), admission.Get(), limits);
         return;
      }
      StartSSLAccept(accepted, admission, limits);
   }

   // A check that fails leaves the peer a stranger: the caps still hold for it.
   bool IsHost(const std::string& peer) {
      if (!isHostAddress || peer.empty()) {
         return false;
      }
      try {
         return isHostAddress(peer);
      } catch (const std::exception& e) {
         LogAt(kLogError, "%1 Error %2 looking up %3 among the hosts", kAcceptTag, e.what(), peer);
         return false;
      }
   }

   // The handshake waits for its peer in the reactor, holding no thread; at the time limit the
   // stream is closed, which ends it.
   void StartSSLAccept(const Ref<Stream>& stream, const Ref<MsgAdmission>& admission,
                       const MsgLib::ConnectionLimits& limits) {
      Ref<Pelion::Ssl::SSLStream> tls;
      try {
         const Ref<Pelion::Ssl::SSLContext> context = Qord_GetSSLContext();
         if (!context) {
            throw Pelion::NotInitializedException("no TLS context");
         }
         context->CreateSSLStream(stream.Get(), tls);
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "%1 Error %2 creating ssl stream or doing handshake", kSSLAcceptTag,
               e.what());
         stream->Close();
         return;
      }
      const Ref<MsgDeadline> deadline(new MsgDeadline());
      const std::string address = admission->GetAddress();
      const int64_t limitMs = limits.handshakeTimeoutUs / 1000;
      deadline->Arm(uint64_t(limits.handshakeTimeoutUs), [tls, address, limitMs] {
         MsgLib::LogBadPeer(kHandshakeLimitTag, address,
                            "%1 %2Closing connection from %3: no TLS handshake within %4 ms",
                            limitMs);
         tls->Close();
      });
      Ref<AcceptorImpl> self(this);
      auto done = [self, tls, deadline, admission, limits](Pelion::Ssl::SSLStream*,
                                                           Pelion::Exception* failure) {
         const bool inTime = deadline->Disarm();
         std::shared_ptr<Pelion::Exception> kept(failure != nullptr ? failure->Clone() : nullptr);
         try {
            MsgLib::GetHandshakeQueue()->Enqueue([self, tls, kept, inTime, admission, limits] {
               self->FinishSSLAccept(tls, kept.get(), inTime, admission.Get(), limits);
            });
         } catch (const Pelion::Exception& e) {
            LogAt(kLogError, "%1 Error %2", kSSLAcceptTag, e.what());
            tls->Close();
         }
      };
      try {
         tls->AsyncHandshake(Pelion::Ssl::SSLStream::kServerHandshake, {}, {}, done);
      } catch (const Pelion::Exception& e) {
         deadline->Disarm();
         LogAt(kLogError, "%1 Error %2 creating ssl stream or doing handshake", kSSLAcceptTag,
               e.what());
         tls->Close();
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

   // On the handshake queue, once the handshake has ended: `failure` null on success; not
   // `inTime` when the time limit ended it (already logged).
   void FinishSSLAccept(const Ref<Pelion::Ssl::SSLStream>& tls, Pelion::Exception* failure,
                        bool inTime, MsgAdmission* admission,
                        const MsgLib::ConnectionLimits& limits) {
      if (failure != nullptr || !inTime) {
         if (inTime) {
            LogAt(kLogError, "%1 Error %2 creating ssl stream or doing handshake", kSSLAcceptTag,
                  failure->what());
         }
         tls->Close();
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
         FinishAccept(connection.Get(), admission, limits);
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "%1 Error %2", kSSLAcceptTag, e.what());
      }
   }

   void FinishAccept(MsgConnectionImpl* connection, MsgAdmission* admission,
                     const MsgLib::ConnectionLimits& limits) {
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
      connection->AwaitFirstMsg(admission, limits.firstMsgTimeoutUs);
      try {
         connection->AsyncRead();
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "%1 Error %2", kFinishTag, e.what());
         connection->Close();
      }
   }

   const MsgLib::AcceptCallback acceptCallback;
   const MsgLib::HostAddressCheck isHostAddress;
   const Ref<Pelion::System::TCPServerSocket> socket;
   const std::string address;
   const uint32_t port;
   const Ref<MsgAdmissions> admissions{new MsgAdmissions()};
   std::mutex lock;
   bool closed = false;
   Ref<Pelion::System::ScheduledItem> retry;
};

} // namespace

namespace MsgLib {

void CreateAcceptor(const std::string& address, uint32_t& port,
                    const AcceptCallback& acceptCallback, const HostAddressCheck& isHostAddress,
                    Ref<Acceptor>& out) {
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
      Ref<AcceptorImpl> acceptor(
          new AcceptorImpl(acceptCallback, isHostAddress, socket.Get(), address, port));
      acceptor->StartAccept();
      out = acceptor;
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "Failed binding to server socket %1:%2 - %3", address, port, e.what());
      throw;
   }
}

} // namespace MsgLib
