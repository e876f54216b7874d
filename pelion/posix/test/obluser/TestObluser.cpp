// A small stand-in for the host kernel's fork-and-execute function and its status
// translator: statuses are error numbers offset by kStatusBase.
#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kStatusBase = 0x1000;

int Status(int error) {
   return error == 0 ? 0 : kStatusBase + error;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int ObluserStatus_CodeToErrno(int status) {
   return status >= kStatusBase ? status - kStatusBase : EINVAL;
}

// The child gets descriptors[i] as i; the exec's failure comes back through a
// close-on-exec pipe, so a bad path fails here rather than in the child.
__attribute__((visibility("default"))) int
ObluserCompat_ForkExec(const char* path, char* const* argv, char* const* envp, int directory,
                       const int* descriptors, int count, int, int* pid) {
   int report[2];
   if (pipe2(report, O_CLOEXEC) != 0) {
      return Status(errno);
   }
   const pid_t child = fork();
   if (child < 0) {
      const int error = errno;
      close(report[0]);
      close(report[1]);
      return Status(error);
   }
   if (child == 0) {
      close(report[0]);
      int lifted[3] = {-1, -1, -1};
      for (int i = 0; i < count && i < 3; ++i) {
         lifted[i] = fcntl(descriptors[i], F_DUPFD_CLOEXEC, 10);
      }
      for (int i = 0; i < count && i < 3; ++i) {
         dup2(lifted[i], i);
      }
      if (directory >= 0) {
         if (fchdir(directory) != 0) {
            _exit(127);
         }
      }
      execve(path, argv, envp);
      const int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(127);
   }
   close(report[1]);
   int error = 0;
   ssize_t got = 0;
   do {
      got = read(report[0], &error, sizeof error);
   } while (got < 0 && errno == EINTR);
   close(report[0]);
   if (got == sizeof error) {
      waitpid(child, nullptr, 0);
      return Status(error);
   }
   *pid = child;
   return 0;
}

} // extern "C"
