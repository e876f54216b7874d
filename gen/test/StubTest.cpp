// Client stubs over a recording adapter: the generated property-collector stubs (packing,
// member slots, result checks, the registered factory), the management API's stubs of derived
// types, and the stub base (the request context of a call, scoped context values, server
// GUIDs).
#include "ostra/Stub.h"
#include "gen/nalva/query/Query.h"
#include "gen/tovan/ClusterComputeResource.h"
#include "gen/tovan/ManagedEntity.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/RequestContext.h"
#include "ostra/TypeMap.h"
#include "pelion/system/ScheduledItem.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

namespace {
using namespace Ostra;
using Ostra::Core::PropertyCollector;
using Pelion::Ref;

// Answers each call with the next queued result and records what it was given.
class RecordingAdapter : public StubAdapterWithServerGuid, public Pelion::ObjectImpl {
public:
   // The references keep the target, the arguments and the context alive after the call has
   // returned, so tests can inspect them at the end. The method is a plain pointer that tests
   // compare by identity.
   struct Call {
      Ref<MoRef> reference;
      ManagedMethod* method;
      Arguments arguments;
      Ref<RequestContext> context;
      // Tells which of the two synchronous entry points was used: true for InvokeSyncPlain, false
      // for InvokeSync.
      bool plain;
      // The context's values when the call was made.
      std::map<std::string, std::string> values;
   };

   void InvokeSyncPlain(MoRef* reference, ManagedMethod* method, const Arguments& arguments,
                        RequestContext* context, Ref<Any>& result) override {
      Record(reference, method, arguments, context, true, result);
   }
   void InvokeSync(MoRef* reference, ManagedMethod* method, const Arguments& arguments,
                   RequestContext* context, Ref<Any>& result) override {
      Record(reference, method, arguments, context, false, result);
   }
   // The asynchronous calls record nothing, never run their completion and hand back no scheduled
   // item, so a test can't wait for one through this adapter.
   void InvokeAsyncPlain(MoRef*, ManagedMethod*, const Arguments&, RequestContext*,
                         const InvokeCompletion&, Ref<Pelion::System::ScheduledItem>&) override {}
   void InvokeAsync(MoRef*, ManagedMethod*, const Arguments&, RequestContext*,
                    const InvokeCompletion&, Ref<Pelion::System::ScheduledItem>&) override {}
   void Shutdown() override {}
   void SetConnectionOptions(int32_t, int64_t, int64_t) override {}

   std::vector<Call> calls;
   // Taken from the front, one per call. An empty queue is not an error: the call then gets a null
   // result, which tests use as the absent answer.
   std::deque<Ref<Any>> answers;

private:
   // Both synchronous entries end here. The call is stored before an answer is chosen, so it is on
   // record even if the stub then rejects the answer.
   void Record(MoRef* reference, ManagedMethod* method, const Arguments& arguments,
               RequestContext* context, bool plain, Ref<Any>& result) {
      calls.push_back({reference, method, arguments, context, plain, {}});
      if (context != nullptr) {
         // The context is held by reference and may change later, so its values are copied now. A
         // test can compare this copy with the live context to see whether a later call altered
         // it.
         std::set<std::string> keys;
         context->GetKeys(keys);
         for (const std::string& key : keys) {
            Ref<Any> value;
            context->GetValue(key, value);
            // The value is read as a string, so tests must put string values alone into a context
            // that reaches this adapter.
            calls.back().values[key] = CheckedCast<Primitive<std::string>>(value.Get())->GetValue();
         }
      }
      if (!answers.empty()) {
         // The answer is copied into result before the pop, so the new reference keeps it alive
         // once the queue lets go of it.
         result = answers.front();
         answers.pop_front();
      } else {
         // Clears whatever result held on entry, so a stub never sees a leftover value as its
         // answer.
         result = nullptr;
      }
   }
};

// The cast is unchecked: the name must be that of a registered managed type, and InitTypes must
// have run.
ManagedObjectType* ManagedTypeOf(const char* name) {
   return static_cast<ManagedObjectType*>(GetTypeMap()->LookupType(name));
}

std::string TextOf(Any* value) {
   return CheckedCast<Primitive<std::string>>(value)->GetValue();
}

// A missing key leaves value null and reads as "(none)", which keeps it apart from a key that
// holds an empty string.
std::string ValueOf(RequestContext* context, const std::string& key) {
   Ref<Any> value;
   context->GetValue(key, value);
   return value ? TextOf(value.Get()) : "(none)";
}

class StubTest : public ::testing::Test {
protected:
   void SetUp() override {
      // Registration comes first, since the type look-ups and the stub factories below depend on
      // it.
      InitTypes();
      collectorType = ManagedTypeOf("nalva.query.PropertyCollector");
      filterType = ManagedTypeOf("nalva.query.PropertyCollector.Filter");
      Ref<ManagedObject> made;
      collectorType->CreateStub(MoRef::Create(collectorType, "pc").Get(), adapter.Get(), nullptr,
                                made);
      // The collector takes its own reference here, before made is reused for the filter; the
      // other way round the first stub would be lost. A factory that made the wrong class would
      // leave a null, which the first test checks.
      collector = dynamic_cast<PropertyCollector*>(made.Get());
      filterType->CreateStub(MoRef::Create(filterType, "f1").Get(), adapter.Get(), nullptr, made);
      filter = dynamic_cast<PropertyCollector::Filter*>(made.Get());
   }
   // Finds the expected method in the type's own members, so that a stub calling through the wrong
   // slot shows up as a different pointer.
   ManagedMethod* Slot(ManagedObjectType* type, const char* member) {
      return type->FindMember(member).Get();
   }

   // A new adapter for every test, so the recorded calls and the queued answers start empty.
   Ref<RecordingAdapter> adapter{new RecordingAdapter()};
   ManagedObjectType* collectorType = nullptr;
   ManagedObjectType* filterType = nullptr;
   Ref<PropertyCollector> collector;
   Ref<PropertyCollector::Filter> filter;
};

TEST_F(StubTest, TheRegisteredFactoriesMakeStubsOfTheirTypes) {
   ASSERT_TRUE(collector);
   ASSERT_TRUE(filter);
   EXPECT_EQ(collector->GetType(), collectorType);
   EXPECT_EQ(filter->GetType(), filterType);
   EXPECT_EQ(collector->GetMoRef()->GetId(), "pc");
   auto* stub = dynamic_cast<Stub*>(collector.Get());
   ASSERT_NE(stub, nullptr);
   // The stub must hold the very adapter and the null context that SetUp passed to CreateStub.
   EXPECT_EQ(stub->GetAdapter(), adapter.Get());
   EXPECT_EQ(stub->GetRequestContext(), nullptr);
}

TEST_F(StubTest, ArgumentsArePackedInOrderAndNameTheirMember) {
   Ref<PropertyCollector::FilterSpec> spec(new PropertyCollector::FilterSpec());
   Ref<MoRef> made;
   // No answers are queued, so the calls all get null results; this test looks just at what was
   // sent. The calls are numbered 0 to 6 in the order made.
   collector->CreateFilter(spec.Get(), true, made);
   collector->CreateFilter(nullptr, false, made);
   Ref<PropertyCollector::UpdateSet> updates;
   // An unset optional and an empty string must stay distinct: call 2 carries a null argument,
   // call 3 a boxed "".
   collector->CheckForUpdates(Pelion::Optional<std::string>(), updates);
   collector->CheckForUpdates(Pelion::Optional<std::string>(""), updates);
   Ref<PropertyCollector::RetrieveResult> retrieved;
   collector->ContinueRetrievePropertiesEx("token", retrieved);
   collector->Destroy();
   filter->Destroy();
   // Stops the test here if a call is missing, because the lines below index the list without
   // checking.
   ASSERT_EQ(adapter->calls.size(), 7u);
   const auto& calls = adapter->calls;
   EXPECT_EQ(calls[0].method, Slot(collectorType, "createFilter"));
   EXPECT_EQ(calls[0].reference->GetId(), "pc");
   EXPECT_FALSE(calls[0].plain);
   ASSERT_EQ(calls[0].arguments.size(), 2u);
   EXPECT_EQ(calls[0].arguments[0].Get(), spec.Get());
   // The shared boxes, never new ones.
   EXPECT_EQ(calls[0].arguments[1].Get(), GetBoxedBool(true));
   // A null object is sent as a null argument and not left out, so the boolean keeps its place at
   // index 1.
   EXPECT_EQ(calls[1].arguments[0].Get(), nullptr);
   EXPECT_EQ(calls[1].arguments[1].Get(), GetBoxedBool(false));
   EXPECT_EQ(calls[2].arguments[0].Get(), nullptr);
   EXPECT_EQ(TextOf(calls[3].arguments[0].Get()), "");
   EXPECT_EQ(TextOf(calls[4].arguments[0].Get()), "token");
   EXPECT_EQ(calls[5].method, Slot(collectorType, "destroy"));
   EXPECT_EQ(calls[6].method, Slot(filterType, "destroy"));
   EXPECT_EQ(calls[6].reference->GetId(), "f1");
   // Both members are called "destroy", but they belong to different types and so are different
   // methods.
   EXPECT_NE(calls[5].method, calls[6].method);
}

TEST_F(StubTest, ResultsAreCheckedBeforeTheyReplaceTheCallersValue) {
   // Absent answers: arrays become empty arrays, objects stay null.
   Ref<Ostra::DataArray<PropertyCollector::ObjectContent>> contents;
   collector->RetrieveContents(nullptr, contents);
   ASSERT_TRUE(contents);
   EXPECT_EQ(contents->GetLength(), 0);
   // This reference starts with an object in it, so the check that it is null afterwards proves
   // that an absent answer clears the old value.
   Ref<PropertyCollector::RetrieveResult> retrieved(new PropertyCollector::RetrieveResult());
   collector->RetrievePropertiesEx(nullptr, nullptr, retrieved);
   EXPECT_FALSE(retrieved);
   Ref<Ostra::DataArray<MoRef>> filters;
   collector->GetFilter(filters);
   ASSERT_TRUE(filters);

   // The wrong class names the declared one and leaves the old value.
   Ref<PropertyCollector::UpdateSet> kept(new PropertyCollector::UpdateSet());
   // Two references to one object: kept stays as it is, so the pointer check after the failed call
   // shows whether updates was touched.
   Ref<PropertyCollector::UpdateSet> updates = kept;
   // An ObjectContent answers a call declared to return an UpdateSet. The text of the exception
   // must name the declared class.
   adapter->answers.push_back(new PropertyCollector::ObjectContent());
   try {
      collector->CheckForUpdates(Pelion::Optional<std::string>("1"), updates);
      ADD_FAILURE() << "no type mismatch";
   } catch (const Pelion::TypeMismatchException& e) {
      EXPECT_NE(std::string(e.what()).find("UpdateSet"), std::string::npos) << e.what();
   }
   EXPECT_EQ(updates.Get(), kept.Get());
   Ref<PropertyCollector::UpdateSet> answer(new PropertyCollector::UpdateSet());
   adapter->answers.push_back(answer);
   collector->CheckForUpdates(Pelion::Optional<std::string>("1"), updates);
   // The caller receives the queued object itself and not a copy.
   EXPECT_EQ(updates.Get(), answer.Get());

   // A plain property read.
   bool partial = false;
   adapter->answers.push_back(GetBoxedBool(true));
   filter->IsPartialUpdates(partial);
   EXPECT_TRUE(partial);
   // Reading a property is an ordinary call of the property's getter method, and so is recorded
   // like the others.
   EXPECT_EQ(adapter->calls.back().method, filterType->FindProperty("partialUpdates")->GetGetter());
   // The queue is empty again, so the answer is null. A plain bool has no way to say absent, so
   // the stub throws here where an object result would become null.
   EXPECT_THROW(filter->IsPartialUpdates(partial), Pelion::InvalidArgumentException);
}

TEST_F(StubTest, AManagementApiStubCallsWhatItsTypeInherits) {
   // Three levels below the root: the compute resource, the entity, the extensible object.
   ManagedObjectType* clusterType = ManagedTypeOf("tovan.ClusterComputeResource");
   Ref<ManagedObject> made;
   clusterType->CreateStub(MoRef::Create(clusterType, "domain-c7").Get(), adapter.Get(), nullptr,
                           made);
   Ref<Tovan::ClusterComputeResource> cluster(
       dynamic_cast<Tovan::ClusterComputeResource*>(made.Get()));
   ASSERT_TRUE(cluster);
   EXPECT_EQ(cluster->GetType(), clusterType);
   adapter->answers.push_back(Primitive<std::string>::Create("north"));
   std::string name;
   // The call goes through the base class pointer to show that the cluster's stub serves the
   // inherited interface.
   static_cast<Tovan::ManagedEntity*>(cluster.Get())->GetName(name);
   EXPECT_EQ(name, "north");
   ASSERT_EQ(adapter->calls.size(), 1u);
   // The method is the one ManagedEntity declares, while the reference sent is still that of the
   // cluster.
   EXPECT_EQ(adapter->calls[0].method,
             ManagedTypeOf("tovan.ManagedEntity")->FindProperty("name")->GetGetter());
   EXPECT_EQ(adapter->calls[0].reference->GetId(), "domain-c7");
}

TEST_F(StubTest, ACallCarriesTheThreadsContextTheStubsOrTheThreadsMergedOverTheStubs) {
   // InvokeVoid and SetRequestContext are called on the stub's implementation class, so the
   // collector is cast to it.
   auto* stub = dynamic_cast<StubImpl*>(collector.Get());
   ManagedMethod* method = Slot(collectorType, "cancelWaitForUpdates");
   // A new thread begins without a request context, so the first call really has neither source,
   // and what the scope below leaves behind ends with the thread. The join lets the checks read
   // the calls afterwards.
   std::thread([&] {
      // Neither.
      stub->InvokeVoid(method, {});
      // The stub's only.
      Ref<RequestContext> own;
      CreateRequestContext(own);
      own->SetValue("operationID", Primitive<std::string>::Create("stub").Get());
      own->SetValue("other", Primitive<std::string>::Create("kept").Get());
      stub->SetRequestContext(own.Get());
      stub->InvokeVoid(method, {});
      {
         // Both: the thread's value wins, the stub's others stay.
         ScopedRequestContextValue scope("operationID", "thread");
         // The stub has operationID "stub" and other "kept"; the thread adds operationID "thread".
         // The call goes out with "thread" and "kept".
         stub->InvokeVoid(method, {});
         // The thread's only.
         stub->SetRequestContext(nullptr);
         // The stub's context was removed while the scope is still open, so "other" must be gone
         // and the thread's value alone is left.
         stub->InvokeVoid(method, {});
         Ref<Any> result;
         // InvokePlain has to reach the adapter's plain entry, which the last check below reads
         // from the recorded flag.
         stub->InvokePlain(method, {}, result);
      }
   }).join();
   const auto& calls = adapter->calls;
   ASSERT_EQ(calls.size(), 5u);
   EXPECT_FALSE(calls[0].context);
   using Values = std::map<std::string, std::string>;
   EXPECT_EQ(calls[1].values, (Values{{"operationID", "stub"}, {"other", "kept"}}));
   EXPECT_EQ(calls[2].values, (Values{{"operationID", "thread"}, {"other", "kept"}}));
   EXPECT_EQ(calls[3].values, (Values{{"operationID", "thread"}}));
   // Merging leaves the stub's own context as it was.
   EXPECT_EQ(ValueOf(calls[1].context.Get(), "operationID"), "stub");
   EXPECT_TRUE(calls[4].plain);
}

TEST(ScopedRequestContextValue, NestsRestoresAndKeepsTheThreadsContext) {
   // Runs on a thread of its own so that the first check can count on there being no context yet.
   // A failed ASSERT leaves just this lambda.
   std::thread([] {
      ASSERT_EQ(GetThreadRequestContext(), nullptr);
      {
         ScopedRequestContextValue outer("operationID", "outer");
         // The pointer is fetched once and used for all the nested scopes, so the checks also show
         // that they work on this same context and don't replace it.
         RequestContext* context = GetThreadRequestContext();
         ASSERT_NE(context, nullptr);
         {
            ScopedRequestContextValue inner("operationID", "inner");
            EXPECT_EQ(ValueOf(context, "operationID"), "inner");
            // Setting the same key again changes the value but not what is restored: the scope
            // ends with "outer", not with "inner".
            inner.Set("operationID", "changed");
            EXPECT_EQ(ValueOf(context, "operationID"), "changed");
         }
         EXPECT_EQ(ValueOf(context, "operationID"), "outer");
         try {
            ScopedRequestContextValue thrown("operationID", "thrown");
            // The scope ends by stack unwinding here, and its destructor must restore the value
            // just as on a normal exit.
            throw std::runtime_error("ends the scope");
         } catch (const std::runtime_error&) {
         }
         EXPECT_EQ(ValueOf(context, "operationID"), "outer");
         {
            // Moving to another key gives the first its value back.
            ScopedRequestContextValue moving("operationID", "first");
            // The scope looks after one key at a time. Moving to "user" puts operationID back to
            // "outer" at once, and as "user" had no value before, it is removed when the scope
            // ends.
            moving.Set("user", "u");
            EXPECT_EQ(ValueOf(context, "operationID"), "outer");
            EXPECT_EQ(ValueOf(context, "user"), "u");
         }
         EXPECT_EQ(ValueOf(context, "user"), "(none)");
      }
      // The context stays in the thread's store, without the value.
      ASSERT_NE(GetThreadRequestContext(), nullptr);
      EXPECT_EQ(ValueOf(GetThreadRequestContext(), "operationID"), "(none)");
   }).join();
}

TEST(StubAdapter, ServerGuidsAndTheDefaultClose) {
   Ref<RecordingAdapter> adapter(new RecordingAdapter());
   // The adapter overrides neither GetServerGuid nor Close, so these two lines test the base
   // class: an empty GUID, and a refusal to close.
   EXPECT_EQ(adapter->GetServerGuid(), "");
   EXPECT_THROW(adapter->Close(nullptr), Pelion::NotSupportedException);
   // The top byte folds into bits 16 to 23; the first two digits go.
   EXPECT_EQ(MakeFakeServerGuid(reinterpret_cast<void*>(uintptr_t{0x12345678})), "_265678");
   // Just the low 32 bits count. Here they are 0x00000010 with a top byte of zero, so nothing
   // changes and 000010 is left.
   EXPECT_EQ(MakeFakeServerGuid(reinterpret_cast<void*>(uintptr_t{0x7f00ab0000000010})), "_000010");
   // A real address differs from run to run, so the form alone can be checked: an underscore and
   // six lower-case hex digits.
   EXPECT_TRUE(std::regex_match(MakeFakeServerGuid(adapter.Get()), std::regex("_[0-9a-f]{6}")));
}

} // namespace
