// The shared stand-in system factory of the tests.
#pragma once

#include "pelion/core/StackAllocated.h"
#include "pelion/core/SystemFactory.h"

#include <cstdint>
#include <string>

namespace Pelion::System::Testing {

// Hands every call to the factory that was in use when it was made, so that a test overrides
// only the products it replaces. Install it with ScopedSystemFactory; it must outlive the
// scope and every holder of what it made.
class FakeSystemFactory : public SystemFactory, public StackAllocated {
public:
   // The product travels through the caller's own reference: the wrapped factory fills `out`
   // directly, and this class keeps nothing of it. The other forwarders work the same way.
   void CreateTCPClientSocket(Ref<TCPClientSocket>& out) override {
      platform->CreateTCPClientSocket(out);
   }
   // Each overload goes to its exact counterpart, so the wrapped factory decides what a missing
   // queue means. A test that replaces client sockets has to override both overloads, since
   // replacing one leaves the other forwarding.
   void CreateTCPClientSocket(WorkQueue* queue, Ref<TCPClientSocket>& out) override {
      platform->CreateTCPClientSocket(queue, out);
   }
   void CreateTCPServerSocket(Ref<TCPServerSocket>& out) override {
      platform->CreateTCPServerSocket(out);
   }
   void CreateMutex(Ref<Mutex>& out) override { platform->CreateMutex(out); }
   void CreateRWLock(int32_t kind, Ref<RWLock>& out) override { platform->CreateRWLock(kind, out); }
   void CreateCondition(Ref<Condition>& out) override { platform->CreateCondition(out); }
   // The forwarded call runs on the wrapped factory. If that one uses its own methods to build a
   // product, those calls do not come back here, and a test's overrides of them are not seen.
   void CreateThreadPool(Service::Config::View* view, Ref<ThreadPool>& out) override {
      platform->CreateThreadPool(view, out);
   }
   void CreateConsoleWriter(Ref<Writer>& out) override { platform->CreateConsoleWriter(out); }
   void CreateErrorWriter(Ref<Writer>& out) override { platform->CreateErrorWriter(out); }
   void CreateConsoleReader(Ref<Reader>& out) override { platform->CreateConsoleReader(out); }
   void CreateFileWriter(const std::string& path, bool append, Ref<Writer>& out) override {
      platform->CreateFileWriter(path, append, out);
   }
   // Overriding this overload alone hides the shorter one from calls made through the derived
   // type. Calls through SystemFactory still reach both.
   void CreateFileWriter(const std::string& path, const std::string& mode, bool append,
                         Ref<Writer>& out) override {
      platform->CreateFileWriter(path, mode, append, out);
   }
   void CreateNewFileWriter(const std::string& path, const std::string& mode,
                            Ref<Writer>& out) override {
      platform->CreateNewFileWriter(path, mode, out);
   }
   void CreateFileReader(const std::string& path, Ref<Reader>& out) override {
      platform->CreateFileReader(path, out);
   }
   // The five leading arguments share one type and the three after them another, so the compiler
   // would not notice two of them swapped. Keep the order equal to that of the declaration.
   void CreateFileRoller(const std::string& directory, const std::string& prefix,
                         const std::string& separator, const std::string& suffix,
                         const std::string& mode, int32_t maxFiles, int32_t compressionLevel,
                         int32_t flags, Ref<FileRoller>& out) override {
      platform->CreateFileRoller(directory, prefix, separator, suffix, mode, maxFiles,
                                 compressionLevel, flags, out);
   }
   // Unlike in CreateFileRoller, the size and the file count come before the mode. The size is 64
   // bits wide and has to stay so on its way through.
   void CreateRolloverLogWriter(const std::string& directory, const std::string& prefix,
                                int64_t maxSize, int32_t maxFiles, const std::string& mode,
                                bool compress, int32_t compressionLevel,
                                Ref<Writer>& out) override {
      platform->CreateRolloverLogWriter(directory, prefix, maxSize, maxFiles, mode, compress,
                                        compressionLevel, out);
   }
   void CreateBacktrace(Ref<Backtrace>& out) override { platform->CreateBacktrace(out); }
   void CreateSysCommand(Ref<SysCommand>& out) override { platform->CreateSysCommand(out); }
   void CreateSysCommand(const SysCommandSpec& spec, Ref<SysCommand>& out) override {
      platform->CreateSysCommand(spec, out);
   }
   void CreateFile(const std::string& path, Ref<File>& out) override {
      platform->CreateFile(path, out);
   }
   // Unless a test overrides this, it gets the same temporary directory as the wrapped factory
   // gives.
   void GetTempDirectory(Ref<File>& out) override { platform->GetTempDirectory(out); }
   void CreateFileHandle(const std::string& path, Ref<FileHandle>& out) override {
      platform->CreateFileHandle(path, out);
   }
   void CreateSharedLibrary(const std::string& path, Ref<SharedLibrary>& out) override {
      platform->CreateSharedLibrary(path, out);
   }
   // The queue stands between the flags and `out` here, whereas CreateTCPClientSocket takes it
   // first.
   void CreateLocalClientSocket(const std::string& path, int32_t flags, WorkQueue* queue,
                                Ref<NamedPipeClientStream>& out) override {
      platform->CreateLocalClientSocket(path, flags, queue, out);
   }
   void CreateLocalClientSocket(const std::string& path, int32_t flags,
                                Ref<NamedPipeClientStream>& out) override {
      platform->CreateLocalClientSocket(path, flags, out);
   }
   void CreateLocalServerSocket(const std::string& path, int32_t flags,
                                Ref<NamedPipeServer>& out) override {
      platform->CreateLocalServerSocket(path, flags, out);
   }
   void CreateImpersonator(Ref<Impersonator>& out) override { platform->CreateImpersonator(out); }
   void CreateDescriptorStream(int32_t descriptor, Ref<DescriptorStream>& out) override {
      platform->CreateDescriptorStream(descriptor, out);
   }
   void CreateDescriptorStream(int32_t descriptor, WorkQueue* queue,
                               Ref<DescriptorStream>& out) override {
      platform->CreateDescriptorStream(descriptor, queue, out);
   }

protected:
   // Read once, while the object is being constructed and is not yet installed. Looking the
   // factory up in each call instead would find this very object once it is installed, and the
   // call would recurse without end. A fake made while another is installed forwards to that one,
   // so fakes can be stacked. The pointer does not own the factory, which therefore has to outlive
   // this object. It is protected so that an override can still ask for the real product, for
   // example to wrap it.
   SystemFactory* const platform = GetSystemFactory();
};

} // namespace Pelion::System::Testing
