// The agent's API data types: lazy arrays, deep copies, full and partial equality, property
// differences, field access through the records, the enumerations' values, and the empty VM
// metadata record.
#include "gen/csi/ClusterInfo.h"
#include "gen/csi/ClusterInfo/ClusterState.h"
#include "gen/csi/DatastoreDebugData.h"
#include "gen/csi/DebugData/tags.h"
#include "gen/csi/DictionaryEntry.h"
#include "gen/csi/HostInfo.h"
#include "gen/csi/HostInfo/HostInfoState.h"
#include "gen/csi/HostList.h"
#include "gen/csi/HostVmDictionary.h"
#include "gen/csi/NotPlacedVmInfo/VmStatus.h"
#include "gen/csi/PlacementRequestEntry/HostPreferenceType.h"
#include "gen/csi/PlacementType.h"
#include "gen/csi/PlacementUpdate/PlacementRequestStatus.h"
#include "gen/csi/QorRuvoVmMetadata.h"
#include "gen/csi/SlaveInfo/SlaveState.h"
#include "gen/csi/VirtualMachineMetadata.h"
#include "gen/csi/VirtualMachineMetadataUpdate.h"
#include "gen/csi/VmCompatMatrix.h"
#include "gen/csi/VmProtectionList.h"
#include "ostra/Array.h"
#include "ostra/DataObjectType.h"
#include "ostra/EnumType.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "pelion/core/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pelion::Ref;

// Two hosts made with the same id are equal in content, so tests can make one difference at a
// time. The name follows from the id: "host-1" gives "host-1.example".
Ref<Csi::HostInfo> MakeHost(const std::string& id) {
   Ref<Csi::HostInfo> host(new Csi::HostInfo());
   host->SetHostId(id);
   host->SetHostName(id + ".example");
   host->SetKovdPort(443);
   // Nothing set an address array before, so this relies on the getter to supply one.
   host->GetIpAddress()->GetElements() = {"10.0.0.1"};
   return host;
}

// The look-up uses the object's run-time type, so it also finds fields inherited from a base type.
// The object must be a data object.
Ostra::DataProperty* Field(Ostra::Any* object, const char* name) {
   return Ostra::CheckedCast<Ostra::DataObject>(object)->GetDataType()->FindProperty(name);
}

class CsiDataTest : public ::testing::Test {
protected:
   void SetUp() override { Ostra::InitTypes(); }
};

TEST_F(CsiDataTest, AHostListMakesItsHostArrayOnFirstRead) {
   Ref<Csi::HostList> list(new Csi::HostList());
   EXPECT_EQ(list->GetFaultDomainId(), "");
   EXPECT_FALSE(Field(list.Get(), "host")->IsSet(list.Get()));
   // No array is held yet: reading one makes it, and the list grows by its size.
   uint32_t fresh = Ostra::GetMemorySize(list.Get(), false);
   Ostra::DataArray<Csi::HostInfo>* hosts = list->GetHost();
   ASSERT_NE(hosts, nullptr);
   EXPECT_EQ(hosts->GetLength(), 0u);
   // The second read returns the array made by the first, so what a caller appends to it is not
   // lost.
   EXPECT_EQ(list->GetHost(), hosts);
   EXPECT_EQ(Ostra::GetMemorySize(list.Get(), false), fresh + Ostra::GetMemorySize(hosts, false));
   // Holding an empty array doesn't make the field set, so merely reading a list leaves it unset.
   EXPECT_FALSE(Field(list.Get(), "host")->IsSet(list.Get()));
}

TEST_F(CsiDataTest, ACopiedHostListSharesNoHostWithItsSource) {
   Ref<Csi::HostList> list(new Csi::HostList());
   list->SetFaultDomainId("domain-1");
   list->SetVersion(7);
   list->GetHost()->Append(MakeHost("host-1").Get());
   list->GetHost()->Append(MakeHost("host-2").Get());
   Ref<Csi::HostList> copy(list->Clone());
   // Has to be checked before the changes below: it shows that the copy is equal in content, while
   // the pointers that follow show it is separate.
   EXPECT_TRUE(copy->IsEqual(list.Get(), false));
   ASSERT_NE(copy->GetHost(), list->GetHost());
   ASSERT_EQ(copy->GetHost()->GetLength(), 2u);
   EXPECT_NE(copy->GetHost()->GetElements()[0].Get(), list->GetHost()->GetElements()[0].Get());
   // One change is to a field of a host and the other to an array inside a host, so a copy that
   // stopped at either level would alter the source.
   copy->GetHost()->Get(0)->SetHostName("changed");
   copy->GetHost()->Get(1)->GetIpAddress()->GetElements().push_back("10.0.0.2");
   EXPECT_EQ(list->GetHost()->Get(0)->GetHostName(), "host-1.example");
   EXPECT_EQ(list->GetHost()->Get(1)->GetIpAddress()->GetLength(), 1u);
   EXPECT_FALSE(copy->IsEqual(list.Get(), false));
}

TEST_F(CsiDataTest, AnUnsetVmNameMatchesOnlyInAPartialComparison) {
   Ref<Csi::DatastoreDebugData> named(new Csi::DatastoreDebugData());
   named->SetIgnoreProtection(true);
   named->SetVmName("vm-1");
   Ref<Csi::DatastoreDebugData> unnamed(new Csi::DatastoreDebugData());
   unnamed->SetIgnoreProtection(true);
   EXPECT_FALSE(named->IsEqual(unnamed.Get(), false));
   // In a partial comparison a field that is unset in the argument is skipped, so the direction
   // matters: the named record matches the unnamed one, but not the reverse.
   EXPECT_TRUE(named->IsEqual(unnamed.Get(), true));
   // The other way round the set name is a difference.
   EXPECT_FALSE(unnamed->IsEqual(named.Get(), true));
   unnamed->SetIgnoreProtection(false);
   // Partial mode forgives the unset name alone; a field that has a value on both sides must still
   // agree.
   EXPECT_FALSE(named->IsEqual(unnamed.Get(), true));
}

TEST_F(CsiDataTest, DifferencesNameTheChangedFieldsInDeclaredOrder) {
   Ref<Csi::HostInfo> a = MakeHost("host-1");
   Ref<Csi::HostInfo> b = MakeHost("host-1");
   a->SetBuild("100");
   b->SetBuild("200");
   // The port is changed after the build but is listed before it in the result, so the order is
   // that of the declared fields and not that of the changes.
   b->SetKovdPort(8443);
   Ostra::DiffResult diff;
   a->DiffProperties(b.Get(), "h", diff);
   EXPECT_EQ(diff.changed, (Ostra::DiffList{"h.kovdPort", "h.build"}));

   // A derived type's difference names its base's fields first.
   Ref<Csi::VirtualMachineMetadataUpdate> x(new Csi::VirtualMachineMetadataUpdate());
   Ref<Csi::VirtualMachineMetadataUpdate> y(new Csi::VirtualMachineMetadataUpdate());
   // The version belongs to the base type and deletedVms to the derived one, so the two changes
   // land at opposite ends of the list.
   y->SetVersion(3);
   Ref<Csi::DictionaryEntry> gone(new Csi::DictionaryEntry());
   gone->SetIndex(4);
   gone->SetName("vm-4");
   y->GetDeletedVms()->Append(gone.Get());
   // Emptied so that the front entry checked below can't be left over from the first comparison.
   diff = {};
   x->DiffProperties(y.Get(), "m", diff);
   ASSERT_FALSE(diff.changed.empty());
   EXPECT_EQ(diff.changed.front(), "m.version");
   // Searching backwards from position 0 tests for a prefix. Text may follow the field's name, so
   // the whole entry is not compared.
   EXPECT_EQ(diff.changed.back().rfind("m.deletedVms", 0), 0u) << diff.changed.back();
}

TEST_F(CsiDataTest, ARecordsFieldsStartWithTheTypesOwn) {
   Ref<Csi::VirtualMachineMetadataUpdate> update(new Csi::VirtualMachineMetadataUpdate());
   update->SetFaultDomainId("domain-1");
   Ref<Csi::DictionaryEntry> gone(new Csi::DictionaryEntry());
   gone->SetName("host-9");
   update->GetDeletedHosts()->Append(gone.Get());
   std::vector<Ostra::DataProperty*> own;
   // Gives the fields that the type itself declares. Inherited ones are not counted, so there are
   // two although the record has more.
   update->GetDataType()->GetOwnProperties(own);
   ASSERT_EQ(own.size(), 2u);
   EXPECT_EQ(own[0]->GetName(), "deletedHosts");
   Ref<Ostra::DataArray<Csi::DictionaryEntry>> read;
   // The value is read through the field record, not the typed getter. The element must be the
   // same object that was appended, so no copy is made on the way.
   own[0]->GetObjectAs(update.Get(), read);
   ASSERT_TRUE(read);
   ASSERT_EQ(read->GetLength(), 1u);
   EXPECT_EQ(read->GetElements()[0].Get(), gone.Get());
   // The base type's record serves the inherited fields.
   EXPECT_EQ(Field(update.Get(), "faultDomainId")->GetString(update.Get()), "domain-1");
}

TEST_F(CsiDataTest, SetTestsOfOptionalAndRequiredFields) {
   Ref<Csi::ClusterInfo> info(new Csi::ClusterInfo());
   EXPECT_FALSE(Field(info.Get(), "masterId")->IsSet(info.Get()));
   // A required field counts as set from the start, even though its value is still the empty
   // string; an optional one is set just while it holds a value.
   EXPECT_TRUE(Field(info.Get(), "clusterState")->IsSet(info.Get()));
   EXPECT_EQ(info->GetClusterState(), "");
   info->SetMasterId("host-1");
   EXPECT_TRUE(Field(info.Get(), "masterId")->IsSet(info.Get()));
   // A reset through the field record must be visible through the typed getter as well, since both
   // work on the same member.
   Field(info.Get(), "masterId")->Reset(info.Get());
   EXPECT_FALSE(info->GetMasterId().IsSet());
}

TEST_F(CsiDataTest, AFieldRefusesAValueOfAnotherClassAndKeepsItsOwn) {
   Ref<Csi::VirtualMachineMetadata> metadata(new Csi::VirtualMachineMetadata());
   Ref<Csi::HostVmDictionary> dictionary(new Csi::HostVmDictionary());
   metadata->SetDictionary(dictionary.Get());
   Ref<Csi::VmCompatMatrix> matrix(new Csi::VmCompatMatrix());
   try {
      // The typed setter would not compile with a matrix. Going through the field record moves the
      // class check to run time.
      Field(metadata.Get(), "dictionary")->SetObject(metadata.Get(), matrix.Get());
      ADD_FAILURE() << "accepted";
   } catch (const Pelion::TypeMismatchException& e) {
      std::string text = e.what();
      // The text starts with the expected class and also names the class that was given.
      EXPECT_EQ(text.rfind("Type Mismatch: expected: ", 0), 0u) << text;
      EXPECT_NE(text.find("HostVmDictionary"), std::string::npos) << text;
      EXPECT_NE(text.find("VmCompatMatrix"), std::string::npos) << text;
   }
   // The check comes before the assignment, so the refused call leaves the old dictionary in
   // place.
   EXPECT_EQ(metadata->GetDictionary(), dictionary.Get());
}

// Holds a function and not the type itself, so the type is looked up when the loop calls getter.
// The values are listed by ordinal, starting at 0.
struct Enumeration {
   Ostra::Type* (*getter)();
   std::vector<std::string> values;
};

TEST_F(CsiDataTest, EnumerationsListTheirValuesInOrdinalOrder) {
   const Enumeration kEnumerations[] = {
       {&Ostra::GetType<Csi::DebugData::tags>,
        {"ClusterFileIO_WritesFail", "ClusterFileIO_ReadsFail"}},
       {&Ostra::GetType<Csi::HostInfo::HostInfoState>, {"UNKNOWN", "KNOWN"}},
       {&Ostra::GetType<Csi::ClusterInfo::ClusterState>,
        {"Uninitialized", "Startup", "Slave", "Master", "IsolatedMaster"}},
       {&Ostra::GetType<Csi::SlaveInfo::SlaveState>,
        {"Live", "KELUnreachable", "Dead", "Partitioned", "Isolated"}},
       {&Ostra::GetType<Csi::PlacementType>,
        {"VmFailover", "FtRestartSecondary", "VmReservation", "FtReserveSecondary",
         "FtReserveFailover"}},
       {&Ostra::GetType<Csi::PlacementRequestEntry::HostPreferenceType>, {"Include", "Exclude"}},
       {&Ostra::GetType<Csi::NotPlacedVmInfo::VmStatus>,
        {"InvalidRequest", "VmCannotPlace", "VmAlreadyBeingPlaced", "VmInaccessible",
         "WaitingForDependencies"}},
       {&Ostra::GetType<Csi::PlacementUpdate::PlacementRequestStatus>,
        {"RequestExecuting", "RequestRejected", "RequestFailed", "RequestCompleted"}},
   };
   for (const Enumeration& e : kEnumerations) {
      auto* type = Ostra::CheckedCast<Ostra::EnumType>(e.getter());
      SCOPED_TRACE(type->GetName());
      std::vector<std::string> names;
      type->GetNames(names);
      // Comparing whole vectors also catches a missing, an additional or a moved name, any of
      // which would shift the ordinals.
      EXPECT_EQ(names, e.values);
   }
   // The boxed value of an ordinal is the class-side value.
   Ref<Ostra::Any> boxed;
   // Counting from 0, the names are Uninitialized, Startup, Slave and Master, so ordinal 3 must
   // box Master.
   Ostra::CheckedCast<Ostra::EnumType>(Ostra::GetType<Csi::ClusterInfo::ClusterState>())
       ->CreateValue(3, boxed);
   EXPECT_EQ(Ostra::CheckedCast<Ostra::Primitive<Csi::ClusterInfo::ClusterState>>(boxed.Get())
                 ->GetValue(),
             Csi::ClusterInfo::ClusterState::Master);
}

TEST_F(CsiDataTest, EmptyVmMetadataHoldsEveryListEmpty) {
   Ref<Csi::VirtualMachineMetadata> metadata(new Csi::VirtualMachineMetadata());
   metadata->SetFaultDomainId("old");
   metadata->SetVersion(9);
   // Keeps the old record alive, so the test can show that the call puts a new record in the
   // reference and doesn't clear the old one in place.
   Ref<Csi::VirtualMachineMetadata> before = metadata;
   QorRuvo::NewVirtualMachineMetadata(metadata);
   ASSERT_TRUE(metadata);
   EXPECT_NE(metadata.Get(), before.Get());
   EXPECT_EQ(before->GetFaultDomainId(), "old");
   EXPECT_EQ(metadata->GetFaultDomainId(), "");
   EXPECT_EQ(metadata->GetVersion(), 0);
   Csi::HostVmDictionary* dictionary = metadata->GetDictionary();
   Csi::VmCompatMatrix* matrix = metadata->GetCompatMatrix();
   Csi::VmProtectionList* protection = metadata->GetProtectionList();
   ASSERT_NE(dictionary, nullptr);
   ASSERT_NE(matrix, nullptr);
   ASSERT_NE(protection, nullptr);
   // Every list is held already: reading one adds nothing to the record's size.
   uint32_t size = Ostra::GetMemorySize(metadata.Get(), false);
   EXPECT_EQ(dictionary->GetHosts()->GetLength(), 0u);
   EXPECT_EQ(dictionary->GetVms()->GetLength(), 0u);
   EXPECT_EQ(matrix->GetRestartCompat()->GetLength(), 0u);
   EXPECT_EQ(matrix->GetLumoCompat()->GetLength(), 0u);
   EXPECT_EQ(protection->GetVms()->GetLength(), 0u);
   EXPECT_EQ(Ostra::GetMemorySize(metadata.Get(), false), size);

   // The function must also work on a null reference, and what it makes there equals the record
   // made in place of an old one.
   Ref<Csi::VirtualMachineMetadata> none;
   QorRuvo::NewVirtualMachineMetadata(none);
   ASSERT_TRUE(none);
   EXPECT_TRUE(none->IsEqual(metadata.Get(), false));
}

} // namespace
