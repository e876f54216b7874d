// The management server's connection to one agent.
#include "tools/mgmt-standin/AgentClient.h"

#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/Version.h"
#include "pelion/http/ConnectionSpec.h"
#include "pelion/http/SSLConnectionSpec.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace MgmtStandin {

namespace {

const char* const kUser = "qoruser";
// Passed as an argument of the login call; the connection itself uses the port given to the
// constructor.
const int32_t kKovdPort = 443;
const char* const kServiceId = "kelService";
// Thirty seconds in microseconds; the LL suffix makes the multiplication 64-bit.
const int64_t kCallTimeoutUs = 30 * 1000000LL;

} // namespace

// Builds the layers in order: HTTP client, SOAP adapter on top of it, then the service stub that
// uses the adapter. Login is a separate step.
AgentClient::AgentClient(const AgentEntry& agent, int32_t port, Pelion::Ssl::SSLContext* context)
    : agent(agent) {
   Pelion::Http::CreateUserAgent(new Pelion::Http::SSLConnectionSpecImpl(
                                     new Pelion::Http::TCPConnectionSpecImpl(agent.address, port),
                                     context, agent.hostName, agent.thumbprint),
                                 client);
   Ostra::SoapStubAdapterDurations durations;
   durations.blockingTimeoutUs = kCallTimeoutUs;
   durations.pingIntervalUs = -1;
   Ostra::CreateSoapStubAdapter(client.Get(), "/kel", Ostra::GetVersion("csi.version.version1"),
                                nullptr, nullptr, durations, adapter);
   auto* type = Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Csi::KelService>());
   Pelion::Ref<Ostra::ManagedObject> stub;
   type->CreateStub(Ostra::MoRef::Create(type, kServiceId).Get(), adapter.Get(), nullptr, stub);
   service = Ostra::CheckedCast<Csi::KelService>(stub.Get());
}

AgentClient::~AgentClient() {
   // Logout needs the adapter, so it comes before the closing. An exception leaving a destructor
   // would end the program.
   if (loggedIn) {
      try {
         Logout();
      } catch (const std::exception&) {
         // The agent may be gone; nothing is left to end on this side.
      }
   }
   adapter->Close(nullptr);
   client->CloseIdleConnections();
}

void AgentClient::Login(const std::string& password) {
   service->Login(kUser, password, kKovdPort);
   // Reached only if the call did not throw, so a failed login leaves nothing to log out.
   loggedIn = true;
}

void AgentClient::Logout() {
   // Cleared before the call, so the destructor does not repeat a logout that threw.
   loggedIn = false;
   service->Logout();
}

std::string DescribeFailure(const std::exception& failure) {
   if (const auto* fault = dynamic_cast<const Ostra::MethodFault::Exception*>(&failure)) {
      // A fault without a message falls back to what().
      const std::string& message = fault->GetFault()->GetMessage();
      return fault->GetFault()->GetType()->GetWireName() + ": " +
             (message.empty() ? std::string(failure.what()) : message);
   }
   int status = 0;
   // __cxa_demangle allocates with malloc, hence std::free. If it fails, the mangled name is used;
   // otherwise std::runtime_error("x") gives "std::runtime_error: x".
   std::unique_ptr<char, void (*)(void*)> name(
       abi::__cxa_demangle(typeid(failure).name(), nullptr, nullptr, &status), std::free);
   return std::string(status == 0 ? name.get() : typeid(failure).name()) + ": " + failure.what();
}

} // namespace MgmtStandin
