// Round trips per second of a small SOAP call (one string argument, one data object result)
// through stub, HTTP client, SOAP adapter, dispatch and reply over loopback, with 1 and 16
// callers, against a plain keep-alive GET of the same server's "/sdk/service" document with
// the same client, connections and pool; and the time of the call's SOAP steps alone.
#include "bench/ContextSwitches.h"
#include "bench/NetBenchSupport.h"

#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/SoapBinding.h"
#include "ostra/soapClient/SoapCallCodec.h"
#include "ostra/soapClient/test/ServedGadget.h"
#include "ostra/soapParse/ParseDocument.h"
#include "ostra/soapParse/RequestContextHandler.h"
#include "pelion/core/Clock.h"
#include "pelion/core/StringReader.h"
#include "pelion/core/StringWriter.h"
#include "pelion/http/ClientMessages.h"
#include "pelion/http/UserAgent.h"
#include "pelion/main/SessionPoolImpl.h"
#include "pelion/soap/Reply.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace Pelion;
using SoapClientTest::GadgetType;

constexpr int kCallsPerCaller = 100;

// Client and server on one pool, which the agent's do too; the HTTP client holds a task
// thread for each request in flight and the service one for each request it serves.
struct Setup {
   Setup() {
      NetBench::IgnoreSigpipe();
      pool = NetBench::StartPool(config, 40, 4);
      Ostra::InitTypes();
      Ostra::SoapStubAdapterDurations durations;
      durations.pingIntervalUs = -1;
      loopback = std::make_unique<SoapClientTest::GadgetLoopback>(NetBench::FreeLoopbackPort(),
                                                                  sessions.Get(), durations);
      loopback->client->SetConnectionOptions(32, 60000000, -1);
   }

   Ref<Service::Config> config;
   Ref<System::ThreadPoolAsio> pool;
   Ref<SessionPoolImpl> sessions{
       new SessionPoolImpl(1800, 1000, [] { return System::GetMonotonicTime(); })};
   std::unique_ptr<SoapClientTest::GadgetLoopback> loopback;
};

Setup& Get() {
   // Never destroyed: pool threads may still finish work at exit.
   static Setup* setup = new Setup();
   return *setup;
}

void Call(Setup& setup) {
   Ref<Sctest::Item> item;
   setup.loopback->gadget->Echo("bench", item);
   if (!item) throw std::runtime_error("no result");
}

void PlainGet(Setup& setup) {
   Ref<Http::ClientRequest> request;
   Http::CreateClientRequest("GET", "/sdk/service", request);
   Ref<Http::PendingRequestItem> pending;
   setup.loopback->client->StartRequest(request.Get(), nullptr, pending);
   Ref<Http::ClientResponse> response;
   setup.loopback->client->WaitForResponse(pending.Get(), 10000000, response);
   if (response->GetStatusCode() != 200) throw std::runtime_error("not 200");
}

// state.range(0): 0 the SOAP call, 1 the plain GET; range(1): callers.
void BM_RoundTrip(benchmark::State& state) {
   Setup& setup = Get();
   const bool plain = state.range(0) == 1;
   const int callers = static_cast<int>(state.range(1));
   int64_t calls = 0;
   const KelBench::SwitchCount switches;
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
   switches.Report(state, calls);
}

BENCHMARK(BM_RoundTrip)
    ->ArgNames({"plainGet", "callers"})
    ->ArgsProduct({{0, 1}, {1, 16}})
    ->UseRealTime()
    ->MinTime(0.5);

// The SOAP steps of one call without transport: writing the request, parsing it on the
// server, serialising the result, parsing the reply, and the dispatch of the call to the
// served object.
void BM_WriteRequest(benchmark::State& state) {
   Setup& setup = Get();
   Ostra::ManagedMethod* method = GadgetType()->FindMember("echo").Get();
   const Ostra::Arguments arguments{Ostra::Primitive<std::string>::Create("bench")};
   for (auto _ : state) {
      Ref<Http::ClientRequest> request;
      Ostra::WriteSoapRequest("/sdk", setup.loopback->version, Service::GetDefaultLogger(), "bench",
                              setup.loopback->gadget->GetMoRef(), method, arguments, nullptr, true,
                              nullptr, request);
      benchmark::DoNotOptimize(request->GetBody().size());
   }
}
BENCHMARK(BM_WriteRequest);

// The server's parse of the request, as its dispatcher feeds it: one part, then the end.
void BM_ParseRequest(benchmark::State& state) {
   Setup& setup = Get();
   Ostra::ManagedMethod* method = GadgetType()->FindMember("echo").Get();
   const Ostra::Arguments arguments{Ostra::Primitive<std::string>::Create("bench")};
   Ref<Http::ClientRequest> request;
   Ostra::WriteSoapRequest("/sdk", setup.loopback->version, Service::GetDefaultLogger(), "bench",
                           setup.loopback->gadget->GetMoRef(), method, arguments, nullptr, true,
                           nullptr, request);
   const std::string body = request->GetBody();
   for (auto _ : state) {
      std::map<std::string, std::string> headerVersions;
      bool securitySeen = false;
      std::string bodyNamespace;
      const Ostra::Version* version = nullptr;
      Ref<Ostra::ManagedMethod> called;
      bool plainForm = false;
      Ref<Ostra::MoRef> target;
      std::vector<Ref<Ostra::Any>> parsed;
      Ostra::SoapParse::RequestParseSlots slots;
      slots.versionUris = &headerVersions;
      slots.addHeaderValue = [](const std::string&, Ostra::Any*) {};
      slots.securitySeen = &securitySeen;
      slots.methodNamespace = &bodyNamespace;
      slots.resolveVersion = [&] {
         version = setup.loopback->version;
         return true;
      };
      slots.version = &version;
      slots.method = &called;
      slots.plainForm = &plainForm;
      slots.target = &target;
      slots.arguments = &parsed;
      Ostra::SoapParse::ParseDocument driver(8172, 100, 500000);
      Ostra::SoapParse::RequestContextHandler root(slots);
      driver.PushHandler(&root);
      std::memcpy(driver.GetBuffer(), body.data(), body.size());
      std::string error;
      if (!driver.ParseBuffer(static_cast<int32_t>(body.size()), false, error) ||
          !driver.ParseBuffer(0, true, error) || parsed.size() != 1) {
         state.SkipWithError(error.c_str());
         break;
      }
   }
}
BENCHMARK(BM_ParseRequest);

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
          new Ostra::SoapBinding(setup.loopback->version, Service::GetDefaultLogger(), ""));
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
       new Ostra::SoapBinding(setup.loopback->version, Service::GetDefaultLogger(), ""));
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
      if (!Ostra::SoapParse::ParseResponse(parser, *reader, method, setup.loopback->version, result,
                                           error)) {
         state.SkipWithError(error.c_str());
         break;
      }
   }
}
BENCHMARK(BM_ParseReply);

void BM_Dispatch(benchmark::State& state) {
   // Interleaved runs may start with this one: the types exist only once made.
   Ostra::InitTypes();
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
