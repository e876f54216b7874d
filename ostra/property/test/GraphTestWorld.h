// A small inventory of folders, hosts and VMs, and builders of filter specs, for the tests of
// traversal rules, the object graph, the contents retriever and the update checker.
#pragma once

#include "ostra/property/TraversalRules.h"
#include "ostra/property/UpdateChecker.h"
#include "ostra/property/test/PropertyTestObjects.h"

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace PropertyTest {

namespace PC = Ostra::Core;
using FilterSpec = PC::PropertyCollector::FilterSpec;

// A plain selection by name; an empty name leaves it unnamed.
inline Ref<PC::PropertyCollector::SelectionSpec> Select(const std::string& name) {
   Ref<PC::PropertyCollector::SelectionSpec> spec(new PC::PropertyCollector::SelectionSpec());
   if (!name.empty()) {
      spec->SetName(name);
   }
   return spec;
}

inline Ref<PC::PropertyCollector::TraversalSpec>
Traverse(const std::string& name, const std::string& type, const std::string& path,
         std::initializer_list<Ref<PC::PropertyCollector::SelectionSpec>> selectSet = {},
         bool skip = false) {
   Ref<PC::PropertyCollector::TraversalSpec> spec(new PC::PropertyCollector::TraversalSpec());
   if (!name.empty()) {
      spec->SetName(name);
   }
   spec->SetTypeProperty(Ostra::TypeName(type));
   spec->SetPath(Ostra::PropertyPath(path));
   if (skip) {
      spec->SetSkip(true);
   }
   for (const auto& selection : selectSet) {
      spec->GetSelectSet()->Append(selection.Get());
   }
   return spec;
}

// Builds one filter spec: property specs by type (an empty path list with `all`), object
// specs with their selection sets.
class SpecBuilder {
public:
   SpecBuilder& Properties(const std::string& type, std::vector<std::string> paths,
                           bool all = false) {
      Ref<PC::PropertyCollector::PropertySpec> spec(new PC::PropertyCollector::PropertySpec());
      spec->SetTypeProperty(Ostra::TypeName(type));
      if (all) {
         spec->SetAll(true);
      }
      for (const std::string& path : paths) {
         spec->GetPathSet()->GetElements().emplace_back(path);
      }
      filter->GetPropSet()->Append(spec.Get());
      return *this;
   }
   template <typename... Selections>
   SpecBuilder& Object(Ostra::MoRef* object, bool skip, const Selections&... selections) {
      Ref<PC::PropertyCollector::ObjectSpec> spec(new PC::PropertyCollector::ObjectSpec());
      spec->SetObj(object);
      if (skip) {
         spec->SetSkip(true);
      }
      (spec->GetSelectSet()->Append(selections.Get()), ...);
      filter->GetObjectSet()->Append(spec.Get());
      return *this;
   }
   Ref<Ostra::PropertyProviderGraph::Rules> Compile(const Ostra::Version* version = nullptr,
                                                    bool ignoreSkip = false) {
      return Ref<Ostra::PropertyProviderGraph::Rules>(
          new Ostra::PropertyProviderGraph::Rules(version, {filter.Get()}, ignoreSkip));
   }

   Ref<FilterSpec> filter{new FilterSpec()};
};

// What a filter tells its collector: the objects to revisit, handed to the checker later on
// the computing thread, as the collector does.
class QueueingListener : public Ostra::ChangeListener, public Pelion::ObjectImpl {
public:
   void NotifyChange(Ostra::MoRef* object, bool all) override {
      std::lock_guard<std::mutex> hold(lock);
      queued.emplace_back(Ref<Ostra::MoRef>(object), all);
   }
   void Deliver(Ostra::PropertyProviderGraph::UpdateChecker* checker) {
      std::vector<std::pair<Ref<Ostra::MoRef>, bool>> taken;
      {
         std::lock_guard<std::mutex> hold(lock);
         taken.swap(queued);
      }
      for (auto& [object, all] : taken) {
         checker->Notify(object.Get(), all);
      }
   }

private:
   std::mutex lock;
   std::vector<std::pair<Ref<Ostra::MoRef>, bool>> queued;
};

// folder-1 holds host-1, host-2 and folder-2; host-1 runs vm-1 and vm-2, host-2 runs vm-3;
// every VM names its host. All are registered with the adapter server.
class World {
public:
   explicit World(TestAdapterServer* adapter) : adapter(adapter) {
      root = AddFolder("folder-1");
      inner = AddFolder("folder-2");
      for (const char* id : {"host-1", "host-2"}) {
         hosts[id] = Ref<TestHost>(new TestHost(id));
         hosts[id]->SetName(id);
         adapter->RegisterObject(hosts[id].Get());
      }
      for (const auto& [vm, host] : std::map<std::string, std::string>{
               {"vm-1", "host-1"}, {"vm-2", "host-1"}, {"vm-3", "host-2"}}) {
         vms[vm] = Ref<TestVm>(new TestVm(vm));
         vms[vm]->SetName(vm);
         vms[vm]->SetHost(hosts[host]->GetMoRef());
         adapter->RegisterObject(vms[vm].Get());
         hosts[host]->AddVm(vms[vm]->GetMoRef());
      }
      root->SetChildren(
          {hosts["host-1"]->GetMoRef(), hosts["host-2"]->GetMoRef(), inner->GetMoRef()});
   }

   // Names of hosts and VMs with what they point to, from the root folder down.
   Ref<Ostra::PropertyProviderGraph::Rules> HostsAndVmsRules() {
      return SpecBuilder()
          .Properties("proptest.Vm", {"name", "host"})
          .Properties("proptest.Host", {"name", "vms"})
          .Object(root->GetMoRef(), true,
                  Traverse("", "proptest.Folder", "childEntity",
                           {Traverse("", "proptest.Host", "vms")}))
          .Compile();
   }

   Ref<TestFolder> AddFolder(const std::string& id) {
      Ref<TestFolder> folder(new TestFolder(id));
      adapter->RegisterObject(folder.Get());
      return folder;
   }

   TestAdapterServer* adapter;
   Ref<TestFolder> root;
   Ref<TestFolder> inner;
   std::map<std::string, Ref<TestHost>> hosts;
   std::map<std::string, Ref<TestVm>> vms;
};

} // namespace PropertyTest
