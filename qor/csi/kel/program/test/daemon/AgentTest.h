// The kel program run as root in mount and network namespaces of its own
// (testsupport/kel-namespace), on scratch folders bound over its fixed paths, with a TLS
// listener on localhost:443 in place of the host agent.
#pragma once

#include "ChildProgram.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace KelDaemonTest {

// "<config>...</config>" with `body` inside.
std::string AgentConfig(const std::string& body);

class AgentTest : public ::testing::Test {
protected:
   static void SetUpTestSuite();
   // Skips the test unless it runs as root; lays out the agent's folders: a "kel.cfg" at
   // info level, the TLS key, certificate and CA file, the PID and log folders and the
   // result filter's table.
   void SetUp() override;
   // Ends what the test started (by id) and removes the namespaces.
   void TearDown() override;

   // The scratch folder bound over the agent's fixed `path`.
   std::string Bound(const std::string& path) const { return dir.Path() + "/root" + path; }
   std::string ConfigFile() const { return Bound("/etc/opt/zembla/kel") + "/kel.cfg"; }
   std::string PidFile() const { return Bound("/var/run/zembla") + "/zembla-kel.PID"; }
   std::string SslFile(const std::string& name) const {
      return Bound("/etc/zembla/ssl") + "/" + name;
   }

   void StartNamespace();
   // The process that holds the namespaces.
   pid_t NamespaceHolder() const;
   // The command line that runs `command` in the namespaces.
   std::vector<std::string> InNamespace(const std::vector<std::string>& command) const;
   // The stand-in host agent on port 443 with the agent's own certificate, once it serves; it
   // runs until the test ends.
   // `certFile` replaces the certificate (of the same key).
   void StartHostAgent(const std::string& hostJson = R"({"host": {"name": "host-1"}})",
                       const std::string& certFile = "");
   // The kel program with these arguments.
   std::unique_ptr<ChildProgram> StartAgent(const std::vector<std::string>& arguments = {});
   // Started, and its main thread in the run loop.
   std::unique_ptr<ChildProgram> StartRunningAgent();

   KelTest::ScratchDirectory dir;

private:
   void RunScript(const std::string& command);

   bool namespaceUp = false;
   std::unique_ptr<ChildProgram> hostAgent;
   mode_t savedUmask = 0;
};

// The line the pool logs when the main thread enters the run loop.
constexpr char kRunLoopLine[] = "Main thread queue created.";

} // namespace KelDaemonTest
