// The update checker: enter, modify and leave records by filter version, missing start
// objects, budgets, replaced objects, collected cycles, and agreement with a full re-read.
#include "ostra/property/UpdateChecker.h"
#include "ostra/property/ContentsRetriever.h"
#include "ostra/property/test/GraphTestWorld.h"

#include <gtest/gtest.h>

namespace {

using namespace PropertyTest;
using Ostra::PropertyProviderGraph::UpdateChecker;
using Kind = PC::PropertyCollector::ObjectUpdate::Kind;
using ChangeOp = PC::PropertyCollector::Change::Op;

// "kind id: change, change" lines, and "missing id".
using Lines = std::vector<std::string>;

// Drives one checker the way a client would. Edits to the world are queued by the listener and
// reach the checker when the next answer is computed, so a test decides which changes fall into
// one version. Start must come before Next, which uses the checker without a check.
class UpdateCheckerTest : public ::testing::Test {
protected:
   void Start(Ostra::PropertyProviderGraph::Rules* rules, bool partial = false,
              uint32_t history = 10) {
      checker = new UpdateChecker(adapter.Get(), listener.Get(), rules, partial, history, 1);
   }
   // The next computation's records; the filter version moves on by one, except while an
   // answer cut by its budget continues (from the same base to the same version).
   Lines Next(int32_t budget = -1) {
      // The queued change notices go in before the computation; otherwise edits made since the
      // last call would be missing from this answer.
      listener->Deliver(checker.Get());
      Ref<PC::PropertyCollector::FilterUpdate> update(new PC::PropertyCollector::FilterUpdate());
      // The first call computes from 0 to 1 and leaves `version` at 1. If its budget cut the
      // answer, the next call steps back to 0 and asks for 0 to 1 again; if not, it asks for 1 to
      // 2.
      if (continuing) {
         --version;
      }
      checker->Compute(version, version + 1, budget, update.Get());
      ++version;
      continuing = checker->HasLeftOver();
      Lines lines;
      for (const auto& element : update->GetObjectSet()->GetElements()) {
         auto* u = static_cast<PC::PropertyCollector::ObjectUpdate*>(element.Get());
         // Indexed by the number of the enum value, so the texts must stand in the order of Kind.
         // The same holds for the operations below and Op.
         static const char* kinds[] = {"modify", "enter", "leave"};
         std::string line =
             std::string(kinds[static_cast<int>(u->GetKind())]) + " " + u->GetObj()->GetId() + ":";
         for (const auto& c : u->GetChangeSet()->GetElements()) {
            auto* change = static_cast<PC::PropertyCollector::Change*>(c.Get());
            static const char* ops[] = {"add", "remove", "assign", "indirectRemove"};
            line += std::string(" ") + ops[static_cast<int>(change->GetOp())] + " " +
                    change->GetName().GetText() + "=" + ValueText(change->GetVal());
         }
         lines.push_back(line);
      }
      for (const auto& element : update->GetMissingSet()->GetElements()) {
         auto* m = static_cast<PC::PropertyCollector::MissingObject*>(element.Get());
         lines.push_back("missing " + m->GetObj()->GetId() + " " +
                         m->GetFault()->GetType()->GetName());
      }
      // Sorting makes the expected lines independent of the order in which the checker visits
      // objects. Lines then stand as enter, leave, missing, modify. The changes within one line
      // keep the order of the change set.
      std::sort(lines.begin(), lines.end());
      return lines;
   }
   // The root folder is skipped and hosts have no property spec, so both are followed without
   // being reported, and the virtual machines are what shows up in the answers.
   Ref<Ostra::PropertyProviderGraph::Rules> VmsOfTheRootHosts() {
      return SpecBuilder()
          .Properties("proptest.Vm", {"name"})
          .Object(world.root->GetMoRef(), true,
                  Traverse("", "proptest.Folder", "childEntity",
                           {Traverse("", "proptest.Host", "vms")}))
          .Compile();
   }

   // Members are built in this order and destroyed in reverse. The adapter comes first because the
   // scope that installs it and the world that uses it both take its pointer.
   Ref<TestAdapterServer> adapter{new TestAdapterServer()};
   ScopedAdapterServer installed{adapter.Get()};
   CallerScope caller;
   // The tests count on two hosts under the root folder: host-1 with vm-1 and vm-2, and host-2
   // with vm-3.
   World world{adapter.Get()};
   Ref<QueueingListener> listener{new QueueingListener()};
   Ref<UpdateChecker> checker;
   // The version the client has reached. Zero is the base of the first computation, which enters
   // whatever the rules reach.
   uint64_t version = 0;
   bool continuing = false;
};

TEST_F(UpdateCheckerTest, EntersModifiesAndLeaves) {
   Start(VmsOfTheRootHosts().Get());
   EXPECT_EQ(Next(), (Lines{"enter vm-1: assign name=vm-1", "enter vm-2: assign name=vm-2",
                            "enter vm-3: assign name=vm-3"}));
   EXPECT_EQ(Next(), Lines{});
   world.vms["vm-2"]->SetName("web");
   // The host property is neither reported nor followed by these rules, so this edit must leave no
   // trace in the answer below.
   world.vms["vm-2"]->SetHost(nullptr);
   EXPECT_EQ(Next(), (Lines{"modify vm-2: assign name=web"}));
   // vm-1 moves away from host-1 to a host no traversal reaches.
   world.hosts["host-1"]->RemoveVm(world.vms["vm-1"]->GetMoRef());
   EXPECT_EQ(Next(), (Lines{"leave vm-1:"}));
   EXPECT_EQ(Next(), Lines{});
   // It comes back: in full.
   world.hosts["host-2"]->AddVm(world.vms["vm-1"]->GetMoRef());
   // The client dropped vm-1 at the leave, so a modify record would have nothing to apply to. The
   // name comes again although it has not changed since.
   EXPECT_EQ(Next(), (Lines{"enter vm-1: assign name=vm-1"}));
}

TEST_F(UpdateCheckerTest, AClientOlderThanTheHistoryIsReadInFull) {
   Start(VmsOfTheRootHosts().Get(), false, 2);
   Next();
   // The first answer reached version 1 and these four rounds bring it to 5, while the checker was
   // started with a history of 2.
   for (int i = 0; i < 4; ++i) {
      world.vms["vm-1"]->SetName("vm-1." + std::to_string(i));
      Next();
   }
   listener->Deliver(checker.Get());
   Ref<PC::PropertyCollector::FilterUpdate> update(new PC::PropertyCollector::FilterUpdate());
   // Called directly because Next would go on from version 5. This plays a client still at 0 and
   // asks for version 6. It must get three complete enter records, not the single modify of vm-1.
   checker->Compute(0, version + 1, -1, update.Get());
   EXPECT_EQ(update->GetObjectSet()->GetLength(), 3u);
   for (const auto& element : update->GetObjectSet()->GetElements()) {
      auto* u = static_cast<PC::PropertyCollector::ObjectUpdate*>(element.Get());
      EXPECT_EQ(u->GetKind(), Kind::enter) << u->GetObj()->GetId();
      EXPECT_EQ(u->GetChangeSet()->GetLength(), 1u);
   }
}

TEST_F(UpdateCheckerTest, ObjectsOfTypesNoSpecMentionsStayOutOfTheGraph) {
   Start(SpecBuilder()
             .Properties("proptest.Host", {"name"})
             .Object(world.hosts["host-1"]->GetMoRef(), false, Traverse("", "proptest.Host", "vms"))
             .Compile()
             .Get());
   EXPECT_EQ(Next(), (Lines{"enter host-1: assign name=host-1"}));
   // host-1 refers to two virtual machines, but the rules neither report nor follow anything on
   // them. The one helper is that of host-1 itself.
   EXPECT_EQ(checker->GetNodeHelperCount(), 1u);
}

TEST_F(UpdateCheckerTest, WithoutACallerObjectsAreNotReportedGone) {
   Start(VmsOfTheRootHosts().Get());
   Next();
   // Gives the checker something to read again in the next computation.
   world.vms["vm-1"]->SetName("db");
   // From here to the end of the test no caller is current. The failed read must come out as the
   // exception: were it taken for an absent object, the client would be told that vm-1 had left.
   Ostra::ActivationScope none(nullptr, Ostra::GetCurrentActivation());
   EXPECT_THROW(Next(), Pelion::WrongThreadException);
}

TEST_F(UpdateCheckerTest, PartialUpdatesLeaveOutWhatIsOnlyFollowedOrAlreadyCovered) {
   Start(SpecBuilder()
             .Properties("proptest.Host", {"config", "config.name"})
             .Properties("proptest.Vm", {"name"})
             .Object(world.hosts["host-1"]->GetMoRef(), false, Traverse("", "proptest.Host", "vms"))
             .Compile()
             .Get(),
         true);
   // config is unset and shows as "-". config.name gets no change of its own because config covers
   // it, and vms is missing from the record because it is followed but not reported.
   EXPECT_EQ(Next(), (Lines{"enter host-1: assign config=-", "enter vm-1: assign name=vm-1",
                            "enter vm-2: assign name=vm-2"}));
   Ref<Proptest::Config> config(new Proptest::Config());
   config->SetName("c");
   world.hosts["host-1"]->SetConfig(config.Get());
   world.hosts["host-1"]->RemoveVm(world.vms["vm-2"]->GetMoRef());
   // Removing vm-2 changes the vms list of host-1. The leave is its only visible effect; the
   // record of host-1 carries config alone.
   EXPECT_EQ(Next(), (Lines{"leave vm-2:", "modify host-1: assign config=proptest.Config"}));
   world.hosts["host-1"]->Change([&] { config->SetName("d"); }, "config.name");
   // The notice names config.name, so the partial update sends that path with its new value
   // instead of the whole config.
   EXPECT_EQ(Next(), (Lines{"modify host-1: assign config.name=d"}));
}

// A reported property with a path below it that is only followed: a change anywhere else below
// the property is sent, and so is one of the followed path itself, which is part of the
// property's value.
TEST_F(UpdateCheckerTest, PartialUpdatesKeepEveryChangeOfAReportedProperty) {
   Start(SpecBuilder()
             .Properties("proptest.Host", {"config"})
             .Object(world.hosts["host-1"]->GetMoRef(), false,
                     Traverse("", "proptest.Host", "config.owner"))
             .Compile()
             .Get(),
         true);
   Ref<Proptest::Config> config(new Proptest::Config());
   config->SetName("c");
   world.hosts["host-1"]->SetConfig(config.Get());
   EXPECT_EQ(Next(), (Lines{"enter host-1: assign config=proptest.Config"}));
   // The test goes on editing the object it gave to the host. Change runs the edit and gives
   // notice under the path, so the object and the notice stay in step.
   world.hosts["host-1"]->Change([&] { config->SetPort(8443); }, "config.port");
   EXPECT_EQ(Next(), (Lines{"modify host-1: assign config.port=8443"}));
   world.hosts["host-1"]->Change([&] { config->SetOwner(world.vms["vm-1"]->GetMoRef()); },
                                 "config.owner");
   const Lines followed = Next();
   ASSERT_FALSE(followed.empty());
   // The new owner may bring records of its own, which this test leaves open. Looking at the last
   // line is enough, as "modify" sorts after the other kinds.
   EXPECT_EQ(followed.back(), "modify host-1: assign config.owner=vm-1");
}

TEST_F(UpdateCheckerTest, AMissingStartObjectIsReportedOnce) {
   // A well-formed reference whose object is not registered with the adapter.
   auto ghost = Ostra::MoRef::Create(ManagedType(Ostra::GetType<Proptest::Host>()), "ghost");
   Start(SpecBuilder()
             .Properties("proptest.Host", {"name"})
             .Object(ghost.Get(), false)
             .Compile()
             .Get());
   EXPECT_EQ(Next(), (Lines{"missing ghost nalva.fault.ManagedObjectNotFound"}));
   // Asked twice, so that a report which merely skips one version and then returns would be
   // noticed.
   EXPECT_EQ(Next(), Lines{});
   EXPECT_EQ(Next(), Lines{});
}

TEST_F(UpdateCheckerTest, ABudgetCutsTheAnswerAndTheRestComesNext) {
   Start(SpecBuilder()
             .Properties("proptest.Vm", {"name"})
             .Properties("proptest.Host", {"name"})
             .Object(world.root->GetMoRef(), true,
                     Traverse("", "proptest.Folder", "childEntity",
                              {Traverse("", "proptest.Host", "vms")}))
             .Compile()
             .Get());
   // Five objects are due, each with one property, so a budget of 2 gives answers of 2, 2 and 1.
   // Next keeps the same base and target version for all three calls.
   Lines first = Next(2);
   EXPECT_EQ(first.size(), 2u);
   EXPECT_TRUE(checker->HasLeftOver());
   Lines second = Next(2);
   EXPECT_EQ(second.size(), 2u);
   Lines third = Next(2);
   EXPECT_EQ(third.size(), 1u);
   EXPECT_FALSE(checker->HasLeftOver());
   // Which objects fall into which part is left open. The joined parts must hold the five objects
   // once each, without a gap or a repeat at the cuts.
   Lines all = first;
   all.insert(all.end(), second.begin(), second.end());
   all.insert(all.end(), third.begin(), third.end());
   std::sort(all.begin(), all.end());
   EXPECT_EQ(all, (Lines{"enter host-1: assign name=host-1", "enter host-2: assign name=host-2",
                         "enter vm-1: assign name=vm-1", "enter vm-2: assign name=vm-2",
                         "enter vm-3: assign name=vm-3"}));
}

TEST_F(UpdateCheckerTest, AReplacedObjectIsReadInFull) {
   Start(SpecBuilder()
             .Properties("proptest.Host", {"name", "config"})
             .Object(world.hosts["host-1"]->GetMoRef(), false)
             .Compile()
             .Get());
   Next();
   // A new object under the same id: the old journal drops its listeners.
   world.hosts["host-1"]->NotifyAllListeners();
   // The old object must go before another can take its id.
   adapter->UnregisterObject(world.hosts["host-1"].Get());
   Ref<TestHost> replacement(new TestHost("host-1"));
   replacement->name = "reborn";
   adapter->RegisterObject(replacement.Get());
   // To the client it is still host-1, so there is no leave and enter. Both reported properties
   // are sent, even the unset config, so that nothing of the old object's values stays behind.
   EXPECT_EQ(Next(), (Lines{"modify host-1: assign config=- assign name=reborn"}));
   // The new object is watched again.
   replacement->SetName("again");
   EXPECT_EQ(Next(), (Lines{"modify host-1: assign name=again"}));
}

TEST_F(UpdateCheckerTest, ACycleThatLosesItsAnchorIsCollected) {
   Ref<TestFolder> loop = world.AddFolder("loop");
   // The folder is its own child, so it still has a reference to it after the link from inner is
   // gone. Counting references alone would keep it forever.
   loop->SetChildren({loop->GetMoRef()});
   world.inner->SetChildren({loop->GetMoRef()});
   Start(SpecBuilder()
             .Properties("proptest.Folder", {"name"})
             .Object(world.inner->GetMoRef(), true,
                     Traverse("down", "proptest.Folder", "childEntity", {Select("down")}))
             .Compile()
             .Get(),
         false, 2);
   EXPECT_EQ(Next(), (Lines{"enter loop: assign name=loop"}));
   size_t held = checker->GetNodeHelperCount();
   world.inner->SetChildren({});
   // Nothing connects the loop to the start object any longer, so it leaves although its own edge
   // still points to it.
   EXPECT_EQ(Next(), (Lines{"leave loop:"}));
   // Once clients older than the leave have aged out, the object is forgotten.
   Next();
   Next();
   Next();
   // Just the loop is dropped; the start object inner stays, with no children.
   EXPECT_EQ(checker->GetNodeHelperCount(), held - 1);
}

TEST_F(UpdateCheckerTest, UpdatesAppliedToAMirrorMatchAFullReRead) {
   auto rules = world.HostsAndVmsRules();
   Start(rules.Get());
   std::map<std::string, std::map<std::string, std::string>> mirror;
   // Does what Next does, but applies the records to the mirror. Without a budget no answer is
   // cut, so the version moves on by one at each call.
   auto computeInto = [&] {
      listener->Deliver(checker.Get());
      Ref<PC::PropertyCollector::FilterUpdate> update(new PC::PropertyCollector::FilterUpdate());
      checker->Compute(version, version + 1, -1, update.Get());
      ++version;
      for (const auto& element : update->GetObjectSet()->GetElements()) {
         auto* u = static_cast<PC::PropertyCollector::ObjectUpdate*>(element.Get());
         const std::string& id = u->GetObj()->GetId();
         if (u->GetKind() == Kind::leave) {
            mirror.erase(id);
            continue;
         }
         // An enter carries the object in full, so values from an earlier stay are cleared first.
         // The access also creates the entry of an object that has no values.
         if (u->GetKind() == Kind::enter) {
            mirror[id].clear();
         }
         for (const auto& c : u->GetChangeSet()->GetElements()) {
            auto* change = static_cast<PC::PropertyCollector::Change*>(c.Get());
            // An assign without a value means that the property is unset. It is erased like a
            // removed one, since the mirror holds set values only.
            if (change->GetOp() == ChangeOp::assign && change->GetVal() != nullptr) {
               mirror[id][change->GetName().GetText()] = ValueText(change->GetVal());
            } else {
               mirror[id].erase(change->GetName().GetText());
            }
         }
      }
   };
   // The yardstick: a new retriever for each call, so nothing is carried over from earlier reads
   // and a mistake in the checker's state cannot hide in both results.
   auto reread = [&] {
      std::map<std::string, std::map<std::string, std::string>> fresh;
      Ref<Ostra::PropertyProviderGraph::ContentsRetriever> retriever(
          new Ostra::PropertyProviderGraph::ContentsRetriever(adapter.Get(), rules.Get(), 0));
      Ref<Ostra::DataArray<PC::PropertyCollector::ObjectContent>> page;
      retriever->Retrieve(page);
      for (const auto& element : page->GetElements()) {
         auto* content = static_cast<PC::PropertyCollector::ObjectContent*>(element.Get());
         // Creates the entry even when the property set is empty, as the enter records do in the
         // mirror, so the two maps can be compared whole.
         auto& values = fresh[content->GetObj()->GetId()];
         for (const auto& p : content->GetPropSet()->GetElements()) {
            auto* property = static_cast<Ostra::DynamicProperty*>(p.Get());
            values[property->GetName().GetText()] = ValueText(property->GetVal());
         }
      }
      return fresh;
   };
   computeInto();
   EXPECT_EQ(mirror, reread());
   // The steps build on each other and must run in this order: vm-2 leaves host-1 and then joins
   // host-2, and host-1 is dropped from the root and then comes back. The fourth puts edits of two
   // objects into one version.
   const std::vector<std::function<void()>> steps = {
       [&] { world.vms["vm-1"]->SetName("db"); },
       [&] { world.hosts["host-1"]->RemoveVm(world.vms["vm-2"]->GetMoRef()); },
       [&] { world.hosts["host-2"]->AddVm(world.vms["vm-2"]->GetMoRef()); },
       [&] {
          world.vms["vm-3"]->SetHost(nullptr);
          world.hosts["host-2"]->SetName("spare");
       },
       [&] { world.root->SetChildren({world.hosts["host-2"]->GetMoRef()}); },
       [&] {
          world.root->SetChildren(
              {world.hosts["host-1"]->GetMoRef(), world.hosts["host-2"]->GetMoRef()});
       },
   };
   for (size_t i = 0; i < steps.size(); ++i) {
      steps[i]();
      computeInto();
      // Compared after each step, so a failure names the first change that was applied wrongly,
      // before later ones can cover it up.
      EXPECT_EQ(mirror, reread()) << "after step " << i;
   }
}

} // namespace
