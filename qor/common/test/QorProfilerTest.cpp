// Timing scopes, the managed-object profiler's queries and scores, and the settings of invoke
// tracing.
#include "qor/common/QorProfiler.h"
#include "gen/tovan/Task.h"
#include "ostra/nalva/fault/NotImplemented.h"
#include "qor/common/MoProfiler.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/test/QorOstraTestSupport.h"

#include "pelion/core/StringWriter.h"
#include "pelion/perfCounter/LwStatsBuilderImpl.h"
#include "pelion/system/test/ManualClock.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

namespace {

using QorTest::RunInApp;

TEST(QorProfilerScope, AddsItsDurationOrAnErrorAndWarnsOnlyAboveTheThreshold) {
   RunInApp([] {
      KelTest::DefaultLogCapture capture;
      Pelion::System::Testing::ManualClock clock;
      Pelion::System::ScopedMonotonicClock useClock(clock);
      Pelion::PerfCounter::LwStatsBuilderImpl stats;
      struct Case {
         const char* label;
         int64_t elapsedMs;
         bool failed;
         bool warns;
      };
      const Case cases[] = {
          {"exact", 2000, false, false}, {"slow", 2500, false, true}, {"failing", 10, true, false}};
      for (const Case& test : cases) {
         {
            QorProfiler scope(test.label, "TotalTime", &stats);
            scope.SetFailed(test.failed);
            clock.Advance(test.elapsedMs * 1000);
         }
         const bool warned = capture.Text().find(std::string(test.label) + " [TotalTime] took") !=
                             std::string::npos;
         EXPECT_EQ(warned, test.warns) << test.label;
      }
      EXPECT_NE(capture.Text().find("slow [TotalTime] took 2500 ms"), std::string::npos);
      Pelion::Ref<Pelion::StringWriter> text = Pelion::NewStringWriter();
      stats.Dump(*text);
      EXPECT_NE(text->GetString().find("/Error/total 1"), std::string::npos) << text->GetString();
      EXPECT_NE(text->GetString().find("/TotalTime/"), std::string::npos) << text->GetString();
   });
}

TEST(MoProfiler, QueriesAreNumberedAcrossKindsAndExecuteOverTheRegistry) {
   RunInApp([] {
      KelTest::DefaultLogCapture capture;
      QorTest::StartScheduler();
      Pelion::Ref<MoProfiler> profiler(
          new MoProfiler("profiler", QorGetModuleLogger("QorProfiler")));
      MoProfilerRegistry* registry = profiler->GetRegistry();
      Pelion::Ref<Ostra::MoRef> registryRef;
      profiler->GetPerfCounterRegistry(registryRef);
      EXPECT_EQ(registryRef->GetId(), "internal-profiler-registry");

      Pelion::Ref<Ostra::Array<std::string>> names(new Ostra::Array<std::string>());
      names->GetElements().push_back("/no/such/counter");
      Pelion::Ref<Ostra::MoRef> first, second, third;
      registry->CreateNamesQuery(names.Get(), first);
      registry->CreateNamesQuery(names.Get(), second);
      registry->CreateRegexQuery("/nothing/.*", true, third);
      EXPECT_EQ(first->GetId(), "internal-profiler-query-names0");
      EXPECT_EQ(second->GetId(), "internal-profiler-query-names1");
      EXPECT_EQ(third->GetId(), "internal-profiler-query-regex2");
      Pelion::Ref<Ostra::DataArray<Ostra::MoRef>> listed;
      registry->GetQuery(listed);
      EXPECT_EQ(listed->GetLength(), 3u);

      Pelion::Ref<Ostra::ManagedObject> found;
      ASSERT_TRUE(ManagedObjectMapper::Find(third.Get(), found));
      auto* query = dynamic_cast<MoProfilerQuery*>(found.Get());
      ASSERT_NE(query, nullptr);
      Pelion::Ref<Ostra::DataArray<Qor::Profiler::QueryResult>> results;
      query->Execute(results);
      EXPECT_EQ(results->GetLength(), 0u);
      EXPECT_NE(capture.Text().find("Executed query with 0 results"), std::string::npos);
      query->DestroyQuery();
      registry->GetQuery(listed);
      EXPECT_EQ(listed->GetLength(), 2u);
      EXPECT_FALSE(ManagedObjectMapper::Find(third.Get(), found));

      std::string text = "x";
      profiler->GetRefTrackerScores(text);
      EXPECT_EQ(text, "");
      EXPECT_THROW(profiler->EnableCollection(), Ostra::Fault::NotImplemented::Exception);
      profiler->GetObjectScores(text);
      EXPECT_NE(text.find("MoRegistryStats/"), std::string::npos) << text;
      EXPECT_NE(text.find("SystemStats/ThreadPool/QorLro/ShortRunning/Queued"), std::string::npos)
          << text;
      EXPECT_EQ(text.find("TotalPropCacheSize"), std::string::npos);
   });
}

TEST(QorOstraTrace, VerbosityIsSetPerTypeAndUnknownTypesAreIgnored) {
   RunInApp(
       [] {
          KelTest::DefaultLogCapture capture;
          Pelion::Ref<QorTest::TestAdapterServer> server(new QorTest::TestAdapterServer());
          QorOstra::Init(server.Get());
          EXPECT_NE(capture.Text().find("[InitDebuggingInfo] Ignoring trace verbosity level for "
                                        "unknown/invalid managed-object type: no.such.Type"),
                    std::string::npos)
              << capture.Text();
          Pelion::Ref<QorTest::RecordingResponse> response(new QorTest::RecordingResponse());
          Pelion::Ref<Ostra::MoRef> widget = Ostra::MoRef::Create(QorTest::WidgetType(), "w-1");
          Pelion::Ref<Ostra::Activation> quiet =
              QorTest::MakeCall(widget.Get(), "ping", {"hello"}, response.Get());
          EXPECT_FALSE(QorOstra::IsVerboseTraced(quiet.Get()));
          Pelion::Ref<Ostra::MoRef> task = Ostra::MoRef::Create(
              static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Tovan::Task>()), "task-9");
          // Three parameters, one argument.
          Pelion::Ref<Ostra::Activation> traced =
              QorTest::MakeCall(task.Get(), "setTaskState", {"running"}, response.Get());
          EXPECT_TRUE(QorOstra::IsVerboseTraced(traced.Get()));
          QorOstra::TraceInvokeBegin(traced.Get());
          const std::string text = capture.Text();
          EXPECT_NE(
              text.find("[QorOstra] Invoking [setTaskState] on [tovan.Task:task-9] session []"),
              std::string::npos)
              << text;
          EXPECT_NE(text.find("[QorOstra] Expected 3 args. Got 1"), std::string::npos) << text;
          EXPECT_NE(text.find("Arg state:"), std::string::npos);
          EXPECT_EQ(text.find("Arg result:"), std::string::npos);
       },
       "<trace><ostra><verbosity>verbose</verbosity><verbosity id=\"qortest.Widget\">none"
       "</verbosity><verbosity id=\"no.such.Type\">trivia</verbosity></ostra></trace>");
}

} // namespace
