// Fuzz driver: a body of the host agent's reply to a performance query, parsed as the stub
// parses it and handed to the statistics provider as the reply to every call of one poll, for
// the host, a subscribed VM and a one-shot query of that VM. Whatever arrives, the query is
// answered once and the subscriber at most once, each with a result or an error.
#include "fuzz/SoapFuzzSupport.h"
#include "gen/tovan/HostSystem.h"
#include "gen/tovan/PerformanceManager/EntityMetricBase.h"
#include "gen/tovan/PerformanceManager/MetricId.h"
#include "gen/tovan/PerformanceManager/ProviderSummary.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/TypeMap.h"
#include "ostra/Version.h"
#include "ostra/soapParse/ResponseParser.h"
#include "pelion/core/StringReader.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/csi/kel/hal/StatsProviderImpl.h"

#include <string>

namespace {

using Pelion::Ref;
using PM = Tovan::PerformanceManager;

// Offers the quick-stat counters and answers every query with the one reply.
class ReplayingPerfManager : public virtual PM, public Pelion::ObjectImpl {
public:
   // The reply may be null, when the parsed result was empty or of another type; QueryPerf then
   // hands out null. The Ref member keeps a reply that does exist alive as long as this object.
   explicit ReplayingPerfManager(Ostra::DataArray<PM::EntityMetricBase>* reply) : reply(reply) {}

   Ostra::ManagedObjectType* GetType() const override {
      return Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<PM>());
   }
   Ostra::MoRef* GetMoRef() const override { return nullptr; }
   void QueryPerfProviderSummary(Ostra::MoRef*, Ref<PM::ProviderSummary>& out) override {
      out = new PM::ProviderSummary();
      out->SetRefreshRate(20);
   }
   void QueryAvailablePerfMetric(Ostra::MoRef*, const Pelion::Optional<Pelion::System::DateTime>&,
                                 const Pelion::Optional<Pelion::System::DateTime>&,
                                 const Pelion::Optional<int>&,
                                 Ref<Ostra::DataArray<PM::MetricId>>& out) override {
      out = new Ostra::DataArray<PM::MetricId>();
      // These two ids are all the manager offers, whatever the reply holds, so a reply may well
      // carry counters that were never offered.
      for (int32_t counter : {0x40000, 0x40001}) {
         Ref<PM::MetricId> id(new PM::MetricId());
         id->SetCounterId(counter);
         out->Append(id.Get());
      }
   }
   void QueryPerf(Ostra::DataArray<PM::QuerySpec>*,
                  Ref<Ostra::DataArray<PM::EntityMetricBase>>& out) override {
      // Every call gets the same object, not a copy, so the host, VM and one-shot queries all see
      // one shared reply.
      out = reply;
   }

private:
   const Ref<Ostra::DataArray<PM::EntityMetricBase>> reply;
};

} // namespace

// Works in two stages: the bytes are parsed as a QueryPerf response, and only if that succeeds is
// a provider built around a manager that replays the result. The provider, its peers and the work
// items are new for each input, so the counts at the end belong to this input alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   SoapFuzz::StartTypes();
   // Looked up once, on the first input, and kept. It must come after StartTypes, since the type
   // map is asked for a type by name.
   static Ostra::ManagedMethod* const method =
       Ostra::CheckedCast<Ostra::ManagedObjectType>(
           Ostra::GetTypeMap()->LookupType("tovan.PerformanceManager"))
           ->FindMethod("QueryPerf")
           .Get();
   Ostra::SoapParse::ResponseParser parser;
   Ref<Pelion::StringReader> reader;
   Pelion::NewStringReader(std::string(reinterpret_cast<const char*>(data), size), reader);
   Ref<Ostra::Any> result;
   std::string error;
   if (!Ostra::SoapParse::ParseResponse(
           parser, *reader, method, Ostra::GetVersion("tovan.version.version11"), result, error)) {
      return 0;
   }
   // A cast that fails gives null rather than ending the run, so the provider is also tried with a
   // missing reply.
   auto* reply = dynamic_cast<Ostra::DataArray<PM::EntityMetricBase>*>(result.Get());

   CsiTest::ManualWorkItems work;
   Csi::StatsProviderImpl::Peers peers;
   // Any VM id is found and maps to the same "vm-1", so the subscription and the query below
   // concern one VM.
   peers.findVm = [](const std::string&, std::string& moId) {
      moId = "vm-1";
      return true;
   };
   Ref<PM> perf(new ReplayingPerfManager(reply));
   // The lambda captures its own Ref, so the manager lives as long as the provider's peers can ask
   // for it.
   peers.perfManager = [perf] { return perf; };
   peers.host = [] {
      return Ostra::MoRef::Create(
          Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::HostSystem>()),
          "ha-host");
   };
   Ref<Csi::StatsProviderImpl> provider(new Csi::StatsProviderImpl(std::move(peers)));
   int quick = 0;
   int answers = 0;
   provider->Connect();
   provider->SubscribeForQuickStats(
       "vm",
       [&quick](const std::string&, Csi::Inventory::QuickStats* stats, const Pelion::Exception* e) {
          // Exactly one of the two pointers must be set: both null or both set fails the check.
          KelFuzz::Check((stats != nullptr) != (e != nullptr), "quick stats or an error");
          ++quick;
       });
   Ref<Csi::Inventory::StatsProvider::MetricIds> ids(
       new Csi::Inventory::StatsProvider::MetricIds());
   provider->QueryStats(
       "vm", Pelion::System::DateTime(0, false), Pelion::System::DateTime(0, false),
       Pelion::Optional<int32_t>(), ids.Get(),
       [&answers](const std::string&, PM::EntityMetric* metric, const Pelion::Exception* e) {
          KelFuzz::Check((metric != nullptr) != (e != nullptr), "an answer or an error");
          ++answers;
       });
   // Both counters are read after this single advance. Another one before the checks could bring a
   // further poll, and then the limit of one quick-stats call would no longer fit.
   work.Advance(20000000);
   KelFuzz::Check(answers == 1, "the query is answered once");
   KelFuzz::Check(quick <= 1, "the subscriber hears at most once a poll");
   // The callbacks hold references to quick and answers, which are destroyed before the provider's
   // Ref, so the provider is retired while both still exist.
   provider->Retire();
   return 0;
}
