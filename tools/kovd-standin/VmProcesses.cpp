// Each VM process is a paused child with the parent's death signal set; a pidfd per child
// tells the watcher when one ends.
#include "tools/kovd-standin/VmProcesses.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace KovdStandin {
namespace {

// Only async-signal-safe calls: the parent has other threads.
[[noreturn]] void RunVmProcess(pid_t parent) {
   prctl(PR_SET_PDEATHSIG, SIGKILL);
   if (getppid() != parent) {
      _exit(0);
   }
   // The parent's sockets stay with the parent: a stopped listener must really close.
   if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
      for (int descriptor = 3; descriptor < 65536; ++descriptor) {
         close(descriptor);
      }
   }
   for (;;) {
      pause();
   }
}

} // namespace

VmProcesses::VmProcesses(std::string listPath, ExitHandler onExit)
    : listPath(std::move(listPath)), onExit(std::move(onExit)) {
   wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
   if (wake < 0) {
      throw std::runtime_error("cannot make an eventfd");
   }
   WriteList();
   watcher = std::thread([this] { Watch(); });
}

VmProcesses::~VmProcesses() {
   {
      std::lock_guard<std::mutex> hold(lock);
      stopping = true;
   }
   Wake();
   watcher.join();
   for (auto& [vmId, process] : processes) {
      kill(process.pid, SIGKILL);
      waitpid(process.pid, nullptr, 0);
      close(process.pidfd);
   }
   close(wake);
}

void VmProcesses::Wake() {
   const uint64_t one = 1;
   // A full counter already wakes the watcher.
   [[maybe_unused]] const ssize_t wrote = write(wake, &one, sizeof one);
}

pid_t VmProcesses::Start(const std::string& vmId, const std::string& cfgPath, Started started) {
   Stop(vmId);
   Request request{vmId, cfgPath, std::move(started)};
   std::unique_lock<std::mutex> hold(lock);
   if (stopping) {
      throw std::runtime_error("stopping");
   }
   requests.push_back(&request);
   Wake();
   answered.wait(hold, [&] { return request.done; });
   if (request.pid <= 0) {
      throw std::runtime_error("cannot start a process for " + vmId);
   }
   return request.pid;
}

void VmProcesses::Stop(const std::string& vmId) {
   std::lock_guard<std::mutex> hold(lock);
   auto found = processes.find(vmId);
   if (found != processes.end() && !found->second.expected) {
      found->second.expected = true;
      kill(found->second.pid, SIGKILL);
      WriteList();
   }
}

void VmProcesses::Fork(Request& request) {
   const pid_t parent = getpid();
   const pid_t pid = fork();
   if (pid == 0) {
      RunVmProcess(parent);
   }
   if (pid > 0) {
      const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      if (pidfd < 0) {
         kill(pid, SIGKILL);
         waitpid(pid, nullptr, 0);
      } else {
         // A replaced process still ends through the watcher, as expected.
         std::string key = request.vmId;
         auto old = processes.find(key);
         if (old != processes.end()) {
            old->second.expected = true;
            processes.emplace(key + "\n" + std::to_string(old->second.pid), old->second);
            processes.erase(old);
         }
         processes[key] = Process{pid, pidfd, request.cfgPath, false};
         request.pid = pid;
         if (request.started) {
            request.started();
         }
      }
   }
   request.done = true;
   WriteList();
}

void VmProcesses::Watch() {
   std::unique_lock<std::mutex> hold(lock);
   while (!stopping) {
      while (!requests.empty()) {
         Fork(*requests.front());
         requests.pop_front();
         answered.notify_all();
      }
      std::vector<pollfd> waits = {{wake, POLLIN, 0}};
      std::vector<std::string> ids;
      for (const auto& [vmId, process] : processes) {
         waits.push_back({process.pidfd, POLLIN, 0});
         ids.push_back(vmId);
      }
      hold.unlock();
      const int ready = poll(waits.data(), waits.size(), -1);
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = read(wake, &count, sizeof count);
      hold.lock();
      if (ready < 0) {
         continue;
      }
      for (size_t i = 1; i < waits.size(); ++i) {
         if (waits[i].revents != 0) {
            Reap(ids[i - 1]);
         }
      }
   }
   for (Request* request : requests) {
      request->done = true;
   }
   requests.clear();
   answered.notify_all();
}

void VmProcesses::Reap(const std::string& key) {
   auto found = processes.find(key);
   if (found == processes.end()) {
      return;
   }
   const Process process = found->second;
   processes.erase(found);
   waitpid(process.pid, nullptr, 0);
   close(process.pidfd);
   if (!process.expected) {
      // The handler takes other locks; this one is not held meanwhile. It runs before the list
      // drops the VM, so that what it records is there once a reader sees the VM gone.
      lock.unlock();
      onExit(key);
      lock.lock();
   }
   WriteList();
}

void VmProcesses::WriteList() {
   const std::string temporary = listPath + ".new";
   {
      std::ofstream file(temporary, std::ios::trunc);
      for (const auto& [vmId, process] : processes) {
         if (!process.expected) {
            file << process.pid << " " << process.cfgPath << "\n";
         }
      }
   }
   std::rename(temporary.c_str(), listPath.c_str());
}

} // namespace KovdStandin
