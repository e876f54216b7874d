// Fuzz driver: requests of the agent's API through the SOAP request handler into the agent's
// adapter server, with the access checker on or off, to the agent's managers. The first byte
// chooses: bit 0 the checker on, bit 1 a session logged in as the management server's user.
// Every request is answered once; with the checker on and nobody logged in, never with a
// result.
#include "fuzz/FuzzSupport.h"
#include "ostra/EnvelopeHandlerImpl.h"
#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "ostra/soapServer/OstraSoapRequestHandler.h"
#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/http/SessionImpl.h"
#include "pelion/main/App.h"
#include "pelion/soap/Reply.h"
#include "pelion/soap/SoapRequest.h"
#include "pelion/system/ThreadHooks.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "qor/common/QorLro.h"
#include "qor/common/QorLroList.h"
#include "qor/common/QorTask.h"
#include "qor/common/QorThreadData.h"
#include "qor/csi/kel/service/HostAgentConnected.h"
#include "qor/csi/kel/service/KelAccessChecker.h"
#include "qor/csi/kel/service/KelAdapterServer.h"
#include "qor/csi/kel/service/KelDebugManager.h"
#include "qor/csi/kel/service/KelMoTaskManager.h"
#include "qor/csi/kel/service/KelOstra.h"
#include "qor/csi/kel/service/KelProfileManager.h"
#include "qor/csi/kel/service/KelSessionAuthData.h"
#include "qor/csi/kel/service/LogsvcManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Pelion::Ref;

// The body, handed out in the reads asked for, each completed as pool work.
class BodyRequest : public Pelion::Soap::SoapRequest, public Pelion::ObjectImpl {
public:
   explicit BodyRequest(std::string body) : body(std::move(body)) {}

   bool GetSoapAction(std::string& out) const override {
      // The quotes are part of the value, as a SOAPAction header carries its URI in quotes.
      out = "\"urn:csi/1.0\"";
      return true;
   }
   bool GetUserAgent(std::string&) const override { return false; }
   bool GetClientHeader(std::string&) const override { return false; }
   void AsyncRead(void* buffer, int32_t length, const ReadCompletion& done) override {
      // Capped by what is left, so a body of 10 bytes read 8 at a time completes with 8, then 2,
      // then 0; the zero is how the end of the body shows.
      const size_t count = std::min(body.size() - position, static_cast<size_t>(length));
      std::copy_n(body.data() + position, count, static_cast<char*>(buffer));
      // Advanced before the completion is queued, since that may run on another thread and ask for
      // the next read straight away.
      position += count;
      // Captured by the queued work, though its code never names it, to keep this request alive
      // until the completion has run.
      Ref<BodyRequest> self(this);
      Pelion::System::GetCurrentThreadPool()->QueueWork(
          [self, done, count] { done(nullptr, static_cast<int32_t>(count)); });
   }

private:
   const std::string body;
   // Not atomic and not locked: the reads must follow one another, each asked for only after the
   // one before has completed.
   size_t position = 0;
};

// Notes how the request ended: 200 for a result, 500 for a fault.
class NotedReply : public Pelion::Soap::Reply, public Pelion::ObjectImpl {
public:
   void Write(const void*, int32_t) override {}
   void Close() override {}
   void FinishResult() override { Finish(200); }
   void FinishFault() override { Finish(500); }
   // Preparing a fault is not an answer; only the finishing calls and SendFault count.
   void PrepareFault() override {}
   void PrepareFaultWithoutKeepAlive() override {}
   void SendFault(const std::string&, const std::string&, const std::string&) override {
      Finish(500);
   }

   int Status() const { return status.load(); }
   int Answers() const { return answers.load(); }

private:
   void Finish(int code) {
      // Stored before the count goes up, so a thread that sees an answer also sees its status. A
      // second finish would overwrite the status but leave the count at 2.
      status = code;
      ++answers;
   }
   // Atomic because the request may be finished on a pool thread while the fuzzing thread polls.
   std::atomic<int> status{0};
   std::atomic<int> answers{0};
};

struct Served {
   Ref<Ostra::OstraSoapRequestHandler> checked;
   Ref<Ostra::OstraSoapRequestHandler> unchecked;
};

// Builds one whole chain: the SOAP handler passes bodies to the envelope handler, which calls the
// adapter server, where the checker is added as a validator. The two chains differ only in the
// checker's flag.
Ref<Ostra::OstraSoapRequestHandler> HandlerFor(bool checking) {
   Ref<KelAdapterServer> server(new KelAdapterServer({"csi.KelService::login"}));
   Ref<KelAccessChecker> checker(new KelAccessChecker(checking));
   server->AddValidator(checker.Get());
   Ref<Ostra::OstraSoapRequestHandler> handler(
       new Ostra::OstraSoapRequestHandler(Pelion::Service::GetDefaultLogger(), nullptr));
   Ref<Pelion::Soap::BodyHandler> body;
   Ostra::CreateEnvelopeHandler(Pelion::Service::GetDefaultLogger(), server.Get(),
                                Ostra::GetVersion("csi.version.version1"), "", body);
   handler->AddBodyHandler(body.Get());
   return handler;
}

// The application, the operation scheduler and the managers, once per process.
Served& Start() {
   // Allocated and never deleted, so no destructor takes the handlers down at process exit while
   // pool threads may still be running.
   static Served* served = [] {
      // A writable array, since mkdtemp replaces the X's in place.
      char folder[] = "/tmp/kel-fuzz-csi-XXXXXX";
      KelFuzz::Check(mkdtemp(folder) != nullptr, "scratch folder created");
      const std::string config = std::string(folder) + "/kel.cfg";
      FILE* file = std::fopen(config.c_str(), "w");
      KelFuzz::Check(file != nullptr, "configuration written");
      std::fputs("<?xml version=\"1.0\"?>\n<ConfigRoot><log><name>fuzz</name><level>error"
                 "</level><outputToConsole>false</outputToConsole><outputToFiles>false"
                 "</outputToFiles></log><pelion><threadPool><minThreads>8</minThreads>"
                 "<maxThreads>16</maxThreads></threadPool></pelion></ConfigRoot>\n",
                 file);
      // Closing flushes the text, which must be on disk before the application reads it below.
      std::fclose(file);
      // Registered before the application starts, so that threads started from then on get their
      // QorThreadData.
      Pelion::System::AddThreadHooks(QorThreadData::Create, QorThreadData::Destroy);
      Ref<Pelion::Service::Config> defaults;
      Pelion::Service::CreateScratchConfig(defaults);
      Pelion::Service::InitAppFromFile(defaults.Get(), config);
      // The file goes first, because rmdir removes only an empty folder.
      std::remove(config.c_str());
      rmdir(folder);
      Ostra::InitTypes();
      // No host agent runs in this process, so the question is answered with a constant yes.
      Csi::SetHostAgentConnectedQuery([] { return true; });
      KelFuzz::Check(KelOstra_Init(), "the layer starts");
      Kel_CreateTaskManager();
      LroThreadBudget budget;
      budget.reserved[QorLRO::ShortRunning] = 0;
      budget.reserved[QorLRO::LongRunning] = 0;
      QorLRO::InitConfig();
      QorTask::Init();
      KelFuzz::Check(QorLroList::Init(budget), "the scheduler starts");
      Csi::CreateKelDebugManager();
      Csi::CreateKelProfileManager();
      Csi::CreateLogsvcManager();
      Csi::StartLogsvcManager();
      // Last, once the types are registered and the managers exist, so no request can arrive
      // before they do.
      return new Served{HandlerFor(true), HandlerFor(false)};
   }();
   return *served;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   Served& served = Start();
   // Only the low two bits count: 1 is checked without a login, 3 checked with one, and 6 is the
   // same as 2. Empty input acts as mode 0 with an empty body and is still sent.
   const uint8_t mode = size > 0 ? data[0] : 0;
   const bool checking = (mode & 1) != 0;
   const bool loggedIn = (mode & 2) != 0;
   const std::string body =
       size > 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string();

   // New for every input, so a login set for one input cannot carry over to the next and upset the
   // last check.
   Ref<Pelion::Session> session(
       new Pelion::SessionImpl("fuzz-session", Pelion::Service::GetDefaultLogger()));
   if (loggedIn) {
      // The login is placed in the session directly, so no login request has to succeed first.
      Ref<KelSessionAuthData> user(new KelSessionAuthData("qoruser", false));
      session->SetAuthData(user.Get());
   }
   Ref<BodyRequest> request(new BodyRequest(body));
   Ref<NotedReply> reply(new NotedReply());
   (checking ? served.checked : served.unchecked)
       ->HandleRequest(request.Get(), reply.Get(), session.Get());
   // HandleRequest can return before the answer, as the body's reads complete on the pool. The
   // steady clock keeps the 20 seconds unaffected by changes of the system time.
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
   while (reply->Answers() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
   }
   // A count of 0 means the deadline passed without an answer; 2 means the request was finished
   // twice.
   KelFuzz::Check(reply->Answers() == 1, "the request is answered once");
   // Binds mode 1 alone, which must end in a fault; in the other three modes either status passes.
   KelFuzz::Check(!checking || loggedIn || reply->Status() == 500,
                  "nothing but a fault before login");
   return 0;
}
