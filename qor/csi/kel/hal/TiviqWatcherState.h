// The VM-process watcher's process-wide state and the library's calls, shared by the
// watcher's source files only.
#pragma once

#include "lib/user/msg.h"
#include "ostra/LogAt.h"
#include "pelion/system/ScheduledItem.h"
#include "qor/common/QorMutex.h"

#include <cstdint>
#include <string>
#include <unordered_set>

namespace TiviqWatcherState {

constexpr int32_t kCmdStatusDone = 0;
constexpr int32_t kCmdStatusPending = 1;
constexpr int32_t kCmdStatusError = 2;

// What the library hands to both callbacks; `error` only with kCmdStatusError.
struct CmdResult {
   int32_t status;
   MsgList* error;
};
using Callback = void (*)(void* support, CmdResult* result);

struct TiviqFunctions {
   void* (*offlineAlloc)() = nullptr;
   bool (*offlineInit)(void* offline, int32_t, const char* purpose, const char* vmId, int32_t,
                       int32_t, int32_t, int32_t) = nullptr;
   void* (*onlineInitNewEx)(void* pollStructure, void* offline, int32_t) = nullptr;
   void (*connectOnlineLocal)(void* online, Callback callback, void* support,
                              const char* vmId) = nullptr;
   void (*onlineRelease)(void* online) = nullptr;
   bool (*onlineIsConnected)(void* online) = nullptr;
   void* onlineGetState = nullptr;
   bool (*setDisconnectCb)(void* online, Callback callback, void* support) = nullptr;
};

struct PollFunctions {
   void* (*initAndAlloc)() = nullptr;
   void* wait = nullptr;
   void (*loop)(int32_t, int32_t, int32_t) = nullptr;
};

struct State {
   // Above the inventory's lock, which the watcher's calls into the inventory take.
   Pelion::Ref<QorMutex> lock{new QorMutex("TiviqSupport", 7, false)};

   // The rest under the lock.
   void* library = nullptr;
   // Each loading has its own: a poll run of an earlier one ends without a call.
   uint64_t generation = 0;
   bool tiviqResolved = false;
   TiviqFunctions tiviq;
   PollFunctions poll;
   // Handed to every online handle: the poll context and OrdbPoll_Wait.
   void* pollStructure[2] = {nullptr, nullptr};
   std::unordered_set<std::string> watchedVms;
   Pelion::Ref<Pelion::System::ScheduledItem> pollItem;

   State() {
      watchedVms.max_load_factor(1.0f);
      watchedVms.reserve(10);
   }
};

State& Get();

// The inventory manager's logger.
Pelion::Service::Logger* Logger();

template <typename... Args> void LogAt(int32_t level, const char* format, const Args&... args) {
   Ostra::LogAt(Logger(), level, format, args...);
}

} // namespace TiviqWatcherState
