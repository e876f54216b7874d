// The client adapter towards the host agent: which inner form each call takes, and what
// becomes of faults, transport errors and other exceptions.
#include "qor/csi/kel/service/KelClientAdapter.h"

#include "gen/tovan/TaskManager.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/nalva/fault/HostCommunication.h"
#include "ostra/nalva/fault/InvalidArgument.h"
#include "pelion/system/ScheduledItem.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Pelion::Ref;

// Records which form was called and runs the test's action for it.
class InnerAdapter : public Ostra::StubAdapterWithServerGuid, public Pelion::ObjectImpl {
public:
   void InvokeSyncPlain(Ostra::MoRef*, Ostra::ManagedMethod*, const Ostra::Arguments&,
                        Ostra::RequestContext*, Ref<Ostra::Any>& result) override {
      // The name goes into the list before the action runs, so a call whose action throws is still
      // recorded.
      calls.push_back("syncPlain");
      Answer(result);
   }
   void InvokeSync(Ostra::MoRef*, Ostra::ManagedMethod*, const Ostra::Arguments&,
                   Ostra::RequestContext*, Ref<Ostra::Any>& result) override {
      calls.push_back("sync");
      Answer(result);
   }
   // Neither asynchronous form runs the action, calls the completion or fills in an item. That is
   // why the tests can pass a null completion here, and why an action has effect in the two
   // synchronous forms alone.
   void InvokeAsyncPlain(Ostra::MoRef*, Ostra::ManagedMethod*, const Ostra::Arguments&,
                         Ostra::RequestContext*, const Ostra::InvokeCompletion&,
                         Ref<Pelion::System::ScheduledItem>&) override {
      calls.push_back("asyncPlain");
   }
   void InvokeAsync(Ostra::MoRef*, Ostra::ManagedMethod*, const Ostra::Arguments&,
                    Ostra::RequestContext*, const Ostra::InvokeCompletion&,
                    Ref<Pelion::System::ScheduledItem>&) override {
      calls.push_back("async");
   }
   void Shutdown() override { calls.push_back("shutdown"); }
   void SetConnectionOptions(int32_t maxIdle, int64_t, int64_t) override {
      // Just the first value goes into the entry, so a call with 3, 0, 0 is noted as "options:3".
      calls.push_back("options:" + std::to_string(maxIdle));
   }

   // Left empty when a test wants a plain answer. Answer checks for that first, because calling an
   // empty std::function throws std::bad_function_call.
   std::function<void()> action;
   std::vector<std::string> calls;

private:
   // An exception from the action leaves before the result is set and travels through InvokeSync
   // or InvokeSyncPlain into the adapter under test, which is the point where these tests watch
   // it.
   void Answer(Ref<Ostra::Any>& result) {
      if (action) {
         action();
      }
      result = nullptr;
   }
};

// The members are built in the order they are declared, and later ones use earlier ones: the
// adapter takes the inner adapter, and both the reference and the method need the type. Moving one
// up would read a member that is not yet set.
struct Fixture {
   // The fixture keeps its own reference so that a test can set the action and read the calls
   // after the adapter has been built.
   Ref<InnerAdapter> inner{new InnerAdapter()};
   Ref<KelClientAdapter> adapter{new KelClientAdapter(inner.Get(), "guid-7")};
   Ostra::ManagedObjectType* type =
       static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Tovan::TaskManager>());
   Ref<Ostra::MoRef> reference = Ostra::MoRef::Create(type, "ha-taskmgr");
   // The inner adapter ignores the method and the reference, so no live object is needed behind
   // them. Their names matter for the log line that the fault test expects.
   Ostra::ManagedMethod* method = type->FindProperty("recentTask")->GetGetter();

   // Drops the result and lets exceptions out, so a test sees exactly what the adapter throws.
   void CallSync() {
      Ref<Ostra::Any> result;
      adapter->InvokeSync(reference.Get(), method, Ostra::Arguments(), nullptr, result);
   }
};

TEST(KelClientAdapter, PassesEachFormToItsInnerCounterpart) {
   Fixture f;
   Ref<Ostra::Any> result;
   Ref<Pelion::System::ScheduledItem> item;
   f.adapter->InvokeSyncPlain(f.reference.Get(), f.method, Ostra::Arguments(), nullptr, result);
   f.adapter->InvokeSync(f.reference.Get(), f.method, Ostra::Arguments(), nullptr, result);
   f.adapter->InvokeAsyncPlain(f.reference.Get(), f.method, Ostra::Arguments(), nullptr, nullptr,
                               item);
   f.adapter->InvokeAsync(f.reference.Get(), f.method, Ostra::Arguments(), nullptr, nullptr, item);
   f.adapter->Shutdown();
   f.adapter->SetConnectionOptions(3, 0, 0);
   // Comparing the whole list checks order and number as well: six calls must leave six entries,
   // so a call sent to the wrong form or passed on twice fails.
   EXPECT_EQ(f.inner->calls, (std::vector<std::string>{"syncPlain", "sync", "asyncPlain", "async",
                                                       "shutdown", "options:3"}));
   EXPECT_EQ(f.adapter->GetServerGuid(), "guid-7");
   EXPECT_THROW(f.adapter->Close(nullptr), Pelion::NotSupportedException);
}

TEST(KelClientAdapter, PassesAFaultOnWithItsLine) {
   Fixture f;
   f.inner->action = [] {
      Ref<Ostra::Fault::InvalidArgument> fault(new Ostra::Fault::InvalidArgument());
      fault->Throw();
   };
   KelTest::DefaultLogCapture log;
   // The fault must keep its own type. If it came out as HostCommunication, this would fail.
   EXPECT_THROW(f.CallSync(), Ostra::Fault::InvalidArgument::Exception);
   // The expected text stops after the colon, so the wording of the fault itself is not fixed by
   // the test.
   const std::string expected = "[KelClientAdapter::InvokeCommon] Got error invoking " +
                                f.method->GetName() + " on " + f.reference->ToString() + ": ";
   ASSERT_EQ(log.Count(expected), 1) << log.Text();
   EXPECT_EQ(log.Count("Converting to HostCommunication fault"), 0);
}

TEST(KelClientAdapter, TurnsATransportErrorIntoHostCommunication) {
   Fixture f;
   f.inner->action = [] { throw Pelion::IOException("connection reset"); };
   KelTest::DefaultLogCapture log;
   // A try block is used in place of EXPECT_THROW because the fault inside the exception has to be
   // looked at. FAIL leaves the test if nothing was thrown.
   try {
      f.CallSync();
      FAIL() << "no exception";
   } catch (const Ostra::Fault::HostCommunication::Exception& e) {
      // A new fault of exactly that type, not one of its subclasses.
      EXPECT_EQ(e.GetFault()->GetType()->GetName(), "nalva.fault.HostCommunication");
   }
   const std::vector<std::string> lines = log.Find("Converting to HostCommunication fault");
   // Must be an ASSERT: with no line found, reading lines[0] below would be out of range.
   ASSERT_EQ(lines.size(), 1u) << log.Text();
   EXPECT_NE(lines[0].find("connection reset"), std::string::npos) << lines[0];
}

TEST(KelClientAdapter, LetsForeignExceptionsPass) {
   Fixture f;
   // A standard exception is neither a fault nor a Pelion one, and must arrive with its type
   // unchanged.
   f.inner->action = [] { throw std::runtime_error("not ours"); };
   EXPECT_THROW(f.CallSync(), std::runtime_error);
}

} // namespace
