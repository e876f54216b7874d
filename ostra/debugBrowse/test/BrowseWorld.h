// The browser's test world: managed objects of the test package, an adapter server that runs
// calls at once, and the browser on a loopback port over the real HTTP service. Shared by the
// unit tests and the program the browser suite drives.
#pragma once

#include "gen/browsetest/Browsetest.h"
#include "ostra/Activation.h"
#include "ostra/Array.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Version.h"
#include "ostra/debugBrowse/DebugBrowseAdapter.h"
#include "ostra/property/CurrentActivation.h"
#include "ostra/property/ManagedObjectImpl.h"
#include "ostra/test/PassThroughAdapterServer.h"
#include "pelion/core/Logger.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/net/TCPServerSocket.h"
#include "testsupport/LoopbackPort.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace BrowseTest {

using Pelion::Ref;

// Builds three shelf objects, registers them with an adapter server and serves the debug browser
// for them on a loopback port. The constructor of BrowseWorld fills the shelves, Start wires
// server, socket and callbacks together, and Stop ends the service. Requests reach the shelves
// through the getters and methods of TestShelf, while a test reads and changes the same public
// fields directly. The callbacks record login names and count logouts, so a test can check what a
// request caused beyond its reply.
inline constexpr const char* kUser = "tester";
inline constexpr const char* kPassword = "Tp4-browse-pass";
// Held by a secret field; no page may carry it.
inline constexpr const char* kSecretMarker = "Zq9SecretMarker";
// Holds both kinds of quote and a tag, so a missing escape shows in HTML text, in an attribute, in
// a script string and in a URL.
inline constexpr const char* kHostileId = "a'b\"<i>x";
inline constexpr const char* kHostileKey = "\"<b>k</b>'";
inline constexpr const char* kVersion = "browsetest.version.v1";

inline Ostra::ManagedObjectType* ShelfType() {
   return static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Browsetest::Shelf>());
}

// A shelf whose properties the test fills; apply answers twice its count.
class TestShelf : public Browsetest::Shelf, public Ostra::ManagedObjectImpl {
public:
   explicit TestShelf(const std::string& id) : Ostra::ManagedObjectImpl(id) {}

   Pelion::Optional<std::string> name;
   Ref<Ostra::Array<std::string>> names;
   Ref<Browsetest::Credentials> credentials;
   Ref<Ostra::DataArray<Browsetest::Entry>> entries;
   Ref<Ostra::DataArray<Browsetest::Slot>> slots;
   Ref<Ostra::MoRef> peer;
   Pelion::Optional<std::string> note;
   Ref<Ostra::DataArray<Ostra::Any>> values;
   // The call counters are atomic because calls arrive on a thread of the HTTP service while the
   // test thread, which waited for curl, reads them.
   std::atomic<int> applied{0};
   std::atomic<int> touched{0};

   // Ignores the spec and doubles the count, so a count of 21 must come back as 42 on the result
   // page.
   void Apply(const int& count, Browsetest::Spec*, int& returned) override {
      ++applied;
      returned = count * 2;
   }
   // Keeps whether labels was null, which tells an unset array from an empty one; the length is
   // not recorded.
   void Touch(const Pelion::Optional<Browsetest::Mode>&, Ostra::Array<std::string>* labels,
              Browsetest::Spec*) override {
      ++touched;
      lastLabelsWereSet = labels != nullptr;
   }
   // Chain and Unlock do nothing when called; the tests use their parameter lists, a managed
   // object reference in one and a password in the other.
   void Chain(Browsetest::Chain*, Ostra::MoRef*) override {}
   void Unlock(const std::string&, const std::string&) override {}
   // The getters hand out the fields as they stand, so a field the test leaves unset is an unset
   // property in the browser.
   void GetName(Pelion::Optional<std::string>& out) override { out = name; }
   void GetNames(Ref<Ostra::Array<std::string>>& out) override { out = names; }
   void GetCredentials(Ref<Browsetest::Credentials>& out) override { out = credentials; }
   void GetEntries(Ref<Ostra::DataArray<Browsetest::Entry>>& out) override { out = entries; }
   void GetSlots(Ref<Ostra::DataArray<Browsetest::Slot>>& out) override { out = slots; }
   void GetPeer(Ref<Ostra::MoRef>& out) override { out = peer; }
   void GetNote(Pelion::Optional<std::string>& out) override { out = note; }
   void GetValues(Ref<Ostra::DataArray<Ostra::Any>>& out) override { out = values; }

   std::atomic<bool> lastLabelsWereSet{false};
};

// Runs each call on the dispatching thread with its activation current.
class RunningAdapterServer : public Ostra::Testing::ObjectTableAdapterServer {
public:
   void DispatchPlainTaskCall(Ostra::Activation* activation) override { Dispatch(activation); }
   // Looks up the target, invokes the method at once and has the response filled before it
   // returns. The lookup stands outside the try block, so its exception goes to the caller and not
   // into the response.
   void Dispatch(Ostra::Activation* activation) override {
      Ref<Ostra::ManagedObject> target;
      FindObject(activation->GetTarget(), target);
      // Makes the activation current for the length of this call; the second argument is the one
      // that was current before.
      Ostra::ActivationScope scope(activation, Ostra::GetCurrentActivation());
      Ref<Ostra::Any> result;
      try {
         activation->GetMethod()->Invoke(target.Get(), activation->GetArguments(), result);
      } catch (const Ostra::MethodFault::Exception& e) {
         // A method fault becomes the call's answer. Other exception types pass through to the
         // caller.
         activation->GetResponse()->SetFault(e.GetFault());
         return;
      }
      activation->GetResponse()->SetResult(result.Get());
   }
};

inline Ref<Browsetest::Entry> MakeEntry(const std::string& key) {
   Ref<Browsetest::Entry> entry(new Browsetest::Entry());
   entry->SetKey(key);
   return entry;
}

// Two shelves ("shelf-1", a root, and the hostile id, the other root) and a third one
// ("vm-12") that only references reach.
class BrowseWorld {
public:
   // The server already exists here through its member initializer, so the shelves can be
   // registered at the end. What is not set stays unset in the browser: the hostile shelf has no
   // credentials, for example, and a page test relies on that.
   BrowseWorld() {
      shelf = new TestShelf("shelf-1");
      hostile = new TestShelf(kHostileId);
      other = new TestShelf("vm-12");
      shelf->name = std::string("first shelf");
      shelf->names = new Ostra::Array<std::string>(
          std::vector<std::string>{"n0", "n1", "n2", "n3", "n4", "n5", "n6"});
      shelf->credentials = new Browsetest::Credentials();
      shelf->credentials->SetUser("admin");
      shelf->credentials->SetPassword(kSecretMarker);
      // The token begins with the same marker as the password, so one search of a page finds
      // either secret.
      shelf->credentials->SetToken(std::string(kSecretMarker) + "-token");
      shelf->entries = new Ostra::DataArray<Browsetest::Entry>();
      shelf->entries->Append(MakeEntry(kHostileKey).Get());
      shelf->entries->Append(MakeEntry("plain").Get());
      // This reference is the way from a root to "vm-12", which is not in the list of roots.
      shelf->peer = other->GetMoRef();
      shelf->note = std::string("two\nlines & <more>");
      other->name = std::string("the other");
      hostile->name = std::string("hostile");
      hostile->entries = new Ostra::DataArray<Browsetest::Entry>();
      hostile->entries->Append(MakeEntry(kHostileKey).Get());
      for (TestShelf* object : {shelf.Get(), hostile.Get(), other.Get()}) {
         server->RegisterObject(object);
      }
   }

   // Serves on a free loopback port; `accessCheck` of null refuses every session, so every
   // request logs in with Basic credentials.
   void Start(Ostra::DebugBrowseAccessCheck accessCheck = nullptr) {
      Ostra::SetAdapterServer(server.Get());
      Ref<Pelion::System::TCPServerSocket> socket;
      Pelion::System::GetSystemFactory()->CreateTCPServerSocket(socket);
      // Kept in the field because clients build their URLs from it; a client must therefore be
      // created after Start.
      port = KelTest::FreeLoopbackPort();
      socket->Bind("127.0.0.1", port);
      Ostra::CreateDebugBrowseAdapter(Pelion::Service::GetDefaultLogger(), server.Get(),
                                      socket.Get(), Ostra::GetVersion(kVersion), "/mobkel",
                                      adapter);
      // The order matters to the home page test: both roots have a name, and the later root's
      // value is the one expected in the data area.
      Ostra::DebugBrowseRoots roots{shelf->GetMoRef(), hostile->GetMoRef()};
      adapter->Init(
          roots,
          [this](const std::string& user, const std::string& password) {
             // The name is recorded before the password is compared, so refused logins are listed
             // too. The lock is shared with Logins, which the test thread calls.
             std::lock_guard<std::mutex> hold(lock);
             logins.push_back(user);
             return user == kUser && password == kPassword;
          },
          [this](Pelion::Session*) { ++logouts; },
          [this](const std::string& moid, Ref<Ostra::ManagedObject>& out) {
             // The id is looked up as a shelf. An unknown id is reported as false instead of an
             // exception, and the browser answers it with 404.
             try {
                server->FindObject(Ostra::MoRef::Create(ShelfType(), moid).Get(), out);
                return true;
             } catch (const Pelion::NotFoundException&) {
                return false;
             }
          },
          accessCheck ? accessCheck : [](Pelion::Session*) { return false; });
      adapter->Start();
   }
   // Does nothing when the adapter was not started or is stopped already. The callbacks hold a
   // pointer to this world, so call it before the world is destroyed.
   void Stop() {
      if (adapter) {
         adapter->Stop();
         adapter = nullptr;
      }
   }
   // Returns a copy made under the lock, so the caller can read it while further logins arrive.
   std::vector<std::string> Logins() {
      std::lock_guard<std::mutex> hold(lock);
      return logins;
   }

   Ref<RunningAdapterServer> server{new RunningAdapterServer()};
   Ref<TestShelf> shelf;
   Ref<TestShelf> hostile;
   Ref<TestShelf> other;
   Ref<Ostra::DebugBrowseAdapter> adapter;
   int32_t port = 0;
   std::atomic<int> logouts{0};

private:
   std::mutex lock;
   std::vector<std::string> logins;
};

} // namespace BrowseTest
