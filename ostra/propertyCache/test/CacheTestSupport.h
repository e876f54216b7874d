// Builders of the test package's values and of object updates, shared by the cache's tests.
#pragma once

#include "gen/cachetest/Cachetest.h"
#include "gen/nalva/query/Query.h"
#include "ostra/Array.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/propertyCache/PropertyCache.h"
#include "ostra/propertyCache/PropertyCacheLog.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/Ref.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace Ostra::CacheTesting {

using Change = Core::PropertyCollector::Change;
using ObjectUpdate = Core::PropertyCollector::ObjectUpdate;
using Pelion::Ref;
using Updates = DataArray<ObjectUpdate>;
using Kind = ObjectUpdate::Kind;
using Op = Change::Op;
using Strings = std::vector<std::string>;

// Builds the values, changes and batches that the cache's tests feed to Update, and turns an
// update back into short strings to compare. The value builders fill NewConfig, the boxes of Text
// and Int go into NewChange, and NewUpdate and Batch nest the changes the way the cache takes
// them. These steps pass objects on without cloning them, so a test can hold on to an update or a
// value and look at it after the cache has worked on it. CacheTest prepares the type registry and
// the shared logger around each test.
inline Ref<MoRef> VmRef(const std::string& id) {
   return MoRef::Create(static_cast<ManagedObjectType*>(GetType<Cachetest::Vm>()), id);
}

inline Ref<MoRef> HostRef(const std::string& id) {
   return MoRef::Create(static_cast<ManagedObjectType*>(GetType<Cachetest::Host>()), id);
}

inline Ref<Cachetest::Item> NewItem(const std::string& key, int value) {
   Ref<Cachetest::Item> item(new Cachetest::Item());
   item->SetKey(key);
   item->SetValue(value);
   return item;
}

inline Ref<Cachetest::Device> NewDevice(int key, const std::string& label) {
   Ref<Cachetest::Device> device(new Cachetest::Device());
   device->SetKey(key);
   device->SetLabel(label);
   return device;
}

// A configuration with items "a" (1) and "b" (2), numbers 7, 8, 7, labels "x", "y", host
// "host-1", hardware of 2 cpus with device 4000 "disk", and boot linked to item "a".
inline Ref<Cachetest::Config> NewConfig(const std::string& name = "vm") {
   Ref<Cachetest::Config> config(new Cachetest::Config());
   config->SetName(name);
   config->GetItems()->Append(NewItem("a", 1).Get());
   config->GetItems()->Append(NewItem("b", 2).Get());
   // The repeated 7 shows which match an erase took: without the first one 8, 7 is left, without
   // the last one 7, 8.
   config->GetNumbers()->GetElements() = {7, 8, 7};
   config->GetLabels()->GetElements() = {"x", "y"};
   config->GetHosts()->Append(HostRef("host-1").Get());
   Ref<Cachetest::Hardware> hardware(new Cachetest::Hardware());
   hardware->SetCpus(2);
   hardware->GetDevices()->Append(NewDevice(4000, "disk").Get());
   config->SetHardware(hardware.Get());
   // The link is kept as key text, so a path such as config.boot.label ends in the item whose key
   // is "a".
   config->SetBoot("a");
   return config;
}

inline Ref<Any> Text(const std::string& text) {
   return Primitive<std::string>::Create(text);
}

inline Ref<Any> Int(int value) {
   return Primitive<int>::Create(value);
}

// `value` may be null: a remove carries none, and an assign without one unsets the property.
inline Ref<Change> NewChange(const std::string& name, Change::Op op, Any* value) {
   Ref<Change> change(new Change());
   change->SetName(PropertyPath(name));
   change->SetOp(op);
   change->SetVal(value);
   return change;
}

inline Ref<ObjectUpdate> NewUpdate(ObjectUpdate::Kind kind, const std::string& id,
                                   const std::vector<Ref<Change>>& changes = {}) {
   Ref<ObjectUpdate> update(new ObjectUpdate());
   update->SetKind(kind);
   update->SetObj(VmRef(id).Get());
   for (const Ref<Change>& change : changes) {
      update->GetChangeSet()->Append(change.Get());
   }
   return update;
}

// Holds the same update objects, not copies, so a caller that keeps its Ref can read the change
// set as the cache left it.
inline Ref<Updates> Batch(const std::vector<Ref<ObjectUpdate>>& updates) {
   Ref<Updates> batch(new Updates());
   for (const Ref<ObjectUpdate>& update : updates) {
      batch->Append(update.Get());
   }
   return batch;
}

// "name op" for each change of an update, with "=value" for plain values.
inline std::vector<std::string> Describe(const ObjectUpdate* update) {
   std::vector<std::string> out;
   DataArray<Change>* changes = update->GetChangeSet();
   for (size_t i = 0; i < changes->GetLength(); ++i) {
      const Change* change = changes->Get(i);
      std::string text =
          change->GetName().GetText() + " " + std::to_string(static_cast<int>(change->GetOp()));
      // Only int and text boxes print a value. An assign of 4 to cpus gives "config.hardware.cpus
      // 2=4", while an added item, an array or a null ends after the number of the operation.
      if (const auto* box = dynamic_cast<const Primitive<int>*>(change->GetVal())) {
         text += "=" + std::to_string(box->GetValue());
      } else if (const auto* box = dynamic_cast<const Primitive<std::string>*>(change->GetVal())) {
         text += "=" + box->GetValue();
      }
      out.push_back(text);
   }
   return out;
}

// Initialises the types and lets the cache's logger write trivia for the test's length.
class CacheTest : public ::testing::Test {
protected:
   void SetUp() override {
      InitTypes();
      // The logger belongs to the whole process, so the old level is kept here and put back by
      // TearDown; otherwise one test's level would leak into the next.
      previousLevel = GetPropertyCacheLogger()->level.exchange(Pelion::Service::kLogTrivia);
   }
   void TearDown() override { GetPropertyCacheLogger()->level = previousLevel; }

   // Null comes back for an unknown object, an unknown property and an unset one alike; a test
   // that must tell them apart reads the log.
   Ref<Any> Get(PropertyCache* cache, const std::string& id, const std::string& name) {
      Ref<Any> value;
      cache->GetProperty(id, name, value);
      return value;
   }

   int32_t previousLevel = 0;
};

} // namespace Ostra::CacheTesting
