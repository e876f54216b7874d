// How the HTTP client reaches its server: TCP, an AF_UNIX path, or TLS over either.
#pragma once

#include "pelion/main/Object.h"
#include "pelion/main/ObjectImpl.h"
#include "pelion/main/Ref.h"
#include "pelion/net/Stream.h"

#include <cstdint>
#include <string>

namespace Pelion::Http {

// Immutable; thread safe.
class ConnectionSpec : public virtual Object {
public:
   // A new connected stream; blocks; throws what failed.
   virtual void Connect(Ref<System::Stream>& out) = 0;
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
   void Connect(Ref<System::Stream>& out) override;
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
   void Connect(Ref<System::Stream>& out) override;
   std::string GetHostHeader() const override { return "localhost"; }
   std::string ToString() const override { return "unix:" + path; }

private:
   const std::string path;
};

} // namespace Pelion::Http
