// The system calls of the reactor choice, replaceable by tests.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Pelion::System {

// The descriptor kinds the epoll reactor must accept before an io_context uses it: a TCP
// socket, an AF_UNIX stream socket, both ends of a pipe and both ends of an AF_UNIX socket
// pair, in that order. A kind that could not be made stands as -1, which no reactor accepts.
struct ReactorProbeDescriptors {
   int fd[6];
};

inline ReactorProbeDescriptors OpenReactorProbeDescriptors() {
   // Close-on-exec, so that a child another thread starts meanwhile inherits none of them.
   ReactorProbeDescriptors probe = {{-1, -1, -1, -1, -1, -1}};
   probe.fd[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
   probe.fd[1] = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (pipe2(&probe.fd[2], O_CLOEXEC) != 0) {
      probe.fd[2] = probe.fd[3] = -1;
   }
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, &probe.fd[4]) != 0) {
      probe.fd[4] = probe.fd[5] = -1;
   }
   return probe;
}

struct ReactorPlatform {
   // Called once for each io_context, when it first needs its reactor; the caller closes
   // every descriptor that is not -1.
   ReactorProbeDescriptors (*openProbeDescriptors)();
   // The wait of the poll reactor.
   int (*poll)(pollfd* fds, nfds_t count, int timeoutMs);
};

// The process-wide record; tests change it only while no io_context is being created or run.
// Inline, so that every program using asio has it, whatever libraries it links.
inline ReactorPlatform& GetReactorPlatform() {
   static ReactorPlatform platform = {&OpenReactorProbeDescriptors, &::poll};
   return platform;
}

} // namespace Pelion::System
