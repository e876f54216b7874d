// Lines in, answers out, one connection at a time: commands are short and answered at once.
#include "tools/kovd-standin/ControlSocket.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace KovdStandin {
namespace {

// A command line longer than this is refused and the connection closed.
constexpr size_t kLongestLine = 64 * 1024;

bool WriteAll(int descriptor, const std::string& text) {
   size_t done = 0;
   while (done < text.size()) {
      const ssize_t wrote = send(descriptor, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (wrote < 0 && errno == EINTR) {
         continue;
      }
      if (wrote <= 0) {
         return false;
      }
      done += static_cast<size_t>(wrote);
   }
   return true;
}

} // namespace

ControlSocket::ControlSocket(const std::string& path, Handler handler)
    : path(path), handler(std::move(handler)) {
   sockaddr_un address{};
   if (path.size() >= sizeof address.sun_path) {
      throw std::runtime_error("control socket path too long: " + path);
   }
   address.sun_family = AF_UNIX;
   std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
   listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   wake = eventfd(0, EFD_CLOEXEC);
   unlink(path.c_str());
   // Made owner-only before anyone may connect: the mask covers the bind.
   const mode_t mask = umask(0177);
   const bool bound =
       listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
   umask(mask);
   if (!bound || wake < 0 || chmod(path.c_str(), 0600) != 0 || listen(listener, 8) != 0) {
      const std::string reason = std::strerror(errno);
      if (listener >= 0) {
         close(listener);
      }
      if (wake >= 0) {
         close(wake);
      }
      throw std::runtime_error("cannot listen on " + path + ": " + reason);
   }
   thread = std::thread([this] { Serve(); });
}

ControlSocket::~ControlSocket() {
   const uint64_t one = 1;
   if (write(wake, &one, sizeof one) != sizeof one) {
      // The thread still ends at its next wait: the listener is shut down below.
      shutdown(listener, SHUT_RDWR);
   }
   thread.join();
   close(listener);
   close(wake);
   unlink(path.c_str());
}

bool ControlSocket::WaitReadable(int descriptor) {
   pollfd waits[2] = {{descriptor, POLLIN, 0}, {wake, POLLIN, 0}};
   while (poll(waits, 2, -1) < 0) {
      if (errno != EINTR) {
         return false;
      }
   }
   return waits[1].revents == 0;
}

void ControlSocket::Serve() {
   while (WaitReadable(listener)) {
      const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
         continue;
      }
      ServeConnection(connection);
      close(connection);
   }
}

void ControlSocket::ServeConnection(int connection) {
   std::string text;
   while (true) {
      const size_t newline = text.find('\n');
      if (newline != std::string::npos) {
         const std::string line = text.substr(0, newline);
         text.erase(0, newline + 1);
         std::string answer;
         for (const std::string& answerLine : handler(line)) {
            answer += answerLine + "\n";
         }
         if (!WriteAll(connection, answer)) {
            return;
         }
         continue;
      }
      if (text.size() > kLongestLine || !WaitReadable(connection)) {
         return;
      }
      char buffer[4096];
      const ssize_t got = read(connection, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) {
         continue;
      }
      if (got <= 0) {
         return;
      }
      text.append(buffer, static_cast<size_t>(got));
   }
}

} // namespace KovdStandin
