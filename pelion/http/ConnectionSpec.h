// How the HTTP client reaches its server: TCP, an AF_UNIX path, or TLS over either.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Functor.h"
#include "pelion/core/Object.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/net/Stream.h"

#include <cstdint>
#include <string>

namespace Pelion::Http {

// Immutable; thread safe.
class ConnectionSpec : public virtual Object {
public:
   // Gets each stream a connect makes as soon as it exists (the TLS one once the plain one
   // is connected): closing it ends the connect.
   using OpenedCallback = Functor<void, System::Stream*>;
   // Receives what failed or the connected stream, once, as pool work; the exception belongs
   // to the caller of the callback.
   using ConnectCallback = Functor<void, Exception*, System::Stream*>;

   // Starts a connect without waiting for it; call on a pool thread. Throws only when it
   // cannot start.
   virtual void AsyncConnect(const OpenedCallback& opened, const ConnectCallback& done) = 0;
   // The value of the "Host" header.
   virtual std::string GetHostHeader() const = 0;
   // The server's text ("127.0.0.1:8080", "unix:/var/run/x", "https://..."): log lines and the
   // key of the connection pool.
   std::string ToString() const override = 0;
};

class TCPConnectionSpecImpl : public ConnectionSpec, public ObjectImpl {
public:
   // `flags` is not used.
   TCPConnectionSpecImpl(const std::string& host, int32_t port, int32_t flags = 0);
   void AsyncConnect(const OpenedCallback& opened, const ConnectCallback& done) override;
   std::string GetHostHeader() const override;
   std::string ToString() const override;

private:
   const std::string host;
   const int32_t port;
};

class NamedPipeConnectionSpecImpl : public ConnectionSpec, public ObjectImpl {
public:
   // `flags` is not used.
   NamedPipeConnectionSpecImpl(const std::string& path, int32_t flags = 0);
   void AsyncConnect(const OpenedCallback& opened, const ConnectCallback& done) override;
   std::string GetHostHeader() const override { return "localhost"; }
   std::string ToString() const override { return "unix:" + path; }

private:
   const std::string path;
};

} // namespace Pelion::Http
