// The dispatch of a built update set: one update per listener, empty batches counted but not
// handed, the rest to the publisher, a throwing listener contained.
#include "qor/csi/kel/hal/HalUpdateDispatch.h"
#include "gen/nalva/query/PropertyCollector/Filter.h"
#include "gen/nalva/query/PropertyCollector/FilterUpdate.h"
#include "gen/nalva/query/PropertyCollector/ObjectUpdate.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/Registration.h"
#include "pelion/core/Logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pelion::Ref;
namespace PC = Ostra::Core;

class Recorder : public virtual KelHalPropertyListener, public Pelion::ObjectImpl {
public:
   explicit Recorder(bool throws = false) : throws(throws) {}
   void ProcessUpdates(Ref<Ostra::DataArray<PC::PropertyCollector::ObjectUpdate>> set) override {
      batches.push_back(set->GetLength());
      if (throws) {
         throw Pelion::InvalidStateException("refused");
      }
   }
   void GetFilterSpec(Ref<PC::PropertyCollector::FilterSpec>&) override {}
   bool WantsPartialUpdates() override { return false; }

   const bool throws;
   std::vector<size_t> batches;
};

Ref<Ostra::MoRef> Filter(const std::string& id) {
   return Ostra::MoRef::Create(Ostra::CheckedCast<Ostra::ManagedObjectType>(
                                   Ostra::GetType<PC::PropertyCollector::Filter>()),
                               id);
}

Ref<PC::PropertyCollector::FilterUpdate> Update(const std::string& filter, size_t objects) {
   Ref<PC::PropertyCollector::FilterUpdate> update(new PC::PropertyCollector::FilterUpdate());
   update->SetFilter(Filter(filter).Get());
   Ref<Ostra::DataArray<PC::PropertyCollector::ObjectUpdate>> set(
       new Ostra::DataArray<PC::PropertyCollector::ObjectUpdate>());
   for (size_t i = 0; i < objects; ++i) {
      Ref<PC::PropertyCollector::ObjectUpdate> object(new PC::PropertyCollector::ObjectUpdate());
      set->Append(object.Get());
   }
   update->SetObjectSet(set.Get());
   return update;
}

TEST(HalUpdateDispatch, EachListenerTakesItsFirstUpdateAndThePublisherTheRest) {
   Ostra::InitTypes();
   Ref<PC::PropertyCollector::UpdateSet> updates(new PC::PropertyCollector::UpdateSet());
   updates->SetVersion("7");
   Ref<Ostra::DataArray<PC::PropertyCollector::FilterUpdate>> filters(
       new Ostra::DataArray<PC::PropertyCollector::FilterUpdate>());
   // Two for "a" (the second goes to the publisher), an empty one for "b", one for "c" whose
   // listener throws, and one for a filter nobody owns.
   for (const auto& [filter, objects] : std::vector<std::pair<std::string, size_t>>{
            {"a", 2}, {"a", 3}, {"b", 0}, {"c", 1}, {"x", 4}}) {
      filters->Append(Update(filter, objects).Get());
   }
   updates->SetFilterSet(filters.Get());
   Ref<Recorder> a(new Recorder()), b(new Recorder()), c(new Recorder(true)), none(new Recorder());
   Ref<Recorder> publisher(new Recorder());
   std::list<HalUpdateDispatch::Entry> listeners = {
       {Filter("a"), a}, {Filter("b"), b}, {Filter("c"), c}, {nullptr, none}};
   HalUpdateDispatch::Dispatch(updates.Get(), listeners, publisher.Get(),
                               Pelion::Service::GetDefaultLogger());
   EXPECT_EQ(a->batches, std::vector<size_t>{2});
   EXPECT_TRUE(b->batches.empty());
   EXPECT_EQ(c->batches, std::vector<size_t>{1});
   EXPECT_TRUE(none->batches.empty());
   // "b"'s empty update counted as its one: nothing of it reaches the publisher.
   EXPECT_EQ(publisher->batches, (std::vector<size_t>{3, 4}));
}

} // namespace
