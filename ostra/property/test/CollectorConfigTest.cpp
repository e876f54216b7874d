// The collector's configuration keys, each run in a forked child whose application reads a
// kel.cfg: the limits are read once per process.
#include "ostra/property/CollectorLimits.h"
#include "ostra/property/PropertyCollectorImpl.h"
#include "ostra/property/test/CollectorTestSupport.h"
#include "pelion/core/Config.h"
#include "pelion/main/App.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <new>

#include <unistd.h>

namespace {

using namespace CollectorTest;
using Ostra::PropertyCollectorInt::PropertyCollectorImpl;

// Runs `body` in a child whose application has the given propertyCollector keys.
void RunWithKeys(const std::string& keys, const std::function<void()>& body) {
   // The directory holds the configuration file and the log directory that the file names. It is
   // made before the fork and, because the child leaves through _exit without unwinding, only the
   // parent destroys it, after the child has ended.
   KelTest::ScratchDirectory dir;
   const std::string config = dir.Write(
       "kel.cfg", "<?xml version=\"1.0\"?>\n<ConfigRoot><log><directory>" + (dir / "log") +
                      "</directory><name>t</name><outputToConsole>false"
                      "</outputToConsole></log><propertyCollector>" +
                      keys + "</propertyCollector></ConfigRoot>\n");
   KelTest::ChildResult child = KelTest::RunInChild([&] {
      Pelion::Ref<Pelion::Service::Config> defaults;
      Pelion::Service::CreateScratchConfig(defaults);
      // The configuration has to be loaded before the limits object is built anew and before
      // `body` makes its first collector, which is where a rejected key shows up.
      Pelion::Service::InitAppFromFile(defaults.Get(), config);
      // The parent may have read the limits already; the child starts as a new process would.
      new (&Ostra::PropertyCollectorInt::GetCollectorLimits())
          Ostra::PropertyCollectorInt::CollectorLimits();
      body();
      // _exit does not flush stdio buffers. Without this the text of a failed expectation could be
      // lost, and the parent would have no output to show.
      fflush(stdout);
      // Failures recorded here stay in the child's copy of the test state, so the exit status
      // carries them: one failed expectation gives 1, and the parent's check for 0 then fails.
      // Leaving at once also keeps the child from going on with the parent's remaining tests.
      _exit(::testing::Test::HasFailure() ? 1 : 0);
   });
   EXPECT_TRUE(child.ExitedWith(0)) << child.output;
}

// SetUp and the member initialisers run in the parent, before RunWithKeys forks, so `body` works
// on the child's copies. No collector is made here: it has to come after the child has loaded its
// keys.
class CollectorConfigTest : public ::testing::Test {
protected:
   void SetUp() override {
      for (int i = 0; i < 3; ++i) {
         vms.emplace_back(new PropertyTest::TestVm("vm-" + std::to_string(i)));
         adapter->RegisterObject(vms.back().Get());
      }
   }
   // The call lasts only until the return. A test whose later calls need one opens its own, as
   // LimitsCapPagesAndFilters does before CreateFilter.
   Ref<PropertyCollectorImpl> NewCollector() {
      Call call(session.Get());
      Ref<PropertyCollectorImpl> made;
      Ostra::PropertyCollectorInt::CreateCollector(adapter.Get(), graph.Get(), made);
      return made;
   }
   Ostra::MoRef* Vm(size_t i) { return vms[i]->GetMoRef(); }

   Ref<PropertyTest::TestAdapterServer> adapter{new PropertyTest::TestAdapterServer()};
   Ref<ScriptedGraph> graph{new ScriptedGraph()};
   Ref<Pelion::Session> session = NewSession("client-1");
   std::vector<Ref<PropertyTest::TestVm>> vms;
};

TEST_F(CollectorConfigTest, ARejectedLimitFailsOnlyTheFirstCollector) {
   RunWithKeys("<maxObjectsLimit>0</maxObjectsLimit>", [&] {
      try {
         NewCollector();
         // Without this a limit that was accepted would pass unnoticed, since the catch block
         // would simply not run.
         ADD_FAILURE() << "the first collector was made";
      } catch (const Pelion::InvalidArgumentException& e) {
         // The message has to name both the key and the value, so that an administrator can find
         // the entry.
         EXPECT_NE(std::string(e.what()).find("maxObjectsLimit=0"), std::string::npos);
      }
      // The second attempt runs in the same process with the same keys and must succeed: the
      // rejected 0 is neither kept nor reported again.
      Ref<PropertyCollectorImpl> collector = NewCollector();
      // The default of 100 stays: three objects fit one page.
      Ref<PC::PropertyCollector::RetrieveResult> page;
      collector->RetrievePropertiesEx(SpecSetOf({Vm(0), Vm(1), Vm(2)}).Get(), nullptr, page);
      EXPECT_EQ(page->GetObjects()->GetLength(), 3u);
      // An unset token marks the last page.
      EXPECT_FALSE(page->GetToken().IsSet());
   });
}

TEST_F(CollectorConfigTest, LimitsCapPagesAndFilters) {
   RunWithKeys(
       "<maxObjectsLimit>2</maxObjectsLimit><maxFilterCount>0</maxFilterCount>"
       "<filterHistorySize>1</filterHistorySize><maxWaitSecondsLimit>1</maxWaitSecondsLimit>",
       [&] {
          PropertyTest::ScopedAdapterServer installed(adapter.Get());
          Ref<PropertyCollectorImpl> collector = NewCollector();
          Ref<PC::PropertyCollector::RetrieveOptions> many(
              new PC::PropertyCollector::RetrieveOptions());
          // The client asks for 500 objects, but the configured limit of 2 wins: of three objects
          // the first page holds two, and a token is handed out for the third.
          many->SetMaxObjects(500);
          Ref<PC::PropertyCollector::RetrieveResult> page;
          collector->RetrievePropertiesEx(SpecSetOf({Vm(0), Vm(1), Vm(2)}).Get(), many.Get(), page);
          EXPECT_EQ(page->GetObjects()->GetLength(), 2u);
          EXPECT_EQ(*page->GetToken(), "0");

          // A limit of 0 filters still takes one; the history size falls back to 10.
          KelTest::DefaultLogCapture log;
          Call call(session.Get());
          Ref<Ostra::MoRef> filter;
          collector->CreateFilter(SpecOf({Vm(0)}).Get(), false, filter);
          // The history size is checked when a filter is made, not when the collector is: the
          // capture starts after NewCollector and still sees the message. Unlike a bad
          // maxObjectsLimit, it costs a log line and not an exception.
          EXPECT_NE(log.Text().find("ignoring propertyCollector/filterHistorySize of 1 "
                                    " (must be >=2) using default of 10"),
                    std::string::npos)
              << log.Text();
          try {
             // One filter is already held, so this one is refused. The fault gives the client a
             // general reason, while the configured number appears in the log.
             collector->CreateFilter(SpecOf({Vm(1)}).Get(), false, filter);
             ADD_FAILURE() << "a second filter was made";
          } catch (const Ostra::Fault::SystemError::Exception& e) {
             EXPECT_EQ(static_cast<Ostra::Fault::SystemError*>(e.GetFault())->GetReason(),
                       "Session filter limit exceeded");
          }
          EXPECT_NE(log.Text().find("failed to create filter, limit reached (0)"),
                    std::string::npos);
          Ref<Ostra::DataArray<Ostra::MoRef>> listed;
          // The refused attempt must leave nothing behind in the collector's list.
          collector->GetFilter(listed);
          EXPECT_EQ(listed->GetLength(), 1u);

          // A wait without options ends at the wait limit.
          Ref<PC::PropertyCollector::UpdateSet> ignored;
          // This first check takes up the filter's initial state. The wait below starts from the
          // version it returns; otherwise it would have something to report and would not idle.
          Call first(session.Get());
          collector->CheckForUpdates(Pelion::Optional<std::string>(), ignored);
          ASSERT_TRUE(first.response->WaitForAnswers());
          ASSERT_TRUE(first.response->Result());
          Call idle(session.Get());
          collector->WaitForUpdatesEx(first.response->Result()->GetVersion(), nullptr, ignored);
          // The clock starts after the wait was issued, so slightly less than the full second may
          // be measured. That is why the lower bound is 900 ms and not 1000.
          auto start = std::chrono::steady_clock::now();
          // The 10 seconds are only a guard: a wait that ignored the limit of 1 fails here and
          // does not hang the child.
          EXPECT_TRUE(idle.response->WaitForAnswers(1, std::chrono::seconds(10)));
          EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
          // Running out of time is neither a result nor a fault, so both stay null although the
          // call was answered.
          EXPECT_EQ(idle.response->Result(), nullptr);
          EXPECT_EQ(idle.response->Fault(), nullptr);
          collector->Destroy();
       });
}

} // namespace
