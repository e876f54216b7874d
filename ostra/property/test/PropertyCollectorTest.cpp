// The per-session collector over a scripted graph: versions, retrieval pages, filters, waits,
// truncated answers, cancellation, tear-down and the operations queued behind it.
#include "ostra/property/CollectorVersion.h"
#include "ostra/property/FilterImpl.h"
#include "ostra/property/PropertyCollectorImpl.h"
#include "ostra/property/test/CollectorTestSupport.h"
#include "pelion/main/test/TestPoolThread.h"
#include "pelion/perfCounter/LwStatsBuilderImpl.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace CollectorTest;
using Ostra::PropertyCollectorInt::FilterImpl;
using Ostra::PropertyCollectorInt::PropertyCollectorImpl;

// False when the body returns normally. An exception of another type is not caught, so it fails
// the calling test instead of passing as a plain false.
template <typename FaultType, typename Body> bool ThrowsFault(Body body) {
   try {
      body();
   } catch (const typename FaultType::Exception&) {
      return true;
   }
   return false;
}

// Gives the property that an InvalidArgument fault names, or "(none)" when nothing was thrown, so
// a missing fault shows up in the failed comparison. Other exceptions pass through.
std::string InvalidPropertyOf(const std::function<void()>& body) {
   try {
      body();
   } catch (const Ostra::Fault::InvalidArgument::Exception& e) {
      return static_cast<Ostra::Fault::InvalidArgument*>(e.GetFault())
          ->GetInvalidProperty()
          ->GetText();
   }
   return "(none)";
}

TEST(CollectorVersionTest, TextsParseOrAreRefused) {
   using Ostra::PropertyCollectorInt::ParseVersion;
   struct Case {
      const char* text;
      int64_t base;
      int64_t truncated;
   };
   // The number before the underscore is the base and the one after it the page of a cut answer:
   // "3_2" is base 3, page 2. Without an underscore the page is -1, and an empty text is base 0.
   for (const Case& c : {Case{"", 0, -1}, Case{"5", 5, -1}, Case{"0_1", 0, 1}, Case{"3_2", 3, 2}}) {
      auto parsed = ParseVersion(std::string(c.text));
      EXPECT_EQ(parsed.base, c.base) << c.text;
      EXPECT_EQ(parsed.truncated, c.truncated) << c.text;
   }
   EXPECT_EQ(ParseVersion(Pelion::Optional<std::string>()).base, 0);
   // Version 0 is written as an empty text, so a plain "0" is refused. Both parts of a cut version
   // must be present, pages count from 1, and signs, extra zeros and trailing characters are not
   // accepted.
   for (const char* bad : {"0", "-3", "abc", "5_", "_5", "0_0", "00_1", "1_x", "7 "}) {
      EXPECT_TRUE(ThrowsFault<Ostra::Core::InvalidCollectorVersion>([&] {
         ParseVersion(std::string(bad));
      })) << bad;
   }
}

TEST(CollectorVersionTest, LimitsCapRequests) {
   using Ostra::PropertyCollectorInt::CapByLimit;
   struct Case {
      int64_t value, limit, capped;
   };
   // A negative value asks for no limit and gets the cap, so -1 under 900 becomes 900. A negative
   // limit caps nothing, so 1000 stays 1000.
   for (const Case& c : {Case{-1, 900, 900}, Case{5, 900, 5}, Case{1000, 900, 900},
                         Case{-1, -1, -1}, Case{1000, -1, 1000}}) {
      EXPECT_EQ(CapByLimit(c.value, c.limit), c.capped) << c.value << " " << c.limit;
   }
   // These texts must be ones that ParseVersion accepts, because clients send them back: 0 gives
   // the empty text, not "0".
   EXPECT_EQ(Ostra::PropertyCollectorInt::CompleteVersionText(0), "");
   EXPECT_EQ(Ostra::PropertyCollectorInt::CompleteVersionText(3), "3");
   EXPECT_EQ(Ostra::PropertyCollectorInt::TruncatedVersionText(0, 2), "0_2");
}

// Holds every update run inside its first filter computation until released.
class RunHold {
public:
   // Create it before the filters it should hold, because each checker copies the hook when it is
   // made. The hook refers to this object, so no computation may start after it is gone.
   explicit RunHold(ScriptedGraph& graph) {
      graph.onCompute = [this](const std::string&) {
         std::unique_lock<std::mutex> hold(lock);
         // Announced before the wait begins, so WaitInside returns while the run is still held.
         // Waiting gives up the lock, which lets Release get in.
         inside = true;
         changed.notify_all();
         changed.wait(hold, [&] { return released; });
      };
   }
   // A test that stops early lets the run go on.
   ~RunHold() { Release(); }
   RunHold(const RunHold&) = delete;
   RunHold& operator=(const RunHold&) = delete;

   bool WaitInside() {
      std::unique_lock<std::mutex> hold(lock);
      return changed.wait_for(hold, std::chrono::seconds(5), [&] { return inside; });
   }
   void Release() {
      std::lock_guard<std::mutex> hold(lock);
      // Never reset: later computations find it set and pass straight through the hook.
      released = true;
      changed.notify_all();
   }

private:
   std::mutex lock;
   std::condition_variable changed;
   bool inside = false;
   bool released = false;
};

class CollectorTest : public ::testing::Test {
protected:
   // Registers vm-0 to vm-2, then creates the collector while a call of the session is current.
   // That call ends with SetUp, so each test opens its own.
   void SetUp() override {
      for (int i = 0; i < 3; ++i) {
         vms.emplace_back(new PropertyTest::TestVm("vm-" + std::to_string(i)));
         adapter->RegisterObject(vms.back().Get());
      }
      Call call(session.Get());
      Ostra::PropertyCollectorInt::CreateCollector(adapter.Get(), graph.Get(), collector);
   }

   // Also runs after tests that have destroyed the collector themselves, so a second Destroy must
   // do no harm.
   void TearDown() override { collector->Destroy(); }

   Ostra::MoRef* Vm(size_t i) { return vms[i]->GetMoRef(); }

   // Runs as a client call of its own that ends on return. It checks nothing about the outcome,
   // which lets tests use it on a collector that is about to die.
   Ref<Ostra::MoRef> NewFilter(const std::vector<Ostra::MoRef*>& objects) {
      Call call(session.Get());
      Ref<Ostra::MoRef> out;
      collector->CreateFilter(SpecOf(objects).Get(), false, out);
      return out;
   }
   // Goes through the adapter's table, so it works only while the filter is registered. Once
   // obtained, the Ref keeps the filter object alive even after it is destroyed.
   Ref<FilterImpl> FilterOf(Ostra::MoRef* reference) {
      Ref<Ostra::ManagedObject> found;
      adapter->FindObject(reference, found);
      return Ref<FilterImpl>(dynamic_cast<FilterImpl*>(found.Get()));
   }
   // Starts a check (no wait), a wait without limit, or an Ex wait; returns where it answers.
   Ref<RecordingResponse> Check(const char* version) {
      Call call(session.Get());
      // Only fills the out parameter. The real answer arrives in the recorded response, which the
      // returned Ref keeps alive after the call object is gone.
      Ref<PC::PropertyCollector::UpdateSet> ignored;
      collector->CheckForUpdates(Version(version), ignored);
      EXPECT_TRUE(call.activation->IsAnsweredLater());
      return call.response;
   }
   Ref<RecordingResponse> Wait(const char* version) {
      Call call(session.Get());
      Ref<PC::PropertyCollector::UpdateSet> ignored;
      collector->WaitForUpdates(Version(version), ignored);
      return call.response;
   }
   Ref<RecordingResponse> WaitEx(const char* version, int maxWait, int maxUpdates) {
      Call call(session.Get());
      Ref<PC::PropertyCollector::WaitOptions> options(new PC::PropertyCollector::WaitOptions());
      // A negative argument leaves the option unset, while 0 is passed on: no waiting at all, or
      // no updates allowed.
      if (maxWait >= 0) options->SetMaxWaitSeconds(maxWait);
      if (maxUpdates >= 0) options->SetMaxObjectUpdates(maxUpdates);
      Ref<PC::PropertyCollector::UpdateSet> ignored;
      collector->WaitForUpdatesEx(Version(version), options.Get(), ignored);
      return call.response;
   }
   // The answer of a check that must come.
   Ref<PC::PropertyCollector::UpdateSet> Answer(RecordingResponse* response) {
      // Fails the test on a missing answer or a fault but still returns. Null without a failure
      // means that nothing had changed.
      EXPECT_TRUE(response->WaitForAnswers());
      EXPECT_EQ(response->Fault(), nullptr);
      return response->Result();
   }
   static Pelion::Optional<std::string> Version(const char* text) {
      return text != nullptr ? Pelion::Optional<std::string>(text)
                             : Pelion::Optional<std::string>();
   }
   // Lists ids filter by filter in the order reported, repeats included. A null answer gives an
   // empty list.
   static std::vector<std::string> Updated(PC::PropertyCollector::UpdateSet* answer) {
      std::vector<std::string> ids;
      for (uint32_t f = 0; answer != nullptr && f < answer->GetFilterSet()->GetLength(); ++f) {
         auto* objects = answer->GetFilterSet()->Get(f)->GetObjectSet();
         for (uint32_t o = 0; o < objects->GetLength(); ++o) {
            ids.push_back(objects->Get(o)->GetObj()->GetId());
         }
      }
      return ids;
   }
   static bool Canceled(RecordingResponse* response) {
      return response->WaitForAnswers() &&
             dynamic_cast<Ostra::Fault::RequestCanceled*>(response->Fault()) != nullptr;
   }

   // The order of these members matters: the thread setup comes first and goes last, and the
   // adapter exists before it is installed.
   Pelion::System::TestSupport::AsPoolThread poolThread;
   Ref<PropertyTest::TestAdapterServer> adapter{new PropertyTest::TestAdapterServer()};
   PropertyTest::ScopedAdapterServer installed{adapter.Get()};
   Ref<ScriptedGraph> graph{new ScriptedGraph()};
   Ref<Pelion::Session> session = NewSession("client-1");
   std::vector<Ref<PropertyTest::TestVm>> vms;
   Ref<PropertyCollectorImpl> collector;
};

TEST_F(CollectorTest, RetrievalPagesAreContinuedByToken) {
   Call call(session.Get());
   Ref<PC::PropertyCollector::RetrieveOptions> two(new PC::PropertyCollector::RetrieveOptions());
   two->SetMaxObjects(2);
   Ref<PC::PropertyCollector::RetrieveResult> page;
   collector->RetrievePropertiesEx(SpecSetOf({Vm(0), Vm(1), Vm(2)}).Get(), two.Get(), page);
   ASSERT_TRUE(page);
   EXPECT_EQ(page->GetObjects()->GetLength(), 2u);
   // Two of the three objects fit, so a token is handed out for the rest. The last page carries
   // none, and the used token is refused from then on.
   EXPECT_EQ(*page->GetToken(), "0");
   collector->ContinueRetrievePropertiesEx("0", page);
   EXPECT_EQ(page->GetObjects()->GetLength(), 1u);
   EXPECT_FALSE(page->GetToken().IsSet());
   EXPECT_EQ(InvalidPropertyOf([&] { collector->ContinueRetrievePropertiesEx("0", page); }),
             "token");

   // Tokens keep counting; a cancelled one is gone.
   collector->RetrievePropertiesEx(SpecSetOf({Vm(0), Vm(1), Vm(2)}).Get(), two.Get(), page);
   // The number of a finished retrieval is not reused, so an old token cannot pick up somebody
   // else's pages.
   EXPECT_EQ(*page->GetToken(), "1");
   collector->CancelRetrievePropertiesEx("1");
   EXPECT_EQ(InvalidPropertyOf([&] { collector->ContinueRetrievePropertiesEx("1", page); }),
             "token");
   EXPECT_EQ(InvalidPropertyOf([&] { collector->CancelRetrievePropertiesEx("9"); }), "token");

   // Default limit: at most 100 a page, so three objects come in one.
   collector->RetrievePropertiesEx(SpecSetOf({Vm(0), Vm(1), Vm(2)}).Get(), nullptr, page);
   EXPECT_EQ(page->GetObjects()->GetLength(), 3u);
   EXPECT_FALSE(page->GetToken().IsSet());
   // Nothing matches: no result at all.
   collector->RetrievePropertiesEx(SpecSetOf({}).Get(), nullptr, page);
   EXPECT_FALSE(page);

   Ref<PC::PropertyCollector::RetrieveOptions> none(new PC::PropertyCollector::RetrieveOptions());
   // Zero is refused by the collector, although the scripted pager would take it as no limit.
   none->SetMaxObjects(0);
   EXPECT_EQ(InvalidPropertyOf([&] {
                collector->RetrievePropertiesEx(SpecSetOf({Vm(0)}).Get(), none.Get(), page);
             }),
             "options.maxObjects");
}

TEST_F(CollectorTest, MissingStartObjectsAreRefusedUnlessReported) {
   Call call(session.Get());
   // Has the type of a registered VM but an id that the adapter does not know.
   Ref<Ostra::MoRef> gone = Ostra::MoRef::Create(vms[0]->GetType(), "vm-gone");
   Ref<PC::PropertyCollector::RetrieveResult> page;
   EXPECT_TRUE(ThrowsFault<Ostra::Fault::ManagedObjectNotFound>(
       [&] { collector->RetrievePropertiesEx(SpecSetOf({gone.Get()}).Get(), nullptr, page); }));
   Ref<Ostra::MoRef> filter;
   EXPECT_TRUE(ThrowsFault<Ostra::Fault::ManagedObjectNotFound>(
       [&] { collector->CreateFilter(SpecOf({gone.Get()}).Get(), false, filter); }));
   Ref<PC::PropertyCollector::FilterSpec> reported = SpecOf({gone.Get()});
   // The same description that was just refused is accepted once it asks for missing objects to be
   // reported.
   reported->SetReportMissingObjectsInResults(true);
   collector->CreateFilter(reported.Get(), false, filter);
   EXPECT_TRUE(filter);
}

// An anonymous caller has no session: retrievals are answered all the same, and what needs
// a session is refused.
TEST_F(CollectorTest, RetrievalsOfCallersWithoutSessionAreAnswered) {
   Ref<PropertyCollectorImpl> anonymous;
   {
      PropertyTest::CallerScope caller;
      Ostra::PropertyCollectorInt::CreateCollector(adapter.Get(), graph.Get(), anonymous);
      Ref<Ostra::DataArray<PC::PropertyCollector::ObjectContent>> contents;
      anonymous->RetrieveContents(SpecSetOf({Vm(0), Vm(1)}).Get(), contents);
      ASSERT_TRUE(contents);
      EXPECT_EQ(contents->GetLength(), 2u);
      Ref<Ostra::MoRef> created;
      EXPECT_THROW(anonymous->CreatePropertyCollector(created), Pelion::WrongThreadException);
   }
   // No current call at all.
   Ref<PC::PropertyCollector::RetrieveResult> page;
   // The caller's scope ended with the block above, so this retrieval runs with no activation
   // current.
   anonymous->RetrievePropertiesEx(SpecSetOf({Vm(2)}).Get(), nullptr, page);
   ASSERT_TRUE(page);
   EXPECT_EQ(page->GetObjects()->Get(0)->GetObj()->GetId(), "vm-2");
   Ref<PC::PropertyCollector::UpdateSet> ignored;
   // An unset version is valid, so it is the missing call that causes the exception.
   EXPECT_THROW(anonymous->CheckForUpdates(Version(nullptr), ignored),
                Pelion::WrongThreadException);
}

// Old clients sent retrievals whose every spec skips and meant the start objects too.
TEST_F(CollectorTest, OldClientsThatSkipEverythingGetTheirStartObjects) {
   // Has to be in place before the first call, or its warning would be missed.
   KelTest::DefaultLogCapture log;
   const char* warning = "Ignoring skip rules for broken legacy RetrieveContents call.";
   {
      Call old(session.Get(), Ostra::GetVersion("tovan.version.version4"));
      Ref<Ostra::DataArray<PC::PropertyCollector::ObjectContent>> contents;
      collector->RetrieveContents(SpecSetOf({Vm(0)}, true).Get(), contents);
      ASSERT_TRUE(contents);
      EXPECT_EQ(contents->GetLength(), 1u);
      EXPECT_NE(log.Text().find(warning), std::string::npos);
      Ref<PC::PropertyCollector::RetrieveResult> page;
      // The exception is for RetrieveContents only: with the same old version, this call keeps the
      // skip flags and gives no result.
      collector->RetrievePropertiesEx(SpecSetOf({Vm(0)}, true).Get(), nullptr, page);
      EXPECT_FALSE(page);
   }
   Call recent(session.Get(), Ostra::GetVersion("collectortest.version.v1"));
   Ref<Ostra::DataArray<PC::PropertyCollector::ObjectContent>> contents;
   collector->RetrieveContents(SpecSetOf({Vm(1)}, true).Get(), contents);
   EXPECT_TRUE(!contents || contents->GetLength() == 0u);
   // First and last occurrence are the same, so the warning was logged exactly once: neither the
   // second old call nor the recent one added another.
   EXPECT_EQ(log.Text().find(warning), log.Text().rfind(warning));
}

TEST_F(CollectorTest, VersionsCountAnswersWithChanges) {
   Ref<Ostra::MoRef> filter = NewFilter({Vm(0), Vm(1)});
   Ref<PC::PropertyCollector::UpdateSet> first = Answer(Check(nullptr).Get());
   ASSERT_TRUE(first);
   EXPECT_EQ(first->GetVersion(), "1");
   EXPECT_EQ(Updated(first.Get()), (std::vector<std::string>{"vm-0", "vm-1"}));
   EXPECT_EQ(first->GetFilterSet()->Get(0)->GetFilter()->GetId(), filter->GetId());

   // Nothing changed since: no result, and the version is given back.
   EXPECT_FALSE(Answer(Check("1").Get()));
   EXPECT_FALSE(Answer(Check("1").Get()));
   FilterOf(filter.Get())->NotifyChange(Vm(1), false);
   Ref<PC::PropertyCollector::UpdateSet> second = Answer(Check("1").Get());
   ASSERT_TRUE(second);
   EXPECT_EQ(second->GetVersion(), "2");
   EXPECT_EQ(Updated(second.Get()), (std::vector<std::string>{"vm-1"}));

   // A version the collector never gave.
   Ref<RecordingResponse> future = Check("7");
   ASSERT_TRUE(future->WaitForAnswers());
   EXPECT_NE(dynamic_cast<Ostra::Core::InvalidCollectorVersion*>(future->Fault()), nullptr);
   // A bad text is refused by the call itself, which then answers nothing later.
   Call call(session.Get());
   Ref<PC::PropertyCollector::UpdateSet> ignored;
   EXPECT_TRUE(ThrowsFault<Ostra::Core::InvalidCollectorVersion>(
       [&] { collector->CheckForUpdates(Version("abc"), ignored); }));
   EXPECT_FALSE(call.activation->IsAnsweredLater());
}

TEST_F(CollectorTest, BudgetsCutAnswersIntoPages) {
   Ref<FilterImpl> filter = FilterOf(NewFilter({Vm(0), Vm(1), Vm(2)}).Get());
   std::vector<std::string> seen;
   std::string version;
   // Three objects wait to be entered and each answer may carry one. After vm-0 and vm-1 the
   // answers are cut and named "0_1" and "0_2"; vm-2 empties the queue, so the third completes
   // version 1.
   for (const char* expected : {"0_1", "0_2", "1"}) {
      Ref<PC::PropertyCollector::UpdateSet> page =
          Answer(WaitEx(version.empty() ? nullptr : version.c_str(), 0, 1).Get());
      ASSERT_TRUE(page);
      EXPECT_EQ(page->GetVersion(), expected);
      EXPECT_EQ(page->GetTruncated().GetValue(), std::string(expected) != "1");
      for (const auto& id : Updated(page.Get()))
         seen.push_back(id);
      version = page->GetVersion();
   }
   EXPECT_EQ(seen, (std::vector<std::string>{"vm-0", "vm-1", "vm-2"}));

   // A continuation of a page that another request ended is refused.
   for (int i = 0; i < 3; ++i) {
      filter->NotifyChange(Vm(static_cast<size_t>(i)), false);
   }
   Ref<PC::PropertyCollector::UpdateSet> cut = Answer(WaitEx("1", 0, 1).Get());
   ASSERT_TRUE(cut);
   // Page numbers go on counting over the collector's life: the earlier cuts were pages 1 and 2,
   // so this one is 3 although its base is new.
   EXPECT_EQ(cut->GetVersion(), "1_3");
   // Asking from the base version ends the cut answer and drops its rest, so vm-1 and vm-2 are not
   // reported here. That is why "1_3" is refused next.
   EXPECT_FALSE(Answer(Check("1").Get()));
   Ref<RecordingResponse> stale = WaitEx("1_3", 0, 1);
   ASSERT_TRUE(stale->WaitForAnswers());
   EXPECT_NE(dynamic_cast<Ostra::Core::InvalidCollectorVersion*>(stale->Fault()), nullptr);
}

TEST_F(CollectorTest, WaitsEndWithAChangeOrTheirTime) {
   Ref<Ostra::MoRef> filter = NewFilter({Vm(0)});
   ASSERT_EQ(Answer(Check(nullptr).Get())->GetVersion(), "1");

   Ref<RecordingResponse> first = Wait("1");
   Ref<RecordingResponse> second = Wait("1");
   // A maximum wait of 0 seconds is answered without waiting, and the null result says that
   // nothing changed.
   Ref<RecordingResponse> zero = WaitEx("1", 0, -1);
   EXPECT_TRUE(zero->WaitForAnswers());
   EXPECT_EQ(zero->Result(), nullptr);
   Ref<RecordingResponse> timed = WaitEx("1", 1, -1);
   auto start = std::chrono::steady_clock::now();
   EXPECT_TRUE(timed->WaitForAnswers(1, std::chrono::seconds(10)));
   // The clock starts just after the one-second wait was issued, so slightly less than a second
   // may be measured; 900 ms leaves room for that.
   EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
   EXPECT_EQ(timed->Result(), nullptr);
   EXPECT_EQ(timed->Fault(), nullptr);
   // The wait without a limit must still be open after the two limited ones have ended.
   EXPECT_EQ(first->Count(), 0u);

   // One computation answers both identical waits with the same update set.
   FilterOf(filter.Get())->NotifyChange(Vm(0), false);
   Ref<PC::PropertyCollector::UpdateSet> answer = Answer(first.Get());
   ASSERT_TRUE(answer);
   EXPECT_EQ(answer->GetVersion(), "2");
   // Compares pointers: both requests must get the very same object, not two equal ones.
   EXPECT_EQ(Answer(second.Get()).Get(), answer.Get());
   EXPECT_EQ(collector->CountPendingRequests(), 0u);
   EXPECT_EQ(first->Count(), 1u);
   EXPECT_EQ(second->Count(), 1u);
}

TEST_F(CollectorTest, FilterMadeWhileAWaitWaitsAnswersIt) {
   NewFilter({Vm(0)});
   ASSERT_EQ(Answer(Check(nullptr).Get())->GetVersion(), "1");
   Ref<RecordingResponse> waiting = Wait("1");
   Ref<Ostra::MoRef> late = NewFilter({Vm(2)});
   Ref<PC::PropertyCollector::UpdateSet> answer = Answer(waiting.Get());
   ASSERT_TRUE(answer);
   // vm-0 was already reported in version 1, so only the start object of the new filter is news to
   // the waiting request.
   EXPECT_EQ(Updated(answer.Get()), (std::vector<std::string>{"vm-2"}));
   EXPECT_EQ(answer->GetFilterSet()->Get(0)->GetFilter()->GetId(), late->GetId());
}

TEST_F(CollectorTest, FiltersAreDestroyedOnceAndThenIgnoreChanges) {
   Ref<Ostra::MoRef> reference = NewFilter({Vm(0)});
   Ref<FilterImpl> filter = FilterOf(reference.Get());
   // No request waits: the change is only noted.
   filter->NotifyChange(Vm(0), false);
   Pelion::PerfCounter::LwStatsBuilderImpl stats;
   collector->ReportStats(stats);
   EXPECT_EQ(stats.GetAccumulators().count("/PropertyCollector/TriggeredFiltersCount"), 1u);
   Ref<Ostra::DataArray<Ostra::MoRef>> listed;
   collector->GetFilter(listed);
   EXPECT_EQ(listed->GetLength(), 1u);

   filter->Destroy();
   // Repeated on purpose: the second call must change nothing.
   filter->Destroy();
   collector->GetFilter(listed);
   EXPECT_EQ(listed->GetLength(), 0u);
   Ref<Ostra::ManagedObject> found;
   EXPECT_THROW(adapter->FindObject(reference.Get(), found), Pelion::NotFoundException);
   Ref<PC::PropertyCollector::FilterSpec> spec;
   filter->GetSpec(spec);
   EXPECT_FALSE(spec);

   KelTest::DefaultLogCapture log;
   // The test's Ref keeps the destroyed filter alive, so a late notification still reaches it; it
   // must log that and return.
   filter->NotifyChange(Vm(0), false);
   EXPECT_NE(log.Text().find("NotifyChange: null collector in filter: ("), std::string::npos);
}

TEST_F(CollectorTest, CancelAndDestroyAnswerEveryWaitOnce) {
   NewFilter({Vm(0)});
   ASSERT_EQ(Answer(Check(nullptr).Get())->GetVersion(), "1");
   Ref<RecordingResponse> a = Wait("1");
   // Ten minutes is far longer than the test runs, so only the cancellation can end this wait.
   Ref<RecordingResponse> b = WaitEx("1", 600, -1);
   {
      Call call(session.Get());
      collector->CancelWaitForUpdates();
   }
   EXPECT_TRUE(Canceled(a.Get()));
   EXPECT_TRUE(Canceled(b.Get()));
   Ref<RecordingResponse> c = Wait("1");
   // Cancelling ends the waits of that moment but not the collector: a new wait is accepted and
   // stays open.
   EXPECT_FALSE(c->WaitForAnswers(1, std::chrono::milliseconds(50)));

   collector->Destroy();
   EXPECT_TRUE(Canceled(c.Get()));
   Ref<Ostra::DataArray<Ostra::MoRef>> listed;
   collector->GetFilter(listed);
   EXPECT_EQ(listed->GetLength(), 0u);
   // A dead collector takes no new filters or waits.
   Call call(session.Get());
   Ref<Ostra::MoRef> filter;
   EXPECT_TRUE(ThrowsFault<Ostra::Fault::RequestCanceled>(
       [&] { collector->CreateFilter(SpecOf({Vm(1)}).Get(), false, filter); }));
   Ref<PC::PropertyCollector::UpdateSet> ignored;
   EXPECT_TRUE(ThrowsFault<Ostra::Fault::RequestCanceled>(
       [&] { collector->WaitForUpdates(Version("1"), ignored); }));
   // The refusal was thrown from the call itself, so no later answer may be announced as well.
   EXPECT_FALSE(call.activation->IsAnsweredLater());
   // Each wait went through one ending only; the destroy must not answer again those that the
   // cancellation had already ended.
   for (auto* response : {a.Get(), b.Get(), c.Get()}) {
      EXPECT_EQ(response->Count(), 1u);
   }
}

// The update run is held inside a filter's computation while a destroy, a new filter and a
// new wait queue behind it.
TEST_F(CollectorTest, OperationsQueuedBehindDestroyFindADeadCollector) {
   RunHold hold(*graph);
   NewFilter({Vm(0)});
   Ref<RecordingResponse> first = Check(nullptr);
   // Nothing may be queued before the run is known to be inside, or the destroy could come ahead
   // of the computation.
   ASSERT_TRUE(hold.WaitInside());
   collector->Destroy();
   Ref<Ostra::MoRef> late = NewFilter({Vm(1)});
   Ref<RecordingResponse> queued = Wait(nullptr);
   hold.Release();
   // The computed answer still goes out; the wait queued after the destroy is cancelled.
   EXPECT_TRUE(Answer(first.Get()));
   EXPECT_TRUE(Canceled(queued.Get()));
   Ref<Ostra::ManagedObject> found;
   // The cancelled wait was queued after this filter, so once its answer is in, the filter's turn
   // has passed and its reference must lead nowhere.
   EXPECT_THROW(adapter->FindObject(late.Get(), found), Pelion::NotFoundException);
   Ref<Ostra::DataArray<Ostra::MoRef>> listed;
   collector->GetFilter(listed);
   EXPECT_EQ(listed->GetLength(), 0u);
   EXPECT_EQ(collector->CountPendingRequests(), 0u);
   EXPECT_EQ(queued->Count(), 1u);
}

// The run is held inside its computation while a second identical check and then a check
// behind a new filter queue up.
TEST_F(CollectorTest, RequestsQueuedBehindTheRunShareItsAnswerUnlessFiltersChanged) {
   RunHold hold(*graph);
   NewFilter({Vm(0)});
   Ref<RecordingResponse> first = Check(nullptr);
   ASSERT_TRUE(hold.WaitInside());
   // Queued before the new filter with the same version as the running request, so it can share
   // that answer. The check after the filter needs a computation of its own.
   Ref<RecordingResponse> same = Check(nullptr);
   NewFilter({Vm(1)});
   Ref<RecordingResponse> afterFilter = Check(nullptr);
   hold.Release();
   Ref<PC::PropertyCollector::UpdateSet> answer = Answer(first.Get());
   ASSERT_TRUE(answer);
   EXPECT_EQ(Answer(same.Get()).Get(), answer.Get());
   Ref<PC::PropertyCollector::UpdateSet> later = Answer(afterFilter.Get());
   ASSERT_TRUE(later);
   // The first update set was computed without the second filter, so handing it out again would
   // hide vm-1.
   EXPECT_NE(later.Get(), answer.Get());
}

// Its part ends; the last page, empty, still carries the version that the earlier page
// reported changes at, so the client goes on from it.
TEST_F(CollectorTest, AFilterDestroyedDuringACutAnswerEndsItsPart) {
   Ref<FilterImpl> cut = FilterOf(NewFilter({Vm(0), Vm(1)}).Get());
   Ref<PC::PropertyCollector::UpdateSet> page = Answer(WaitEx(nullptr, 0, 1).Get());
   ASSERT_TRUE(page);
   EXPECT_EQ(page->GetVersion(), "0_1");
   EXPECT_EQ(Updated(page.Get()), (std::vector<std::string>{"vm-0"}));
   // vm-1 has not been reported yet; it goes away with its filter, which leaves nothing for the
   // next page.
   cut->Destroy();
   Ref<PC::PropertyCollector::UpdateSet> last = Answer(WaitEx("0_1", 0, 1).Get());
   ASSERT_TRUE(last);
   EXPECT_EQ(last->GetVersion(), "1");
   EXPECT_FALSE(last->GetTruncated().IsSet());
   EXPECT_TRUE(Updated(last.Get()).empty());

   NewFilter({Vm(2)});
   Ref<PC::PropertyCollector::UpdateSet> next = Answer(Check("1").Get());
   ASSERT_TRUE(next);
   // The count goes on from the empty last page, so the client's version 1 stays valid and the new
   // filter is reported as 2.
   EXPECT_EQ(next->GetVersion(), "2");
   EXPECT_EQ(Updated(next.Get()), (std::vector<std::string>{"vm-2"}));
}

TEST_F(CollectorTest, AFailingFilterIsLeftOutOfTheAnswer) {
   // Set before the filters are made, since each checker copies it. It throws only for the filter
   // that starts with vm-0; the answer must carry the other filter and no fault.
   graph->onCompute = [](const std::string& first) {
      if (first == "vm-0") throw Pelion::InvalidStateException("broken");
   };
   NewFilter({Vm(0)});
   NewFilter({Vm(1)});
   Ref<PC::PropertyCollector::UpdateSet> answer = Answer(Check(nullptr).Get());
   ASSERT_TRUE(answer);
   EXPECT_EQ(Updated(answer.Get()), (std::vector<std::string>{"vm-1"}));
}

// Changes arrive from writer threads while a client keeps checking; the run takes finished
// requests out of the list that the writers' notifications test.
TEST_F(CollectorTest, ConcurrentChangesAndChecksStayConsistent) {
   Ref<FilterImpl> filter = FilterOf(NewFilter({Vm(0), Vm(1), Vm(2)}).Get());
   std::atomic<bool> stop{false};
   std::vector<std::thread> writers;
   for (int w = 0; w < 3; ++w) {
      // `w` is copied because the loop changes it while the thread runs; the rest is shared by
      // reference and outlives the threads, which are joined below.
      writers.emplace_back([&, w] {
         for (int i = 0; i < 4000 && !stop.load(); ++i) {
            filter->NotifyChange(Vm(static_cast<size_t>(w)), false);
         }
      });
   }
   std::string version;
   int answered = 0;
   for (int i = 0; i < 400; ++i) {
      // Even steps check without a budget and odd ones allow two updates, so a cut answer from an
      // odd step is continued by the check after it.
      Ref<RecordingResponse> response =
          i % 2 == 0 ? Check(version.empty() ? nullptr : version.c_str())
                     : WaitEx(version.empty() ? nullptr : version.c_str(), 0, 2);
      ASSERT_TRUE(response->WaitForAnswers());
      ASSERT_EQ(response->Fault(), nullptr);
      // With no result the old version stays in use, as a client would do.
      if (response->Result() != nullptr) {
         version = response->Result()->GetVersion();
         ++answered;
      }
   }
   // Ends the writers that still have rounds left, so the joins do not wait for all 4000.
   stop = true;
   for (auto& writer : writers)
      writer.join();
   EXPECT_GT(answered, 0);
   EXPECT_EQ(collector->CountPendingRequests(), 0u);
}

} // namespace
