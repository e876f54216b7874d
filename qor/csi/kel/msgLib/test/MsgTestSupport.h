// What the message layer's tests share: frames built byte by byte, a raw loopback client and
// server, a record of callbacks, and a forked child with the application, its pool and the
// layer started (plain or over TLS with the test certificates).
#pragma once

#include "pelion/main/App.h"
#include "pelion/system/ThreadPool.h"
#include "qor/common/QorCommon.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/msgLib/MsgLib.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/SslTestCerts.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace MsgTest {

// A frame header as the wire carries it: total length and type, little-endian.
inline std::string Header(uint32_t length, uint32_t type) {
   const unsigned char bytes[8] = {
       uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24),
       uint8_t(type),   uint8_t(type >> 8),   uint8_t(type >> 16),   uint8_t(type >> 24)};
   return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}
inline std::string Frame(uint32_t type, const std::string& body) {
   return Header(uint32_t(body.size() + 8), type) + body;
}

// A message of the layer with `body` filled in.
inline Pelion::Ref<MsgLib::Msg> MakeMsg(uint32_t type, const std::string& body) {
   Pelion::Ref<MsgLib::Msg> msg(new MsgLib::Msg(uint32_t(body.size()), type));
   body.copy(msg->GetBody(), body.size());
   return msg;
}

// "<type>:<body>" of a received message.
inline std::string Describe(MsgLib::Msg* msg) {
   return std::to_string(msg->GetType()) + ":" + std::string(msg->GetBody(), msg->GetBodyLength());
}

// A blocking loopback TCP client whose receives give up after ten seconds. Each send goes out
// at once (no Nagle delay).
class RawClient {
public:
   // The socket alone, for a test that connects later.
   RawClient() : fd(socket(AF_INET, SOCK_STREAM, 0)) {
      timeval limit{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
   }
   explicit RawClient(uint32_t port) : RawClient() { EXPECT_TRUE(Connect(port)); }
   ~RawClient() { close(fd); }
   RawClient(const RawClient&) = delete;
   RawClient& operator=(const RawClient&) = delete;

   // Connects from `address` (another loopback address than the default 127.0.0.1).
   bool BindTo(const char* address) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, address, &local.sin_addr);
      return bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
   }
   bool Connect(uint32_t port) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(uint16_t(port));
      return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
   }
   void Send(const std::string& bytes) {
      size_t sent = 0;
      while (sent < bytes.size()) {
         const ssize_t got = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
         if (got <= 0) {
            ADD_FAILURE() << "send failed after " << sent << " bytes";
            return;
         }
         sent += size_t(got);
      }
   }
   // No more bytes from this end.
   void EndSending() { shutdown(fd, SHUT_WR); }
   // True when the other end closed: the next receive sees the end (or a reset), not data
   // and not the time limit.
   bool SeesEnd() {
      char byte;
      const ssize_t got = recv(fd, &byte, 1, 0);
      return got == 0 || (got < 0 && errno == ECONNRESET);
   }
   // The local port, as the server sees the peer.
   uint32_t LocalPort() const {
      sockaddr_in address{};
      socklen_t length = sizeof address;
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
      return ntohs(address.sin_port);
   }

   const int fd;
};

// A raw client bound to `address` (a loopback address) and connected to `port`.
inline std::unique_ptr<RawClient> ConnectFrom(const char* address, uint32_t port) {
   auto client = std::make_unique<RawClient>();
   EXPECT_TRUE(client->BindTo(address));
   EXPECT_TRUE(client->Connect(port));
   return client;
}

// A loopback listener served by hand: the test reads what a connection sent.
class RawServer {
public:
   explicit RawServer(int backlog = 4) : fd(socket(AF_INET, SOCK_STREAM, 0)) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
      EXPECT_EQ(listen(fd, backlog), 0);
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
      port = ntohs(address.sin_port);
   }
   ~RawServer() { close(fd); }
   RawServer(const RawServer&) = delete;
   RawServer& operator=(const RawServer&) = delete;

   // The next connection, -1 when none came within ten seconds.
   int Accept() {
      pollfd entry{fd, POLLIN, 0};
      if (poll(&entry, 1, 10000) != 1) {
         return -1;
      }
      const int connection = accept(fd, nullptr, nullptr);
      timeval limit{10, 0};
      setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      return connection;
   }
   // Exactly `size` bytes from `connection`, fewer when it ended or went silent.
   static std::string Receive(int connection, size_t size) {
      std::string data(size, '\0');
      size_t got = 0;
      while (got < size) {
         const ssize_t part = recv(connection, data.data() + got, size - got, 0);
         if (part <= 0) {
            break;
         }
         got += size_t(part);
      }
      data.resize(got);
      return data;
   }

   const int fd;
   uint32_t port = 0;
};

// When each client saw the other end close (what came before is read and dropped); empty
// for those still open at `deadline`.
inline std::vector<std::optional<std::chrono::steady_clock::time_point>>
WaitForEnds(const std::vector<std::unique_ptr<RawClient>>& clients,
            std::chrono::steady_clock::time_point deadline) {
   using Clock = std::chrono::steady_clock;
   std::vector<std::optional<Clock::time_point>> ends(clients.size());
   for (size_t open = clients.size(); open > 0 && Clock::now() < deadline;) {
      std::vector<pollfd> watched;
      std::vector<size_t> which;
      for (size_t i = 0; i < clients.size(); ++i) {
         if (!ends[i]) {
            watched.push_back({clients[i]->fd, POLLIN, 0});
            which.push_back(i);
         }
      }
      if (poll(watched.data(), watched.size(), 50) <= 0) {
         continue;
      }
      const Clock::time_point now = Clock::now();
      for (size_t k = 0; k < watched.size(); ++k) {
         if (watched[k].revents == 0) {
            continue;
         }
         char buffer[4096];
         const ssize_t got = recv(watched[k].fd, buffer, sizeof buffer, MSG_DONTWAIT);
         if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            ends[which[k]] = now;
            --open;
         }
      }
   }
   return ends;
}

using Events = QorTest::Events;

// Connections an accept callback took, handed to the test one by one.
class AcceptedConnections {
public:
   void Add(MsgConnection* connection) {
      std::lock_guard<std::mutex> hold(mutex);
      waiting.emplace_back(connection);
      changed.notify_all();
   }
   // The oldest one not taken yet; null when none came within the time.
   Pelion::Ref<MsgConnection> Take(std::chrono::milliseconds timeout = KelTest::kMustHappen) {
      std::unique_lock<std::mutex> hold(mutex);
      if (!changed.wait_for(hold, timeout, [this] { return !waiting.empty(); })) {
         return nullptr;
      }
      Pelion::Ref<MsgConnection> first = std::move(waiting.front());
      waiting.pop_front();
      return first;
   }

private:
   std::mutex mutex;
   std::condition_variable changed;
   std::deque<Pelion::Ref<MsgConnection>> waiting;
};

// An accept callback that keeps each connection in `accepted` and gives it a dead-connection
// callback adding "dead" to `events`.
inline MsgLib::AcceptCallback KeepingAcceptor(std::shared_ptr<AcceptedConnections> accepted,
                                              std::shared_ptr<Events> events) {
   return [accepted, events](MsgLib::Acceptor*, MsgConnection* connection,
                             MsgLib::DeadCallback& dead) {
      accepted->Add(connection);
      dead = [events](MsgConnection*) { events->Add("dead"); };
   };
}

// A plain or TLS acceptor on a free loopback port that keeps its connections; those from
// addresses `isHost` accepts are admitted as the cluster's hosts'.
struct TestAcceptor {
   explicit TestAcceptor(const MsgLib::HostAddressCheck& isHost = {}) {
      port = uint32_t(KelTest::FreeLoopbackPort());
      MsgLib::CreateAcceptor("127.0.0.1", port, KeepingAcceptor(accepted, events), isHost,
                             acceptor);
   }
   ~TestAcceptor() { acceptor->Close(); }

   std::shared_ptr<AcceptedConnections> accepted = std::make_shared<AcceptedConnections>();
   std::shared_ptr<Events> events = std::make_shared<Events>();
   Pelion::Ref<MsgLib::Acceptor> acceptor;
   uint32_t port = 0;
};

// The files the TLS set-up reads: the test key and server certificate under the names the
// runtime looks for.
class TlsFiles {
public:
   TlsFiles() {
      const KelTest::SslTestCerts& certs = KelTest::TestCerts();
      std::filesystem::copy_file(certs.key, dir / "tlx.key");
      std::filesystem::copy_file(certs.server, dir / "tlx.crt");
   }
   const std::string& Path() const { return dir.Path(); }

private:
   KelTest::ScratchDirectory dir;
};

// The thumbprint of the certificate every TLS end of the tests presents.
inline std::string TestThumbprint() {
   static const std::string thumbprint = KelTest::ToolThumbprint(KelTest::TestCerts().server);
   return thumbprint;
}

// Runs `body` in a forked child with the application started, the calling thread enlisted
// in its pool, SIGPIPE ignored and the message layer initialised and started; with TLS the
// process's contexts come from the test key and certificate.
inline void RunWithMsgLib(bool useSSL, const std::function<void()>& body,
                          const std::string& extraConfig = "") {
   TlsFiles tls;
   TestThumbprint();
   QorTest::RunInApp(
       [&] {
          signal(SIGPIPE, SIG_IGN);
          Pelion::Service::GetApp()->GetThreadPool()->EnlistThread();
          if (useSSL) {
             Qord_InitSSL(tls.Path());
             Qord_InitSSLContexts();
          }
          MsgLib::Init(useSSL);
          MsgLib::Start();
          body();
       },
       extraConfig);
}

} // namespace MsgTest
