// Stubs of derived managed types over the loopback SOAP pair: the operations of every level of
// a chain three deep reach the served object through the stub of the most derived type.
#include "gen/chain/Leaf.h"
#include "gen/chain/Task.h"
#include "ostra/CheckedCast.h"
#include "ostra/MoRef.h"
#include "ostra/Registration.h"
#include "ostra/Stub.h"
#include "ostra/Version.h"
#include "ostra/soapClient/test/SoapLoopback.h"
#include "ostra/test/OneObjectAdapterServer.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/main/SessionPoolImpl.h"
#include "pelion/net/test/StreamTestSupport.h"
#include "testsupport/LoopbackPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {
using Pelion::Ref;

// Serves one ServedLeaf over a loopback connection and calls it through a stub built from the type
// descriptor of Chain::Leaf. Types must be registered before anything else, because both the
// served object and the stub get their references through this lookup. The test then uses the one
// stub as Root, Middle and Leaf in turn and compares each answer with what ServedLeaf computes.
Ostra::ManagedObjectType* LeafType() {
   return Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Chain::Leaf>());
}

// Each answer is distinctive, such as the "root: " prefix or the added "!", so a result shows that
// the call reached this object and not a default.
class ServedLeaf : public Chain::Leaf, public Pelion::ObjectImpl {
public:
   Ostra::MoRef* GetMoRef() const override { return moref.Get(); }
   void Echo(const std::string& text, std::string& returned) override {
      returned = "root: " + text;
   }
   void GetLabel(std::string& out) override { out = "served leaf"; }
   void Add(const int& a, const int& b, int& returned) override { returned = a + b; }
   void Shout(const std::string& text, std::string& returned) override { returned = text + "!"; }
   void GetDepth(int& out) override { out = 3; }

private:
   // Initialised by a call to LeafType(), so an instance can only be built after InitTypes. The id
   // matches the one the test gives its stub.
   const Ref<Ostra::MoRef> moref = Ostra::MoRef::Create(LeafType(), "leaf-1");
};

class InheritedStubTest : public Pelion::System::Testing::StreamTest {
protected:
   void SetUp() override {
      StreamTest::SetUp();
      Ostra::InitTypes();
      Ostra::SoapStubAdapterDurations durations;
      // The values are in microseconds: 10 s for a blocking call, 10 ms between pings and 5 s for
      // a ping to be answered.
      durations.blockingTimeoutUs = 10000000;
      durations.pingIntervalUs = 10000;
      durations.pingTimeoutUs = 5000000;
      loopback = std::make_unique<SoapClientTest::SoapLoopback>(
          new Ostra::Testing::OneObjectAdapterServer<Chain::Task>(new ServedLeaf()),
          Ostra::GetVersion("chain.version.v1"), KelTest::FreeLoopbackPort(), sessions.Get(),
          durations);
   }
   void TearDown() override {
      // Undoes SetUp in reverse: the loopback is closed and destroyed while the base fixture is
      // still up.
      loopback->Close();
      loopback.reset();
      StreamTest::TearDown();
   }

   // Declared before `loopback`, which is given a raw pointer to it, so the pool is destroyed
   // after its user.
   Ref<Pelion::SessionPoolImpl> sessions{
       new Pelion::SessionPoolImpl(60, 10, [] { return uint64_t{1}; })};
   std::unique_ptr<SoapClientTest::SoapLoopback> loopback;
};

TEST_F(InheritedStubTest, TheLeafsStubCallsTheOperationsOfEveryLevel) {
   Ref<Ostra::ManagedObject> made;
   LeafType()->CreateStub(Ostra::MoRef::Create(LeafType(), "leaf-1").Get(),
                          loopback->stubAdapter.Get(), nullptr, made);
   // CreateStub returns the general managed-object type; a failed cast leaves this reference null,
   // which the fatal check catches before it is used.
   Ref<Chain::Leaf> leaf(dynamic_cast<Chain::Leaf*>(made.Get()));
   ASSERT_TRUE(leaf);
   // Shows that the calls below go through a stub and not straight to the served object.
   EXPECT_NE(dynamic_cast<Ostra::Stub*>(leaf.Get()), nullptr);
   EXPECT_EQ(leaf->GetType(), LeafType());
   EXPECT_EQ(leaf->GetMoRef()->GetId(), "leaf-1");

   // The inherited operations are called through base pointers to the same stub, so its overrides
   // must cover the root and middle levels too.
   Chain::Root* root = leaf.Get();
   std::string text;
   root->Echo("hello", text);
   EXPECT_EQ(text, "root: hello");
   std::string label;
   root->GetLabel(label);
   EXPECT_EQ(label, "served leaf");

   Chain::Middle* middle = leaf.Get();
   int sum = 0;
   middle->Add(2, 40, sum);
   EXPECT_EQ(sum, 42);

   leaf->Shout("hey", text);
   EXPECT_EQ(text, "hey!");
   int depth = 0;
   leaf->GetDepth(depth);
   EXPECT_EQ(depth, 3);
}

} // namespace
