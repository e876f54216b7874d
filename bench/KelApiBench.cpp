// Round trips per second of the agent's RetrieveClusterInfo through the agent's SOAP layer
// (request handler, access checker, adapter server, operation scheduler, dispatch, reply) over
// loopback, with 1 and 16 callers, against a keep-alive GET of the same server's "/sdk/service"
// document with the same client.
#include "bench/ContextSwitches.h"
#include "bench/NetBenchSupport.h"

#include "gen/csi/ClusterInfo.h"
#include "gen/csi/KelService.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "ostra/soapClient/SoapStubAdapter.h"
#include "pelion/core/Config.h"
#include "pelion/http/ClientMessages.h"
#include "pelion/http/ConnectionSpec.h"
#include "pelion/http/UserAgent.h"
#include "pelion/main/App.h"
#include "pelion/system/ThreadHooks.h"
#include "pelion/system/ThreadPool.h"
#include "qor/common/ManagedObjectMapper.h"
#include "qor/common/QorLro.h"
#include "qor/common/QorLroList.h"
#include "qor/common/QorTask.h"
#include "qor/common/QorThreadData.h"
#include "qor/csi/kel/service/HostAgentConnected.h"
#include "qor/csi/kel/service/KelMoTaskManager.h"
#include "qor/csi/kel/service/KelOstra.h"
#include "qor/csi/kel/service/KelPorts.h"
#include "qor/csi/kel/service/test/api/TestKelService.h"
#include "testsupport/ScratchDirectory.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace Pelion;

constexpr int kCallsPerCaller = 100;

struct Setup {
   Setup() {
      NetBench::IgnoreSigpipe();
      const int32_t port = NetBench::FreeLoopbackPort();
      KelTest::ScratchDirectory dir;
      const std::string config = dir.Write(
          "kel.cfg", "<?xml version=\"1.0\"?>\n<ConfigRoot><log><name>bench</name><level>warning"
                     "</level><outputToConsole>false</outputToConsole><outputToFiles>false"
                     "</outputToFiles></log><pelion><threadPool><TaskMin>40</TaskMin><TaskMax>48"
                     "</TaskMax><minThreads>40</minThreads><maxThreads>48</maxThreads>"
                     "</threadPool></pelion><kel><soapAdapterPort>" +
                         std::to_string(port) + "</soapAdapterPort></kel></ConfigRoot>\n");
      System::AddThreadHooks(QorThreadData::Create, QorThreadData::Destroy);
      Ref<Service::Config> defaults;
      Service::CreateScratchConfig(defaults);
      Service::InitAppFromFile(defaults.Get(), config);
      Ostra::InitTypes();
      Service::GetApp()->GetThreadPool()->EnlistThread();
      // The start sequence's steps for the layer and the scheduler, the host agent connected.
      Kel_InitPorts();
      Csi::SetHostAgentConnectedQuery([] { return true; });
      if (!KelOstra_Init()) throw std::runtime_error("the SOAP layer was not made");
      Kel_CreateTaskManager();
      LroThreadBudget budget;
      QorLRO::InitConfig();
      QorTask::Init();
      if (!QorLroList::Init(budget)) throw std::runtime_error("no scheduler");
      service = new KelApiTest::TestKelService();
      ManagedObjectMapper::Register(service.Get());
      if (!KelOstra_Start()) throw std::runtime_error("the SOAP layer did not start");

      Http::CreateUserAgent(new Http::TCPConnectionSpecImpl("127.0.0.1", port), client);
      client->SetConnectionOptions(32, 60000000, -1);
      Ostra::SoapStubAdapterDurations durations;
      durations.pingIntervalUs = -1;
      Ostra::CreateSoapStubAdapter(client.Get(), "/sdk", Ostra::GetVersion("csi.version.version1"),
                                   nullptr, nullptr, durations, stubAdapter);
      auto* type = static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Csi::KelService>());
      Ref<Ostra::ManagedObject> made;
      type->CreateStub(Ostra::MoRef::Create(type, "kelService").Get(), stubAdapter.Get(), nullptr,
                       made);
      stub = dynamic_cast<Csi::KelService*>(made.Get());
      // The callers share the client's session, logged in as the management server.
      stub->Login("qoruser", KelApiTest::kKnownPassword, 443);
   }

   Ref<KelApiTest::TestKelService> service;
   Ref<Http::UserAgent> client;
   Ref<Ostra::SoapStubAdapter> stubAdapter;
   Ref<Csi::KelService> stub;
};

Setup& Get() {
   // Never destroyed: pool threads may still finish work at exit.
   static Setup* setup = new Setup();
   return *setup;
}

void Call(Setup& setup) {
   Ref<Csi::ClusterInfo> info;
   setup.stub->RetrieveClusterInfo(info);
   if (!info) throw std::runtime_error("no result");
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

// state.range(0): 0 the agent's call, 1 the plain GET; range(1): callers.
void BM_RetrieveClusterInfo(benchmark::State& state) {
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
            Service::GetApp()->GetThreadPool()->EnlistThread();
            for (int n = 0; n < kCallsPerCaller; ++n) {
               plain ? PlainGet(setup) : Call(setup);
            }
            Service::GetApp()->GetThreadPool()->DelistThread();
         });
      }
      for (std::thread& thread : threads)
         thread.join();
      calls += static_cast<int64_t>(callers) * kCallsPerCaller;
   }
   state.SetItemsProcessed(calls);
   switches.Report(state, calls);
}

BENCHMARK(BM_RetrieveClusterInfo)
    ->ArgNames({"plainGet", "callers"})
    ->ArgsProduct({{0, 1}, {1, 16}})
    ->UseRealTime()
    ->MinTime(0.5);

} // namespace
