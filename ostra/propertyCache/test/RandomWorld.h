// A random run of changes on a fake server's objects: adds, removes, whole and partial changes
// and now and then a change that does not fit, each queued as its collector would send it.
#pragma once

#include "ostra/propertyCache/test/CacheTestSupport.h"
#include "ostra/propertyCache/test/FakeServer.h"

#include "ostra/Equality.h"
#include "ostra/TextDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace Ostra::CacheTesting {

// Builds the server's changes: each mutation changes the server's value and says how.
class World {
public:
   World(uint32_t seed, FakeServer* server) : random(seed), server(server) {}

   // One batch of mutations; returns how many changes the cache cannot apply.
   int Mutate() {
      leaving.clear();
      int bad = 0;
      const int count = Pick(1, 8);
      for (int i = 0; i < count; ++i) {
         const int what = Pick(0, 99);
         if (server->objects.empty() || what < 8) {
            AddObject();
         } else if (what < 14) {
            RemoveObject();
         } else if (what < 17) {
            bad += BadChange();
         } else {
            ChangeObject(what);
         }
      }
      return bad;
   }

   // Objects are "vm-1" up to this number.
   int Objects() const { return objects; }

private:
   int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

   template <typename T> const T& PickOf(const std::vector<T>& values) {
      return values[static_cast<size_t>(Pick(0, static_cast<int>(values.size()) - 1))];
   }

   // A live object that does not leave in this batch, or empty.
   std::string PickObject() {
      std::vector<std::string> ids;
      for (const auto& [id, props] : server->objects) {
         if (leaving.count(id) == 0) {
            ids.push_back(id);
         }
      }
      return ids.empty() ? std::string() : PickOf(ids);
   }

   // Keys with a quote and a backslash now and then, which paths must escape.
   std::string NewKey() {
      ++keys;
      return keys % 5 == 0 ? "k\"" + std::to_string(keys) + "\\" : "k" + std::to_string(keys);
   }

   static std::string Quoted(const std::string& prefix, const std::string& key) {
      return prefix + "[" + QuoteKey(key) + "]";
   }

   void Send(const std::string& id, const std::string& name, Op op, Any* value) {
      Ref<Any> copy(value != nullptr ? value->Clone() : nullptr);
      server->Queue(Kind::modify, id, NewChange(name, op, copy.Get()));
   }

   void AddObject() {
      const std::string id = "vm-" + std::to_string(++objects);
      Ref<Cachetest::Config> config(new Cachetest::Config());
      config->SetName(id);
      for (int i = Pick(0, 3); i > 0; --i) {
         config->GetItems()->Append(NewItem(NewKey(), Pick(0, 9)).Get());
      }
      if (config->GetItems()->GetLength() > 0) {
         config->SetBoot(config->GetItems()->Get(0)->GetKey());
      }
      Ref<Array<std::string>> tags(new Array<std::string>(std::vector<std::string>{"t0"}));
      Ref<DataArray<MoRef>> hosts(new DataArray<MoRef>());
      hosts->Append(HostRef("host-" + std::to_string(Pick(0, 3))).Get());
      server->objects[id] = {
          {"name", Text(id)}, {"config", config}, {"tags", tags}, {"hosts", hosts}};
      for (const auto& [name, value] : server->objects[id]) {
         Ref<Any> copy(value->Clone());
         server->Queue(Kind::enter, id, NewChange(name, Op::assign, copy.Get()));
      }
   }

   void RemoveObject() {
      const std::string id = PickObject();
      if (id.empty()) {
         return;
      }
      server->objects.erase(id);
      leaving.insert(id);
      server->Queue(Kind::leave, id, nullptr);
   }

   void ChangeObject(int what) {
      const std::string id = PickObject();
      if (id.empty()) {
         return;
      }
      FakeServer::Properties& props = server->objects[id];
      auto* config = static_cast<Cachetest::Config*>(props["config"].Get());
      if (what < 30) {
         // A whole configuration with a few changes of its own.
         Ref<Cachetest::Config> next(config->Clone());
         for (int i = Pick(0, 3); i > 0; --i) {
            ChangeConfig(next.Get());
         }
         props["config"] = next;
         Send(id, "config", Op::assign, next.Get());
      } else if (what < 34) {
         props["name"] = Text("name-" + std::to_string(Pick(0, 3)));
         Send(id, "name", Op::assign, props["name"].Get());
      } else if (what < 40) {
         ChangeTags(id, static_cast<Array<std::string>*>(props["tags"].Get()));
      } else if (what < 46) {
         ChangeHosts(id, "hosts", static_cast<DataArray<MoRef>*>(props["hosts"].Get()));
      } else {
         ChangeConfig(config, id);
      }
   }

   // Changes the configuration; with an id, the change goes out by path.
   void ChangeConfig(Cachetest::Config* config, const std::string& id = std::string()) {
      auto send = [&](const std::string& name, Op op, Any* value) {
         if (!id.empty()) {
            Send(id, name, op, value);
         }
      };
      DataArrayBase::Elements& items = config->GetItems()->GetElements();
      switch (Pick(0, 11)) {
      case 0:
         config->SetName("c" + std::to_string(Pick(0, 9)));
         send("config.name", Op::assign, Text(config->GetName()).Get());
         break;
      case 1:
         if (Pick(0, 1) == 0) {
            config->SetMemory(Pick(1, 4) * 512);
            send("config.memory", Op::assign, Int(config->GetMemory().GetValue()).Get());
         } else {
            config->ResetMemory();
            send("config.memory", Op::remove, nullptr);
         }
         break;
      case 2:
         if (config->GetHardware() != nullptr && Pick(0, 3) > 0) {
            config->GetHardware()->SetCpus(Pick(1, 8));
            send("config.hardware.cpus", Op::assign, Int(config->GetHardware()->GetCpus()).Get());
         } else {
            Ref<Cachetest::Hardware> hardware(new Cachetest::Hardware());
            hardware->SetCpus(1);
            hardware->GetDevices()->Append(NewDevice(4000 + Pick(0, 2), "disk").Get());
            config->SetHardware(hardware.Get());
            send("config.hardware", Op::assign, hardware.Get());
         }
         break;
      case 3: {
         Ref<Cachetest::Item> item = NewItem(NewKey(), Pick(0, 9));
         items.emplace_back(item);
         send(Quoted("config.items", item->GetKey()), Op::add, item.Get());
         break;
      }
      case 4:
         if (!items.empty()) {
            const size_t at = static_cast<size_t>(Pick(0, static_cast<int>(items.size()) - 1));
            const std::string key = static_cast<Cachetest::Item*>(items[at].Get())->GetKey();
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(at));
            send(Quoted("config.items", key), Op::remove, nullptr);
         }
         break;
      case 5:
         if (!items.empty()) {
            auto* item = static_cast<Cachetest::Item*>(PickOf(items).Get());
            if (Pick(0, 2) == 0) {
               item->ResetValue();
               send(Quoted("config.items", item->GetKey()) + ".value", Op::remove, nullptr);
            } else if (Pick(0, 1) == 0) {
               item->SetValue(Pick(0, 9));
               send(Quoted("config.items", item->GetKey()) + ".value", Op::assign,
                    Int(item->GetValue().GetValue()).Get());
            } else {
               item->SetLabel("l" + std::to_string(Pick(0, 9)));
               send(Quoted("config.items", item->GetKey()), Op::assign, item);
            }
         }
         break;
      case 6: {
         std::vector<int>& numbers = config->GetNumbers()->GetElements();
         const int value = Pick(0, 4);
         auto found = std::find(numbers.begin(), numbers.end(), value);
         if (found != numbers.end() && Pick(0, 1) == 0) {
            numbers.erase(found);
            send("config.numbers[" + std::to_string(value) + "]", Op::remove, nullptr);
         } else {
            numbers.push_back(value);
            send("config.numbers[" + std::to_string(value) + "]", Op::add, Int(value).Get());
         }
         break;
      }
      case 7: {
         std::vector<std::string>& labels = config->GetLabels()->GetElements();
         const std::string value = Pick(0, 3) == 0 ? "a\"b" : "l" + std::to_string(Pick(0, 3));
         auto found = std::find(labels.begin(), labels.end(), value);
         if (found != labels.end() && Pick(0, 1) == 0) {
            labels.erase(found);
            send(Quoted("config.labels", value), Op::remove, nullptr);
         } else {
            labels.push_back(value);
            send(Quoted("config.labels", value), Op::add, Text(value).Get());
         }
         break;
      }
      case 8:
         if (!id.empty()) {
            ChangeHosts(id, "config.hosts", config->GetHosts());
         }
         break;
      case 9: {
         Cachetest::Hardware* hardware = config->GetHardware();
         if (hardware == nullptr) {
            break;
         }
         // New devices take new keys: a key that comes back would move its element, and
         // differences by key do not carry the order.
         DataArrayBase::Elements& devices = hardware->GetDevices()->GetElements();
         if (devices.empty() || Pick(0, 2) == 0) {
            Ref<Cachetest::Device> device = NewDevice(5000 + ++keys, "new");
            devices.emplace_back(device);
            send("config.hardware.devices[" + std::to_string(device->GetKey()) + "]", Op::add,
                 device.Get());
            break;
         }
         const size_t at = static_cast<size_t>(Pick(0, static_cast<int>(devices.size()) - 1));
         auto* device = static_cast<Cachetest::Device*>(devices[at].Get());
         const std::string path =
             "config.hardware.devices[" + std::to_string(device->GetKey()) + "]";
         if (Pick(0, 1) == 0) {
            devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(at));
            send(path, Op::remove, nullptr);
         } else {
            device->SetLabel("d" + std::to_string(Pick(0, 9)));
            send(path + ".label", Op::assign, Text(device->GetLabel()).Get());
         }
         break;
      }
      case 10: {
         // Through the link to the item that "boot" names, when there is one.
         auto named = std::find_if(items.begin(), items.end(), [config](const Ref<Any>& i) {
            return static_cast<Cachetest::Item*>(i.Get())->GetKey() == config->GetBoot().GetValue();
         });
         if (named != items.end()) {
            auto* item = static_cast<Cachetest::Item*>(named->Get());
            item->SetLabel("boot" + std::to_string(Pick(0, 9)));
            send("config.boot.label", Op::assign, Text(item->GetLabel().GetValue()).Get());
         }
         break;
      }
      default:
         if (!items.empty()) {
            config->SetBoot(static_cast<Cachetest::Item*>(PickOf(items).Get())->GetKey());
            send("config.boot", Op::assign, Text(config->GetBoot().GetValue()).Get());
         }
      }
   }

   void ChangeTags(const std::string& id, Array<std::string>* tags) {
      std::vector<std::string>& elements = tags->GetElements();
      const std::string tag = "t" + std::to_string(Pick(0, 3));
      auto found = std::find(elements.begin(), elements.end(), tag);
      if (Pick(0, 3) == 0) {
         elements = {tag};
         Send(id, "tags", Op::assign, tags);
      } else if (found != elements.end()) {
         elements.erase(found);
         Send(id, Quoted("tags", tag), Op::remove, nullptr);
      } else {
         elements.push_back(tag);
         Send(id, Quoted("tags", tag), Op::add, Text(tag).Get());
      }
   }

   void ChangeHosts(const std::string& id, const std::string& path, DataArray<MoRef>* hosts) {
      DataArrayBase::Elements& elements = hosts->GetElements();
      Ref<MoRef> host = HostRef("host-" + std::to_string(Pick(0, 3)));
      auto found = std::find_if(elements.begin(), elements.end(), [&host](const Ref<Any>& h) {
         return MoRef::Equals(static_cast<MoRef*>(h.Get()), host.Get());
      });
      if (found != elements.end()) {
         elements.erase(found);
         Send(id, Quoted(path, host->GetId()), Op::remove, nullptr);
      } else {
         hosts->Append(host.Get());
         Send(id, Quoted(path, host->GetId()), Op::add, host.Get());
      }
   }

   // A change that does not fit the server's value, which stays as it is.
   int BadChange() {
      const std::string id = PickObject();
      if (id.empty()) {
         return 0;
      }
      switch (Pick(0, 3)) {
      case 0:
         server->Queue(Kind::modify, id,
                       NewChange(Quoted("config.items", "gone"), Op::remove, nullptr));
         break;
      case 1:
         server->Queue(Kind::modify, id, NewChange("config.bogus", Op::assign, Int(1).Get()));
         break;
      case 2:
         server->Queue(Kind::modify, id, NewChange("config.numbers[1]", Op::add, Text("1").Get()));
         break;
      default:
         server->Queue(Kind::modify, id, NewChange("tags[\"t", Op::remove, nullptr));
      }
      return 1;
   }

   std::mt19937 random;
   FakeServer* server;
   std::set<std::string> leaving;
   int objects = 0;
   int keys = 0;
};

// Every property of every object of the server, read back from the cache; objects gone
// from the server are gone from the cache.
inline void ExpectMirror(PropertyCache* cache, const FakeServer& server, int objects) {
   for (const auto& [id, props] : server.objects) {
      for (const auto& [name, value] : props) {
         Ref<Any> cached;
         cache->GetProperty(id, name, cached);
         EXPECT_TRUE(AreEqual(cached.Get(), value.Get()))
             << id << " " << name << "\ncached: " << DumpTextToString(cached.Get(), 0)
             << "\nserver: " << DumpTextToString(value.Get(), 0);
      }
   }
   for (int i = 1; i <= objects; ++i) {
      const std::string id = "vm-" + std::to_string(i);
      if (server.objects.count(id) == 0) {
         Ref<Any> gone;
         cache->GetProperty(id, "name", gone);
         EXPECT_EQ(gone.Get(), nullptr) << id;
      }
   }
}

} // namespace Ostra::CacheTesting
