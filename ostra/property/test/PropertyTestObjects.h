// Managed objects, a listener, an adapter server and a caller for the property library's tests.
#pragma once

#include "gen/proptest/Proptest.h"
#include "ostra/Activation.h"
#include "ostra/AdapterServer.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/property/CurrentActivation.h"
#include "ostra/property/ManagedObjectImpl.h"
#include "ostra/test/PassThroughAdapterServer.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace PropertyTest {

using Pelion::Ref;

// The cast is unchecked: the caller must pass the type of a managed object, such as that of
// Proptest::Host.
inline Ostra::ManagedObjectType* ManagedType(Ostra::Type* type) {
   return static_cast<Ostra::ManagedObjectType*>(type);
}

// A host whose state the test changes under the object's write lock, recording each change
// as the agent's objects do. Getters count their calls and may run a hook (throw, advance a
// clock) first.
class TestHost : public Proptest::BigHost, public Ostra::ManagedObjectImpl {
public:
   explicit TestHost(const std::string& id) : Ostra::ManagedObjectImpl(id) {}

   // Turns on both halves of the cache: fetched values are stored, and later fetches are answered
   // from what was stored. Call it before the change whose value should be cached.
   void UseValueCache() {
      cacheFetchedValues = true;
      readCachedValues = true;
   }

   // Runs `change` under the write lock, then records `path`.
   void Change(const std::function<void()>& change, const std::string& path,
               int32_t op = Ostra::JournalOp::kAssign) {
      LockWrite();
      change();
      // Recorded while the write lock is still held, so the operation joins any that the callback
      // recorded and all go out together in Unlock. The state is changed first, so getters run by
      // the flush see the new values.
      RecordOp(op, path);
      Unlock();
   }
   void SetName(const std::string& value) {
      Change([&] { name = value; }, "name");
   }
   void SetConfig(Proptest::Config* value) {
      Change([&] { config = value; }, "config");
   }
   // Records an ADD of the single element rather than an assign of "vms", so readers can be told
   // which reference came in. The journal marks the array length as changed as well.
   void AddVm(Ostra::MoRef* vm) {
      Change([&] { vms->Append(vm); }, Ostra::PropertyPathTemplate("vms[]").AddKey(vm).ToString(),
             Ostra::JournalOp::kAdd);
   }
   void RemoveVm(Ostra::MoRef* vm) {
      Change(
          [&] {
             auto& elements = vms->GetElements();
             for (size_t i = 0; i < elements.size(); ++i) {
                // This compares pointers, not ids, so the caller must pass the same reference
                // object that was added. The loop stops after the first match because erasing
                // shifts the remaining elements. The removal is recorded whether or not a match
                // was found.
                if (elements[i].Get() == vm) {
                   elements.erase(elements.begin() + static_cast<long>(i));
                   break;
                }
             }
          },
          Ostra::PropertyPathTemplate("vms[]").AddKey(vm).ToString(), Ostra::JournalOp::kRemove);
   }

   // A property whose getter has not run yet reads as 0, since the map creates the missing entry.
   int Calls(const std::string& property) {
      std::lock_guard<std::mutex> hold(countLock);
      return calls[property];
   }
   // Called by each getter with the property's name, after the call is counted and before the
   // value is read. An exception from it leaves the getter, which is how tests make a fetch fail.
   std::function<void(const std::string&)> beforeGet;

   void GetName(Pelion::Optional<std::string>& out) override {
      Count("name");
      // An empty name leaves the output untouched, so the property reads as unset and not as an
      // empty text.
      if (!name.empty()) {
         out = name;
      }
   }
   void GetConfig(Ref<Proptest::Config>& out) override {
      Count("config");
      out = config;
   }
   void GetDisks(Ref<Ostra::DataArray<Proptest::Disk>>& out) override {
      Count("disks");
      out = disks;
   }
   void GetNics(Ref<Ostra::DataArray<Proptest::Nic>>& out) override {
      Count("nics");
      out = nics;
   }
   void GetTags(Ref<Ostra::Array<std::string>>& out) override {
      Count("tags");
      out = tags;
   }
   void GetVms(Ref<Ostra::DataArray<Ostra::MoRef>>& out) override {
      Count("vms");
      // AddVm and RemoveVm alter this array in place, so a copy is handed out; otherwise a value
      // already returned or cached would change along with the host. "config" needs no copy for
      // SetConfig, which replaces the whole object.
      out = Ref<Ostra::DataArray<Ostra::MoRef>>(vms->Clone());
   }
   void GetParent(Ref<Ostra::MoRef>& out) override {
      Count("parent");
      out = parent;
   }
   void GetExtra(Pelion::Optional<int>& out) override {
      Count("extra");
      out = extra;
   }
   void GetSize(Pelion::Optional<int>& out) override {
      Count("size");
      out = size;
   }

   std::string name;
   Ref<Proptest::Config> config;
   Ref<Ostra::DataArray<Proptest::Disk>> disks;
   Ref<Ostra::DataArray<Proptest::Nic>> nics;
   Ref<Ostra::Array<std::string>> tags;
   // Starts as an empty array because AddVm, RemoveVm and GetVms use it without a null check. The
   // other references start as null and read as unset.
   Ref<Ostra::DataArray<Ostra::MoRef>> vms{new Ostra::DataArray<Ostra::MoRef>()};
   Ref<Ostra::MoRef> parent;
   // Unlike an empty name, a 0 here is reported as a value, so "extra" and "size" are set from the
   // start.
   int extra = 0;
   int size = 0;

private:
   // The inner block releases countLock before the hook runs. The mutex is not recursive, so a
   // hook that asks Calls for a count would otherwise block on its own thread.
   void Count(const std::string& property) {
      {
         std::lock_guard<std::mutex> hold(countLock);
         ++calls[property];
      }
      if (beforeGet) {
         beforeGet(property);
      }
   }

   std::mutex countLock;
   std::map<std::string, int> calls;
};

// A virtual machine whose setters change one field under the write lock and record it before
// unlocking, so the change is published when the hold ends. In contrast to TestHost, its getters
// make sure of a read hold themselves and can be called from a thread with or without the lock.
class TestVm : public Proptest::Vm, public Ostra::ManagedObjectImpl {
public:
   explicit TestVm(const std::string& id) : Ostra::ManagedObjectImpl(id) {}

   void SetName(const std::string& value) {
      LockWrite();
      name = value;
      RecordAssign("name");
      Unlock();
   }
   void SetHost(Ostra::MoRef* value) {
      LockWrite();
      host = value;
      RecordAssign("host");
      Unlock();
   }

   void GetName(Pelion::Optional<std::string>& out) override {
      ReadLocked([&] {
         if (!name.empty()) {
            out = name;
         }
      });
   }
   void GetHost(Ref<Ostra::MoRef>& out) override {
      ReadLocked([&] { out = host; });
   }
   // This property reads as unset for every TestVm; there is no setter for it.
   void GetConfig(Ref<Proptest::Config>& out) override { out = nullptr; }

   std::string name;
   Ref<Ostra::MoRef> host;

private:
   // The getters run under the caller's read hold or take one of their own.
   void ReadLocked(const std::function<void()>& read) {
      // The answer is kept because it changes once the lock is taken. The Unlock below must match
      // a LockRead made here; releasing a hold that belongs to the caller would leave the rest of
      // its work unprotected.
      bool take = IsNotLockedByCurrentThread();
      if (take) {
         LockRead();
      }
      read();
      if (take) {
         Unlock();
      }
   }
};

// A folder whose children are set as a whole. Its name is its id, so the name needs no setter and
// no recording.
class TestFolder : public Proptest::Folder, public Ostra::ManagedObjectImpl {
public:
   explicit TestFolder(const std::string& id) : Ostra::ManagedObjectImpl(id) {}

   void SetChildren(const std::vector<Ostra::MoRef*>& children) {
      LockWrite();
      // Builds a new array instead of emptying the old one, and records one assign for the whole
      // property, whatever the number of children.
      childEntity = new Ostra::DataArray<Ostra::MoRef>();
      for (Ostra::MoRef* child : children) {
         childEntity->Append(child);
      }
      RecordAssign("childEntity");
      Unlock();
   }

   void GetName(Pelion::Optional<std::string>& out) override { out = GetId(); }
   void GetChildEntity(Ref<Ostra::DataArray<Ostra::MoRef>>& out) override {
      // Before the first SetChildren there is no array, and the property reads as unset; a folder
      // given an empty list returns an empty array instead.
      out = childEntity ? Ref<Ostra::DataArray<Ostra::MoRef>>(childEntity->Clone()) : nullptr;
   }

   Ref<Ostra::DataArray<Ostra::MoRef>> childEntity;
};

// A value as the tests compare it: texts, numbers and reference ids as they are, arrays as
// "[a,b]", other values by type name, none as "-".
inline std::string ValueText(Ostra::Any* value) {
   if (value == nullptr) {
      return "-";
   }
   if (auto* text = dynamic_cast<Ostra::Primitive<std::string>*>(value)) {
      return text->GetValue();
   }
   if (auto* number = dynamic_cast<Ostra::Primitive<int>*>(value)) {
      return std::to_string(number->GetValue());
   }
   if (auto* reference = dynamic_cast<Ostra::MoRef*>(value)) {
      return reference->GetId();
   }
   if (auto* array = dynamic_cast<Ostra::DataArrayBase*>(value)) {
      std::string joined;
      // Elements are turned into text by the same function, so nested arrays and null elements
      // work too: the references vm-1 and vm-2 give "[vm-1,vm-2]", and a null element gives "-".
      for (const auto& element : array->GetElements()) {
         joined += (joined.empty() ? "" : ",") + ValueText(element.Get());
      }
      return "[" + joined + "]";
   }
   return value->GetType()->GetName();
}

// Keeps every notification.
class RecordingListener : public Ostra::ChangeListener, public Pelion::ObjectImpl {
public:
   void NotifyChange(Ostra::MoRef* object, bool all) override {
      // The lock lets notifications arrive on other threads while the test reads the list. The id
      // is copied out, so no reference to the object is kept.
      std::lock_guard<std::mutex> hold(lock);
      seen.emplace_back(object->GetId(), all);
   }
   // Returns a copy made under the lock, so the caller can compare it at leisure while further
   // notifications come in.
   std::vector<std::pair<std::string, bool>> Seen() {
      std::lock_guard<std::mutex> hold(lock);
      return seen;
   }
   size_t Count() { return Seen().size(); }

private:
   std::mutex lock;
   std::vector<std::pair<std::string, bool>> seen;
};

// Finds registered objects, refuses the getters of the named properties (with a
// SecurityError, or silently) and passes values on unchanged.
class TestAdapterServer : public Ostra::Testing::ObjectTableAdapterServer {
public:
   // Neither dispatch function is expected to run in these tests, so a call to one of them
   // surfaces as an exception.
   void DispatchPlainTaskCall(Ostra::Activation*) override {
      throw Pelion::NotSupportedException();
   }
   void Dispatch(Ostra::Activation*) override { throw Pelion::NotSupportedException(); }
   bool Validate(Ostra::Activation* activation) override {
      std::lock_guard<std::mutex> hold(lock);
      // Stored before any decision, so a test can inspect the flags and the state word of refused
      // calls too. Each call overwrites the values of the one before.
      lastFlags = activation->GetStateFlags();
      lastPurpose = activation->GetStateWord(0);
      Ostra::ManagedMethod* method = activation->GetMethod();
      // An activation without a method, or with a method that belongs to no property, is let
      // through; refusals apply to property getters.
      if (method == nullptr || method->GetProperty() == nullptr) {
         return true;
      }
      const std::string& name = method->GetProperty()->GetName();
      // Checked first, so a property named in both sets is refused silently. The two refusals
      // return the same false and differ in whether the response carries a SecurityError.
      if (silentlyRefused.count(name) != 0) {
         return false;
      }
      if (refused.count(name) != 0) {
         Ref<Ostra::Fault::SecurityError> fault(new Ostra::Fault::SecurityError());
         activation->GetResponse()->SetFault(fault.Get());
         return false;
      }
      return true;
   }
   void Refuse(const std::string& property) {
      std::lock_guard<std::mutex> hold(lock);
      refused.insert(property);
   }
   void RefuseSilently(const std::string& property) {
      std::lock_guard<std::mutex> hold(lock);
      silentlyRefused.insert(property);
   }

   uint8_t lastFlags = 0;
   uint32_t lastPurpose = 0;

private:
   std::mutex lock;
   std::set<std::string> refused;
   std::set<std::string> silentlyRefused;
};

// Installs the adapter server for the test and restores none afterwards.
class ScopedAdapterServer {
public:
   // The server is passed as a plain pointer and stays installed until the destructor runs, so it
   // must outlive this scope. Scopes do not nest: the end of an inner one leaves no server
   // installed for the outer one.
   explicit ScopedAdapterServer(Ostra::AdapterServer* server) { Ostra::SetAdapterServer(server); }
   ~ScopedAdapterServer() { Ostra::SetAdapterServer(nullptr); }
   // A copy would clear the installed server when the first of the two is destroyed, while the
   // other is still in scope.
   ScopedAdapterServer(const ScopedAdapterServer&) = delete;
   ScopedAdapterServer& operator=(const ScopedAdapterServer&) = delete;
};

// A request of an anonymous caller speaking `version`, current for the scope.
class CallerScope {
public:
   // Without arguments the request has neither a version nor a session. The activation that was
   // current before is handed to the scope along with the new one.
   explicit CallerScope(const Ostra::Version* version = nullptr, Pelion::Session* session = nullptr)
       : activation(new Ostra::Activation(nullptr, nullptr, {}, session, nullptr, nullptr, version,
                                          nullptr, 0)),
         scope(activation.Get(), Ostra::GetCurrentActivation()) {}

   Ostra::Activation* Get() const { return activation.Get(); }

private:
   // The order of these two members matters: the scope is built from the activation, so the
   // activation must be declared first. Destruction runs in reverse, so the scope ends while the
   // activation is still alive.
   Ref<Ostra::Activation> activation;
   Ostra::ActivationScope scope;
};

inline Ostra::Version* Version(const char* name) {
   return Ostra::GetVersionMap()->GetVersion(name);
}

} // namespace PropertyTest
