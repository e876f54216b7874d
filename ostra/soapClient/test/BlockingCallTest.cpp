// Synchronous stub calls from pool work to a server on the same pool, over loopback: with room
// to grow every call completes, and at the pool's maximum each completes or is refused at once.
#include "ostra/soapClient/test/ServedGadget.h"

#include "ostra/Registration.h"
#include "pelion/main/SessionPoolImpl.h"
#include "pelion/system/BlockingRegion.h"
#include "pelion/system/ThreadPoolFair.h"
#include "pelion/system/test/PoolTestSupport.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/Waits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

namespace {
using Pelion::Ref;
using Pelion::System::BlockingCallRefusedException;
using Pelion::System::ThreadPool;
using testing::HasSubstr;

// `threads` pool threads at the start, `most` at most; `calls` work items call at once. With
// room to grow, the calls are as many as may block at once.
struct CallCase {
   const char* name;
   bool fair;
   int threads;
   int most;
   int calls;
   bool allComplete;
};
const CallCase kCases[] = {
    {"fairGrows", true, 2, 8, 7, true},
    {"fairAtItsMaximum", true, 3, 3, 9, false},
    {"asioGrows", false, 2, 8, 7, true},
    {"asioAtItsMaximum", false, 3, 3, 9, false},
};
void PrintTo(const CallCase& c, std::ostream* out) {
   *out << c.name;
}

// Far beyond the test's own deadline, so that a hung call fails the test instead of timing out.
constexpr int64_t kBlockingTimeoutUs = 60000000;
// A refusal comes before anything is sent; this only allows for a loaded machine.
constexpr std::chrono::seconds kAtOnce{2};

struct Outcome {
   bool completed = false;
   bool refused = false;
   std::string error;
   std::chrono::steady_clock::duration took{};
};

class BlockingCallTest : public testing::TestWithParam<CallCase> {
protected:
   static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

   void SetUp() override {
      const CallCase& c = GetParam();
      Ref<Pelion::Service::Config> config;
      Pelion::Service::CreateScratchConfig(config);
      Ref<Pelion::Service::Config::View> settings;
      config->GetView("pelion/threadPool", settings);
      if (c.fair) {
         settings->SetInt("minThreads", c.threads);
         settings->SetInt("maxThreads", c.most);
         Ref<Pelion::System::ThreadPoolFair> fair;
         Pelion::System::ThreadPoolFair::Create(settings.Get(), control.Get(), fair);
         pool = fair;
      } else {
         // One of the threads is the I/O group's.
         settings->SetInt("IoMin", 1);
         settings->SetInt("IoMax", 1);
         settings->SetInt("TaskMin", c.threads - 1);
         settings->SetInt("TaskMax", c.most - 1);
         Ref<Pelion::System::ThreadPoolAsio> asio;
         Pelion::System::ThreadPoolAsio::Create(settings.Get(), control.Get(), asio);
         pool = asio;
      }
      // The server's socket and the client's request start on a thread of the pool.
      pool->EnlistThread();
      Ostra::InitTypes();
      Ostra::SoapStubAdapterDurations durations;
      durations.blockingTimeoutUs = kBlockingTimeoutUs;
      durations.pingIntervalUs = -1;
      loopback = std::make_unique<SoapClientTest::GadgetLoopback>(KelTest::FreeLoopbackPort(),
                                                                  sessions.Get(), durations);
   }
   void TearDown() override {
      loopback->Close();
      loopback.reset();
      pool->Shutdown();
      pool->DelistThread();
      EXPECT_TRUE(control->WaitUntilAllEnded());
   }

   // Each of `count` work items makes one synchronous call.
   void CallFromWorkItems(int count) {
      Ref<Sctest::Gadget> gadget = loopback->gadget;
      for (int i = 0; i < count; ++i) {
         pool->QueueWork([gadget, outcomes = outcomes] {
            const auto start = std::chrono::steady_clock::now();
            Outcome outcome;
            try {
               Ref<Sctest::Item> item;
               gadget->Echo("call", item);
               outcome.completed = item && item->GetText() == "echo: call";
            } catch (const Pelion::Exception& e) {
               outcome.refused = dynamic_cast<const BlockingCallRefusedException*>(&e) != nullptr;
               outcome.error = e.what();
            }
            outcome.took = std::chrono::steady_clock::now() - start;
            outcomes->Add(outcome);
         });
      }
   }

   Ref<Pelion::System::Testing::RecordingThreadControl> control{
       new Pelion::System::Testing::RecordingThreadControl()};
   Ref<ThreadPool> pool;
   Ref<Pelion::SessionPoolImpl> sessions{
       new Pelion::SessionPoolImpl(60, 10, [] { return uint64_t{1}; })};
   std::unique_ptr<SoapClientTest::GadgetLoopback> loopback;
   std::shared_ptr<KelTest::RecordedValues<Outcome>> outcomes =
       std::make_shared<KelTest::RecordedValues<Outcome>>();
};

TEST_P(BlockingCallTest, EveryCallCompletesOrIsRefusedAtOnceAndNoneHangs) {
   const CallCase& c = GetParam();
   CallFromWorkItems(c.calls);
   ASSERT_TRUE(outcomes->WaitFor(static_cast<size_t>(c.calls)));
   int completed = 0;
   for (const Outcome& outcome : outcomes->All()) {
      if (outcome.completed) {
         ++completed;
         continue;
      }
      EXPECT_FALSE(c.allComplete) << outcome.error;
      EXPECT_TRUE(outcome.refused) << outcome.error;
      EXPECT_THAT(outcome.error, HasSubstr("Blocking call refused: the synchronous call "
                                           "sctest.Gadget.echo would block the last free thread"));
      EXPECT_LT(outcome.took, kAtOnce);
   }
   EXPECT_GT(completed, 0);
   // The pool grew only up to its maximum.
   EXPECT_LE(control->CountNamed("worker"), c.most);
}

INSTANTIATE_TEST_SUITE_P(Pools, BlockingCallTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CallCase>& info) {
                            return std::string(info.param.name);
                         });

} // namespace
