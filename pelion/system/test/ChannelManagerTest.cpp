// Channels: who receives what, the tree of channels and their removal.
#include "pelion/system/test/PoolTestSupport.h"

#include "pelion/system/ChannelManager.h"
#include "pelion/system/ThreadPoolFair.h"

#include <cstdlib>

namespace Pelion::Service {
namespace {

using KelTest::kMustHappen;
using KelTest::WaitUntil;

// Opens readers and writers on slash paths of a ChannelManager and checks which readers a write
// reaches and how the channels hang together. Reader callbacks append strings to one list under a
// mutex; a test writes, waits for an expected count of entries, then compares the list. The shape
// of the tree is read back from the manager's ToString text, which names channels, parents and
// counters. The fixture's pool must be running with the test thread enlisted before a test writes.
class Note : public ObjectImpl {
public:
   explicit Note(std::string text) : text(std::move(text)) {}
   static Ref<Object> Make(const std::string& text) { return Ref<Object>(new Note(text)); }
   const std::string text;
};

// Deliveries run on a fair pool that the test thread is enlisted in, as writers must be.
class ChannelTest : public testing::Test {
protected:
   ChannelTest() {
      System::ThreadPoolFair::Create(nullptr, control.Get(), pool);
      // Enlisting needs the pool that Create has just stored, and it must be done before a test
      // body writes.
      pool->EnlistThread();
   }
   ~ChannelTest() override {
      // Shutdown comes first, while the members that reader callbacks use still exist and the test
      // thread is still enlisted. The fixture drops its reference to the pool before asking the
      // control whether all threads have ended.
      pool->Shutdown();
      pool->DelistThread();
      pool = nullptr;
      EXPECT_TRUE(control->WaitUntilAllEnded());
   }

   // A reader whose deliveries are noted as "<tag>:<text>".
   Ref<ChannelReader> Reader(const std::string& path, const std::string& tag, bool tree = false) {
      Ref<ChannelReader> reader;
      manager->CreateReader(
          path,
          [this, tag](ChannelReader*, Object* object) {
             // Deliveries do not run on the test thread's schedule, so the list is guarded. The
             // callback captures the fixture itself, which therefore has to outlive the
             // deliveries.
             std::lock_guard<std::mutex> hold(mutex);
             // The cast gives null for an object of another class, so tests may post nothing but
             // Notes to these readers.
             received.push_back(tag + ":" + dynamic_cast<Note*>(object)->text);
          },
          tree, reader);
      return reader;
   }
   Ref<ChannelWriter> Writer(const std::string& path) {
      Ref<ChannelWriter> writer;
      manager->CreateWriter(path, writer);
      return writer;
   }
   // Waits until `count` deliveries arrived and nothing is left to deliver.
   std::vector<std::string> Received(size_t count) {
      // The count is a minimum. Also waiting for zero triggered channels gives a surplus delivery
      // time to show up, so that comparing the whole list catches it.
      EXPECT_TRUE(WaitUntil([&] {
         std::lock_guard<std::mutex> hold(mutex);
         return received.size() >= count &&
                manager->ToString().find("numTriggered=0\n") != std::string::npos;
      }));
      // The list is not cleared between calls, so counts add up over a test: two entries, then
      // four more, means asking for 2 and later for 6.
      std::lock_guard<std::mutex> hold(mutex);
      return received;
   }
   // The address of the channel's object and of its parent, read from the manager's text.
   std::pair<uint64_t, uint64_t> Addresses(const std::string& path) {
      std::string text = manager->ToString();
      // The space on either side keeps "/a/" from matching the line of "/a/b/". The path must be
      // given with its closing slash, as the manager prints it.
      size_t at = text.find(" name=" + path + " ");
      if (at == std::string::npos) {
         // A zero own address means that the channel does not exist, whereas a zero parent alone
         // means that it has no ancestor.
         return {0, 0};
      }
      // If the channel is on the first line, rfind gives npos, and adding one wraps to 0, the
      // start of the text.
      size_t lineStart = text.rfind('\n', at) + 1;
      // Skipping the 3 characters of ":0x", and below the 9 of "parent=0x", lands on the first
      // hexadecimal digit; strtoull stops at the first character that is not one.
      size_t own = text.find(":0x", lineStart) + 3;
      size_t parent = text.find("parent=0x", at) + 9;
      return {strtoull(text.c_str() + own, nullptr, 16),
              strtoull(text.c_str() + parent, nullptr, 16)};
   }

   Ref<System::Testing::RecordingThreadControl> control{
       new System::Testing::RecordingThreadControl()};
   Ref<System::ThreadPoolFair> pool;
   Ref<ChannelManager> manager{new ChannelManager()};
   std::mutex mutex;
   std::vector<std::string> received;
};

TEST_F(ChannelTest, AReaderGetsOnlyWhatIsPostedAfterItWasCreated) {
   Ref<ChannelReader> early = Reader("/a", "early");
   Ref<ChannelWriter> writer = Writer("/a/");
   writer->Write(Note::Make("first"), false);
   // Created before the delivery may have run, still too late for "first".
   Ref<ChannelReader> late = Reader("/a/", "late");
   writer->Write(Note::Make("second"), false);
   std::vector<std::string> got = Received(3);
   // The order in which two readers get their notes is not part of this test, so the list is
   // sorted first.
   std::sort(got.begin(), got.end());
   EXPECT_EQ(got, (std::vector<std::string>{"early:first", "early:second", "late:second"}));
   EXPECT_EQ(early->GetName(), "/a/");
   early->Close();
   late->Close();
   writer->Close();
}

TEST_F(ChannelTest, TreeReadersHearTheChannelsBelowThemOnceAfterTheirReaders) {
   Ref<ChannelReader> plain = Reader("/a/", "plain");
   Ref<ChannelReader> tree = Reader("/a/", "tree", true);
   Ref<ChannelReader> below = Reader("/a/b/", "below");
   Ref<ChannelReader> deeper = Reader("/a/b/c/", "deeper");
   Ref<ChannelWriter> middle = Writer("/a/b/");
   middle->Write(Note::Make("one"), false);
   // Compared unsorted, because the channel's own reader must come before the tree reader above
   // it. The plain reader of the parent and the reader further down get nothing.
   EXPECT_EQ(Received(2), (std::vector<std::string>{"below:one", "tree:one"}));

   // To the descendants as well: each channel's readers, the tree reader once.
   Ref<ChannelWriter> top = Writer("/a");
   top->Write(Note::Make("all"), true);
   std::vector<std::string> got = Received(6);
   // The first two entries belong to the write of "one" and were checked above. The rest are
   // sorted, since the order among channels is left open.
   std::vector<std::string> second(got.begin() + 2, got.end());
   std::sort(second.begin(), second.end());
   EXPECT_EQ(second,
             (std::vector<std::string>{"below:all", "deeper:all", "plain:all", "tree:all"}));
   for (Ref<ChannelReader>* reader : {&plain, &tree, &below, &deeper}) {
      (*reader)->Close();
   }
   top->Close();
   middle->Close();
}

TEST_F(ChannelTest, AWriteNobodyCanHearIsDropped) {
   Ref<ChannelReader> plainAbove = Reader("/q/", "above");
   Ref<ChannelWriter> writer = Writer("/q/r/");
   writer->Write(Note::Make("lost"), false);
   // Checked without waiting: had the write been queued for anyone, the channel would count as
   // triggered.
   EXPECT_NE(manager->ToString().find("numTriggered=0\n"), std::string::npos);
   Ref<ChannelReader> tree = Reader("/q/", "tree", true);
   writer->Write(Note::Make("heard"), false);
   // The exact list also shows that "lost" was not kept for the tree reader created after it.
   EXPECT_EQ(Received(1), (std::vector<std::string>{"tree:heard"}));
   plainAbove->Close();
   tree->Close();
   writer->Close();
}

TEST_F(ChannelTest, ChannelsHangFromTheirNearestExistingAncestor) {
   Ref<ChannelWriter> ab = Writer("/a/b/");
   Ref<ChannelWriter> a = Writer("/a/");
   // The deeper channel was created first, without a parent, so creating "/a/" must hang the
   // existing channel below the new one.
   EXPECT_EQ(Addresses("/a/b/").second, Addresses("/a/").first);
   EXPECT_EQ(Addresses("/a/").second, 0u);
   Ref<ChannelWriter> abc = Writer("/a/b/c");
   EXPECT_EQ(Addresses("/a/b/c/").second, Addresses("/a/b/").first);
   ab->Close();
   EXPECT_EQ(Addresses("/a/b/").first, 0u);
   // Removing the middle channel must pass its child on to the next ancestor still there.
   EXPECT_EQ(Addresses("/a/b/c/").second, Addresses("/a/").first);
   a->Close();
   abc->Close();
   EXPECT_EQ(manager->ToString().find("name="), std::string::npos);
}

TEST_F(ChannelTest, AChannelWithADeliveryRunningOutlivesItsEndpoints) {
   Ref<ChannelReader> reader = Reader("/d/", "reader");
   Ref<ChannelWriter> writer = Writer("/d/");
   writer->Write(Note::Make("x"), false);
   writer->Close();
   EXPECT_EQ(Received(1), (std::vector<std::string>{"reader:x"}));
   reader->Close();
   // Polled, because the end of a running delivery may remove the channel a little after the last
   // Close returns.
   EXPECT_TRUE(
       WaitUntil([&] { return manager->ToString().find("name=/d/") == std::string::npos; }));
}

TEST_F(ChannelTest, PathsMustBeginWithASlash) {
   Ref<ChannelWriter> writer;
   EXPECT_THROW(manager->CreateWriter("x", writer), InvalidArgumentException);
   EXPECT_THROW(manager->CreateWriter("", writer), InvalidArgumentException);
   Ref<ChannelWriter> one = Writer("/x");
   Ref<ChannelWriter> same = Writer("/x/");
   // Two writers on one channel show that "/x" and "/x/" name the same path.
   EXPECT_NE(manager->ToString().find("name=/x/ parent=0x00000000 numReaders=0 numTreeReaders=0 "
                                      "numWriters=2"),
             std::string::npos);
   one->Close();
   same->Close();
}

} // namespace
} // namespace Pelion::Service
