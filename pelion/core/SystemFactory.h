// The one place through which the process obtains operating-system objects.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/core/SysCommandSpec.h"

#include <cstdint>
#include <string>

namespace Pelion {
class Reader;
class Writer;
} // namespace Pelion

namespace Pelion::System {

class Backtrace;
class Condition;
class DescriptorStream;
class File;
class FileHandle;
class FileRoller;
class Impersonator;
class Mutex;
class NamedPipeClientStream;
class NamedPipeServer;
class RWLock;
class SharedLibrary;
class SysCommand;
class TCPClientSocket;
class TCPServerSocket;
class ThreadPool;
class WorkQueue;

// Stateless and thread safe: each operation constructs one object and stores it in `out`,
// releasing what `out` held. Construction failures propagate (SystemException from the
// platform calls, or what the created class's own contract says). A test replaces the
// platform by installing another implementation of this interface (ScopedSystemFactory).
class SystemFactory : public virtual Object {
public:
   // Client sockets whose completions run on the calling thread's current work queue, or
   // on `queue`.
   virtual void CreateTCPClientSocket(Ref<TCPClientSocket>& out) = 0;
   virtual void CreateTCPClientSocket(WorkQueue* queue, Ref<TCPClientSocket>& out) = 0;
   // An unbound server socket.
   virtual void CreateTCPServerSocket(Ref<TCPServerSocket>& out) = 0;
   virtual void CreateMutex(Ref<Mutex>& out) = 0;
   // Kind 0: unfair with per-thread read tracking; 1 and 3: fair with tracking; any other:
   // fair without tracking.
   virtual void CreateRWLock(int32_t kind, Ref<RWLock>& out) = 0;
   virtual void CreateCondition(Ref<Condition>& out) = 0;
   // The process thread pool, configured from the core library's thread-pool section (null
   // for the defaults): the fair pool unless "fairThreadPool" is false. Called once.
   virtual void CreateThreadPool(Service::Config::View* view, Ref<ThreadPool>& out) = 0;
   // Writers on standard output and standard error, a reader on standard input.
   virtual void CreateConsoleWriter(Ref<Writer>& out) = 0;
   virtual void CreateErrorWriter(Ref<Writer>& out) = 0;
   virtual void CreateConsoleReader(Ref<Reader>& out) = 0;
   // Opened at once; `mode` is octal digits, empty for the default mode.
   virtual void CreateFileWriter(const std::string& path, bool append, Ref<Writer>& out) = 0;
   virtual void CreateFileWriter(const std::string& path, const std::string& mode, bool append,
                                 Ref<Writer>& out) = 0;
   // A file that must not exist yet, created without following a symbolic link: an existing
   // name or a link throws the file I/O exception.
   virtual void CreateNewFileWriter(const std::string& path, const std::string& mode,
                                    Ref<Writer>& out) = 0;
   virtual void CreateFileReader(const std::string& path, Ref<Reader>& out) = 0;
   // A roller of numbered files in `directory`; flags: 1 compress rolled files, 2 keep a
   // link to the newest, 4 always tidy on the calling thread.
   virtual void CreateFileRoller(const std::string& directory, const std::string& prefix,
                                 const std::string& separator, const std::string& suffix,
                                 const std::string& mode, int32_t maxFiles,
                                 int32_t compressionLevel, int32_t flags, Ref<FileRoller>& out) = 0;
   // A log writer rolling at `maxSize` bytes over at most `maxFiles` files (-1: no limit;
   // otherwise at least 2, else InvalidArgumentException).
   virtual void CreateRolloverLogWriter(const std::string& directory, const std::string& prefix,
                                        int64_t maxSize, int32_t maxFiles, const std::string& mode,
                                        bool compress, int32_t compressionLevel,
                                        Ref<Writer>& out) = 0;
   // The calling thread's stack at this moment.
   virtual void CreateBacktrace(Ref<Backtrace>& out) = 0;
   // A command runner, unconfigured or filled from `spec`.
   virtual void CreateSysCommand(Ref<SysCommand>& out) = 0;
   virtual void CreateSysCommand(const SysCommandSpec& spec, Ref<SysCommand>& out) = 0;
   // A file-system entry; nothing is opened.
   virtual void CreateFile(const std::string& path, Ref<File>& out) = 0;
   // The safe temporary directory; FileIOException when none is accessible.
   virtual void GetTempDirectory(Ref<File>& out) = 0;
   virtual void CreateFileHandle(const std::string& path, Ref<FileHandle>& out) = 0;
   // Not loaded yet; an empty path stands for the running program.
   virtual void CreateSharedLibrary(const std::string& path, Ref<SharedLibrary>& out) = 0;
   // AF_UNIX sockets; the client's flags are not used.
   virtual void CreateLocalClientSocket(const std::string& path, int32_t flags, WorkQueue* queue,
                                        Ref<NamedPipeClientStream>& out) = 0;
   virtual void CreateLocalClientSocket(const std::string& path, int32_t flags,
                                        Ref<NamedPipeClientStream>& out) = 0;
   virtual void CreateLocalServerSocket(const std::string& path, int32_t flags,
                                        Ref<NamedPipeServer>& out) = 0;
   virtual void CreateImpersonator(Ref<Impersonator>& out) = 0;
   // A stream over a descriptor the stream then owns.
   virtual void CreateDescriptorStream(int32_t descriptor, Ref<DescriptorStream>& out) = 0;
   virtual void CreateDescriptorStream(int32_t descriptor, WorkQueue* queue,
                                       Ref<DescriptorStream>& out) = 0;
};

// The factory in use: the one installed by SetSystemFactory, else the platform's. The
// platform's is created on first use and never released; a program that links no platform
// (pelion_posix) stops here with a panic. Thread safe.
SystemFactory* GetSystemFactory();
// Installs `factory` (null: the platform's again) and returns the one in use before. The
// installed factory must outlive its use; tests install theirs through ScopedSystemFactory.
SystemFactory* SetSystemFactory(SystemFactory* factory);

// How the platform hands over its factory maker; called once, before main runs.
using SystemFactoryMaker = SystemFactory* (*)();
void SetPlatformSystemFactoryMaker(SystemFactoryMaker maker);

// Installs a factory for the scope of one test, then puts back the one in use before.
class ScopedSystemFactory {
public:
   explicit ScopedSystemFactory(SystemFactory& factory) : previous(SetSystemFactory(&factory)) {}
   ~ScopedSystemFactory() { SetSystemFactory(previous); }
   ScopedSystemFactory(const ScopedSystemFactory&) = delete;
   ScopedSystemFactory& operator=(const ScopedSystemFactory&) = delete;

private:
   SystemFactory* previous;
};

} // namespace Pelion::System
