// Named loggers: a tree of loggers that share one output, and the process's default logger.
#pragma once

#include "pelion/core/LogOutput.h"
#include "pelion/core/LogWriter.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace Pelion::Service {

class LogManager;
class LogManagerImpl;
class LogOutputImpl;
class Logger;

void CreateLogger(Logger* parent, const std::string& name, int32_t level, Ref<Logger>& out);
void CreateRootLogger(const std::map<std::string, Ref<LogWriter>>& writers, const std::string& name,
                      LogManager* manager, Ref<Logger>& out);

// Writes entries to the output of its tree at a level of LogLevel.h. A caller tests the
// level before it calls an entry point of Log.h; the entry points do not test it. Every
// logger of a tree shares its root's output, so writers added to it reach them all.
class Logger : public virtual Writer, public ObjectImpl {
public:
   // The threshold; read without a lock, changed by its manager under the manager's lock.
   std::atomic<int32_t> level;

   // Escapes the bytes into the calling thread's entry in progress. Bytes written outside an
   // entry are dropped.
   void Write(const void* data, int32_t length) override;
   // A root logger closes its output (every writer closed and removed); a child does nothing.
   void Close() override;
   // The message up to its first NUL, at most 4 MiB.
   void WriteString(const char* message);

   // False, leaving the level alone, for a name that is no level.
   bool SetLevelByName(const std::string& levelName);
   std::string GetLevelName() const;
   const std::string& GetName() const { return name; }
   LogOutput* GetOutput() const;
   LogOutputImpl* GetOutputImpl() const { return output.Get(); }
   // Keeps a reference to the manager, releasing the previous one.
   void SetLogManager(LogManagerImpl* manager);

private:
   friend void CreateLogger(Logger*, const std::string&, int32_t, Ref<Logger>&);
   friend void CreateRootLogger(const std::map<std::string, Ref<LogWriter>>&, const std::string&,
                                LogManager*, Ref<Logger>&);

   Logger(int32_t level, const std::string& name, LogOutputImpl* output, Logger* parent);
   // Ends the registration before anything else goes.
   ~Logger() override;

   const std::string name;
   const Ref<LogOutputImpl> output;
   const Ref<Logger> parent;
   Ref<LogManagerImpl> manager;
};

// A child of `parent`: the parent's output, and the parent's level at this moment unless
// `level` is not 0. Registered with the parent's manager, whose matching rule then sets the
// level. Later changes of the parent's level do not reach the child.
void CreateLogger(Logger* parent, const char* name, Ref<Logger>& out);
void CreateLogger(Logger* parent, const char* name, int32_t level, Ref<Logger>& out);

// A root logger at verbose over a new output holding a copy of the writers. A manager that is
// not the log manager of LogManager.h throws TypeMismatchException.
void CreateRootLogger(const std::map<std::string, Ref<LogWriter>>& writers, const std::string& name,
                      LogManager* manager, Ref<Logger>& out);
// A root logger whose one writer (`writerName`, level trivia, failure action continue) wraps
// the byte writer.
void CreateLoggerForWriter(Writer* writer, const std::string& writerName,
                           const std::string& loggerName, LogManager* manager, Ref<Logger>& out);

// "Default", at verbose; until the application installs its outputs, its entries collect in
// the 64 KiB ring of its "EarlyInit" writer. Made during static initialisation and kept for
// the life of the process.
Logger* GetDefaultLogger();

} // namespace Pelion::Service
