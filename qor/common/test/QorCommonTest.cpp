// The start-up services with key and certificate files that the test makes.
#include "qor/common/QorCommon.h"

#include "lib/productState/productState.h"
#include "pelion/main/App.h"
#include "pelion/main/XmlConfig.h"
#include "pelion/system/ThreadPool.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorDirectories.h"
#include "qor/common/QorThreadData.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/SslTestCerts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using KelTest::ChildResult;
using KelTest::RunInChild;
using KelTest::ScratchDirectory;
using KelTest::WriteToStderr;
using Pelion::Ref;

void Report(const std::string& line) {
   const std::string text = line + "\n";
   WriteToStderr(text.data(), text.size());
}

bool Has(const ChildResult& child, const std::string& part) {
   return child.output.find(part) != std::string::npos;
}

std::string RunTool(const std::string& command) {
   std::string output;
   FILE* pipe = popen((command + " 2>&1").c_str(), "r");
   char buffer[512];
   while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
      output += buffer;
   }
   EXPECT_EQ(pipe != nullptr ? pclose(pipe) : -1, 0) << command << "\n" << output;
   return output;
}

// An SSL directory holding "tlx.key" and "tlx.crt".
class SslDirectory {
public:
   SslDirectory(const std::string& keyFile, const std::string& certFile) {
      if (!keyFile.empty()) std::filesystem::copy_file(keyFile, dir / "tlx.key");
      if (!certFile.empty()) std::filesystem::copy_file(certFile, dir / "tlx.crt");
   }
   const std::string& Path() const { return dir.Path(); }
   std::string operator/(const std::string& name) const { return dir / name; }

private:
   ScratchDirectory dir;
};

TEST(QordDefaultTovanVersion, TheFirstSettingStays) {
   ChildResult child = RunInChild([] {
      Qord_SetDefaultTovanVersion("tovan.version.version8");
      Qord_SetDefaultTovanVersion("tovan.version.version9");
      Report("version=" + Qord_GetDefaultTovanVersion());
   });
   EXPECT_TRUE(Has(child, "version=tovan.version.version8\n")) << child.output;
}

TEST(QordCertificateFilePath,
     DefaultsUnderTheConfigurationDirectoryOrUsesThePrefixAndSslDirectory) {
   ChildResult child = RunInChild([] {
      std::string text = "<ConfigRoot/>";
      Ref<Pelion::Service::Config> config;
      Pelion::Service::CreateXmlConfigFromString(&text, config);
      config->Load();
      QorConfig::SetConfig(config.Get());
      Qord_SetConfigDirectory("/etc/opt/zembla/kel");
      Report("key=" + Qord_CertificateFilePath(true));
      Report("cert=" + Qord_CertificateFilePath(false));
      QorConfig::SetString("qord.cert.prefix.ssl", "host");
      Qord_InitSSL("/d");
      Report("key=" + Qord_CertificateFilePath(true));
      Report("cert=" + Qord_CertificateFilePath(false));
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   for (const char* line :
        {"key=/etc/opt/zembla/kel/ssl/tlx.key\n", "cert=/etc/opt/zembla/kel/ssl/tlx.crt\n",
         "key=/d/host.key\n", "cert=/d/host.crt\n"}) {
      EXPECT_TRUE(Has(child, line)) << line << child.output;
   }
}

TEST(QordInitPelion, StartsTheApplicationWithItsIdentityAndThreadRecords) {
   ScratchDirectory dir;
   const std::string path = dir.Write(
       "kel.cfg", "<?xml version=\"1.0\"?>\n<ConfigRoot><log><directory>" + (dir / "log") +
                      "</directory><name>t</name><outputToConsole>false</"
                      "outputToConsole></log></ConfigRoot>\n");
   ChildResult child = RunInChild([&] {
      KelTest::DefaultLogCapture capture;
      Ref<Pelion::Service::Config> defaults;
      Pelion::Service::CreateScratchConfig(defaults);
      Report(std::string("init=") + (Qord_InitPelion(defaults.Get(), path) ? "true" : "false"));
      Report("product=" + std::string(ProductState_GetName()));
      Report("version=" + Qord_GetDefaultTovanVersion());
      Report(
          std::string("logged=") +
          (capture.Text().find("Log path: " + (dir / "log")) != std::string::npos ? "yes" : "no"));
      std::atomic<int> record{0};
      Pelion::Service::GetApp()->GetThreadPool()->QueueWork(
          [&record] { record = QorThreadData::Get() != nullptr ? 1 : 2; });
      for (int i = 0; i < 10000 && record == 0; ++i) {
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      Report("poolRecord=" + std::to_string(record.load()));
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   for (const char* line :
        {"init=true\n", "product=Zembla Kelvane\n", "version=tovan.version.version11\n",
         "logged=yes\n", "poolRecord=1\n"}) {
      EXPECT_TRUE(Has(child, line)) << line << child.output;
   }
}

TEST(QordInitPelion, AConfigurationWithAnXmlErrorFailsNamingTheFileAndLine) {
   ScratchDirectory dir;
   const std::string path = dir.Write("kel.cfg", "<?xml version=\"1.0\"?>\n<ConfigRoot>\n<a>\n");
   ChildResult child = RunInChild([&] {
      KelTest::DefaultLogCapture capture;
      Ref<Pelion::Service::Config> defaults;
      Pelion::Service::CreateScratchConfig(defaults);
      Report(std::string("init=") + (Qord_InitPelion(defaults.Get(), path) ? "true" : "false"));
      Report("log=" + capture.Text());
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   EXPECT_TRUE(Has(child, "init=false\n")) << child.output;
   EXPECT_TRUE(Has(child, "Failed reading " + path + ". Line 4. ")) << child.output;
}

class QordSslTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      files = new ScratchDirectory();
      protectedKey = *files / "protected.key";
      RunTool("openssl genrsa -aes256 -passout pass:secret -out " + protectedKey + " 2048");
      otherKey = *files / "other.key";
      RunTool("openssl genrsa -out " + otherKey + " 2048");
      // The file names read the prefix setting: an empty configuration gives the default.
      configText = new std::string("<ConfigRoot/>");
      Pelion::Service::CreateXmlConfigFromString(configText, config);
      config->Load();
      QorConfig::SetConfig(config.Get());
   }
   static void TearDownTestSuite() {
      QorConfig::SetConfig(nullptr);
      config = nullptr;
      delete configText;
      delete files;
   }

   static ScratchDirectory* files;
   static std::string protectedKey;
   static std::string otherKey;
   static std::string* configText;
   static Ref<Pelion::Service::Config> config;
};

ScratchDirectory* QordSslTest::files = nullptr;
std::string QordSslTest::protectedKey;
std::string QordSslTest::otherKey;
std::string* QordSslTest::configText = nullptr;
Ref<Pelion::Service::Config> QordSslTest::config;

TEST_F(QordSslTest, ContextsAndCertificateFromPresentFiles) {
   SslDirectory ssl(KelTest::TestCerts().key, KelTest::TestCerts().server);
   Qord_InitSSL(ssl.Path());
   Qord_InitSSLContexts();
   Ref<Pelion::Ssl::SSLContext> service = Qord_GetSSLContext();
   Ref<Pelion::Ssl::SSLContext> client = Qord_GetClientSSLContext();
   ASSERT_TRUE(service && client);
   EXPECT_TRUE(service->IsServiceContext());
   EXPECT_FALSE(client->IsServiceContext());
   ASSERT_TRUE(Qord_InitCertificate());
   EXPECT_EQ(Qord_GetCertificateThumbprint(), KelTest::ToolThumbprint(KelTest::TestCerts().server));
}

TEST_F(QordSslTest, CertificateStepFailsForMissingProtectedOrUnreadableFiles) {
   struct Case {
      const char* what;
      std::string key;
      std::string cert;
   };
   std::vector<Case> cases = {
       {"missing key", "", KelTest::TestCerts().server},
       {"missing certificate", KelTest::TestCerts().key, ""},
       {"wrong pass phrase", protectedKey, KelTest::TestCerts().server},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SslDirectory ssl(c.key, c.cert);
      Qord_InitSSL(ssl.Path());
      KelTest::DefaultLogCapture capture;
      EXPECT_FALSE(Qord_InitCertificate());
      EXPECT_NE(capture.Text().find("[QordCertificate] Failed to read certificate: "),
                std::string::npos)
          << capture.Text();
      EXPECT_NE(capture.Text().find(ssl.Path()), std::string::npos) << capture.Text();
   }
   SslDirectory unreadable(KelTest::TestCerts().key, KelTest::TestCerts().server);
   chmod((unreadable / "tlx.key").c_str(), 0);
   if (access((unreadable / "tlx.key").c_str(), R_OK) != 0) {
      Qord_InitSSL(unreadable.Path());
      EXPECT_FALSE(Qord_InitCertificate());
   }
}

TEST_F(QordSslTest, ContextsStopTheProcessWhenFilesCannotBeUsed) {
   struct Case {
      const char* what;
      std::string key;
      std::string cert;
   };
   const Case cases[] = {
       {"missing key", "", KelTest::TestCerts().server},
       {"wrong pass phrase", protectedKey, KelTest::TestCerts().server},
       {"key of another certificate", otherKey, KelTest::TestCerts().server},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SslDirectory ssl(c.key, c.cert);
      ChildResult child = RunInChild([&] {
         Qord_InitSSL(ssl.Path());
         Qord_InitSSLContexts();
         Report("survived");
      });
      EXPECT_TRUE(child.finished);
      EXPECT_FALSE(child.ExitedWith(0)) << child.output;
      EXPECT_FALSE(Has(child, "survived")) << child.output;
      EXPECT_TRUE(Has(child, "Failed to initialize the SSL context.")) << child.output;
   }
}

} // namespace
