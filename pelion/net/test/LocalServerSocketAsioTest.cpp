// The AF_UNIX client and server sockets: data, peer credentials, the socket file's mode and
// removal, stale files, path length limits, and the path resolver.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/net/LocalAddressResolver.h"
#include "pelion/net/NamedPipeBindingInfo.h"
#include "pelion/net/NamedPipeClientStream.h"
#include "pelion/net/NamedPipeServer.h"
#include "pelion/net/StaleSocketFile.h"
#include "pelion/net/test/SocketObjectTestSupport.h"
#include "pelion/net/test/SocketTestSupport.h"
#include "testsupport/ScratchDirectory.h"

#include <boost/system/system_error.hpp>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <typeinfo>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;
using namespace KelTest;

// Runs the local sockets of the system factory against real socket files in a scratch directory.
// The fixture's helpers create a server, create a client, or turn a failed connect into an errno,
// and the free functions here inspect or plant files behind the library's back. A server's file
// appears when the server is created and goes when it is closed, so most tests check the path
// between those two steps. The last test drives the path resolver alone, with no server behind it.
bool Exists(const std::string& path) {
   struct stat entry;
   // lstat looks at the entry itself, so a symbolic link counts as present even when its target is
   // gone.
   return lstat(path.c_str(), &entry) == 0;
}

mode_t ModeOf(const std::string& path) {
   struct stat entry {};
   EXPECT_EQ(lstat(path.c_str(), &entry), 0) << path;
   EXPECT_TRUE(S_ISSOCK(entry.st_mode)) << path;
   // The mask keeps the setuid, setgid and sticky bits too, so a comparison with 0777 also shows
   // that none of them is set.
   return entry.st_mode & 07777;
}

// A socket file whose socket is gone, as a server that died leaves it.
void LeaveStaleSocket(const std::string& path) {
   // bind creates the file and close does not unlink it, which is what leaves the stale entry. The
   // socket never listens, so a later connect finds a file but is refused.
   int fd = socket(AF_UNIX, SOCK_STREAM, 0);
   sockaddr_un address{};
   address.sun_family = AF_UNIX;
   // Strictly less: the zeroed array keeps at least one zero byte after the copied path, which
   // ends the string.
   ASSERT_LT(path.size(), sizeof address.sun_path);
   memcpy(address.sun_path, path.data(), path.size());
   ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
   close(fd);
}

class LocalServerSocketAsioTest : public SocketTest {
protected:
   // A path that cannot be bound makes the factory call throw, and the exception passes through to
   // the test.
   Ref<NamedPipeServer> NewServer(const std::string& path, int32_t flags = 0) {
      Ref<NamedPipeServer> server;
      GetSystemFactory()->CreateLocalServerSocket(path, flags, server);
      return server;
   }
   Ref<NamedPipeClientStream> NewClient(const std::string& path) {
      Ref<NamedPipeClientStream> client;
      GetSystemFactory()->CreateLocalClientSocket(path, 0, client);
      return client;
   }
   // errno of a connect to `path` that failed with a system error; 0 when it connected.
   int ConnectError(const std::string& path) {
      // Creation stands outside the try, so the errno returned is one that Connect itself
      // reported. An exception of another type escapes and fails the test.
      Ref<NamedPipeClientStream> client = NewClient(path);
      try {
         client->Connect();
      } catch (const SystemException& e) {
         return e.GetErrorNumber();
      }
      client->Close();
      return 0;
   }

   // Each test runs on a fresh fixture, so names such as "s" and "stale" can be reused between
   // tests.
   KelTest::ScratchDirectory directory;
};

TEST_F(LocalServerSocketAsioTest, DataAndThePeersUser) {
   const std::string path = directory / "s";
   Ref<NamedPipeServer> server = NewServer(path);
   Ref<NamedPipeClientStream> client = NewClient(path);
   CallRecorder connected;
   // Started without waiting, because this same thread has to go on to the blocking Accept.
   client->AsyncConnect(connected.Connect<NamedPipeClientStream>());
   Ref<Stream> accepted;
   server->Accept(accepted);
   EXPECT_EQ(MessageOf(connected.First()), "");

   client->Write("hello", 5);
   char buffer[8];
   // The buffer holds 8 bytes and 5 were sent: Read returns what has arrived and does not wait to
   // fill the buffer.
   EXPECT_EQ(accepted->Read(buffer, sizeof buffer), 5);
   EXPECT_EQ(std::string(buffer, 5), "hello");

   Ref<BindingInfo> local, peer;
   accepted->QueryBindingInfo(typeid(NamedPipeBindingInfo), local, peer);
   NamedPipeBindingInfo* localPipe = dynamic_cast<NamedPipeBindingInfo*>(local.Get());
   NamedPipeBindingInfo* peerPipe = dynamic_cast<NamedPipeBindingInfo*>(peer.Get());
   ASSERT_NE(localPipe, nullptr);
   ASSERT_NE(peerPipe, nullptr);
   EXPECT_EQ(localPipe->GetPath(), path);
   EXPECT_EQ(localPipe->GetPeerUserName(), "");
   // Client and server live in this process, so the peer's user is our own effective user. An id
   // without a passwd entry gives null, hence the check before the name is used.
   const passwd* me = getpwuid(geteuid());
   ASSERT_NE(me, nullptr);
   EXPECT_EQ(peerPipe->GetPeerUserName(), me->pw_name);

   client->Close();
   // The peer's close reads as 0 bytes, not as an exception.
   EXPECT_EQ(accepted->Read(buffer, sizeof buffer), 0);
   accepted->Close();
   server->Close();
}

TEST_F(LocalServerSocketAsioTest, SocketFileModeFollowsTheFlagAndCloseRemovesIt) {
   // The umask belongs to the whole process, so it is pinned just while the files are created.
   // With 022, 0777 & ~022 gives the 0755 expected of the plain server; flag 8 has to yield 0777
   // in spite of it.
   const mode_t previous = umask(022);
   Ref<NamedPipeServer> open = NewServer(directory / "open", 8);
   Ref<NamedPipeServer> plain = NewServer(directory / "plain", 0);
   umask(previous);
   EXPECT_EQ(ModeOf(directory / "open"), 0777u);
   EXPECT_EQ(ModeOf(directory / "plain"), 0755u);

   open->Close();
   plain->Close();
   EXPECT_FALSE(Exists(directory / "open"));
   EXPECT_FALSE(Exists(directory / "plain"));
   // A second Close, with the file already gone, must not throw.
   plain->Close();
}

TEST_F(LocalServerSocketAsioTest, SecondServerOnALivePathIsRefused) {
   const std::string path = directory / "s";
   Ref<NamedPipeServer> first = NewServer(path);
   try {
      NewServer(path);
      ADD_FAILURE() << "second server";
   } catch (const ResourceInUseException& e) {
      // rfind from position 0 tests for a prefix; the rest of the text holds a pointer that
      // differs from run to run.
      EXPECT_EQ(std::string(e.what()).rfind("Resource is already in use: <acceptor p:0x", 0), 0u)
          << e.what();
   }
   // The first one still serves.
   EXPECT_TRUE(Exists(path));
   // Finding the file is not enough: a connect shows that it still leads to the first server's
   // listening socket.
   EXPECT_EQ(ConnectError(path), 0);
   first->Close();
   EXPECT_FALSE(Exists(path));
}

TEST_F(LocalServerSocketAsioTest, AnyFileAtThePathRefusesTheServerAndStays) {
   // A socket a dead server left is its caller's to remove: the server takes nothing away.
   const std::string stale = directory / "stale";
   LeaveStaleSocket(stale);
   EXPECT_THROW(NewServer(stale), ResourceInUseException);
   EXPECT_TRUE(Exists(stale));
   // Once the caller has removed the file, the same path can be bound again.
   ASSERT_TRUE(RemoveStaleSocketFile(stale));
   Ref<NamedPipeServer> server = NewServer(stale);
   EXPECT_EQ(ConnectError(stale), 0);
   server->Close();

   const std::string regular = directory / "regular";
   std::ofstream(regular) << "keep me";
   const std::string target = directory / "target";
   LeaveStaleSocket(target);
   const std::string link = directory / "link";
   // The link leads to a stale socket, so a server that followed it would meet a removable file.
   // Both the link and its target have to survive.
   ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
   const std::string folder = directory / "folder";
   ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
   for (const std::string& path : {regular, link, folder}) {
      SCOPED_TRACE(path);
      EXPECT_THROW(NewServer(path), ResourceInUseException);
      EXPECT_TRUE(Exists(path));
   }
   EXPECT_TRUE(Exists(target));
   std::ifstream kept(regular);
   std::string content;
   std::getline(kept, content);
   // Reading the text back shows that the file was not truncated or replaced, which its mere
   // presence would not.
   EXPECT_EQ(content, "keep me");

   // The removal on its own: only a socket nobody listens on.
   EXPECT_TRUE(RemoveStaleSocketFile(target));
   EXPECT_FALSE(Exists(target));
   // Nothing is left at the path by now, and that reports false instead of throwing.
   EXPECT_FALSE(RemoveStaleSocketFile(target));
   EXPECT_FALSE(RemoveStaleSocketFile(regular));
}

TEST_F(LocalServerSocketAsioTest, PathsUpTo107BytesWork) {
   const std::string base = directory / "";
   ASSERT_LT(base.size(), 100u);
   // Pads the name to exactly 107 bytes: a base of 20 bytes gets 87 letters. On Linux sun_path has
   // 108 bytes, one of them for the terminating zero, so one letter more no longer fits.
   const std::string longest = base + std::string(107 - base.size(), 'p');
   const std::string tooLong = longest + "q";
   Ref<NamedPipeServer> server = NewServer(longest);
   EXPECT_EQ(ConnectError(longest), 0);
   server->Close();

   try {
      NewServer(tooLong);
      ADD_FAILURE() << "bound";
   } catch (const boost::system::system_error& e) {
      EXPECT_EQ(e.code().value(), ENAMETOOLONG);
   }
   // The server's failure arrives as a Boost exception, the client's as a SystemException with the
   // same errno.
   EXPECT_EQ(ConnectError(tooLong), ENAMETOOLONG);
   EXPECT_EQ(log->Count("Failed to create socket"), 1);
}

TEST_F(LocalServerSocketAsioTest, ClientWithoutListenerFailsOnceWithoutRetry) {
   // No file at all gives ENOENT; the stale file below exists without a listener and gives
   // ECONNREFUSED.
   EXPECT_EQ(ConnectError(directory / "nobody"), ENOENT);
   EXPECT_EQ(log->Count("Failed to connect socket"), 1);
   const std::string stale = directory / "stale";
   LeaveStaleSocket(stale);

   Ref<NamedPipeClientStream> client = NewClient(stale);
   CallRecorder calls;
   client->AsyncConnect(calls.Connect<NamedPipeClientStream>());
   CallRecorder::Call call = calls.First();
   SystemException* error = dynamic_cast<SystemException*>(call.error.get());
   ASSERT_NE(error, nullptr) << MessageOf(call);
   EXPECT_EQ(error->GetErrorNumber(), ECONNREFUSED);
   // Waits out the whole interval for a second callback, which a retry would cause.
   EXPECT_FALSE(calls.WaitFor(2, kMustNotHappen));
   // The count runs over the whole test: one failure from "nobody" and one from the stale file.
   EXPECT_EQ(log->Count("Failed to connect socket"), 2);
}

TEST_F(LocalServerSocketAsioTest, PendingAcceptsOfBothFormsAreCancelledByClose) {
   Ref<NamedPipeServer> server = NewServer(directory / "s");
   CallRecorder calls;
   // This one accept takes two callbacks, and Close has to complete both, the socket's before the
   // stream's.
   server->AsyncAccept(calls.Socket<ServerSocket>(), calls.StreamOf());
   server->Close();
   ASSERT_TRUE(calls.WaitFor(2));
   std::vector<CallRecorder::Call> made = calls.Calls();
   EXPECT_EQ(made[0].name, "socket");
   EXPECT_EQ(made[1].name, "stream");
   EXPECT_EQ(MessageOf(made[1]), "Operation was canceled");

   CallRecorder late;
   // An accept begun after Close reports its error through the callback; it does not throw here.
   server->AsyncAccept(late.Accept<ServerSocket>());
   EXPECT_TRUE(dynamic_cast<InvalidStateException*>(late.First().error.get()) != nullptr);
}

TEST_F(LocalServerSocketAsioTest, ResolverHandsOutItsOneEndpointUntilResolvedAgain) {
   Ref<LocalAddressResolver> resolver = new LocalAddressResolver("/tmp/x.sock");
   const std::string text = resolver->ToString();
   EXPECT_EQ(text.rfind("<resolver p:0x", 0), 0u) << text;
   EXPECT_NE(text.find(", '/tmp/x.sock'>"), std::string::npos) << text;

   Ref<StreamSocketObject> socket;
   EXPECT_TRUE(resolver->NextSocket(nullptr, socket));
   EXPECT_TRUE(socket);
   Ref<SocketAcceptorObject> acceptor;
   SocketAddressResolver::SocketFactory factory;
   int32_t priority = 0;
   // NextSocket has used up the single endpoint, and both Next calls draw on it, so there is
   // nothing for an acceptor until Resolve.
   EXPECT_FALSE(resolver->NextAcceptor(acceptor, factory, priority));
   resolver->Resolve();
   EXPECT_TRUE(resolver->NextAcceptor(acceptor, factory, priority));
   // Starts at 0 above, so 1 shows that the call wrote it.
   EXPECT_EQ(priority, 1);
   Ref<StreamSocketObject> made;
   factory(made);
   EXPECT_TRUE(made);

   std::shared_ptr<int> calls = std::make_shared<int>(0);
   ThreadTestFlag done;
   // The count goes up before the flag is raised, so it can be read once the wait returns.
   resolver->AsyncResolve([calls, &done](const boost::system::error_code& error) {
      EXPECT_FALSE(error);
      ++*calls;
      done.Raise();
   });
   EXPECT_TRUE(done.WaitFor(kMustHappen));
   EXPECT_EQ(*calls, 1);
}

} // namespace
