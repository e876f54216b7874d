// The TLS stream: handshakes with peer verification, then the generic stream's operations.
#include "pelion/ssl/SSLStreamAsio.h"

#include "pelion/crypto/Certificate.h"
#include "pelion/net/AsioErrorMapping.h"
#include "pelion/net/CompletionWaiter.h"
#include "pelion/net/StreamHelpers.h"
#include "pelion/net/TlsShortRead.h"
#include "pelion/ssl/PeerVerification.h"
#include "pelion/ssl/SSLBindingInfoImpl.h"
#include "pelion/ssl/SSLVerifyException.h"
#include "pelion/system/ClearErrorQueue.h"
#include "pelion/system/ThreadPoolWorkBinder.h"

#include <boost/asio/error.hpp>
#include <openssl/ssl.h>

namespace Pelion::Ssl {

namespace {

// Runs TLS over the transport of a wrapped generic stream and verifies the peer during the
// handshake. Blocking and asynchronous handshakes both go through StartHandshake, which arms the
// verification record and starts the TLS object; Finish then turns the result into an exception or
// into the binding descriptions. The record is a member reused by each handshake, so two must not
// overlap, and it has to be withdrawn from the connection before this object goes.
const char* const kRefusedWithoutRecord = "The remote host certificate was not accepted.";

} // namespace

SSLStreamAsio::SSLStreamAsio(SSLContext* context, const std::string& localThumbprint,
                             System::GenericStream* wrapped)
    : context(context), localThumbprint(localThumbprint), wrapped(wrapped) {
   Ref<System::StreamIoObject> below = wrapped->GetIoObject();
   if (!below) {
      throw InvalidStateException("The stream to run TLS over has no transport");
   }
   below->CreateSslStreamObject(context->GetAsioContext(), tls);
   // From here the inherited stream operations work on the TLS object instead of the bare
   // transport.
   SetIoObject(tls.Get());
   const boost::system::error_code ends[] = {boost::asio::error::eof, System::TlsShortReadError()};
   SetIgnoredReadErrors(ends, 2);
}

SSLStreamAsio::~SSLStreamAsio() {
   // Before the wrapped stream goes, which would close the transport under the TLS layer
   // without the close-notify alert.
   Close();
   // The record is a member of this object, while the TLS object may still be finishing its close;
   // the connection must not keep a pointer to it.
   WithdrawPeerVerification(tls->GetSslHandle());
   // Hands over the reference to the wrapped stream, so destroying this object does not drop it.
   tls->ReleaseAfterClose(std::move(wrapped));
}

void SSLStreamAsio::StartHandshake(int32_t kind, const std::string& peerName,
                                   const std::string& thumbprint, Done done) {
   // A bad kind, or a name or thumbprint that is too long, throws from this method and `done` is
   // never called; callers must handle both ways out.
   if (kind != kClientHandshake && kind != kServerHandshake) {
      throw NotSupportedException();
   }
   bool clientMode = kind == kClientHandshake;
   ClearErrorQueue();
   // Must come before the handshake starts, because the call-back reads the record while it runs.
   ArmPeerVerification(tls->GetSslHandle(), verifyParam, clientMode, peerName, thumbprint);
   // The captured reference keeps the stream, and with it the record, alive until completion.
   Ref<SSLStreamAsio> self(this);
   tls->AsyncHandshake(kind, [self, clientMode, done](const boost::system::error_code& error) {
      done(self->Finish(clientMode, error));
   });
}

std::shared_ptr<Exception> SSLStreamAsio::Finish(bool clientMode,
                                                 const boost::system::error_code& error) {
   std::shared_ptr<Exception> outcome;
   if (error) {
      // The call-back's refusal is the reason, whatever error the library made of it.
      if (clientMode && verifyParam.result == SSL_VERIFY_REFUSED) {
         outcome = std::make_shared<SSLVerifyException>(
             verifyParam.problems[0] != '\0' ? verifyParam.problems : kRefusedWithoutRecord);
      } else {
         System::ErrorCodeToException(error, outcome);
      }
      // Leaves nothing of the failed handshake in this thread's queue for a later TLS call to pick
      // up.
      ClearErrorQueue();
      return outcome;
   }
   Ref<System::SSLBindingInfo> peer;
   // The get1 call returns a reference of our own, which goes to AdoptCertificate and is not freed
   // here. Null means the peer sent no certificate, as a client may; `peer` then stays null.
   X509* peerCert = SSL_get1_peer_certificate(tls->GetSslHandle());
   if (peerCert != nullptr) {
      Ref<Crypto::Certificate> cert;
      Crypto::AdoptCertificate(peerCert, cert);
      peer = new SSLBindingInfoImpl(cert->GetThumbprint());
   }
   Ref<System::SSLBindingInfo> local = new SSLBindingInfoImpl(localThumbprint);
   tls->SetBindingInfo(local.Get(), peer.Get());
   return outcome;
}

void SSLStreamAsio::BlockingHandshake(int32_t kind, const std::string& peerName,
                                      const std::string& thumbprint) {
   Ref<System::CompletionWaiter> waiter = new System::CompletionWaiter();
   // The lambda shares ownership of the waiter. If StartHandshake throws, the exception leaves
   // before Wait, so the caller does not block on a handshake that never began.
   StartHandshake(kind, peerName, thumbprint, [waiter](const std::shared_ptr<Exception>& outcome) {
      waiter->Complete(outcome.get());
   });
   waiter->Wait();
}

void SSLStreamAsio::ClientHandshake(const std::string& peerName, const std::string& thumbprint) {
   BlockingHandshake(kClientHandshake, peerName, thumbprint);
}

void SSLStreamAsio::ServerHandshake() {
   BlockingHandshake(kServerHandshake, {}, {});
}

void SSLStreamAsio::AsyncHandshake(int32_t kind, const std::string& peerName,
                                   const std::string& thumbprint,
                                   const HandshakeCallback& callback) {
   Ref<SSLStreamAsio> self(this);
   // Looked up on the calling thread before anything starts; a failure here is thrown to the
   // caller, not passed to the call-back.
   System::ThreadPool* pool = System::CurrentPoolOrThrow();
   auto deliver = [self, callback, pool](const std::shared_ptr<Exception>& outcome) {
      pool->QueueCompletion(
          outcome ? outcome->Clone() : nullptr, 0,
          [self, callback](Exception* failure, int32_t) { callback(self.Get(), failure); });
   };
   try {
      StartHandshake(kind, peerName, thumbprint, deliver);
   } catch (const Exception& e) {
      // Failures to start take the same route through the pool: kind 7, for example, throws
      // NotSupportedException in StartHandshake and reaches the call-back from here.
      deliver(std::shared_ptr<Exception>(e.Clone()));
   }
}

} // namespace Pelion::Ssl
