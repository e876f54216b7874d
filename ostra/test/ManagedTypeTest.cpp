// Managed types: members, task names, privileges, method order and calls.
#include "gen/ostratest/Ostratest.h"
#include "ostra/Registration.h"
#include "ostra/TypeMap.h"
#include "pelion/core/ObjectImpl.h"

#include <gtest/gtest.h>

namespace {

using Pelion::Ref;

// Checks the descriptions of managed types that the generated Ostratest code registers, and that a
// ManagedMethod found in them can call a local C++ object. The fixture runs the bootstrap and
// fetches three types; the tests then ask these for methods, members, properties, faults and
// privileges. TestWidget is the target of the invoke test: its overrides store their arguments,
// count calls or return fixed values, so the test can tell which override ran and what reached it.
// Two further tests cover failures: a hand-written descriptor with a writable property, and a stub
// nobody supplies.
class TestWidget : public Ostratest::BigWidget, public Pelion::ObjectImpl {
public:
   Ostra::MoRef* GetMoRef() const override { return nullptr; }
   void Reconfigure(Ostratest::Item* spec, const Pelion::Optional<std::string>& password,
                    Ref<Ostra::MoRef>& result) override {
      lastKey = spec->GetKey();
      // An unset password becomes the text "(unset)", so the test could tell it from a password
      // that was passed but empty.
      lastPassword = password.IsSet() ? *password : "(unset)";
      result = Ostra::MoRef::Create(
          static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Ostratest::Task>()), "task-1");
   }
   // The result depends on the argument, so a call with 4 that yields 8 shows that both directions
   // work.
   void Ping(const int& times, int& result) override { result = times * 2; }
   void GetName(std::string& out) override { out = "w"; }
   void IsEnabled(bool& out) override { out = true; }
   void GetSize(int& out) override { out = 3; }
   void Grow() override { ++grown; }

   std::string lastKey;
   std::string lastPassword;
   int grown = 0;
};

class ManagedTypeTest : public ::testing::Test {
protected:
   void SetUp() override {
      // Comes first because the look-ups below need registered types. It runs again before each
      // test, which is fine: units and hooks run only in the first bootstrap.
      Ostra::InitTypes();
      // GetType hands out the general Type; the member and method look-ups used here belong to
      // ManagedObjectType.
      widget = Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Ostratest::Widget>());
      big = Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Ostratest::BigWidget>());
      legacy = Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Ostratest::Legacy>());
   }
   Ostra::ManagedObjectType* widget = nullptr;
   Ostra::ManagedObjectType* big = nullptr;
   Ostra::ManagedObjectType* legacy = nullptr;
};

TEST_F(ManagedTypeTest, FindsTaskMethodsByPlainNameOnlyWhereTheVersionAllows) {
   Ref<Ostra::ManagedMethod> reconfigure = widget->FindMethod("ReconfigureWidget_Task");
   ASSERT_NE(reconfigure, nullptr);
   // Both spellings must give the same ManagedMethod object, not merely an equal one.
   EXPECT_EQ(widget->FindMethod("ReconfigureWidget"), reconfigure);
   EXPECT_TRUE(reconfigure->IsTask());
   // The full name is built from the type's name and the member name "reconfigure", not from the
   // name "ReconfigureWidget" used for the look-up.
   EXPECT_EQ(reconfigure->GetFullName(), "ostratest.Widget.reconfigure");
   EXPECT_EQ(reconfigure->GetTaskType(), Ostra::GetType<Ostratest::Task>());
   EXPECT_NE(legacy->FindMethod("AddHost_Task"), nullptr);
   // Legacy's task method answers only to the name with the _Task suffix; the plain name must give
   // null rather than throw.
   EXPECT_EQ(legacy->FindMethod("AddHost"), nullptr);
   // Getters are members, not methods.
   EXPECT_EQ(widget->FindMethod("GetName"), nullptr);
   // FindMember covers getters too. The getter leads back to the very ManagedProperty object that
   // FindProperty returns for "name".
   Ref<Ostra::ManagedMethod> getter = widget->FindMember("GetName");
   ASSERT_NE(getter, nullptr);
   EXPECT_EQ(getter->GetProperty(), widget->FindProperty("name"));
   EXPECT_NE(widget->FindMember("IsEnabled"), nullptr);
   EXPECT_EQ(getter->GetResult()->GetType(), Ostra::GetType<std::string>());
}

TEST_F(ManagedTypeTest, DescribesParametersResultsFaultsAndPrivileges) {
   Ref<Ostra::ManagedMethod> reconfigure = widget->FindMember("reconfigure");
   ASSERT_NE(reconfigure, nullptr);
   const auto& parameters = reconfigure->GetParameters();
   ASSERT_EQ(parameters.size(), 2u);
   EXPECT_EQ(parameters[0]->GetType(), Ostra::GetType<Ostratest::Item>());
   EXPECT_TRUE(parameters[1]->IsSecret());
   EXPECT_TRUE(parameters[1]->IsOptional());
   std::vector<Ostra::DataObjectType*> faults;
   reconfigure->GetFaults(faults);
   ASSERT_EQ(faults.size(), 1u);
   EXPECT_EQ(faults[0]->GetName(), "ostratest.fault.BadThing");
   // The privilege depends on the type asked about, not just on the method: the same inherited
   // method needs Widget.Admin on BigWidget and Widget.Edit on Widget.
   EXPECT_EQ(reconfigure->GetPrivilege(big), "Widget.Admin");
   EXPECT_EQ(reconfigure->GetPrivilege(widget), "Widget.Edit");

   Ref<Ostra::ManagedMethod> grow = big->FindMember("grow");
   // A void method has no result description at all, so callers must expect null here.
   EXPECT_EQ(grow->GetResult(), nullptr);
   // Emptied first so that the BadThing fault collected for reconfigure can't be mistaken for one
   // of grow.
   faults.clear();
   grow->GetFaults(faults);
   EXPECT_TRUE(faults.empty());
}

TEST_F(ManagedTypeTest, OrdersInheritedMethodsAndPropertiesFirst) {
   std::vector<Ostra::ManagedMethod*> methods;
   // With true the inherited methods are listed as well, base first: two from Widget, then
   // BigWidget's own grow.
   big->GetMethods(methods, true);
   ASSERT_EQ(methods.size(), 3u);
   EXPECT_EQ(methods[0]->GetName(), "reconfigure");
   EXPECT_EQ(methods[1]->GetName(), "ping");
   EXPECT_EQ(methods[2]->GetName(), "grow");
   // The vector still holds three entries here and must end with one, so GetMethods replaces what
   // it finds instead of appending.
   big->GetMethods(methods, false);
   ASSERT_EQ(methods.size(), 1u);
   EXPECT_EQ(methods[0]->GetName(), "grow");
   EXPECT_TRUE(big->IsA(widget));

   // BigWidget redeclares name in its base's place and appends size.
   std::vector<Ostra::ManagedProperty*> properties;
   big->GetProperties(properties);
   ASSERT_EQ(properties.size(), 3u);
   // The first slot is still that of name, but its declaring type is now BigWidget; enabled keeps
   // its inherited place behind it.
   EXPECT_EQ(properties[0]->GetDeclaringType(), big);
   EXPECT_EQ(properties[1]->GetName(), "enabled");
   EXPECT_EQ(properties[2]->GetName(), "size");
   EXPECT_EQ(big->FindProperty("size"), properties[2]);
   // Names must match in full; a prefix of "size" finds nothing and gives null.
   EXPECT_EQ(big->FindProperty("siz"), nullptr);
   // The index counts inherited properties too: name is 0, enabled is 1, size is 2.
   EXPECT_EQ(properties[2]->GetIndex(), 2);
}

TEST_F(ManagedTypeTest, InvokesThroughTheGeneratedDispatcher) {
   Ref<TestWidget> target(new TestWidget());
   Ref<Ostratest::Item> spec(new Ostratest::Item());
   spec->SetKey("k");
   // Arguments go in declaration order, spec before password, and plain values travel boxed in a
   // Primitive.
   Ostra::Arguments arguments{spec, Ostra::Primitive<std::string>::Create("secret")};
   Ref<Ostra::Any> result;
   widget->FindMember("reconfigure")->Invoke(target.Get(), arguments, result);
   EXPECT_EQ(target->lastKey, "k");
   EXPECT_EQ(target->lastPassword, "secret");
   EXPECT_EQ(Ostra::CheckedCast<Ostra::MoRef>(result.Get())->GetId(), "task-1");

   widget->FindMember("ping")->Invoke(target.Get(), {Ostra::Primitive<int>::Create(4)}, result);
   EXPECT_EQ(Ostra::CheckedCast<Ostra::Primitive<int>>(result.Get())->GetValue(), 8);
   // A getter is invoked like a method, with an empty argument list.
   big->FindMember("GetSize")->Invoke(target.Get(), {}, result);
   EXPECT_EQ(Ostra::CheckedCast<Ostra::Primitive<int>>(result.Get())->GetValue(), 3);
   widget->FindMember("IsEnabled")->Invoke(target.Get(), {}, result);
   // This compares addresses: the dispatcher must answer with the shared boxed true, not with a
   // new Primitive.
   EXPECT_EQ(result.Get(), Ostra::GetBoxedBool(true));
   big->FindMember("grow")->Invoke(target.Get(), {}, result);
   // grow has no result to look at, so the counter is the only evidence that the call arrived, and
   // that it arrived once.
   EXPECT_EQ(target->grown, 1);

   // A missing argument is an invalid argument, whereas an argument of the wrong type, as in the
   // next check, is a type mismatch.
   EXPECT_THROW(widget->FindMember("ping")->Invoke(target.Get(), {}, result),
                Pelion::InvalidArgumentException);
   // Boxed numbers aren't converted: a long long is refused for an int parameter even though 4
   // would fit.
   EXPECT_THROW(widget->FindMember("ping")->Invoke(
                    target.Get(), {Ostra::Primitive<long long>::Create(4)}, result),
                Pelion::TypeMismatchException);
}

TEST_F(ManagedTypeTest, RefusesWritableManagedProperties) {
   // The records below refer to each other by address, so they are static and outlive the call
   // that reads them.
   static const Ostra::TypeRecord string{Ostra::Kind::kString, "string", "string",
                                         "nalva.version.version0"};
   static const Ostra::TypeRecord record{Ostra::Kind::kManagedObject, "ostratest.Writable",
                                         "Writable", "ostratest.version.v1"};
   // The table is passed without a length; the row with a null name closes it and has to stay
   // last.
   static const Ostra::PropertyRecord properties[] = {
       {"name", nullptr, nullptr, &string, 0, "ostratest.version.v1"},
       {nullptr, nullptr, nullptr, nullptr, -1, nullptr}};
   static const Ostra::ManagedDescriptor descriptor{&record, nullptr, properties, nullptr,
                                                    nullptr, nullptr, nullptr,    nullptr};
   // Written as try and catch because the message matters as well as the type. FAIL is reached
   // only if the descriptor was accepted.
   try {
      Ostra::CreateManagedObjectType(descriptor);
      FAIL();
   } catch (const Pelion::TypeMismatchException& e) {
      EXPECT_STREQ(e.what(), "Managed properties must be read-only");
   }
}

TEST_F(ManagedTypeTest, StubsNeedAPackageThatSuppliesThem) {
   Ref<Ostra::ManagedObject> stub;
   // The generated test package brings no stub for Widget, so the request must end in an exception
   // rather than in a null stub.
   EXPECT_THROW(widget->CreateStub("w-1", nullptr, stub), Pelion::NotSupportedException);
}

} // namespace
