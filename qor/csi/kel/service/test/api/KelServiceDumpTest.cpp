// The state dump: named dump files and the names refused, the header and the service object's
// section, the rate limit of requested dumps, and the dump writer's pieces.
#include "ostra/nalva/fault/SystemError.h"
#include "pelion/core/LogManager.h"
#include "qor/common/QorDirectories.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/csi/kel/service/EventText.h"
#include "qor/csi/kel/service/KelDumpWriter.h"
#include "qor/csi/kel/service/test/api/ServiceWorld.h"
#include "qor/csi/notifications/kelNotification/HostStateChange.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/RecordingWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace KelServiceTest {
namespace {

using namespace Csi::Notifications;

std::string InLogDirectory(const std::string& name) {
   return Qord_GetLogDirectory() + "/" + name;
}

// Each caller passes a name not used before in its child, because a dump is refused when the file
// exists.
std::string DumpOf(ServiceWorld& world, const std::string& name, int32_t reason) {
   world.service->Dump(name, reason);
   return KelTest::ReadFile(InLogDirectory(name));
}

// The dump with its time line taken out.
std::string WithoutTime(const std::string& dump) {
   // Cuts from "Time=" through the end of that line, so "BEGIN DUMP\nTime=x\nOpId=\n" becomes
   // "BEGIN DUMP\nOpId=\n". A dump without such a line comes back unchanged.
   const size_t at = dump.find("Time=");
   return at == std::string::npos ? dump
                                  : dump.substr(0, at) + dump.substr(dump.find('\n', at) + 1);
}

TEST(KelServiceDump, WritesOnlyANewFileNamedBareInTheLogDirectory) {
   InServiceChild([](ServiceWorld& world) {
      KelTest::DefaultLogCapture log;
      std::filesystem::create_directories(Qord_GetLogDirectory());
      std::ofstream(InLogDirectory("taken.txt")) << "kept";
      const std::string outside = Qord_GetLogDirectory() + "/../outside.txt";
      // The link points at a file that does not exist. An ordinary create would follow it and make
      // outside.txt next to the log directory, which the check further down would notice.
      ASSERT_EQ(symlink(outside.c_str(), InLogDirectory("link.txt").c_str()), 0);
      // Covers names with a path in them, the two directory names, the empty name, a file already
      // there and a link already there.
      const char* const refused[] = {"/x", "../x", "a/b", ".", "..", "", "taken.txt", "link.txt"};
      for (const char* name : refused) {
         SCOPED_TRACE(name);
         log.Clear();
         // An empty string still counts as a given name and is refused. Leaving the name out takes
         // an empty Optional, which sends the dump to the rolling files.
         EXPECT_THROW(world.service->DumpDebugInfo(std::string(name)),
                      Ostra::Fault::SystemError::Exception);
         EXPECT_EQ(log.Count("[KelService] Failed to create dump file "), 1) << log.Text();
      }
      // One character more than the 255 that Linux allows for a file name, so here creating the
      // file itself fails.
      EXPECT_THROW(world.service->DumpDebugInfo(std::string(256, 'n')),
                   Ostra::Fault::SystemError::Exception);
      // The existing file must be neither emptied nor added to by the refused dump.
      EXPECT_EQ(KelTest::ReadFile(InLogDirectory("taken.txt")), "kept");
      EXPECT_FALSE(std::filesystem::exists(outside));
      // Refusals leave no dump in progress behind.
      world.service->DumpDebugInfo(std::string("a.txt"));
      EXPECT_NE(KelTest::ReadFile(InLogDirectory("a.txt")).find("END DUMP\n\n\n"),
                std::string::npos);
   });
}

TEST(KelServiceDump, AUserDumpListsEverythingNewestEventFirst) {
   InServiceChild([](ServiceWorld& world) {
      world.SetClusterState(3);
      Ref<HostStateChange> slave(new HostStateChange());
      slave->hostId = "host-2";
      slave->state = 0;
      // The service learns of the slave through the notification, so the test needs no direct
      // access to its state.
      Notification<HostStateChange>::Notify(
          Ref<Notification<HostStateChange>>(new Notification<HostStateChange>(slave)));
      // This one notification feeds two sections of the dump: vm-1 under the protected vms and
      // /ds/1 under the locked datastores.
      Ref<InitialProtectedList> locked(new InitialProtectedList());
      locked->path = "/ds/1";
      locked->vmIds = {"vm-1"};
      Notification<InitialProtectedList>::Notify(
          Ref<Notification<InitialProtectedList>>(new Notification<InitialProtectedList>(locked)));
      world.PostEvent(1, "host-1:1:1");
      world.PostEvent(2, "host-1:1:2");
      // The expected event lines are formatted from the events the service returns, so the test
      // need not spell out their text. The list runs oldest first, which is why Get(1) stands
      // before Get(0) below.
      Ref<Ostra::DataArray<Tovan::Event::Event>> events;
      world.service->GetEvent(events);
      const std::string dump = DumpOf(world, "user.txt", 0);
      EXPECT_EQ(dump.find("BEGIN DUMP\nTime="), 0u) << dump;
      EXPECT_EQ(WithoutTime(dump), "BEGIN DUMP\nOpId=\nDump Reason=User\n"
                                   "\nMODULE=KelService \n"
                                   "Cluster state: 3 (Master)\n"
                                   "\nSlave states (1):\n\thost-2: Live\n"
                                   "\nProtected vms (1):\n\tvm-1\n"
                                   "\nUnprotect request vms (0):\n"
                                   "\nLocked datastores (1):\n\t/ds/1 owned=true\n"
                                   "\nEvents (2):\n\t" +
                                       Csi::FormatEvent(*events->Get(1)) + "\n\t" +
                                       Csi::FormatEvent(*events->Get(0)) + "\nEND DUMP\n\n\n");
   });
}

TEST(KelServiceDump, OtherDumpsListTheSlavesAndTheTwentyNewestEvents) {
   InServiceChild([](ServiceWorld& world) {
      world.SetClusterState(2);
      // With 25 events and room for 20, keys 6 to 25 are listed and 1 to 5 are left out. The
      // heading still gives the full count of 25.
      for (int32_t key = 1; key <= 25; ++key) {
         world.PostEvent(key, "host-1:1:" + std::to_string(key));
      }
      const std::string dump = DumpOf(world, "isolation.txt", 3);
      EXPECT_NE(dump.find("Dump Reason=Isolation\n"), std::string::npos);
      EXPECT_EQ(dump.find("Protected vms"), std::string::npos);
      EXPECT_NE(dump.find("\nEvents (25):\n"), std::string::npos) << dump;
      // The search text is fixed at both ends, by the tag's start and the line end, so key 16
      // cannot pass for 6, nor 15 or 25 for 5.
      EXPECT_NE(dump.find("tag=host-1:1:6\n"), std::string::npos) << dump;
      EXPECT_EQ(dump.find("tag=host-1:1:5\n"), std::string::npos) << dump;
      // A reason the dump has no name for, such as 9, is written as User.
      EXPECT_NE(DumpOf(world, "odd.txt", 9).find("Dump Reason=User\n"), std::string::npos);
   });
}

// Notes the reason of every dump and, once, asks for another dump while one is written.
class DumpReasons : public NotificationHandler<DumpStateChange>, public Pelion::ObjectImpl {
public:
   bool Handle(const Ref<Notification<DumpStateChange>>& notification) override {
      reasons.push_back(notification->GetChanges().front()->reason);
      if (requestDuring >= 0) {
         const int32_t reason = requestDuring;
         // Cleared before the request is made, so the dump that follows does not ask for yet
         // another one.
         requestDuring = -1;
         Csi::GetKelService()->RequestDump(reason);
      }
      return true;
   }
   std::vector<int32_t> reasons;
   // Negative means no request. Zero would not do, because 0 is a real reason, the user's.
   int32_t requestDuring = -1;
};

TEST(KelServiceRequestDump, FailoverIsolationAndPartitionDumpsComeOnceAnHour) {
   InServiceChild([](ServiceWorld& world) {
      // Requested dumps run as work items, and here they run when the test calls Advance, which
      // also moves the clock. Nothing is written between a request and the next Advance.
      CsiTest::ManualWorkItems items;
      items.Advance(1000000);
      Ref<DumpReasons> dumps(new DumpReasons());
      Notification<DumpStateChange>::AddListener(dumps.Get());
      // Time is counted in microseconds, so a minute is 60,000,000.
      constexpr int64_t kMinute = 60000000;

      // Two requests before the first run give one dump. The third comes after that run but within
      // the hour, so even a minute later the list still holds a single 3.
      world.service->RequestDump(3);
      world.service->RequestDump(3);
      items.Advance(0);
      world.service->RequestDump(3);
      items.Advance(kMinute);
      EXPECT_EQ(dumps->reasons, std::vector<int32_t>{3});
      // Not limited: at once.
      world.service->RequestDump(2);
      items.Advance(0);
      EXPECT_EQ(dumps->reasons, (std::vector<int32_t>{3, 2}));
      // The hour counts from the start of the last run, whatever its reason.
      items.Advance(30 * kMinute);
      // No dump with reason 4 has been made yet, but the run for reason 2 was 30 minutes ago, so
      // this request gives none.
      world.service->RequestDump(4);
      items.Advance(0);
      EXPECT_EQ(dumps->reasons.size(), 2u);
      // Asked for during a run: one more run after it, with the reason asked for.
      dumps->requestDuring = 2;
      world.service->RequestDump(0);
      // The first Advance writes the dump for 0, during which the handler asks for 2. The second
      // Advance writes that one.
      items.Advance(0);
      items.Advance(0);
      EXPECT_EQ(dumps->reasons, (std::vector<int32_t>{3, 2, 0, 2}));
      // Just over an hour after the last run, a limited reason gets its dump again.
      items.Advance(61 * kMinute);
      world.service->RequestDump(4);
      items.Advance(0);
      EXPECT_EQ(dumps->reasons.back(), 4);
      Notification<DumpStateChange>::RemoveListener(dumps.Get());
   });
}

// The dump writer over a logger whose entries a recording writer keeps, one piece each.
struct DumpWriterFixture {
   DumpWriterFixture() {
      // The call fills in the logger, which the dump writer then needs, so the two steps cannot
      // change places.
      Pelion::Service::CreateLoggerForWriter(entries.Get(), "entries", "DumpWriterTest",
                                             Pelion::Service::GetDefaultLogManager(), logger);
      writer = new KelDumpWriter(logger.Get());
   }
   void Write(const std::string& text) { writer->Write(text.data(), int32_t(text.size())); }
   // The message of each entry: the text after the entry's prefix up to its line end. A long
   // entry reaches the writer in several pieces; continuation lines begin with "--> ".
   std::vector<std::string> Messages() {
      const std::string text = entries->Text();
      std::vector<std::string> out;
      size_t start = 0;
      while (start < text.size()) {
         size_t end = text.find('\n', start);
         // Steps over line ends that belong to the same entry. When the line end is the last
         // character, comparing at the text's length is allowed and simply finds no match, which
         // ends the loop.
         while (end != std::string::npos && text.compare(end + 1, 4, "--> ") == 0) {
            end = text.find('\n', end + 1);
         }
         const std::string entry = text.substr(start, end - start);
         // Looks for the closing bracket from "[Originator" on, so a bracket earlier in the prefix
         // is not taken for it. The 2 skips the bracket and the blank.
         const size_t message = entry.find("] ", entry.find("[Originator")) + 2;
         out.push_back(entry.substr(message));
         start = end == std::string::npos ? text.size() : end + 1;
      }
      return out;
   }

   Ref<KelTest::RecordingWriter> entries{new KelTest::RecordingWriter()};
   Ref<Pelion::Service::Logger> logger;
   Ref<KelDumpWriter> writer;
};

TEST(KelDumpWriter, CutsItsPiecesAtLineEnds) {
   QorTest::RunInApp([] {
      {
         DumpWriterFixture fixture;
         fixture.Write("no line end");
         // Written text stays in the buffer until a flush, which then sends it even without a line
         // end.
         EXPECT_TRUE(fixture.Messages().empty());
         fixture.writer->Flush();
         EXPECT_EQ(fixture.Messages(), std::vector<std::string>{"no line end"});
      }
      {
         // The partial last line waits for the next message.
         DumpWriterFixture fixture;
         fixture.Write("one\ntwo\nthr");
         fixture.writer->Flush();
         fixture.Write("ee\n");
         fixture.writer->Flush();
         // The first message ends before the last line end, so "\nthr" stays behind. With "ee\n"
         // added it becomes "\nthree\n", and the next message is again cut before its last line
         // end. The logger puts "--> " in front of each continuation line.
         EXPECT_EQ(fixture.Messages(), (std::vector<std::string>{"one\n--> two", "\n--> three"}));
      }
      {
         // A piece too long for the buffer goes on its own after what was buffered.
         DumpWriterFixture fixture;
         fixture.Write("head\n");
         fixture.Write(std::string(10239, 'x'));
         fixture.Write("tail\n");
         fixture.writer->Flush();
         const std::vector<std::string> messages = fixture.Messages();
         ASSERT_EQ(messages.size(), 3u);
         EXPECT_EQ(messages[0], "head");
         EXPECT_EQ(messages[1], std::string(10239, 'x'));
         // The line end of "head\n" was held back while the long piece went out, and now opens the
         // message with "tail".
         EXPECT_EQ(messages[2], "\n--> tail");
      }
      {
         // The kept partial line does not fit beside the next piece: it goes out first.
         DumpWriterFixture fixture;
         fixture.Write("a\n" + std::string(6000, 'p'));
         // After "a" has gone out, the line end and 6000 characters are still kept. Together with
         // this piece that would be 12001, too much for the buffer, so the kept part becomes a
         // message of its own.
         fixture.Write(std::string(6000, 'q'));
         fixture.writer->Flush();
         const std::vector<std::string> messages = fixture.Messages();
         ASSERT_EQ(messages.size(), 3u);
         EXPECT_EQ(messages[0], "a");
         EXPECT_EQ(messages[1], "\n--> " + std::string(6000, 'p'));
         EXPECT_EQ(messages[2], std::string(6000, 'q'));
      }
   });
}

} // namespace
} // namespace KelServiceTest

namespace KelServiceTest {
namespace {

TEST(KelServiceDump, WithoutANameTheDumpGoesToTheRollingKelDumpFiles) {
   InServiceChild([](ServiceWorld& world) {
      world.service->DumpDebugInfo(Pelion::Optional<std::string>());
      std::string text;
      for (const auto& entry : std::filesystem::directory_iterator(Qord_GetLogDirectory())) {
         // A match at position 0 means the name begins with "kelDump". All such files are joined,
         // in whatever order the directory lists them, so the checks look for single markers and
         // not for their order.
         if (entry.path().filename().string().rfind("kelDump", 0) == 0) {
            text += KelTest::ReadFile(entry.path().string());
         }
      }
      EXPECT_NE(text.find("BEGIN DUMP"), std::string::npos) << text;
      EXPECT_NE(text.find("MODULE=KelService "), std::string::npos) << text;
      EXPECT_NE(text.find("END DUMP"), std::string::npos) << text;
   });
}

} // namespace
} // namespace KelServiceTest
