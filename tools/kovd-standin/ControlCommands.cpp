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

bool ParseCount(const std::string& text, int32_t& out) {
   if (text.empty() || text.size() > 6 ||
       text.find_first_not_of("0123456789") != std::string::npos) {
      return false;
   }
   out = std::stoi(text);
   return out > 0;
}

// As a count, 0 too.
bool ParseSkip(const std::string& text, int32_t& out) {
   if (text == "0") {
      out = 0;
      return true;
   }
   return ParseCount(text, out);
}

} // namespace

std::vector<std::string> Standin::Command(const std::string& line) {
   const std::vector<std::string> words = Words(line);
   const std::string verb = words.empty() ? "" : words[0];
   if (verb == "vm-kill" && words.size() == 2) {
      Pelion::Ref<VirtualMachineImpl> vm = FindVm(words[1]);
      if (!vm) {
         return Refuse("no VM " + words[1]);
      }
      if (!vm->Kill()) {
         return Refuse("VM " + words[1] + " is not powered on");
      }
      return {"ok"};
   }
   if (verb == "ask" && words.size() >= 4) {
      Pelion::Ref<VirtualMachineImpl> vm = FindVm(words[1]);
      if (!vm) {
         return Refuse("no VM " + words[1]);
      }
      vm->Ask(words[2], std::vector<std::string>(words.begin() + 3, words.end()));
      return {"ok"};
   }
   if (verb == "ask-at-power-on" && words.size() >= 5) {
      powerOnQuestions.Arm(words[1], {words[2], words[3], {words.begin() + 4, words.end()}});
      return {"ok"};
   }
   if (verb == "set" && words.size() >= 4) {
      // A VM also by its name or configuration path, which callers know before its id.
      Pelion::Ref<Ostra::ManagedObject> object = FindVm(words[1]);
      if (!object) {
         object = server->FindById(words[1]);
      }
      auto* served = dynamic_cast<ServedObject*>(object.Get());
      if (served == nullptr) {
         return Refuse("no object " + words[1]);
      }
      // The value is the rest of the line: a JSON string may hold blanks.
      const size_t at = line.find(words[2], line.find(words[1]) + words[1].size());
      const std::string json = line.substr(line.find_first_not_of(' ', at + words[2].size()));
      const std::string error = served->SetProperty(words[2], json);
      if (!error.empty()) {
         return Refuse(error);
      }
      return {"ok"};
   }
   if (verb == "bad-partial" && words.size() == 3) {
      Pelion::Ref<Ostra::ManagedObject> object = FindVm(words[1]);
      if (!object) {
         object = server->FindById(words[1]);
      }
      if (!object) {
         return Refuse("no object " + words[1]);
      }
      server->ArmUnappliableUpdate(object->GetMoRef()->GetId(), words[2]);
      return {"ok"};
   }
   if ((verb == "hb-stop" || verb == "hb-start") && words.size() == 2) {
      Pelion::Ref<VirtualMachineImpl> vm = FindVm(words[1]);
      if (!vm) {
         return Refuse("no VM " + words[1]);
      }
      vm->SetHeartbeats(verb == "hb-start");
      return {"ok"};
   }
   if ((verb == "ds-break" && words.size() >= 3) || (verb == "ds-heal" && words.size() == 2)) {
      DatastoreImpl* store = FindDatastore(words[1]);
      if (store == nullptr) {
         return Refuse("no datastore " + words[1]);
      }
      // The reason is the rest of the line.
      std::string reason;
      for (size_t i = 2; i < words.size(); ++i) {
         reason += (i > 2 ? " " : "") + words[i];
      }
      store->SetAccessible(verb == "ds-heal", reason);
      return {"ok"};
   }
   if (verb == "ds-add" && words.size() == 3) {
      DatastoreEntry entry;
      entry.name = words[1];
      entry.url = words[2];
      const std::string error = AddDatastore(entry);
      return error.empty() ? std::vector<std::string>{"ok"} : Refuse(error);
   }
   if (verb == "vm-add" && words.size() >= 2) {
      // The entry is the rest of the line: its strings may hold blanks.
      const std::string error = AddDescribedVm(line.substr(line.find(words[1])));
      return error.empty() ? std::vector<std::string>{"ok"} : Refuse(error);
   }
   if (verb == "stop" && words.size() == 1) {
      Stop();
      return {"ok"};
   }
   if ((verb == "hang" || verb == "resume") && words.size() == 1) {
      if (verb == "hang") {
         server->SetHanging(true);
      } else {
         Resume();
      }
      return {"ok"};
   }
   if (verb == "fault" && words.size() >= 3 && words.size() <= 6) {
      int32_t count = 1;
      int32_t skip = 0;
      size_t next = 3;
      if (next < words.size() && words[next] != "after") {
         if (!ParseCount(words[next], count)) {
            return Refuse("bad count " + words[next]);
         }
         ++next;
      }
      if (next < words.size()) {
         if (words[next] != "after" || next + 2 != words.size()) {
            return Refuse("unknown command: " + line);
         }
         if (!ParseSkip(words[next + 1], skip)) {
            return Refuse("bad skip " + words[next + 1]);
         }
      }
      if (!server->SetFault(words[1], words[2], count, skip)) {
         return Refuse("no fault type " + words[2]);
      }
      return {"ok"};
   }
   if (verb == "delay" && (words.size() == 3 || words.size() == 4)) {
      int32_t milliseconds = 0;
      int32_t count = 1;
      if (!ParseCount(words[2], milliseconds)) {
         return Refuse("bad milliseconds " + words[2]);
      }
      if (words.size() == 4 && !ParseCount(words[3], count)) {
         return Refuse("bad count " + words[3]);
      }
      server->SetDelay(words[1], milliseconds, count);
      return {"ok"};
   }
   if (verb == "unfault" && words.size() == 2) {
      if (!server->ClearFault(words[1])) {
         return Refuse("no fault set for " + words[1]);
      }
      return {"ok"};
   }
   if (verb == "wait-limit" && words.size() == 2) {
      int32_t seconds = 0;
      if (!ParseCount(words[1], seconds)) {
         return Refuse("bad seconds " + words[1]);
      }
      server->SetWaitLimit(seconds);
      return {"ok"};
   }
   if (verb == "calls" && words.size() == 1) {
      std::vector<std::string> lines = server->Calls();
      lines.emplace_back(".");
      return lines;
   }
   if (verb == "filters" && words.size() == 1) {
      std::vector<std::string> lines = server->Filters();
      lines.emplace_back(".");
      return lines;
   }
   if (verb == "pool-drop" && words.size() == 1) {
      compute->DropPool();
      return {"ok"};
   }
   if (verb == "proxy-reset" && words.size() == 1) {
      if (!proxy) {
         return Refuse("no proxy service");
      }
      proxy->ResetEndpoints();
      return {"ok"};
   }
   if (verb == "restart" && words.size() == 1) {
      Restart();
      return {"ok"};
   }
   return Refuse("unknown command: " + line);
}

} // namespace KovdStandin
