// Round trips per second of a small SOAP call (one string argument, one data object result)
// through stub, HTTP client, SOAP adapter, dispatch and reply over loopback, with 1 and 16
// callers, against a plain keep-alive GET of the same server's "/sdk/service" document with
// the same client, connections and pool; and the time of the call's SOAP steps alone.
#include "bench/NetBenchSupport.h"

#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/SoapBinding.h"
#include "ostra/Version.h"
#include "ostra/soapClient/SoapCallCodec.h"
#include "ostra/soapClient/SoapStubAdapter.h"
#include "ostra/soapClient/test/ServedGadget.h"
#include "ostra/soapServer/SoapAdapter.h"
#include "pelion/http/ClientMessages.h"
#include "pelion/http/UserAgent.h"
#include "pelion/main/SessionPoolImpl.h"
#include "pelion/main/StringReader.h"
#include "pelion/main/StringWriter.h"
#include "pelion/net/TCPServerSocket.h"
#include "pelion/soap/Reply.h"
#include "pelion/system/Clock.h"
#include "pelion/system/SystemFactory.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace Pelion;
using SoapClientTest::GadgetType;

constexpr int kCallsPerCaller = 100;

int32_t FreeLoopbackPort() {
   int probe = socket(AF_INET, SOCK_STREAM, 0);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t length = sizeof address;
   bind(probe, reinterpret_cast<sockaddr*>(&address), length);
   getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
   close(probe);
   return ntohs(address.sin_port);
}

// Client and server on one pool, which the agent's do too; the HTTP client holds a task
// thread for each request in flight and the service one for each request it serves.
struct Setup {
   Setup() {
      NetBench::IgnoreSigpipe();
      pool = NetBench::StartPool(config, 40, 4);
      Ostra::InitTypes();
      version = Ostra::GetVersion("sctest.version.v1");
      Ref<System::TCPServerSocket> socket;
      System::GetSystemFactory()->CreateTCPServerSocket(socket);
      const int32_t port = FreeLoopbackPort();
      socket->Bind("127.0.0.1", port);
      Ref<SessionPoolImpl> sessions(
          new SessionPoolImpl(1800, 1000, [] { return System::GetMonotonicTime(); }));
      Ostra::CreateSoapAdapter(Service::GetDefaultLogger(), new SoapClientTest::GadgetServer(),
                               socket.Get(), nullptr, nullptr, sessions.Get(), soapAdapter);
      soapAdapter->AddVersion(version, 2, Service::GetDefaultLogger());
      soapAdapter->Start();
      Http::CreateUserAgent(new Http::TCPConnectionSpecImpl("127.0.0.1", port), client);
      client->SetConnectionOptions(32, 60000000, -1);
      Ostra::SoapStubAdapterDurations durations;
      durations.pingIntervalUs = -1;
      Ostra::CreateSoapStubAdapter(client.Get(), "/sdk", version, nullptr, nullptr, durations,
                                   stubAdapter);
      Ref<Ostra::ManagedObject> made;
      GadgetType()->CreateStub(Ostra::MoRef::Create(GadgetType(), "g1").Get(), stubAdapter.Get(),
                               nullptr, made);
      gadget = Ostra::CheckedCast<Sctest::Gadget>(made.Get());
   }

   Ref<Service::Config> config;
   Ref<System::ThreadPoolAsio> pool;
   Ostra::Version* version = nullptr;
   Ref<Ostra::SoapAdapter> soapAdapter;
   Ref<Http::UserAgent> client;
   Ref<Ostra::SoapStubAdapter> stubAdapter;
   Ref<Sctest::Gadget> gadget;
};

Setup& Get() {
   // Never destroyed: pool threads may still finish work at exit.
   static Setup* setup = new Setup();
   return *setup;
}

void Call(Setup& setup) {
   Ref<Sctest::Item> item;
   setup.gadget->Echo("bench", item);
   if (!item) throw std::runtime_error("no result");
}

void PlainGet(Setup& setup) {
   Ref<Http::ClientRequest> request;
   Http::CreateClientRequest("GET", "/sdk/service", request);
   Ref<Http::PendingRequestItem> pending;
   setup.client->StartRequest(request.Get(), nullptr, pending);
   Ref<Http::ClientResponse> response;
   setup.client->WaitForResponse(pending.Get(), 10000000, response);
   if (response->GetStatusCode() != 200) throw std::runtime_error("not 200");
}

// state.range(0): 0 the SOAP call, 1 the plain GET; range(1): callers.
void BM_RoundTrip(benchmark::State& state) {
   Setup& setup = Get();
   const bool plain = state.range(0) == 1;
   const int callers = static_cast<int>(state.range(1));
   int64_t calls = 0;
   for (auto _ : state) {
      std::vector<std::thread> threads;
      for (int i = 0; i < callers; ++i) {
         threads.emplace_back([&] {
            // The HTTP client starts its requests on the caller's pool.
            setup.pool->EnlistThread();
            for (int n = 0; n < kCallsPerCaller; ++n) {
               plain ? PlainGet(setup) : Call(setup);
            }
            setup.pool->DelistThread();
         });
      }
      for (std::thread& thread : threads)
         thread.join();
      calls += static_cast<int64_t>(callers) * kCallsPerCaller;
   }
   state.SetItemsProcessed(calls);
}

BENCHMARK(BM_RoundTrip)
    ->ArgNames({"plainGet", "callers"})
    ->ArgsProduct({{0, 1}, {1, 16}})
    ->UseRealTime()
    ->MinTime(0.5);

// The SOAP steps of one call without transport: writing the request, serialising the result,
// parsing the reply, and the dispatch of the call to the served object.
void BM_WriteRequest(benchmark::State& state) {
   Setup& setup = Get();
   Ostra::ManagedMethod* method = GadgetType()->FindMember("echo").Get();
   const Ostra::Arguments arguments{Ostra::Primitive<std::string>::Create("bench")};
   for (auto _ : state) {
      Ref<Http::ClientRequest> request;
      Ostra::WriteSoapRequest("/sdk", setup.version, Service::GetDefaultLogger(), "bench",
                              setup.gadget->GetMoRef(), method, arguments, nullptr, true, nullptr,
                              request);
      benchmark::DoNotOptimize(request->GetBody().size());
   }
}
BENCHMARK(BM_WriteRequest);

Ref<Sctest::Item> BenchItem() {
   Ref<Sctest::Item> item(new Sctest::Item());
   item->SetText("echo: bench");
   return item;
}

void BM_SerializeResult(benchmark::State& state) {
   Setup& setup = Get();
   Ostra::ManagedMethod* method = GadgetType()->FindMember("echo").Get();
   Ref<Sctest::Item> item = BenchItem();
   for (auto _ : state) {
      Ref<Ostra::SoapBinding> binding(
          new Ostra::SoapBinding(setup.version, Service::GetDefaultLogger(), ""));
      Ref<StringWriter> writer = NewStringWriter();
      binding->SerializeResult(writer.Get(), method, item.Get(), false);
      benchmark::DoNotOptimize(writer->GetString().size());
   }
}
BENCHMARK(BM_SerializeResult);

void BM_ParseReply(benchmark::State& state) {
   Setup& setup = Get();
   Ostra::ManagedMethod* method = GadgetType()->FindMember("echo").Get();
   Ref<Ostra::SoapBinding> binding(
       new Ostra::SoapBinding(setup.version, Service::GetDefaultLogger(), ""));
   Ref<StringWriter> writer = NewStringWriter();
   binding->SerializeResult(writer.Get(), method, BenchItem().Get(), false);
   const std::string reply = Soap::GetEnvelopeHead() + "<soapenv:Body>\n" + writer->GetString() +
                             "\n</soapenv:Body>\n</soapenv:Envelope>";
   for (auto _ : state) {
      Ostra::SoapParse::ResponseParser parser(Ostra::GetSoapReplyLimits());
      Ref<StringReader> reader;
      NewStringReader(reply, reader);
      Ref<Ostra::Any> result;
      std::string error;
      if (!Ostra::SoapParse::ParseResponse(parser, *reader, method, setup.version, result, error)) {
         state.SkipWithError(error.c_str());
         break;
      }
   }
}
BENCHMARK(BM_ParseReply);

void BM_Dispatch(benchmark::State& state) {
   Ostra::ManagedMethod* method = GadgetType()->FindMember("echo").Get();
   Ref<SoapClientTest::ServedGadget> gadget(new SoapClientTest::ServedGadget());
   const Ostra::Arguments arguments{Ostra::Primitive<std::string>::Create("bench")};
   for (auto _ : state) {
      Ref<Ostra::Any> result;
      method->Invoke(gadget.Get(), arguments, result);
      benchmark::DoNotOptimize(result.Get());
   }
}
BENCHMARK(BM_Dispatch);

} // namespace
