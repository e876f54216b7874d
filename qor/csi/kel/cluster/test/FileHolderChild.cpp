// A second process that holds a datastore file open.
#include "qor/csi/kel/cluster/test/FileHolderChild.h"

#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "testsupport/Waits.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace KelClusterTest {

namespace {

// One int from the descriptor within the time, else -1.
int ReadAnswer(int descriptor) {
   struct pollfd ready = {descriptor, POLLIN, 0};
   int answer = -1;
   // A signal starts the wait again with the full time. After a time-out revents is still 0, so
   // the test below returns -1.
   while (poll(&ready, 1, static_cast<int>(KelTest::kMustHappen.count())) < 0 && errno == EINTR) {
   }
   if ((ready.revents & POLLIN) == 0 || read(descriptor, &answer, sizeof answer) != sizeof answer) {
      return -1;
   }
   return answer;
}

void WriteAnswer(int descriptor, int answer) {
   (void)!write(descriptor, &answer, sizeof answer);
}

} // namespace

FileHolderChild::FileHolderChild(const std::string& path, int flags, mode_t mode) {
   int down[2];
   int up[2];
   if (pipe(down) != 0) {
      return;
   }
   if (pipe(up) != 0) {
      close(down[0]);
      close(down[1]);
      return;
   }
   pid = fork();
   if (pid == 0) {
      // The child must drop its copy of the write end. Otherwise the read below would never see
      // end of file once the parent has gone.
      close(down[1]);
      close(up[0]);
      Pelion::Ref<Csi::Cluster::ClusterFileIO> fileIO(new Csi::Cluster::ClusterFileIO());
      Pelion::Ref<Csi::Cluster::ClusterFileIO::File> file;
      WriteAnswer(up[1], fileIO->OpenFile(path, flags, mode, file));
      int ignored;
      // Until told, or until the parent has gone.
      (void)!read(down[0], &ignored, sizeof ignored);
      if (file) {
         file->Close();
      }
      // Sent only after Close, so an answer of 0 tells Release that the file is no longer held.
      WriteAnswer(up[1], 0);
      // Leaves without running the exit handlers and static destructors inherited from the parent,
      // and without flushing its copied stdio buffers.
      _exit(0);
   }
   close(down[0]);
   close(up[1]);
   toChild = down[1];
   fromChild = up[0];
   // After a failed fork pid is -1 and openResult keeps its -1; the destructor still closes both
   // pipe ends.
   if (pid > 0) {
      openResult = ReadAnswer(fromChild);
   }
}

bool FileHolderChild::Release() {
   if (released || pid <= 0) {
      return released;
   }
   WriteAnswer(toChild, 1);
   released = ReadAnswer(fromChild) == 0;
   return released;
}

FileHolderChild::~FileHolderChild() {
   if (pid > 0) {
      // A child that gave no answer in time is killed, so the waitpid below cannot block on it.
      if (!Release()) {
         kill(pid, SIGKILL);
      }
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
   }
   if (toChild >= 0) {
      close(toChild);
   }
   if (fromChild >= 0) {
      close(fromChild);
   }
}

} // namespace KelClusterTest
