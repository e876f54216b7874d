// Contents and changes of one object for a caller: cached and fetched values, validation,
// failures as missing properties, and change records by journal operation.
#include "ostra/property/FetchResponder.h"
#include "ostra/property/test/PropertyTestObjects.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

namespace {

using ChangeOp = Ostra::Core::PropertyCollector::Change::Op;
using Pelion::Ref;
using PropertyTest::TestHost;
using PropertyTest::ValueText;

// name → op and value text ("-" for none), in report order.
using ChangeList = std::vector<std::tuple<std::string, ChangeOp, std::string>>;

class PropertyContentsTest : public ::testing::Test {
protected:
   void SetUp() override {
      adapter->RegisterObject(host.Get());
      host->AddListener(listener.Get(), &interest);
   }

   Ref<Ostra::Core::PropertyCollector::ObjectContent>
   Contents(const Ostra::PropertyPathSet& paths) {
      Ref<Ostra::Core::PropertyCollector::ObjectContent> content;
      host->_RetrieveContents(paths, nullptr, false, nullptr, false, content);
      return content;
   }
   std::map<std::string, std::string> Values(Ostra::Core::PropertyCollector::ObjectContent* c) {
      std::map<std::string, std::string> values;
      for (const auto& element : c->GetPropSet()->GetElements()) {
         auto* property = static_cast<Ostra::DynamicProperty*>(element.Get());
         values[property->GetName().GetText()] = ValueText(property->GetVal());
      }
      return values;
   }
   // path → fault type name.
   template <typename Array> std::map<std::string, std::string> Missing(Array* missingSet) {
      std::map<std::string, std::string> missing;
      for (const auto& element : missingSet->GetElements()) {
         auto* m = static_cast<Ostra::Core::PropertyCollector::MissingProperty*>(element.Get());
         missing[m->GetPath().GetText()] = m->GetFault()->GetType()->GetName();
      }
      return missing;
   }
   ChangeList Changes(int64_t base, const Ostra::PropertyPathSet& paths, bool filterToPaths,
                      bool subPaths, int64_t* next = nullptr) {
      Ref<Ostra::ChangeArray> changes;
      Ref<Ostra::MissingPropertyArray> missing;
      int64_t answer = host->_GetChanges(base, paths, filterToPaths, subPaths, changes, missing);
      if (next != nullptr) {
         *next = answer;
      }
      ChangeList list;
      if (changes) {
         for (const auto& element : changes->GetElements()) {
            auto* c = static_cast<Ostra::Core::PropertyCollector::Change*>(element.Get());
            list.emplace_back(c->GetName().GetText(), c->GetOp(), ValueText(c->GetVal()));
         }
      }
      return list;
   }
   int64_t Read() { return host->GetJournal()->GetVersion(); }

   Ref<PropertyTest::TestAdapterServer> adapter{new PropertyTest::TestAdapterServer()};
   PropertyTest::ScopedAdapterServer installed{adapter.Get()};
   PropertyTest::CallerScope caller{PropertyTest::Version("proptest.version.v2")};
   Ref<TestHost> host{new TestHost("host-1")};
   Ref<PropertyTest::RecordingListener> listener{new PropertyTest::RecordingListener()};
   Ostra::PropertyPathSet interest{"config", "extra", "name", "vms"};
};

TEST_F(PropertyContentsTest, ReadsEachPropertyOnceForAllItsPaths) {
   Ref<Proptest::Config> config(new Proptest::Config());
   config->SetName("c");
   host->SetConfig(config.Get());
   auto content = Contents({"config", "config.name", "config.port", "nope", "config["});
   EXPECT_EQ(host->Calls("config"), 1);
   EXPECT_EQ(content->GetObj(), host->GetMoRef());
   EXPECT_EQ(Values(content.Get()), (std::map<std::string, std::string>{
                                        {"config", "proptest.Config"}, {"config.name", "c"}}));
   EXPECT_EQ(Missing(content->GetMissingSet()),
             (std::map<std::string, std::string>{{"nope", "nalva.query.InvalidProperty"}}));
   auto* invalid = static_cast<Ostra::Core::InvalidProperty*>(
       static_cast<Ostra::Core::PropertyCollector::MissingProperty*>(
           content->GetMissingSet()->GetElements()[0].Get())
           ->GetFault());
   EXPECT_EQ(invalid->GetName().GetText(), "nope");

   // A path below an unset value gives neither a value nor a missing property.
   host->SetConfig(nullptr);
   content = Contents({"config.name"});
   EXPECT_TRUE(Values(content.Get()).empty());
   EXPECT_TRUE(Missing(content->GetMissingSet()).empty());
}

TEST_F(PropertyContentsTest, RefusalsAndGetterFailuresBecomeMissingProperties) {
   host->SetName("h");
   host->beforeGet = [](const std::string& property) {
      if (property == "tags") {
         Ref<Ostra::Fault::SecurityError> fault(new Ostra::Fault::SecurityError());
         fault->Throw();
      }
      if (property == "nics") {
         Ref<Ostra::Fault::InvalidArgument> fault(new Ostra::Fault::InvalidArgument());
         fault->Throw();
      }
      if (property == "disks") {
         throw Pelion::IOException("gone");
      }
   };
   adapter->Refuse("parent");
   adapter->RefuseSilently("vms");
   KelTest::DefaultLogCapture log;
   auto content = Contents({"name", "tags", "nics", "disks", "parent", "vms"});
   EXPECT_EQ(Values(content.Get()), (std::map<std::string, std::string>{{"name", "h"}}));
   EXPECT_EQ(Missing(content->GetMissingSet()),
             (std::map<std::string, std::string>{{"tags", "nalva.fault.SecurityError"},
                                                 {"nics", "nalva.fault.SystemError"},
                                                 {"disks", "nalva.fault.SystemError"},
                                                 {"parent", "nalva.fault.SecurityError"},
                                                 {"vms", "nalva.fault.SystemError"}}));
   std::map<std::string, std::string> reasons;
   for (const auto& element : content->GetMissingSet()->GetElements()) {
      auto* m = static_cast<Ostra::Core::PropertyCollector::MissingProperty*>(element.Get());
      if (auto* error = dynamic_cast<Ostra::Fault::SystemError*>(m->GetFault())) {
         reasons[m->GetPath().GetText()] = error->GetReason();
      }
   }
   EXPECT_EQ(reasons, (std::map<std::string, std::string>{
                          {"nics", "unexpected error reading property"},
                          {"disks", "unexpected error reading property"},
                          {"vms", "unexpected error validating or filtering property"}}));
   EXPECT_NE(log.Text().find("Unexpected fault reading property: proptest.Host, GetNics"),
             std::string::npos);
   EXPECT_NE(log.Text().find("Unexpected exception reading property: proptest.Host, GetDisks"),
             std::string::npos);
}

TEST_F(PropertyContentsTest, ReadsOnePathForTheCaller) {
   Ref<Proptest::Config> config(new Proptest::Config());
   config->SetPort(80);
   host->SetConfig(config.Get());
   Ref<Ostra::Any> value;
   EXPECT_TRUE(host->ReadPropertyPath("config.port", true, nullptr, true, value));
   EXPECT_EQ(ValueText(value.Get()), "80");
   EXPECT_EQ(adapter->lastFlags & 1, 1);
   EXPECT_EQ(adapter->lastPurpose, 2u);
   EXPECT_TRUE(host->ReadPropertyPath("config.name", false, nullptr, false, value));
   EXPECT_EQ(value, nullptr);
   EXPECT_EQ(adapter->lastFlags & 1, 0);
   EXPECT_EQ(adapter->lastPurpose, 0u);
   EXPECT_THROW(host->ReadPropertyPath("", false, nullptr, false, value),
                Ostra::Core::InvalidProperty::Exception);
   EXPECT_THROW(host->ReadPropertyPath("nope.x", false, nullptr, false, value),
                Ostra::Core::InvalidProperty::Exception);
   adapter->Refuse("name");
   EXPECT_THROW(host->ReadPropertyPath("name", false, nullptr, false, value),
                Ostra::Fault::SecurityError::Exception);
   // A validator that refuses without a fault is no success.
   adapter->RefuseSilently("config");
   EXPECT_THROW(host->ReadPropertyPath("config", false, nullptr, false, value),
                Ostra::Fault::SystemError::Exception);
}

TEST(FetchResponderDeathTest, AResultStopsTheProcess) {
   Ref<Ostra::FetchResponder> responder(new Ostra::FetchResponder());
   EXPECT_DEATH(responder->SetResult(nullptr), "NOT_REACHED");
}

TEST_F(PropertyContentsTest, ReadsNeedACallerAndAnAdapterServer) {
   Ref<Ostra::Any> value;
   Ref<Ostra::Core::PropertyCollector::ObjectContent> content;
   {
      Ostra::ActivationScope none(nullptr, Ostra::GetCurrentActivation());
      EXPECT_THROW(host->ReadPropertyPath("name", false, nullptr, false, value),
                   Pelion::WrongThreadException);
      EXPECT_THROW(host->_RetrieveContents({"name"}, nullptr, false, nullptr, false, content),
                   Pelion::WrongThreadException);
      Ref<Ostra::ChangeArray> changes;
      Ref<Ostra::MissingPropertyArray> missing;
      EXPECT_THROW(host->_GetChanges(0, {"name"}, false, false, changes, missing),
                   Pelion::WrongThreadException);
   }
   Ostra::SetAdapterServer(nullptr);
   EXPECT_THROW(host->ReadPropertyPath("name", false, nullptr, false, value),
                Pelion::InvalidStateException);
   EXPECT_THROW(host->_RetrieveContents({"name"}, nullptr, false, nullptr, false, content),
                Pelion::InvalidStateException);
   EXPECT_EQ(host->Calls("name"), 0);
}

TEST_F(PropertyContentsTest, ReportsChangesUnderWholeOrRequestedPaths) {
   Ref<Proptest::Config> config(new Proptest::Config());
   config->SetName("n");
   config->SetPort(1);
   int64_t base = Read();
   host->SetConfig(config.Get());
   EXPECT_EQ(Changes(base, {"config", "config.name"}, false, false),
             (ChangeList{{"config", ChangeOp::assign, "proptest.Config"}}));
   EXPECT_EQ(Changes(base, {"config", "config.name"}, true, false),
             (ChangeList{{"config", ChangeOp::assign, "proptest.Config"},
                         {"config.name", ChangeOp::assign, "n"}}));

   base = Read();
   host->Change(
       [&] {
          config->SetName("m");
          config->SetPort(2);
          host->RecordAssign("config.name");
       },
       "config.port");
   EXPECT_EQ(Changes(base, {"config.name", "config.port"}, true, true),
             (ChangeList{{"config.name", ChangeOp::assign, "m"},
                         {"config.port", ChangeOp::assign, "2"}}));
}

TEST_F(PropertyContentsTest, AFirstReadReportsEveryPathAndRemovalsComeWithoutValue) {
   host->SetName("h");
   int64_t next = 0;
   EXPECT_EQ(Changes(0, {"config", "config.name", "name"}, true, false, &next),
             (ChangeList{{"config", ChangeOp::assign, "-"},
                         {"config.name", ChangeOp::indirectRemove, "-"},
                         {"name", ChangeOp::assign, "h"}}));
   auto vm =
       Ostra::MoRef::Create(PropertyTest::ManagedType(Ostra::GetType<Proptest::Vm>()), "vm-1");
   host->AddVm(vm.Get());
   int64_t base = Read();
   host->RemoveVm(vm.Get());
   EXPECT_EQ(Changes(base, {"vms"}, false, true),
             (ChangeList{{"vms[\"vm-1\"]", ChangeOp::remove, "-"}}));
   // Unchanged since the version handed out: the base comes back, no getter runs.
   base = Read();
   int calls = host->Calls("vms");
   EXPECT_TRUE(Changes(base, {"vms"}, false, true, &next).empty());
   EXPECT_EQ(next, base);
   EXPECT_EQ(host->Calls("vms"), calls);
}

TEST_F(PropertyContentsTest, LeavesOutWhatTheCallersVersionDoesNotShow) {
   PropertyTest::CallerScope older(PropertyTest::Version("proptest.version.v1"));
   int64_t base = Read();
   host->Change([&] { host->extra = 3; }, "extra");
   int64_t next = 0;
   EXPECT_TRUE(Changes(base, {"extra", "name"}, false, false, &next).empty());
   EXPECT_EQ(next, base);
   host->SetName("x");
   EXPECT_EQ(Changes(base, {"extra", "name"}, false, false, &next),
             (ChangeList{{"name", ChangeOp::assign, "x"}}));
   EXPECT_GT(next, base);
}

} // namespace
