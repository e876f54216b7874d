// Listeners on a TCP port and on a socket path with a stale socket, a live socket, a regular
// file and a link in the way, plain and with TLS.
#include "qor/common/QorListener.h"

#include "pelion/core/Exception.h"
#include "pelion/main/XmlConfig.h"
#include "pelion/net/TCPServerSocket.h"
#include "pelion/net/test/SocketTestSupport.h"
#include "pelion/ssl/SSLServerSocket.h"
#include "qor/common/QorCommon.h"
#include "qor/common/QorConfig.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/SslTestCerts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

using KelTest::ScratchDirectory;
using Pelion::Ref;
using Pelion::System::ServerSocket;

int UnixSocket(const std::string& path, bool listening) {
   int fd = socket(AF_UNIX, SOCK_STREAM, 0);
   sockaddr_un address{};
   address.sun_family = AF_UNIX;
   memcpy(address.sun_path, path.data(), path.size());
   EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
   if (listening) {
      EXPECT_EQ(listen(fd, 4), 0);
   }
   return fd;
}

bool Connects(const std::string& path) {
   int fd = socket(AF_UNIX, SOCK_STREAM, 0);
   sockaddr_un address{};
   address.sun_family = AF_UNIX;
   memcpy(address.sun_path, path.data(), path.size());
   bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
   close(fd);
   return connected;
}

bool IsSocket(const std::string& path) {
   struct stat entry;
   return lstat(path.c_str(), &entry) == 0 && S_ISSOCK(entry.st_mode);
}

class QorListenerTest : public Pelion::System::Testing::SocketTest {
protected:
   ScratchDirectory dir;
};

bool ConnectsToLoopback(uint16_t port) {
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_port = htons(port);
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
   close(fd);
   return connected;
}

TEST_F(QorListenerTest, ListensOnALoopbackPort) {
   const uint16_t port = KelTest::FreeLoopbackPort();
   Ref<ServerSocket> listener;
   QorOstra::CreateListener(false, port, "", listener);
   EXPECT_NE(dynamic_cast<Pelion::System::TCPServerSocket*>(listener.Get()), nullptr);
   EXPECT_TRUE(ConnectsToLoopback(port));
   // The port is taken now: a second listener fails.
   Ref<ServerSocket> second;
   EXPECT_THROW(QorOstra::CreateListener(false, port, "", second), Pelion::Exception);
   listener->Close();
}

TEST_F(QorListenerTest, ReplacesAStaleSocketAndSaysSoOnce) {
   const std::string path = dir / "kel.sock";
   close(UnixSocket(path, false));
   KelTest::DefaultLogCapture capture;
   Ref<ServerSocket> listener;
   QorOstra::CreateListener(false, -1, path, listener);
   EXPECT_TRUE(Connects(path));
   const std::string text = capture.Text();
   const std::string warning = "[QorOstra] Found previous domain socket " + path + ". Removing...";
   EXPECT_NE(text.find(warning), std::string::npos) << text;
   EXPECT_EQ(text.find(warning), text.rfind(warning)) << text;
   listener->Close();
}

TEST_F(QorListenerTest, LeavesWhatIsNotAStaleSocketAndFails) {
   const std::string live = dir / "live.sock";
   const int liveFd = UnixSocket(live, true);
   const std::string file = dir.Write("file.sock", "precious");
   const std::string link = dir / "link.sock";
   std::filesystem::create_symlink(file, link);
   for (const std::string& path : {live, file, link}) {
      SCOPED_TRACE(path);
      KelTest::DefaultLogCapture capture;
      Ref<ServerSocket> listener;
      EXPECT_THROW(QorOstra::CreateListener(false, -1, path, listener), Pelion::Exception);
      EXPECT_FALSE(listener);
      EXPECT_EQ(capture.Text().find("Removing..."), std::string::npos) << capture.Text();
   }
   EXPECT_TRUE(IsSocket(live));
   EXPECT_TRUE(Connects(live));
   EXPECT_EQ(KelTest::ReadFile(file), "precious");
   EXPECT_TRUE(std::filesystem::is_symlink(link));
   close(liveFd);
}

TEST_F(QorListenerTest, TlsWrapsTheSocketInTheServiceContext) {
   const std::string path = dir / "tls.sock";
   ScratchDirectory ssl;
   std::filesystem::copy_file(KelTest::TestCerts().key, ssl / "tlx.key");
   std::filesystem::copy_file(KelTest::TestCerts().server, ssl / "tlx.crt");
   std::string text = "<ConfigRoot/>";
   Ref<Pelion::Service::Config> config;
   Pelion::Service::CreateXmlConfigFromString(&text, config);
   config->Load();
   Pelion::Service::Config* previous = QorConfig::SetConfig(config.Get());
   Qord_InitSSL(ssl.Path());
   Qord_InitSSLContexts();
   QorConfig::SetConfig(previous);
   Ref<ServerSocket> listener;
   QorOstra::CreateListener(true, -1, path, listener);
   EXPECT_NE(dynamic_cast<Pelion::Ssl::SSLServerSocket*>(listener.Get()), nullptr);
   EXPECT_TRUE(Connects(path));
   listener->Close();
}

} // namespace
