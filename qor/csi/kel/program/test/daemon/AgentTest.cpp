// The kel program run as root in mount and network namespaces of its own.
#include "AgentTest.h"

#include "ostra/Array.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/nalva/Nalva.h"
#include "qor/common/QorXml.h"
#include "testsupport/SslTestCerts.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace KelDaemonTest {

namespace {

// A table of one default: the result filter refuses an empty one.
std::string ResultFilterTable() {
   Pelion::Ref<Ostra::DataArray<Ostra::KeyAnyValue>> table(
       new Ostra::DataArray<Ostra::KeyAnyValue>());
   Pelion::Ref<Ostra::KeyAnyValue> entry(new Ostra::KeyAnyValue());
   entry->SetKey("DiskBlockInfo/mapLength");
   entry->SetValue(Ostra::Primitive<long long>::Create(0).Get());
   table->Append(entry.Get());
   return QorOstra::SerializeToXml(table.Get(), "tovan.version.version11", false);
}

} // namespace

std::string AgentConfig(const std::string& body) {
   return "<config>" + body + "</config>\n";
}

void AgentTest::SetUpTestSuite() {
   Ostra::InitTypes();
}

void AgentTest::SetUp() {
   // GTEST_SKIP returns from SetUp and keeps the test body from running, but googletest still
   // calls TearDown, which therefore makes the same check.
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root: the agent runs in mount and network namespaces of its own";
   }
   // The PID file's mode is 0644 before the umask.
   savedUmask = umask(022);
   const KelTest::SslTestCerts& certs = KelTest::TestCerts();
   KelTest::WriteFile(dir.Write("root/etc/opt/zembla/kel/kel.cfg"),
                      AgentConfig("<log><level>info</level></log>"));
   KelTest::WriteFile(dir.Write("root/etc/zembla/ssl/tlx.key"), KelTest::ReadFile(certs.key));
   KelTest::WriteFile(dir.Write("root/etc/zembla/ssl/tlx.crt"), KelTest::ReadFile(certs.server));
   KelTest::WriteFile(dir.Write("root/etc/zembla/ssl/castore.pem"),
                      KelTest::ReadFile(certs.caCert));
   KelTest::WriteFile(dir.Write("root/opt/zembla/kel/kel/qorResultFilter.xml"),
                      ResultFilterTable());
   // The agent does not need the PID folder to start, but without it logs a warning and writes no
   // PID file.
   std::filesystem::create_directories(Bound("/var/run/zembla"));
   std::filesystem::create_directories(Bound("/var/log/zembla"));
}

void AgentTest::TearDown() {
   // After a skip the umask was never changed and savedUmask still holds its initial 0; going on
   // would set the test process's umask to 0.
   if (geteuid() != 0) {
      return;
   }
   hostAgent.reset();
   if (namespaceUp) {
      RunScript("stop");
   }
   umask(savedUmask);
}

// The assertions return from this function only: a caller goes on after a failed script, with the
// failure recorded in the test.
void AgentTest::RunScript(const std::string& command) {
   ChildProgram script({KEL_NAMESPACE_SCRIPT, command, dir.Path()});
   ASSERT_TRUE(script.WaitForExit()) << "kel-namespace " << command << " did not end";
   ASSERT_TRUE(script.ExitedWith(0)) << "kel-namespace " << command << ": " << script.Err();
}

void AgentTest::StartNamespace() {
   RunScript("start");
   // Set even when the script failed, so that TearDown also runs "stop" on what a partial start
   // may have left.
   namespaceUp = true;
}

// Needs StartNamespace first, since the number is read from the scratch folder's "ns/holder";
// std::stol throws when the file holds no number.
pid_t AgentTest::NamespaceHolder() const {
   return static_cast<pid_t>(std::stol(KelTest::ReadFile(dir / "ns/holder")));
}

// Puts the script's "exec" call in front: {"/bin/true"} becomes {script, "exec", scratch folder,
// "/bin/true"}.
std::vector<std::string> AgentTest::InNamespace(const std::vector<std::string>& command) const {
   std::vector<std::string> line = {KEL_NAMESPACE_SCRIPT, "exec", dir.Path()};
   line.insert(line.end(), command.begin(), command.end());
   return line;
}

void AgentTest::StartHostAgent(const std::string& hostJson, const std::string& certFile) {
   const std::string home = dir.Path() + "/kovd";
   std::filesystem::create_directories(home + "/state");
   KelTest::WriteFile(home + "/host.json", hostJson);
   hostAgent = std::make_unique<ChildProgram>(
       InNamespace({KOVD_STANDIN_PATH, "--host", home + "/host.json", "--state", home + "/state",
                    "--port", "443", "--cert", certFile.empty() ? SslFile("tlx.crt") : certFile,
                    "--key", SslFile("tlx.key")}));
   // Waits for the listening line so that an agent started next finds the port open. On failure
   // hostAgent stays set and TearDown still ends it.
   ASSERT_TRUE(hostAgent->WaitForOutput("listening 443")) << hostAgent->Err();
}

// Returns without waiting for the agent to get anywhere. The caller owns the child, and dropping
// the pointer kills it if it still runs.
std::unique_ptr<ChildProgram> AgentTest::StartAgent(const std::vector<std::string>& arguments) {
   std::vector<std::string> command = {KEL_PROGRAM_PATH};
   command.insert(command.end(), arguments.begin(), arguments.end());
   return std::make_unique<ChildProgram>(InNamespace(command));
}

std::unique_ptr<ChildProgram> AgentTest::StartRunningAgent() {
   std::unique_ptr<ChildProgram> agent = StartAgent();
   // ASSERT_TRUE cannot be used in a function that returns a value, so callers check HasFailure()
   // before they rely on the agent.
   EXPECT_TRUE(agent->WaitForOutput(kRunLoopLine)) << agent->Out() << agent->Err();
   return agent;
}

} // namespace KelDaemonTest
