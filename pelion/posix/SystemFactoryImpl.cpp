// The POSIX and asio assembly of the system factory, installed as the platform's.
#include "pelion/core/SystemFactory.h"

#include "lib/file/file.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/net/DescriptorStreamAsio.h"
#include "pelion/net/LocalClientSocketAsio.h"
#include "pelion/net/LocalServerSocketAsio.h"
#include "pelion/net/TCPClientSocketAsio.h"
#include "pelion/net/TCPServerSocketAsio.h"
#include "pelion/posix/SysCommandPosix.h"
#include "pelion/system/BacktraceImpl.h"
#include "pelion/system/ConditionPosix.h"
#include "pelion/system/ConsoleReaderPosix.h"
#include "pelion/system/ConsoleWriterPosix.h"
#include "pelion/system/ErrorWriterPosix.h"
#include "pelion/system/FairRWLockImpl.h"
#include "pelion/system/FileHandleImpl.h"
#include "pelion/system/FileImpl.h"
#include "pelion/system/FileReaderPosix.h"
#include "pelion/system/FileRollerImpl.h"
#include "pelion/system/FileWriterPosix.h"
#include "pelion/system/ImpersonatorPosix.h"
#include "pelion/system/MutexImpl.h"
#include "pelion/system/RWLockObjImpl.h"
#include "pelion/system/RWLockWithTls.h"
#include "pelion/system/RolloverLogWriterImpl.h"
#include "pelion/system/SharedLibraryPosix.h"
#include "pelion/system/ThreadControlPosix.h"
#include "pelion/system/ThreadPoolAsio.h"
#include "pelion/system/ThreadPoolConfig.h"
#include "pelion/system/ThreadPoolFair.h"
#include "pelion/system/UnfairRWLockImpl.h"

#include <cstdlib>
#include <string>

namespace Pelion::System {

namespace {

// The POSIX system layer: every platform object of the library comes from here.
class SystemFactoryImpl : public virtual SystemFactory, public ObjectImpl {
public:
   void CreateTCPClientSocket(Ref<TCPClientSocket>& out) override {
      out = new TCPClientSocketAsio();
   }
   void CreateTCPClientSocket(WorkQueue* queue, Ref<TCPClientSocket>& out) override {
      out = new TCPClientSocketAsio(queue);
   }
   void CreateTCPServerSocket(Ref<TCPServerSocket>& out) override {
      out = new TCPServerSocketAsio();
   }
   void CreateMutex(Ref<Mutex>& out) override { out = new MutexImpl(); }
   void CreateRWLock(int32_t kind, Ref<RWLock>& out) override {
      if (kind == 0) {
         out = new RWLockObjImpl<RWLockWithTls<UnfairRWLockImpl>>();
      } else if (kind == 1 || kind == 3) {
         out = new RWLockObjImpl<RWLockWithTls<FairRWLockImpl>>();
      } else {
         out = new RWLockObjImpl<FairRWLockImpl>();
      }
   }
   void CreateCondition(Ref<Condition>& out) override { out = new ConditionPosix(); }
   void CreateThreadPool(Service::Config::View* view, Ref<ThreadPool>& out) override {
      Ref<ThreadControl> control = new ThreadControlPosix();
      if (ReadFairThreadPoolSetting(view)) {
         Ref<ThreadPoolFair> fair;
         ThreadPoolFair::Create(view, control.Get(), fair);
         out = fair;
         return;
      }
      Ref<ThreadPoolAsio> pool;
      ThreadPoolAsio::Create(view, control.Get(), pool);
      out = pool;
   }
   void CreateConsoleWriter(Ref<Writer>& out) override { out = new ConsoleWriterPosix(); }
   void CreateErrorWriter(Ref<Writer>& out) override { out = new ErrorWriterPosix(); }
   void CreateConsoleReader(Ref<Reader>& out) override { out = new ConsoleReaderPosix(); }
   void CreateFileWriter(const std::string& path, bool append, Ref<Writer>& out) override {
      CreateFileWriter(path, std::string(), append, out);
   }
   void CreateFileWriter(const std::string& path, const std::string& mode, bool append,
                         Ref<Writer>& out) override {
      Ref<FileWriterPosix> writer = new FileWriterPosix();
      writer->Open(path, mode, append);
      out = writer;
   }
   void CreateNewFileWriter(const std::string& path, const std::string& mode,
                            Ref<Writer>& out) override {
      Ref<FileWriterPosix> writer = new FileWriterPosix();
      writer->OpenNew(path, mode);
      out = writer;
   }
   void CreateFileReader(const std::string& path, Ref<Reader>& out) override {
      Ref<FileReaderPosix> reader = new FileReaderPosix();
      reader->Open(path);
      out = reader;
   }
   void CreateFileRoller(const std::string& directory, const std::string& prefix,
                         const std::string& separator, const std::string& suffix,
                         const std::string& mode, int32_t maxFiles, int32_t compressionLevel,
                         int32_t flags, Ref<FileRoller>& out) override {
      out = new FileRollerImpl(directory, prefix, separator, suffix, mode, maxFiles,
                               compressionLevel, flags);
   }
   void CreateRolloverLogWriter(const std::string& directory, const std::string& prefix,
                                int64_t maxSize, int32_t maxFiles, const std::string& mode,
                                bool compress, int32_t compressionLevel, Ref<Writer>& out) override;
   void CreateBacktrace(Ref<Backtrace>& out) override { out = new BacktraceImpl(); }
   void CreateSysCommand(Ref<SysCommand>& out) override { out = new SysCommandPosix(); }
   void CreateSysCommand(const SysCommandSpec& spec, Ref<SysCommand>& out) override {
      Ref<SysCommand> command;
      CreateSysCommand(command);
      if (!spec.command.empty()) {
         command->SetCommand(spec.command);
      }
      if (!spec.arguments.empty()) {
         command->SetArguments(spec.arguments);
      }
      if (!spec.environment.empty()) {
         command->SetEnvironment(spec.environment);
      }
      if (!spec.workingDirectory.empty()) {
         command->SetWorkingDirectory(spec.workingDirectory);
      }
      out = command;
   }
   void CreateFile(const std::string& path, Ref<File>& out) override { out = new FileImpl(path); }
   void GetTempDirectory(Ref<File>& out) override {
      char* directory = File_GetSafeTmpDir(false);
      if (directory == nullptr) throw FileIOException("", "No temp directory is accessible");
      std::string path(directory);
      free(directory);
      out = new FileImpl(path);
   }
   void CreateFileHandle(const std::string& path, Ref<FileHandle>& out) override {
      out = new FileHandleImpl(path);
   }
   void CreateSharedLibrary(const std::string& path, Ref<SharedLibrary>& out) override {
      out = new SharedLibraryPosix(path);
   }
   void CreateLocalClientSocket(const std::string& path, int32_t, WorkQueue* queue,
                                Ref<NamedPipeClientStream>& out) override {
      out = new LocalClientSocketAsio(path, queue);
   }
   void CreateLocalClientSocket(const std::string& path, int32_t,
                                Ref<NamedPipeClientStream>& out) override {
      out = new LocalClientSocketAsio(path);
   }
   void CreateLocalServerSocket(const std::string& path, int32_t flags,
                                Ref<NamedPipeServer>& out) override {
      out = new LocalServerSocketAsio(path, flags);
   }
   void CreateImpersonator(Ref<Impersonator>& out) override { out = new ImpersonatorPosix(); }
   void CreateDescriptorStream(int32_t descriptor, Ref<DescriptorStream>& out) override {
      out = new DescriptorStreamAsio(descriptor);
   }
   void CreateDescriptorStream(int32_t descriptor, WorkQueue* queue,
                               Ref<DescriptorStream>& out) override {
      out = new DescriptorStreamAsio(descriptor, queue);
   }
};

void SystemFactoryImpl::CreateRolloverLogWriter(const std::string& directory,
                                                const std::string& prefix, int64_t maxSize,
                                                int32_t maxFiles, const std::string& mode,
                                                bool compress, int32_t compressionLevel,
                                                Ref<Writer>& out) {
   if (maxFiles != -1 && maxFiles < 2) {
      throw InvalidArgumentException("At least two log files required. " +
                                     std::to_string(maxFiles) + " specified");
   }
   // Flags: 1 compresses rolled files, 2 keeps a link to the newest.
   Ref<FileRoller> roller;
   GetSystemFactory()->CreateFileRoller(directory, prefix, "-", ".log", mode, maxFiles,
                                        compressionLevel, compress ? 3 : 2, roller);
   out = new RolloverLogWriterImpl(maxSize, roller);
}

SystemFactory* MakePosixSystemFactory() {
   // The one reference is never dropped: the factory outlives every static user.
   SystemFactory* created = new SystemFactoryImpl();
   created->IncRef();
   return created;
}

// Hands the maker over before the static objects of any other library can ask for the
// factory: their constructors run at the default priority, after this one.
struct PosixSystemFactoryInstaller {
   PosixSystemFactoryInstaller() { SetPlatformSystemFactoryMaker(&MakePosixSystemFactory); }
};
__attribute__((init_priority(101))) const PosixSystemFactoryInstaller installer;

} // namespace

} // namespace Pelion::System

// Nothing calls into this file by name, so every program linking pelion_posix asks the linker
// for this symbol (see its CMakeLists.txt), which brings the installer above along.
extern "C" const int kelPosixSystemFactory = 1;
