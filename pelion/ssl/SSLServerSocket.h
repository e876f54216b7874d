// A listener that hands out its accepted connections as TLS streams.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/net/ServerSocket.h"
#include "pelion/ssl/SSLContext.h"

namespace Pelion::Ssl {

// Every accepted stream of `plain` is wrapped in a TLS stream of `context` before it is
// handed out; the server handshake is the accepting side's (SSLStream::ServerHandshake or
// AsyncHandshake with the server kind), so one peer never holds up the next accept. Errors
// of `plain` pass through unchanged. Thread safe as `plain` is.
class SSLServerSocket : public virtual System::ServerSocket, public ObjectImpl {
public:
   SSLServerSocket(SSLContext* context, System::ServerSocket* plain)
       : context(context), plain(plain) {}

   void Accept(Ref<System::Stream>& out) override;
   void AsyncAccept(const AcceptCallback& callback) override;
   void AsyncAccept(const SocketCallback& socketCallback,
                    const StreamCallback& streamCallback) override;
   void Close() override { plain->Close(); }

private:
   // The TLS stream over `accepted`; a failure to make it is reported, `accepted` closed.
   void Wrap(System::Stream* accepted, Ref<System::Stream>& out);

   const Ref<SSLContext> context;
   const Ref<System::ServerSocket> plain;
};

} // namespace Pelion::Ssl
