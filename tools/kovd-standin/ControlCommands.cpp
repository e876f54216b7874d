// The control socket's commands.
#include "tools/kovd-standin/Standin.h"

#include <sstream>

namespace KovdStandin {
namespace {

std::vector<std::string> Words(const std::string& line) {
   std::istringstream in(line);
   std::vector<std::string> words;
   for (std::string word; in >> word;) {
      words.push_back(word);
   }
   return words;
}

std::vector<std::string> Refuse(const std::string& text) {
   return {"error " + text};
}

} // namespace

std::vector<std::string> Standin::Command(const std::string& line) {
   const std::vector<std::string> words = Words(line);
   const std::string verb = words.empty() ? "" : words[0];
   if (verb == "vm-kill" && words.size() == 2) {
      VirtualMachineImpl* vm = FindVm(words[1]);
      if (vm == nullptr) {
         return Refuse("no VM " + words[1]);
      }
      if (!vm->IsPoweredOn()) {
         return Refuse("VM " + words[1] + " is not powered on");
      }
      vm->SetPowerState(false, false);
      return {"ok"};
   }
   if (verb == "stop" && words.size() == 1) {
      Stop();
      return {"ok"};
   }
   if (verb == "restart" && words.size() == 1) {
      Restart();
      return {"ok"};
   }
   return Refuse("unknown command: " + line);
}

} // namespace KovdStandin
