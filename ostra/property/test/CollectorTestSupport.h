// A scripted graph, a recording reply and callers with sessions for the collector's tests.
#pragma once

#include "ostra/Activation.h"
#include "ostra/property/CollectorGraph.h"
#include "ostra/property/CurrentActivation.h"
#include "ostra/property/test/PropertyTestObjects.h"
#include "pelion/core/Logger.h"
#include "pelion/http/SessionImpl.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace CollectorTest {

using Pelion::Ref;
namespace PC = Ostra::Core;
using Ostra::PropertyCollectorInt::CollectorGraph;
using Ostra::PropertyCollectorInt::CompiledSpecs;
using Ostra::PropertyCollectorInt::ContentsPager;
using Ostra::PropertyCollectorInt::FilterChecker;

// A reference taken out of a filter description together with its skip flag as a plain bool; the
// Ref keeps the reference alive without the description.
struct StartObject {
   Ref<Ostra::MoRef> object;
   bool skip;
};

// The start objects of the filter descriptions, nothing followed.
class ScriptedSpecs : public CompiledSpecs, public Pelion::ObjectImpl {
public:
   // Stops at the first start that is not skipped. With no starts the loop never runs and the
   // answer is true, so descriptions without objects count as all skipped.
   bool AllSkipped() const override {
      for (const auto& start : starts) {
         if (!start.skip) {
            return false;
         }
      }
      return true;
   }
   std::vector<StartObject> starts;
   // Read by the pager alone: AllSkipped keeps answering from the flags in the list, and the
   // checker enters every start whatever its flag says.
   bool ignoreSkip = false;
};

// One record per reported start object, in pages.
class ScriptedPager : public ContentsPager, public Pelion::ObjectImpl {
public:
   // Copies the wanted references into its own queue, so the pager does not depend on the specs
   // afterwards. A skipped start is dropped here unless the specs ignore skipping.
   ScriptedPager(const ScriptedSpecs& specs, int32_t maxObjects) : maxObjects(maxObjects) {
      for (const auto& start : specs.starts) {
         if (!start.skip || specs.ignoreSkip) {
            left.push_back(start.object);
         }
      }
   }
   // Replaces `out` with a new array on each call and returns true once the queue is empty. Three
   // starts with a maximum of 2 give two records and false, then one record and true; a further
   // call gives an empty array and true.
   bool Retrieve(Ref<Ostra::DataArray<PC::PropertyCollector::ObjectContent>>& out) override {
      out = new Ostra::DataArray<PC::PropertyCollector::ObjectContent>();
      // A maximum below 1 means no limit; testing that first also keeps a negative number from
      // being converted to a huge unsigned one.
      while (!left.empty() && (maxObjects < 1 || out->GetLength() < uint32_t(maxObjects))) {
         Ref<PC::PropertyCollector::ObjectContent> content(
             new PC::PropertyCollector::ObjectContent());
         content->SetObj(left.front().Get());
         out->Append(content.Get());
         left.pop_front();
      }
      return left.empty();
   }

private:
   const int32_t maxObjects;
   std::deque<Ref<Ostra::MoRef>> left;
};

// Enters every start object on its first computation, then reports a modify per notified
// object; updates past the budget wait for the next computation.
class ScriptedChecker : public FilterChecker, public Pelion::ObjectImpl {
public:
   // Skipped starts are queued too. The object count and the first id are fixed here and do not
   // follow later notifications; the id is read only when there is a start to index.
   explicit ScriptedChecker(const ScriptedSpecs& specs) {
      for (const auto& start : specs.starts) {
         pending.emplace_back(start.object, PC::PropertyCollector::ObjectUpdate::Kind::enter);
      }
      objects = specs.starts.size();
      first = objects != 0 ? specs.starts[0].object->GetId() : std::string();
   }
   // Neither looks for the object among the starts nor merges repeats: two notifications of one
   // object give two modify records. The queue has no lock, so this must not overlap with Compute.
   void Notify(Ostra::MoRef* object, bool) override {
      pending.emplace_back(object, PC::PropertyCollector::ObjectUpdate::Kind::modify);
   }
   // Appends records in queue order and returns whether it appended one. The two versions play no
   // part.
   bool Compute(int64_t, int64_t, int32_t budget,
                PC::PropertyCollector::FilterUpdate* update) override {
      // Runs before a record is taken, so a hook that throws leaves the whole queue in place, and
      // one that blocks holds the computation while nothing is reported yet.
      if (onCompute) {
         onCompute(first);
      }
      bool changed = false;
      // A negative budget is no limit. Otherwise the count drops after each test: a budget of 1
      // passes once, then stops at 0 with the rest still queued, and a budget of 0 takes nothing.
      while (!pending.empty() && (budget < 0 || budget-- > 0)) {
         Ref<PC::PropertyCollector::ObjectUpdate> record(new PC::PropertyCollector::ObjectUpdate());
         record->SetObj(pending.front().first.Get());
         record->SetKind(pending.front().second);
         update->GetObjectSet()->Append(record.Get());
         pending.pop_front();
         changed = true;
      }
      return changed;
   }
   // True after a computation cut by its budget, and equally after a notification that no
   // computation has picked up yet.
   bool HasLeftOver() const override { return !pending.empty(); }
   void Abandon() override { pending.clear(); }
   size_t GetObjectCount() const override { return objects; }

   std::function<void(const std::string& firstObject)> onCompute;

private:
   std::string first;
   std::deque<std::pair<Ref<Ostra::MoRef>, PC::PropertyCollector::ObjectUpdate::Kind>> pending;
   size_t objects = 0;
};

// Makes the rules, pagers and checkers that belong together. Rules handed to CreatePager or
// CreateChecker must come from this Compile, because both cast them without a check.
class ScriptedGraph : public CollectorGraph, public Pelion::ObjectImpl {
public:
   // Flattens the object sets of all descriptions into one list, keeping order and duplicates;
   // property and selection sets are not read. An unset skip flag has to read as false, since
   // SpecOf sets it only when it is true.
   void Compile(const Ostra::Version*, Ostra::DataArray<PC::PropertyCollector::FilterSpec>* specs,
                bool ignoreSkip, Ref<CompiledSpecs>& out) override {
      Ref<ScriptedSpecs> made(new ScriptedSpecs());
      made->ignoreSkip = ignoreSkip;
      for (uint32_t i = 0; i < specs->GetLength(); ++i) {
         auto* objects = specs->Get(i)->GetObjectSet();
         for (uint32_t j = 0; j < objects->GetLength(); ++j) {
            auto* spec = objects->Get(j);
            made->starts.push_back({spec->GetObj(), spec->GetSkip().GetValue()});
         }
      }
      out = made.Get();
   }
   void CreatePager(Ostra::AdapterServer*, CompiledSpecs* rules, int32_t maxObjects,
                    Ref<ContentsPager>& out) override {
      out = new ScriptedPager(static_cast<ScriptedSpecs&>(*rules), maxObjects);
   }
   void CreateChecker(Ostra::AdapterServer*, Ostra::ChangeListener*, CompiledSpecs* rules, bool,
                      int32_t historySize, int64_t, Ref<FilterChecker>& out) override {
      Ref<ScriptedChecker> made(new ScriptedChecker(static_cast<ScriptedSpecs&>(*rules)));
      // The hook is copied, so setting it on the graph later does not reach checkers that already
      // exist.
      made->onCompute = onCompute;
      std::lock_guard<std::mutex> hold(lock);
      lastHistorySize = historySize;
      out = made.Get();
   }

   // Handed to every checker made afterwards, with the id of its first start object.
   std::function<void(const std::string&)> onCompute;
   int32_t lastHistorySize = 0;

private:
   std::mutex lock;
};

// Keeps every answer of one call.
class RecordingResponse : public Ostra::ActivationResponse, public Pelion::ObjectImpl {
public:
   // One half of each stored pair is null. A null result is stored as well and counts as an
   // answer, which is how a request with nothing to report ends.
   void SetResult(Ostra::Any* value) override { Record(value, nullptr); }
   void SetFault(Ostra::MethodFault* fault) override { Record(nullptr, fault); }

   // False when fewer than `count` answers came within five seconds.
   bool WaitForAnswers(size_t count = 1,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
      std::unique_lock<std::mutex> hold(lock);
      // Answers that came before the call count too, so it does not matter whether the reply or
      // the test gets here first.
      return changed.wait_for(hold, limit, [&] { return answers.size() >= count; });
   }
   size_t Count() {
      std::lock_guard<std::mutex> hold(lock);
      return answers.size();
   }
   // Looks at the latest answer only. Null can mean no answer yet, a fault, or a result without an
   // update set, so check Count or Fault to tell them apart. The response owns the object
   // returned.
   PC::PropertyCollector::UpdateSet* Result() {
      std::lock_guard<std::mutex> hold(lock);
      return answers.empty()
                 ? nullptr
                 : dynamic_cast<PC::PropertyCollector::UpdateSet*>(answers.back().first.Get());
   }
   Ostra::MethodFault* Fault() {
      std::lock_guard<std::mutex> hold(lock);
      return answers.empty() ? nullptr : answers.back().second.Get();
   }

private:
   void Record(Ostra::Any* value, Ostra::MethodFault* fault) {
      std::lock_guard<std::mutex> hold(lock);
      answers.emplace_back(value, fault);
      changed.notify_all();
   }

   std::mutex lock;
   std::condition_variable changed;
   std::vector<std::pair<Ref<Ostra::Any>, Ref<Ostra::MethodFault>>> answers;
};

inline Ref<Pelion::Session> NewSession(const std::string& key) {
   return Ref<Pelion::Session>(new Pelion::SessionImpl(key, Pelion::Service::GetDefaultLogger()));
}

// One call of a session's client: current for the scope, answered into its own response.
class Call {
public:
   explicit Call(Pelion::Session* session, const Ostra::Version* version = nullptr)
       : response(new RecordingResponse()),
         activation(new Ostra::Activation(nullptr, nullptr, {}, session, nullptr, response.Get(),
                                          version, nullptr, 0)),
         scope(activation.Get(), Ostra::GetCurrentActivation()) {}

   // Take a copy of this Ref to go on listening after the Call has ended; answers may arrive later
   // from other threads.
   Ref<RecordingResponse> response;
   Ref<Ostra::Activation> activation;

private:
   // Declared last because it is built from the activation, and so that it ends first, while the
   // activation still exists.
   Ostra::ActivationScope scope;
};

// Describes the name of VMs for the given objects, without selection sets, so nothing is followed
// from them.
inline Ref<PC::PropertyCollector::FilterSpec> SpecOf(const std::vector<Ostra::MoRef*>& objects,
                                                     bool skip = false) {
   Ref<PC::PropertyCollector::FilterSpec> spec(new PC::PropertyCollector::FilterSpec());
   Ref<PC::PropertyCollector::PropertySpec> names(new PC::PropertyCollector::PropertySpec());
   names->SetTypeProperty(Ostra::TypeName(Ostra::GetType<Proptest::Vm>()->GetName()));
   names->GetPathSet()->GetElements().emplace_back("name");
   spec->GetPropSet()->Append(names.Get());
   for (Ostra::MoRef* object : objects) {
      Ref<PC::PropertyCollector::ObjectSpec> objectSpec(new PC::PropertyCollector::ObjectSpec());
      objectSpec->SetObj(object);
      if (skip) {
         objectSpec->SetSkip(true);
      }
      spec->GetObjectSet()->Append(objectSpec.Get());
   }
   return spec;
}

// Puts all objects into a single description. An empty list gives one description without objects,
// not an empty set.
inline Ref<Ostra::DataArray<PC::PropertyCollector::FilterSpec>>
SpecSetOf(const std::vector<Ostra::MoRef*>& objects, bool skip = false) {
   Ref<Ostra::DataArray<PC::PropertyCollector::FilterSpec>> set(
       new Ostra::DataArray<PC::PropertyCollector::FilterSpec>());
   set->Append(SpecOf(objects, skip).Get());
   return set;
}

} // namespace CollectorTest
