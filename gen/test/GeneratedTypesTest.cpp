// The generated core, query and management-API packages: registration, clone, equality,
// difference and faults.
#include "gen/nalva/query/Query.h"
#include "gen/tovan/Datastore/Info.h"
#include "gen/tovan/PerformanceManager/EntityMetricBase.h"
#include "gen/tovan/PerformanceManager/EntityMetricCSV.h"
#include "gen/tovan/ResourceAllocationInfo.h"
#include "gen/tovan/ResourceConfigSpec.h"
#include "gen/tovan/SharesInfo.h"
#include "gen/tovan/SharesInfo/Level.h"
#include "gen/tovan/Task.h"
#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/TaskInfo/State.h"
#include "gen/tovan/TaskReasonSystem.h"
#include "gen/tovan/VirtualMachine.h"
#include "gen/tovan/fault/InsufficientCpuResourcesFault.h"
#include "gen/tovan/fault/InsufficientMemoryResourcesFault.h"
#include "gen/tovan/fault/InsufficientResourcesFault.h"
#include "ostra/Registration.h"
#include "ostra/TypeMap.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"

#include <gtest/gtest.h>

namespace {

using Pelion::Ref;
using PC = Ostra::Core::PropertyCollector;

// Checks the generated packages from two sides, through the typed accessors of their classes and
// through the runtime descriptors reached by GetDataType, GetType and the type map. SetUp runs
// InitTypes before each test, because the lookups of types and versions depend on registration. It
// therefore runs repeatedly in one process and has to tolerate that. The tests share only this
// registry and build their own objects, so their order does not matter.
class GeneratedTypesTest : public ::testing::Test {
protected:
   void SetUp() override { Ostra::InitTypes(); }
};

TEST_F(GeneratedTypesTest, PackagesRegisterTheirTypesAndVersions) {
   Ostra::TypeMap* map = Ostra::GetTypeMap();
   // Ties together the three identities of a type: its registered dotted name, its C++ class and
   // its wire name.
   struct Case {
      const char* name;
      Ostra::Type* type;
      const char* wire;
   };
   // The wire name cannot be derived from the dotted name by one rule:
   // PropertyCollector.FilterSpec becomes PropertyFilterSpec, while ResourceConfigSpec keeps its
   // last part unchanged.
   const Case cases[] = {
       {"nalva.DynamicProperty", Ostra::GetType<Ostra::DynamicProperty>(), "DynamicProperty"},
       {"nalva.KeyAnyValue", Ostra::GetType<Ostra::KeyAnyValue>(), "KeyAnyValue"},
       {"nalva.fault.ManagedObjectNotFound", Ostra::GetType<Ostra::Fault::ManagedObjectNotFound>(),
        "ManagedObjectNotFound"},
       {"nalva.query.PropertyCollector.FilterSpec", Ostra::GetType<PC::FilterSpec>(),
        "PropertyFilterSpec"},
       {"nalva.query.PropertyCollector.Change.Op", Ostra::GetType<PC::Change::Op>(),
        "PropertyChangeOp"},
       {"nalva.query.PropertyCollector.Filter", Ostra::GetType<PC::Filter>(), "PropertyFilter"},
       {"tovan.ResourceConfigSpec", Ostra::GetType<Tovan::ResourceConfigSpec>(),
        "ResourceConfigSpec"},
       {"tovan.VirtualMachine", Ostra::GetType<Tovan::VirtualMachine>(), "VirtualMachine"},
       {"tovan.fault.InsufficientCpuResourcesFault",
        Ostra::GetType<Tovan::Fault::InsufficientCpuResourcesFault>(),
        "InsufficientCpuResourcesFault"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Fatal, because the wire-name check below dereferences the type.
      ASSERT_NE(c.type, nullptr);
      // Pointer equality: the lookup by name and the C++ template must lead to the same descriptor
      // object, not just to equal ones.
      EXPECT_EQ(map->LookupType(c.name), c.type);
      EXPECT_EQ(c.type->GetWireName(), c.wire);
   }
   EXPECT_EQ(map->LookupType("nalva.LocalizableMessage[]")->GetWireName(),
             "ArrayOfLocalizableMessage");

   // The lookup takes a wire namespace and a version id, not the registered version name. The same
   // id under the internal namespace must give the internal counterpart of this version.
   Ostra::Version* v11 = Ostra::FindVersion("tovan25", "6.5");
   ASSERT_NE(v11, nullptr);
   EXPECT_EQ(v11->GetName(), "tovan.version.version11");
   EXPECT_EQ(Ostra::FindVersion("internaltovan25", "6.5"), v11->GetInternalVersion());
   // An unregistered id gives null rather than an exception; FetchServiceVersion relies on that to
   // go on to the prior versions.
   EXPECT_EQ(Ostra::FindVersion("tovan25", "7.0"), nullptr);
   EXPECT_EQ(Ostra::FindNamespaceVersion("tovan25")->GetVersionId(), "2.5u2");
   EXPECT_EQ(Ostra::FindNamespaceVersion("tovan2"), nullptr);
   Ostra::Version* v1 = Ostra::GetVersion("tovan.version.version1");
   // Compatibility runs one way, from the later version to the earlier. ChooseVersion depends on
   // this direction to tell which side is the older.
   EXPECT_TRUE(v11->IsCompatible(v1));
   EXPECT_FALSE(v1->IsCompatible(v11));
   // Compatibility also crosses namespaces: a management-API version covers the four query
   // versions. WalkToOldestCompatible likewise meets members of other namespaces and has to filter
   // them.
   for (int q = 1; q <= 4; ++q) {
      EXPECT_TRUE(
          v11->IsCompatible(Ostra::GetVersion("nalva.query.version.version" + std::to_string(q))));
   }
   EXPECT_EQ(v11->GetTaskType(), Ostra::GetType<Tovan::Task>());
   // Placement faults are insufficient-resource faults.
   auto* cpu = Ostra::CheckedCast<Ostra::DataObjectType>(
       Ostra::GetType<Tovan::Fault::InsufficientCpuResourcesFault>());
   // IsA follows the whole base chain, so it holds for the nearer fault base as well as for the
   // root of the faults.
   EXPECT_TRUE(cpu->IsA(Ostra::GetType<Tovan::Fault::InsufficientResourcesFault>()));
   EXPECT_TRUE(cpu->IsA(Ostra::GetType<Ostra::MethodFault>()));
}

TEST_F(GeneratedTypesTest, MessagesReadArraysLazilyAndComparePartially) {
   Ref<Ostra::LocalizableMessage> message(new Ostra::LocalizableMessage());
   auto* type = message->GetDataType();
   EXPECT_EQ(type, Ostra::GetType<Ostra::LocalizableMessage>());
   Ostra::DataProperty* arg = type->FindProperty("arg");
   EXPECT_TRUE(message->GetKey().empty());
   EXPECT_FALSE(arg->IsSet(message.Get()));
   // The getter hands out an array even though the property is unset, and the check after it shows
   // that reading alone does not make the property count as set.
   EXPECT_NE(message->GetArg(), nullptr);
   EXPECT_FALSE(arg->IsSet(message.Get()));
   EXPECT_EQ(arg->GetValuePointer(message.Get()), nullptr);
   // An array of the wrong element type: `arg` holds KeyAnyValue elements, so the descriptor must
   // refuse it at run time, where the C++ types no longer help.
   Ref<Ostra::Any> wrong(new Ostra::DataArray<Ostra::LocalizableMessage>());
   EXPECT_THROW(arg->SetObject(message.Get(), wrong.Get()), Pelion::TypeMismatchException);

   Ref<Ostra::LocalizableMessage> set(new Ostra::LocalizableMessage());
   set->SetMessage("text");
   // With true as the second argument, properties unset in the argument are ignored. `message` has
   // no text, so `set` matches it partially; the other way round the text is set in the argument
   // and missing in the receiver, so the comparison fails.
   EXPECT_FALSE(set->IsEqual(message.Get(), false));
   EXPECT_TRUE(set->IsEqual(message.Get(), true));
   EXPECT_FALSE(message->IsEqual(set.Get(), true));
   EXPECT_EQ(message->GetArg()->GetType()->GetName(), "nalva.KeyAnyValue[]");

   Ref<Ostra::DynamicProperty> property(new Ostra::DynamicProperty());
   // Writing through the descriptor and reading through the typed getter must give the same
   // object, which shows that the reference is stored and not a copy.
   property->GetDataType()->FindProperty("val")->SetObject(property.Get(), message.Get());
   EXPECT_EQ(property->GetVal(), message.Get());
}

TEST_F(GeneratedTypesTest, ClonesDeeplyAndDiffsThePaths) {
   Ref<Ostra::KeyAnyValue> a(new Ostra::KeyAnyValue());
   Ref<Ostra::KeyAnyValue> b(new Ostra::KeyAnyValue());
   a->SetKey("a");
   b->SetKey("b");
   // Two separate objects with equal contents: the difference below must compare values and not
   // pointers, so that only the key is reported.
   a->SetValue(Ostra::Primitive<int>::Create(1).Get());
   b->SetValue(Ostra::Primitive<int>::Create(1).Get());
   Ostra::DiffResult diff;
   a->DiffProperties(b.Get(), "p", diff);
   EXPECT_EQ(diff.changed, Ostra::DiffList{"p.key"});

   Ref<Ostra::Fault::UnexpectedFault> unexpected(new Ostra::Fault::UnexpectedFault());
   unexpected->SetFault(new Ostra::Fault::SystemError());
   Ref<Ostra::Fault::UnexpectedFault> copy(unexpected->Clone());
   // The nested fault must be a new object with equal contents, so changing the clone's fault
   // cannot alter the original's.
   EXPECT_NE(copy->GetFault(), unexpected->GetFault());
   EXPECT_TRUE(copy->IsEqual(unexpected.Get(), false));

   auto* vmType =
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::VirtualMachine>());
   Ref<Ostra::Fault::ManagedObjectNotFound> missing(new Ostra::Fault::ManagedObjectNotFound());
   missing->SetObj(Ostra::MoRef::Create(vmType, "vm-7").Get());
   EXPECT_EQ(missing->GetObj()->ToString(), "tovan.VirtualMachine:vm-7");
   Ref<Ostra::Fault::ManagedObjectNotFound> clonedMissing(missing->Clone());
   // A managed-object reference is shared by the clone, unlike the nested data object above.
   EXPECT_EQ(clonedMissing->GetObj(), missing->GetObj());

   Ref<Ostra::Fault::MethodNotFound> x(new Ostra::Fault::MethodNotFound());
   Ref<Ostra::Fault::MethodNotFound> y(new Ostra::Fault::MethodNotFound());
   y->SetMethod("other");
   // Emptied so that "p.key" from the earlier comparison cannot be taken for a result of this one.
   diff = {};
   x->DiffProperties(y.Get(), "p", diff);
   EXPECT_TRUE(diff.changed.empty());

   Ref<Tovan::ResourceConfigSpec> spec(new Tovan::ResourceConfigSpec());
   spec->SetCpuAllocation(new Tovan::ResourceAllocationInfo());
   spec->GetCpuAllocation()->SetReservation(100);
   spec->GetCpuAllocation()->SetShares(new Tovan::SharesInfo());
   // Set before cloning, so that the last check of this test can show the level being carried over
   // into the copy.
   spec->GetCpuAllocation()->GetShares()->SetLevel(Tovan::SharesInfo::Level::custom);
   Ref<Tovan::ResourceConfigSpec> specCopy(spec->Clone());
   // Changes only the copy, three levels down. The path is the given prefix plus one name per
   // level, and the single entry shows that the equal reservation and level are not reported.
   specCopy->GetCpuAllocation()->GetShares()->SetShares(2000);
   diff = {};
   spec->DiffProperties(specCopy.Get(), "config", diff);
   EXPECT_EQ(diff.changed, Ostra::DiffList{"config.cpuAllocation.shares.shares"});
   // Pins the number behind the enumerator as well as the cloned value: `custom` must stay 3.
   EXPECT_EQ(static_cast<int>(specCopy->GetCpuAllocation()->GetShares()->GetLevel()), 3);
}

TEST_F(GeneratedTypesTest, FaultsThrowThemselvesNamedByTheirType) {
   // The handler names the exception of a base fault, so it passes only if the nested Exception
   // classes follow the inheritance of the faults. The exception refers to the same fault object,
   // and its text is the registered name of the most derived type.
   Ref<Ostra::Fault::InvalidType> fault(new Ostra::Fault::InvalidType());
   try {
      fault->Throw();
   } catch (const Ostra::Fault::InvalidRequest::Exception& e) {
      EXPECT_EQ(e.GetFault(), fault.Get());
      EXPECT_STREQ(e.what(), "nalva.fault.InvalidType");
   }
   Ref<Tovan::Fault::InsufficientMemoryResourcesFault> memory(
       new Tovan::Fault::InsufficientMemoryResourcesFault());
   // A negative amount and one beyond 32 bits: 1LL << 33 is 8589934592, and the LL suffix keeps
   // the shift itself in 64 bits.
   memory->SetUnreserved(-5);
   memory->SetRequested(1LL << 33);
   try {
      memory->Throw();
   } catch (const Tovan::Fault::InsufficientResourcesFault::Exception& e) {
      EXPECT_EQ(e.GetFault(), memory.Get());
      EXPECT_STREQ(e.what(), "tovan.fault.InsufficientMemoryResourcesFault");
   }
   Ref<PC::Change> change(new PC::Change());
   change->SetOp(PC::Change::Op::indirectRemove);
   EXPECT_EQ(change->GetDataType()->FindProperty("op")->GetEnumName(change.Get()),
             "indirectRemove");
}

TEST_F(GeneratedTypesTest, TaskInfoAndNestedManagementTypes) {
   Ref<Tovan::TaskInfo> info(new Tovan::TaskInfo());
   info->SetState(Tovan::TaskInfo::State::running);
   info->SetReason(new Tovan::TaskReasonSystem());
   auto* type = info->GetDataType();
   type->FindProperty("progress")->SetInt(info.Get(), 40);
   EXPECT_EQ(*info->GetProgress(), 40);
   // Reset returns an optional number to unset, which differs from setting it to 0.
   type->FindProperty("progress")->Reset(info.Get());
   EXPECT_FALSE(info->GetProgress().IsSet());
   EXPECT_EQ(type->FindProperty("state")->GetEnumName(info.Get()), "running");
   Ref<Tovan::TaskInfo> copy(info->Clone());
   EXPECT_TRUE(copy->IsEqual(info.Get(), false));
   // The nested reason must have been copied, not shared, although the two infos compare equal.
   EXPECT_NE(copy->GetReason(), info->GetReason());

   auto* task = Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::Task>());
   EXPECT_NE(task->FindMethod("SetTaskState"), nullptr);
   EXPECT_EQ(task->FindProperty("info")->GetType(), Ostra::GetType<Tovan::TaskInfo>());
   auto* entity =
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::VirtualMachine>());
   EXPECT_NE(entity->FindProperty("name"), nullptr); // inherited from ManagedEntity
   EXPECT_EQ(Ostra::GetTypeMap()->LookupType("tovan.Datastore.Info"),
             Ostra::GetType<Tovan::Datastore::Info>());
   // GetBaseType gives the immediate base, a stricter check than IsA, which accepts more distant
   // ones too.
   EXPECT_EQ(Ostra::GetType<Tovan::PerformanceManager::EntityMetricCSV>()->GetBaseType(),
             Ostra::GetType<Tovan::PerformanceManager::EntityMetricBase>());
}

TEST_F(GeneratedTypesTest, SizesCountOwnedTextsAndReferences) {
   Ref<Ostra::LocalizableMessage> message(new Ostra::LocalizableMessage());
   // Thirty characters exceed the in-place buffer of the common standard libraries, so the text
   // takes up memory outside the object. The expected size adds the capacity instead of the
   // length, because a string may reserve more than it holds.
   message->SetKey(std::string(30, 'k'));
   uint32_t bare = Ostra::GetMemorySize(message.Get(), false);
   EXPECT_EQ(bare, sizeof(Ostra::LocalizableMessage) + message->GetKey().capacity());
   message->SetMessage(std::string(50, 'm'));
   // The optional text adds a whole std::string besides its characters, whereas the string object
   // of the key is already inside sizeof of the message.
   EXPECT_EQ(Ostra::GetMemorySize(message.Get(), false),
             bare + sizeof(std::string) + message->GetMessage()->capacity());
   Ref<Ostra::KeyAnyValue> value(new Ostra::KeyAnyValue());
   message->GetArg()->Append(value.Get());
   // The array is counted with its own full size, elements included, on top of the unchanged sizes
   // of the two texts.
   EXPECT_EQ(Ostra::GetMemorySize(message.Get(), false),
             bare + sizeof(std::string) + message->GetMessage()->capacity() +
                 Ostra::GetMemorySize(message->GetArg(), false));
}

} // namespace
