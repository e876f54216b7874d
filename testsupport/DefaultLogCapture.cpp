// Collects what reaches the default logger's output while it lives.
#include "testsupport/DefaultLogCapture.h"

#include "pelion/core/LogOutput.h"
#include "pelion/core/Logger.h"

#include <atomic>

namespace KelTest {
namespace {

// Captures may nest, and an output's writers need names of their own.
std::string NextName() {
   static std::atomic<int> made{0};
   return "kel-test-capture-" + std::to_string(++made);
}

} // namespace

DefaultLogCapture::DefaultLogCapture() : name(NextName()), recorder(new RecordingWriter()) {
   Pelion::Service::CreateLogWriter("trivia", recorder.Get(), "continue", writer);
   Pelion::Service::GetDefaultLogger()->GetOutput()->AddWriter(name, writer.Get());
}

DefaultLogCapture::~DefaultLogCapture() {
   Pelion::Ref<Pelion::Service::LogWriter> removed;
   Pelion::Service::GetDefaultLogger()->GetOutput()->RemoveWriter(name, removed);
}

bool DefaultLogCapture::Contains(const std::string& part) const {
   return Text().find(part) != std::string::npos;
}

} // namespace KelTest
