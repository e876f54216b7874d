// The operating system's file calls with failures the test asks for.
#pragma once

#include "qor/csi/kel/cluster/ClusterFilePlatform.h"

#include <array>
#include <cerrno>
#include <functional>
#include <mutex>

namespace KelClusterTest {

// Forwards to the operating system except for the calls told to fail: those fail with the
// errno given, without reaching the file system. A failing read or write given errno 0 takes
// no byte (returns 0) instead. Thread safe.
class FaultyFilePlatform : public Csi::Cluster::ClusterFilePlatform {
public:
   enum Call {
      kOpen,
      kClose,
      kFlock,
      kFtruncate,
      kLseek,
      kRead,
      kWrite,
      kFsync,
      kFstat,
      kStat,
      kMkdir,
      kUnlink,
      kRename,
      kListDirectory,
      kCallCount
   };
   static constexpr int kAlways = -1;

   // After `skip` more calls of that kind, the next `times` (kAlways: every one) fail.
   void Fail(Call call, int error, int times = kAlways, int skip = 0) {
      std::lock_guard<std::mutex> hold(lock);
      plans[call] = Plan{error, times, skip};
   }
   void Heal() {
      std::lock_guard<std::mutex> hold(lock);
      plans = {};
   }
   // Runs `hook` once, at the next call of that kind, before the call goes on (or fails).
   void During(Call call, const std::function<void()>& hook) {
      std::lock_guard<std::mutex> hold(lock);
      hooks[call] = hook;
   }
   // How many calls of that kind came, failed ones included.
   int Count(Call call) {
      std::lock_guard<std::mutex> hold(lock);
      return counts[call];
   }

   int Open(const char* path, int flags, mode_t mode) override {
      return Failing(kOpen) ? -1 : real.Open(path, flags, mode);
   }
   int Close(int descriptor) override {
      // A failing close releases the descriptor all the same, as the kernel's does.
      const bool failing = Failing(kClose);
      const int error = errno;
      real.Close(descriptor);
      errno = error;
      return failing ? -1 : 0;
   }
   int Flock(int descriptor, int operation) override {
      return Failing(kFlock) ? -1 : real.Flock(descriptor, operation);
   }
   int Ftruncate(int descriptor, off_t length) override {
      return Failing(kFtruncate) ? -1 : real.Ftruncate(descriptor, length);
   }
   off_t Lseek(int descriptor, off_t offset, int whence) override {
      return Failing(kLseek) ? -1 : real.Lseek(descriptor, offset, whence);
   }
   ssize_t Read(int descriptor, void* buffer, size_t length) override {
      if (Failing(kRead)) {
         return errno == 0 ? 0 : -1;
      }
      return real.Read(descriptor, buffer, length);
   }
   ssize_t Write(int descriptor, const void* buffer, size_t length) override {
      if (Failing(kWrite)) {
         return errno == 0 ? 0 : -1;
      }
      return real.Write(descriptor, buffer, length);
   }
   int Fsync(int descriptor) override { return Failing(kFsync) ? -1 : real.Fsync(descriptor); }
   int Fstat(int descriptor, struct stat* out) override {
      return Failing(kFstat) ? -1 : real.Fstat(descriptor, out);
   }
   int Stat(const char* path, struct stat* out) override {
      return Failing(kStat) ? -1 : real.Stat(path, out);
   }
   int Mkdir(const char* path, mode_t mode) override {
      return Failing(kMkdir) ? -1 : real.Mkdir(path, mode);
   }
   int Unlink(const char* path) override { return Failing(kUnlink) ? -1 : real.Unlink(path); }
   int ListDirectory(const char* path, std::vector<std::string>& names) override {
      return Failing(kListDirectory) ? -1 : real.ListDirectory(path, names);
   }
   int Rename(const char* from, const char* to) override {
      return Failing(kRename) ? -1 : real.Rename(from, to);
   }

private:
   struct Plan {
      int error = 0;
      int times = 0;
      int skip = 0;
   };

   // Counts the call; true with errno set when it is to fail.
   bool Failing(Call call) {
      std::function<void()> hook;
      {
         std::lock_guard<std::mutex> hold(lock);
         hook.swap(hooks[call]);
      }
      if (hook) {
         hook();
      }
      std::lock_guard<std::mutex> hold(lock);
      ++counts[call];
      Plan& plan = plans[call];
      if (plan.times == 0) {
         return false;
      }
      if (plan.skip > 0) {
         --plan.skip;
         return false;
      }
      if (plan.times > 0) {
         --plan.times;
      }
      errno = plan.error;
      return true;
   }

   Csi::Cluster::ClusterFilePlatform& real = Csi::Cluster::GetPosixClusterFilePlatform();
   std::mutex lock;
   std::array<Plan, kCallCount> plans{};
   std::array<int, kCallCount> counts{};
   std::array<std::function<void()>, kCallCount> hooks{};
};

} // namespace KelClusterTest
