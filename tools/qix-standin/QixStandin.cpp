// A stand-in for the VM-process library, for machines without the hypervisor. A VM's process
// is the one that the host stand-in's "vm-processes" file (named by the environment variable
// QIX_STANDIN_PROCESSES, "<pid> <configuration path>" lines) lists for the VM: a connection
// holds it by a pidfd, and Poll_Loop reports its end through the disconnect callback.
//
// Built in variants (QIX_STANDIN_NO_POLL_LOOP, QIX_STANDIN_NO_GET_STATE) that leave a function
// out. The QixStandin_ functions are the tests' levers: a switch that fails
// TiviqOnline_SetDisconnectCb and a counter of the calls of each function.
#include "lib/user/msg.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// C linkage keeps the symbol names unmangled, and default visibility exports them even when the
// library is built with hidden symbols.
#define QIX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t kStatusDone = 0;
constexpr int32_t kStatusError = 2;

// The error list belongs to Report, which frees it once the callback returns, so a callback must
// copy what it wants to keep.
struct CmdResult {
   int32_t status;
   MsgList* error;
};
using Callback = void (*)(void* data, CmdResult* result);

struct Offline {
   std::string configPath;
   bool initialised = false;
};

// The offline pointer is borrowed. The pidfd stays open after connected goes false; only
// TiviqOnline_Release or the destructor of Handles closes it.
struct Online {
   Offline* offline = nullptr;
   int pidfd = -1;
   bool connected = false;
   Callback onDisconnect = nullptr;
   void* disconnectData = nullptr;
};

// The second word is the release function, as the agent relies on.
struct PollContext {
   uint64_t magic;
   void (*release)(void* context);
};
constexpr uint64_t kPollMagic = 0x51495850u;

// Guards the handle sets, the counters and the connection fields of Online. The mutex is not
// recursive, so an exported function calls Count, which takes it too, before locking it itself.
std::mutex& Lock() {
   static std::mutex lock;
   return lock;
}

// Offline handles live until the library is unloaded: nothing hands them back.
struct Handles {
   std::set<Offline*> offline;
   std::set<Online*> online;
   // Cleans up connections that were never released. Released ones have already left the set, so
   // nothing is deleted twice.
   ~Handles() {
      for (Online* handle : online) {
         if (handle->pidfd >= 0) {
            close(handle->pidfd);
         }
         delete handle;
      }
      for (Offline* handle : offline) {
         delete handle;
      }
   }
};

Handles& AllHandles() {
   static Handles handles;
   return handles;
}

std::map<std::string, int64_t>& Counts() {
   static std::map<std::string, int64_t> counts;
   return counts;
}

// Atomic because it is read and written without the lock.
std::atomic<bool> failDisconnectCb{false};

void Count(const char* name) {
   std::lock_guard<std::mutex> hold(Lock());
   ++Counts()[name];
}

// A pidfd becomes readable when its process terminates. The zero timeout makes this a check
// without waiting: a running process gives 0, an ended one gives 1. A poll error (-1) also counts
// as ended.
bool ProcessEnded(int pidfd) {
   pollfd wait{pidfd, POLLIN, 0};
   return poll(&wait, 1, 0) != 0;
}

// A pidfd of the live process listed for the configuration path, or -1.
int OpenListedProcess(const std::string& configPath) {
   const char* listPath = getenv("QIX_STANDIN_PROCESSES");
   if (listPath == nullptr) {
      return -1;
   }
   std::ifstream list(listPath);
   for (std::string line; std::getline(list, line);) {
      std::istringstream fields(line);
      long pid = 0;
      if (!(fields >> pid) || pid <= 0) {
         continue;
      }
      std::string path;
      // Takes the rest of the line, so a path may contain spaces: "1234 /vms/my vm/a.vmx" gives
      // pid 1234 and the path "/vms/my vm/a.vmx".
      std::getline(fields >> std::ws, path);
      if (path != configPath) {
         continue;
      }
      // The first line with a matching path decides: if its process can't be opened or has ended,
      // later lines for the same path are not tried.
      const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
      if (pidfd < 0) {
         return -1;
      }
      // A process that has exited but has not been reaped can still be opened, so an open pidfd
      // alone does not prove that it runs.
      if (ProcessEnded(pidfd)) {
         close(pidfd);
         return -1;
      }
      return pidfd;
   }
   return -1;
}

// Calls back synchronously. Only kStatusError builds a message, with the configuration path as the
// format's single argument; otherwise the callback sees a null error list.
void Report(Callback callback, void* data, int32_t status, const char* format,
            const std::string& configPath) {
   MsgList* error = nullptr;
   if (status == kStatusError) {
      MsgList_Append(&error, format, configPath.c_str());
   }
   CmdResult result{status, error};
   callback(data, &result);
   MsgList_Free(error);
}

void ReleasePollContext(void* context) {
   Count("OrdbPoll_Release");
   delete static_cast<PollContext*>(context);
}

} // namespace

QIX_EXPORT void* TiviqOffline_Alloc() {
   Count("TiviqOffline_Alloc");
   auto* handle = new Offline();
   std::lock_guard<std::mutex> hold(Lock());
   AllHandles().offline.insert(handle);
   return handle;
}

QIX_EXPORT bool TiviqOffline_Init(void* offline, int32_t, const char*, const char* configPath,
                                  int32_t, int32_t, int32_t, int32_t) {
   Count("TiviqOffline_Init");
   if (offline == nullptr || configPath == nullptr || *configPath == '\0') {
      return false;
   }
   auto* handle = static_cast<Offline*>(offline);
   handle->configPath = configPath;
   handle->initialised = true;
   return true;
}

// The poll structure is only checked for null, not kept. The offline handle must have passed
// TiviqOffline_Init first.
QIX_EXPORT void* TiviqOnline_InitNewEx(void* pollStructure, void* offline, int32_t) {
   Count("TiviqOnline_InitNewEx");
   auto* from = static_cast<Offline*>(offline);
   if (pollStructure == nullptr || from == nullptr || !from->initialised) {
      return nullptr;
   }
   auto* handle = new Online();
   handle->offline = from;
   std::lock_guard<std::mutex> hold(Lock());
   AllHandles().online.insert(handle);
   return handle;
}

// The callback runs exactly once, before this returns, whether or not a process was found.
QIX_EXPORT void TiviqOnline_ConnectOnlineLocal(void* online, Callback callback, void* data,
                                               const char*) {
   Count("TiviqOnline_ConnectOnlineLocal");
   auto* handle = static_cast<Online*>(online);
   const std::string configPath = handle->offline->configPath;
   const int pidfd = OpenListedProcess(configPath);
   if (pidfd < 0) {
      Report(callback, data, kStatusError,
             "@&!*@*@(msg.qix.connect.noProcess)No running process for %s.\n", configPath);
      return;
   }
   {
      // Both fields change under one lock, so Poll_Loop can't see a connected handle without its
      // pidfd. The lock is dropped before Report because the callback may call functions that take
      // it.
      std::lock_guard<std::mutex> hold(Lock());
      handle->pidfd = pidfd;
      handle->connected = true;
   }
   Report(callback, data, kStatusDone, "", configPath);
}

QIX_EXPORT bool TiviqOnline_SetDisconnectCb(void* online, Callback callback, void* data) {
   Count("TiviqOnline_SetDisconnectCb");
   if (failDisconnectCb || online == nullptr) {
      return false;
   }
   auto* handle = static_cast<Online*>(online);
   std::lock_guard<std::mutex> hold(Lock());
   handle->onDisconnect = callback;
   handle->disconnectData = data;
   return true;
}

QIX_EXPORT bool TiviqOnline_IsConnected(void* online) {
   Count("TiviqOnline_IsConnected");
   std::lock_guard<std::mutex> hold(Lock());
   return static_cast<Online*>(online)->connected;
}

QIX_EXPORT void TiviqOnline_Release(void* online) {
   Count("TiviqOnline_Release");
   auto* handle = static_cast<Online*>(online);
   std::lock_guard<std::mutex> hold(Lock());
   // Leaving the set before the delete, under the same lock, keeps Poll_Loop from reaching a freed
   // handle.
   AllHandles().online.erase(handle);
   if (handle->pidfd >= 0) {
      close(handle->pidfd);
   }
   delete handle;
}

#ifndef QIX_STANDIN_NO_GET_STATE
// Turns 0 when Poll_Loop notices the end of the process, not at the moment it exits.
QIX_EXPORT int32_t TiviqOnline_GetState(void* online) {
   Count("TiviqOnline_GetState");
   std::lock_guard<std::mutex> hold(Lock());
   return static_cast<Online*>(online)->connected ? 1 : 0;
}
#endif

QIX_EXPORT void* OrdbPoll_InitAndAlloc() {
   Count("OrdbPoll_InitAndAlloc");
   return new PollContext{kPollMagic, &ReleasePollContext};
}

// Returns at once and reports no disconnects; that happens in Poll_Loop.
QIX_EXPORT void OrdbPoll_Wait(void*, int32_t) {
   Count("OrdbPoll_Wait");
}

#ifndef QIX_STANDIN_NO_POLL_LOOP
// Makes one pass over the connections and returns, ignoring its arguments.
QIX_EXPORT void Poll_Loop(int32_t, int32_t, int32_t) {
   Count("Poll_Loop");
   // Holds copies, so a callback may release its own handle without invalidating the reports still
   // to come.
   struct Ended {
      Callback callback;
      void* data;
      std::string configPath;
   };
   std::vector<Ended> ended;
   {
      std::lock_guard<std::mutex> hold(Lock());
      for (Online* handle : AllHandles().online) {
         if (handle->connected && ProcessEnded(handle->pidfd)) {
            // Cleared even without a callback, so an end is reported at most once and a callback
            // set afterwards does not hear of it.
            handle->connected = false;
            if (handle->onDisconnect != nullptr) {
               ended.push_back(
                   {handle->onDisconnect, handle->disconnectData, handle->offline->configPath});
            }
         }
      }
   }
   // Callbacks run without the lock: they may call back in.
   for (const Ended& end : ended) {
      Report(end.callback, end.data, kStatusError,
             "@&!*@*@(msg.qix.disconnect.ended)The process of %s ended.\n", end.configPath);
   }
}
#endif

QIX_EXPORT void QixStandin_FailDisconnectCb(bool fail) {
   failDisconnectCb = fail;
}

QIX_EXPORT int64_t QixStandin_CallCount(const char* function) {
   std::lock_guard<std::mutex> hold(Lock());
   // Looks up without inserting, so asking for a function that was never called gives 0 and adds
   // no entry.
   auto found = Counts().find(function);
   return found == Counts().end() ? 0 : found->second;
}

// Counts handles not yet released, connected or not: two TiviqOnline_InitNewEx successes and one
// release give 1.
QIX_EXPORT int64_t QixStandin_OpenConnections() {
   std::lock_guard<std::mutex> hold(Lock());
   return static_cast<int64_t>(AllHandles().online.size());
}
