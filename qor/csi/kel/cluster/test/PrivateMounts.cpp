// Mounts that only a forked test child sees.
#include "qor/csi/kel/cluster/test/PrivateMounts.h"

#include "testsupport/ForkedChild.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KelClusterTest {

namespace {

[[noreturn]] void Fail(const std::string& what) {
   throw std::runtime_error(what + ": " + std::strerror(errno));
}

void Mount(const char* source, const std::string& target, const char* type, unsigned long flags,
           const std::string& options) {
   if (mount(source, target.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) !=
       0) {
      Fail("mount " + target);
   }
}

} // namespace

std::string WhyNoPrivateMounts() {
   if (geteuid() != 0) {
      return "private mount namespaces need root";
   }
   const int status = KelTest::ExitStatusOfChild([] { return unshare(CLONE_NEWNS) == 0 ? 0 : 1; });
   return status == 0 ? "" : "this system refuses a private mount namespace";
}

void EnterPrivateMountNamespace() {
   if (unshare(CLONE_NEWNS) != 0) {
      Fail("unshare");
   }
   Mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, "");
}

void MountTmpfs(const std::string& directory, unsigned long bytes) {
   Mount("tmpfs", directory, "tmpfs", MS_NOSUID | MS_NODEV, "size=" + std::to_string(bytes));
}

void BindFile(const std::string& source, const std::string& target, const std::string& scratch) {
   struct stat status;
   if (stat(target.c_str(), &status) != 0) {
      const std::string folder = target.substr(0, target.rfind('/'));
      const std::string name = target.substr(target.rfind('/') + 1);
      MountTmpfs(scratch, 1 << 20);
      const std::string upper = scratch + "/upper";
      const std::string work = scratch + "/work";
      if (mkdir(upper.c_str(), 0755) != 0 || mkdir(work.c_str(), 0755) != 0) {
         Fail("mkdir " + upper);
      }
      const int made = open((upper + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
      if (made < 0) {
         Fail("create " + upper + "/" + name);
      }
      close(made);
      char real[PATH_MAX];
      if (realpath(folder.c_str(), real) == nullptr) {
         Fail("realpath " + folder);
      }
      Mount("overlay", real, "overlay", 0,
            std::string("lowerdir=") + real + ",upperdir=" + upper + ",workdir=" + work);
   }
   Mount(source.c_str(), target, nullptr, MS_BIND, "");
}

} // namespace KelClusterTest
