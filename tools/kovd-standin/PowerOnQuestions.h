// Questions that VMs ask when this host next powers them on, by VM name: a VM that another host
// ran is registered here by a failover, so its id is not known before.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KovdStandin {

struct VmQuestion {
   std::string id;
   // The VM process's message id; none when empty.
   std::string message;
   std::vector<std::string> choices;
};

class PowerOnQuestions {
public:
   // Replaces the question armed for that VM.
   void Arm(const std::string& vmName, VmQuestion question);
   // The VM's question, once: the power-on that takes it asks it.
   std::optional<VmQuestion> Take(const std::string& vmName);

private:
   std::mutex lock;
   std::map<std::string, VmQuestion> armed;
};

} // namespace KovdStandin
