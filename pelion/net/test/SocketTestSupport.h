// What the TCP and AF_UNIX socket tests share: a recorder of connect and accept callbacks,
// socket-option reads through the kernel, a free loopback port and the keep-alive records
// put back after each test.
#pragma once

#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/Logger.h"
#include "pelion/core/Ref.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/TcpKeepAliveSettings.h"
#include "pelion/net/GenericStream.h"
#include "pelion/net/Stream.h"
#include "pelion/net/TCPClientSocket.h"
#include "pelion/net/TCPServerSocket.h"
#include "pelion/net/test/StreamTestSupport.h"
#include "pelion/system/IoLogger.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/Waits.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Pelion::System::Testing {

// The calls of connect or accept callbacks: in order, each with a copy of its exception and
// the stream it got. Shared with the callbacks, so a test that gives up leaves nothing
// dangling.
class CallRecorder {
public:
   struct Call {
      std::string name;
      std::shared_ptr<Exception> error;
      Ref<Stream> stream;
   };

   template <typename S>
   Functor<void, S*, Exception*> Connect(const std::string& name = "connect") {
      std::shared_ptr<Recorded> calls = this->calls;
      return [calls, name](S*, Exception* error) { Record(*calls, name, error, nullptr); };
   }
   template <typename S>
   Functor<void, S*, Exception*, Stream*> Accept(const std::string& name = "accept") {
      std::shared_ptr<Recorded> calls = this->calls;
      return [calls, name](S*, Exception* error, Stream* stream) {
         Record(*calls, name, error, stream);
      };
   }
   template <typename S> Functor<void, S*, Exception*> Socket(const std::string& name = "socket") {
      return Connect<S>(name);
   }
   Functor<void, Stream*, Exception*> StreamOf(const std::string& name = "stream") {
      std::shared_ptr<Recorded> calls = this->calls;
      return
          [calls, name](Stream* stream, Exception* error) { Record(*calls, name, error, stream); };
   }

   // True once `count` calls arrived within the deadline.
   bool WaitFor(size_t count, std::chrono::milliseconds timeout = KelTest::kMustHappen) {
      return calls->WaitFor(count, timeout);
   }
   std::vector<Call> Calls() { return calls->All(); }
   Call First() {
      EXPECT_TRUE(WaitFor(1));
      const std::vector<Call> all = calls->All();
      return all.empty() ? Call() : all.front();
   }

private:
   // The callbacks may outlive the recorder.
   using Recorded = KelTest::RecordedValues<Call>;
   static void Record(Recorded& calls, const std::string& name, Exception* error, Stream* stream) {
      calls.Add(Call{name, std::shared_ptr<Exception>(error ? error->Clone() : nullptr),
                     Ref<Stream>(stream)});
   }
   std::shared_ptr<Recorded> calls = std::make_shared<Recorded>();
};

inline std::string MessageOf(const CallRecorder::Call& call) {
   return call.error ? call.error->what() : "";
}

// The descriptor under a stream of the socket classes.
inline int DescriptorOf(Stream* stream) {
   GenericStream* generic = dynamic_cast<GenericStream*>(stream);
   EXPECT_NE(generic, nullptr);
   return generic ? generic->GetNativeHandle() : -1;
}

// An int socket option as the kernel reports it.
inline int IntOption(int descriptor, int level, int name) {
   int value = -1;
   socklen_t length = sizeof value;
   EXPECT_EQ(getsockopt(descriptor, level, name, &value, &length), 0) << name;
   return value;
}

// A server on a loopback port, a client connected to it and the accepted stream, all from
// the system factory.
struct TcpConnection {
   Ref<TCPServerSocket> server;
   Ref<TCPClientSocket> client;
   Ref<Stream> accepted;
   int32_t port = 0;

   // Through AsyncConnect (which applies the client keep-alive settings) or Connect.
   explicit TcpConnection(bool asyncConnect, const std::string& host = "127.0.0.1") {
      GetSystemFactory()->CreateTCPServerSocket(server);
      GetSystemFactory()->CreateTCPClientSocket(client);
      port = KelTest::FreeLoopbackPort();
      server->Bind(host, port);
      CallRecorder calls;
      if (asyncConnect) {
         client->AsyncConnect(host, port, calls.Connect<TCPClientSocket>());
         server->Accept(accepted);
         EXPECT_EQ(MessageOf(calls.First()), "");
      } else {
         server->AsyncAccept(calls.Accept<ServerSocket>());
         client->Connect(host, port);
         CallRecorder::Call call = calls.First();
         EXPECT_EQ(MessageOf(call), "");
         accepted = call.stream;
      }
      EXPECT_TRUE(accepted);
   }
   ~TcpConnection() {
      if (client) client->Close();
      if (accepted) accepted->Close();
      if (server) server->Close();
   }
};

// A pool for the sockets, the default logger's warnings in the log capture; the keep-alive
// records and the log levels are put back as they were.
class SocketTest : public StreamTest {
protected:
   void SetUp() override {
      StreamTest::SetUp();
      savedClient = GetClientKeepAliveSettings();
      savedServer = GetServerKeepAliveSettings();
      savedDefaultLevel = Service::GetDefaultLogger()->level;
      savedIoLevel = GetIoLogger()->level;
      if (savedDefaultLevel < Service::kLogWarning) {
         Service::GetDefaultLogger()->level = Service::kLogWarning;
      }
   }
   void TearDown() override {
      SetClientKeepAliveSettings(savedClient);
      SetServerKeepAliveSettings(savedServer);
      Service::GetDefaultLogger()->level = savedDefaultLevel;
      GetIoLogger()->level = savedIoLevel;
      StreamTest::TearDown();
   }

   static TcpKeepAliveSettings Enabled(int64_t idleUs, int64_t probeUs, int32_t count) {
      TcpKeepAliveSettings settings;
      settings.enabled = true;
      settings.idleTimeUs = idleUs;
      settings.probeTimeUs = probeUs;
      settings.probeCount = count;
      return settings;
   }

private:
   TcpKeepAliveSettings savedClient;
   TcpKeepAliveSettings savedServer;
   int32_t savedDefaultLevel = 0;
   int32_t savedIoLevel = 0;
};

} // namespace Pelion::System::Testing
