// A SOAP adapter serving an adapter server on a loopback port, and the HTTP client and SOAP stub
// adapter that call it: what the end-to-end tests and benchmarks of served objects share.
#pragma once

#include "ostra/AdapterServer.h"
#include "ostra/Version.h"
#include "ostra/soapClient/SoapStubAdapter.h"
#include "ostra/soapServer/SoapAdapter.h"
#include "pelion/core/Logger.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/http/ConnectionSpec.h"
#include "pelion/http/UserAgent.h"
#include "pelion/main/SessionPool.h"
#include "pelion/net/TCPServerSocket.h"

#include <cstdint>

namespace SoapClientTest {

// Serves `server` in `version` on `port` and opens a stub adapter to it; `Close` stops both.
struct SoapLoopback {
   SoapLoopback(Ostra::AdapterServer* server, Ostra::Version* version, int32_t port,
                Pelion::SessionPool* sessions, const Ostra::SoapStubAdapterDurations& durations)
       : version(version) {
      Pelion::Ref<Pelion::System::TCPServerSocket> socket;
      Pelion::System::GetSystemFactory()->CreateTCPServerSocket(socket);
      socket->Bind("127.0.0.1", port);
      Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
      Ostra::CreateSoapAdapter(logger, server, socket.Get(), nullptr, nullptr, sessions,
                               soapAdapter);
      soapAdapter->AddVersion(version, 2, logger);
      soapAdapter->Start();
      Pelion::Http::CreateUserAgent(new Pelion::Http::TCPConnectionSpecImpl("127.0.0.1", port),
                                    client);
      Ostra::CreateSoapStubAdapter(client.Get(), "/sdk", version, nullptr, nullptr, durations,
                                   stubAdapter);
   }
   void Close() {
      stubAdapter->Close(nullptr);
      client->CloseIdleConnections();
      soapAdapter->Stop();
   }

   Ostra::Version* const version;
   Pelion::Ref<Ostra::SoapAdapter> soapAdapter;
   Pelion::Ref<Pelion::Http::UserAgent> client;
   Pelion::Ref<Ostra::SoapStubAdapter> stubAdapter;
};

} // namespace SoapClientTest
