// The listener wrapper that turns accepted connections into TLS streams.
#include "pelion/ssl/SSLServerSocket.h"

#include <memory>

namespace Pelion::Ssl {

// Accepts on the plain listener and passes each connection through Wrap, which puts a TLS stream
// over it without starting a handshake. The blocking and the asynchronous path share Wrap, and the
// two-call-back form is built on the one-call-back form. `out` is set only on success; on failure
// the accepted connection is closed before the exception goes on.
void SSLServerSocket::Wrap(System::Stream* accepted, Ref<System::Stream>& out) {
   Ref<System::Stream> keep(accepted);
   try {
      Ref<SSLStream> tls;
      context->CreateSSLStream(accepted, tls);
      out = tls;
   } catch (...) {
      accepted->Close();
      throw;
   }
}

void SSLServerSocket::Accept(Ref<System::Stream>& out) {
   Ref<System::Stream> accepted;
   plain->Accept(accepted);
   Wrap(accepted.Get(), out);
}

void SSLServerSocket::AsyncAccept(const AcceptCallback& callback) {
   // Keeps this wrapper alive until the accept completes, even if the caller drops its reference.
   Ref<SSLServerSocket> self(this);
   plain->AsyncAccept(
       [self, callback](System::ServerSocket*, Exception* error, System::Stream* accepted) {
          if (error != nullptr || accepted == nullptr) {
             callback(self.Get(), error, nullptr);
             return;
          }
          Ref<System::Stream> tls;
          try {
             self->Wrap(accepted, tls);
          } catch (const Exception& e) {
             // The clone is freed when the call-back returns, so a call-back that needs the error
             // longer must copy it.
             std::unique_ptr<Exception> failure(e.Clone());
             callback(self.Get(), failure.get(), nullptr);
             return;
          }
          // Outside the try block, so an exception from the call-back is not taken for a wrapping
          // failure and reported by a second call.
          callback(self.Get(), nullptr, tls.Get());
       });
}

void SSLServerSocket::AsyncAccept(const SocketCallback& socketCallback,
                                  const StreamCallback& streamCallback) {
   AsyncAccept([socketCallback, streamCallback](System::ServerSocket* socket, Exception* error,
                                                System::Stream* stream) {
      // Both call-backs get the same error, the socket's first.
      socketCallback(socket, error);
      streamCallback(stream, error);
   });
}

} // namespace Pelion::Ssl
