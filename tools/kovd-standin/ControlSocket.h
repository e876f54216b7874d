// The stand-in's control socket: an AF_UNIX listener, owner only, that hands each line it is
// sent to a handler and writes back the handler's answer lines.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace KovdStandin {

class ControlSocket {
public:
   // The answer lines of one command line, each written with a newline.
   using Handler = std::function<std::vector<std::string>(const std::string& line)>;

   // Listens on `path` (replacing a stale socket there) and serves on a thread of its own;
   // std::runtime_error when it cannot.
   ControlSocket(const std::string& path, Handler handler);
   // Closes the listener and the connection being served, and waits for the thread.
   ~ControlSocket();
   ControlSocket(const ControlSocket&) = delete;
   ControlSocket& operator=(const ControlSocket&) = delete;

private:
   void Serve();
   // Until the peer goes away or the stop is asked for.
   void ServeConnection(int connection);
   // Waits for `descriptor` to be readable; false when the stop was asked for first.
   bool WaitReadable(int descriptor);

   const std::string path;
   const Handler handler;
   int listener = -1;
   int wake = -1;
   std::thread thread;
};

} // namespace KovdStandin
