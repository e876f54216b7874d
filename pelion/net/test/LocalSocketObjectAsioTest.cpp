// AF_UNIX socket and acceptor objects: the socket file's mode and removal, the peer's
// credentials and the descriptions.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/net/LocalAcceptorObjectAsio.h"
#include "pelion/net/LocalBindingInfoAsio.h"
#include "pelion/net/LocalSocketObjectAsio.h"
#include "pelion/net/NamedPipeBindingInfo.h"
#include "pelion/net/TCPSocketObjectAsio.h"
#include "pelion/net/test/SocketObjectTestSupport.h"
#include "pelion/net/test/StreamTestSupport.h"
#include "pelion/system/AuthTokenHelperPosix.h"
#include "testsupport/ScratchDirectory.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;
using Local = boost::asio::local::stream_protocol;

// Tests the acceptor and socket objects directly on the fixture's io context, without the factory
// or stream classes above them. Listen takes an acceptor as far as listening, which creates its
// socket file; tests then connect, describe, close or drop it and look at what remains on disk.
// Asynchronous results are collected in CodeOutcome objects, whose Wait yields the error code, so
// a false value means success.
class LocalSocketObjectAsioTest : public StreamTest {
protected:
   Ref<LocalAcceptorObjectAsio> Listen(const std::string& path, bool worldAccessible) {
      Ref<LocalAcceptorObjectAsio> acceptor =
          new LocalAcceptorObjectAsio(Io(), Local::endpoint(path), worldAccessible);
      acceptor->Open();
      // This is the step that creates the file and throws when the path is taken, so the test of a
      // taken path performs these steps by hand.
      acceptor->BindAndListen();
      return acceptor;
   }

   KelTest::ScratchDirectory directory;
};

mode_t ModeOf(const std::string& path) {
   struct stat status {};
   EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
   // Keeps the permission bits alone; unlike lstat, the stat above would follow a link.
   return status.st_mode & 0777;
}

bool Exists(const std::string& path) {
   struct stat status {};
   return lstat(path.c_str(), &status) == 0;
}

// The umask of the test, restored at the end.
class Umask {
public:
   // umask sets the new mask and returns the old one in a single call, so the constructor needs no
   // separate read.
   explicit Umask(mode_t mask) : previous(umask(mask)) {}
   // Runs on an early return from a failed assertion as well, so the process-wide mask does not
   // leak into later tests.
   ~Umask() { umask(previous); }

private:
   const mode_t previous;
};

TEST_F(LocalSocketObjectAsioTest, SocketFileModeFollowsTheUmaskUnlessWorldAccessible) {
   Umask mask(022);
   struct Case {
      const char* name;
      bool worldAccessible;
      mode_t mode;
   };
   // Under the mask 022 a private file gets 0777 & ~022 = 0755, while a world-accessible one must
   // reach 0777 regardless.
   const Case cases[] = {{"private", false, 0755}, {"world", true, 0777}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = directory / c.name;
      Ref<LocalAcceptorObjectAsio> acceptor = Listen(path, c.worldAccessible);
      EXPECT_EQ(ModeOf(path), c.mode);
      acceptor->Close();
      EXPECT_FALSE(Exists(path));
      // Closing again after the file is gone must not throw.
      acceptor->Close();
   }
}

TEST_F(LocalSocketObjectAsioTest, DescribedWhileAnotherThreadCloses) {
   Ref<LocalAcceptorObjectAsio> acceptor = Listen(directory / "described", false);
   // The helper closes the acceptor itself and then expects its handle to be -1, so no Close
   // follows here.
   DescribeWhileClosing(*acceptor);
}

TEST_F(LocalSocketObjectAsioTest, AnExistingFileIsNeitherReplacedNorRemoved) {
   const std::string path = directory / "taken";
   Ref<LocalAcceptorObjectAsio> first = Listen(path, false);
   Ref<LocalAcceptorObjectAsio> second =
       new LocalAcceptorObjectAsio(Io(), Local::endpoint(path), false);
   // Opening does not touch the path yet; the conflict shows up in BindAndListen.
   second->Open();
   try {
      second->BindAndListen();
      FAIL() << "bound";
   } catch (const boost::system::system_error& failure) {
      EXPECT_EQ(failure.code(), boost::asio::error::address_in_use);
   }
   // This acceptor never bound the path, so its Close must leave the first one's file alone.
   second->Close();
   EXPECT_TRUE(Exists(path));
   first->Close();
   EXPECT_FALSE(Exists(path));

   // Destroyed without Close: the file stays for its owner to remove.
   { Ref<LocalAcceptorObjectAsio> dropped = Listen(path, false); }
   // Removal is tied to Close, not to the destructor: the last reference went at the end of the
   // block, yet the file is still there.
   EXPECT_TRUE(Exists(path));
}

TEST_F(LocalSocketObjectAsioTest, AcceptedConnectionKnowsThePeersUser) {
   const std::string path = directory / "peer";
   Ref<LocalAcceptorObjectAsio> acceptor = Listen(path, false);
   Ref<BindingInfo> listening;
   acceptor->GetBindingInfo(listening);
   EXPECT_EQ(listening->ToString(), "<UNIX '" + path + "'>");

   Ref<LocalSocketObjectAsio> server = new LocalSocketObjectAsio(Io());
   CodeOutcome accepted;
   // Accept and connect are both started before either is waited for, since one thread plays both
   // sides.
   acceptor->AsyncAccept(server.Get(), accepted.Completion());
   Ref<LocalSocketObjectAsio> client = new LocalSocketObjectAsio(Io(), Local::endpoint(path));
   CodeOutcome connected;
   client->AsyncConnect(connected.Completion());
   ASSERT_FALSE(connected.Wait());
   ASSERT_FALSE(accepted.Wait());

   Ref<BindingInfo> local;
   Ref<BindingInfo> peer;
   const std::type_info* type = nullptr;
   server->GetBindingInfo(type, local, peer);
   // GetBindingInfo sets the pointer to the kind of description it gives: the general pipe type,
   // although the objects are of the Asio class.
   EXPECT_EQ(*type, typeid(NamedPipeBindingInfo));
   auto* localInfo = dynamic_cast<LocalBindingInfoAsio*>(local.Get());
   auto* peerInfo = dynamic_cast<LocalBindingInfoAsio*>(peer.Get());
   ASSERT_NE(localInfo, nullptr);
   ASSERT_NE(peerInfo, nullptr);
   EXPECT_EQ(localInfo->GetPath(), path);
   // The local side carries the path but no user: uid -1, an empty name and no token helper.
   EXPECT_EQ(localInfo->GetUid(), -1);
   EXPECT_EQ(localInfo->GetPeerUserName(), "");
   Ref<AuthTokenHelper> nobody;
   localInfo->GetPeerUser(nobody);
   EXPECT_FALSE(nobody);
   // The client is this very process, so the peer's uid has to be our own.
   EXPECT_EQ(peerInfo->GetUid(), static_cast<int32_t>(getuid()));
   EXPECT_EQ(peerInfo->GetPeerUserName(), getpwuid(getuid())->pw_name);

   // Once closed, neither end is known any more: the fields stand in.
   server->Close();
   // The same query on a closed socket still succeeds, but with an empty path and uid -1.
   server->GetBindingInfo(type, local, peer);
   EXPECT_EQ(local->ToString(), "<UNIX ''>");
   EXPECT_EQ(dynamic_cast<LocalBindingInfoAsio*>(peer.Get())->GetUid(), -1);
   client->Close();
   acceptor->Close();
}

TEST_F(LocalSocketObjectAsioTest, RefusesAPeerOfAnotherProtocolAndAMissingFile) {
   const std::string path = directory / "strict";
   Ref<LocalAcceptorObjectAsio> acceptor = Listen(path, false);
   Ref<TCPSocketObjectAsio> tcpPeer = new TCPSocketObjectAsio(Io(), boost::asio::ip::tcp::v4());
   CodeOutcome never;
   // The wrong socket type is refused by an exception from the call itself, so the outcome is
   // never waited for.
   EXPECT_THROW(acceptor->AsyncAccept(tcpPeer.Get(), never.Completion()), TypeMismatchException);
   acceptor->Close();

   Ref<LocalSocketObjectAsio> client =
       new LocalSocketObjectAsio(Io(), Local::endpoint(directory / "absent"));
   CodeOutcome missing;
   client->AsyncConnect(missing.Completion());
   // Constructing a client for an absent path succeeds; the error arrives with the completion of
   // the connect.
   EXPECT_EQ(missing.Wait(), boost::system::errc::no_such_file_or_directory);
}

} // namespace
