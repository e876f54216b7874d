/*
 * Holds at most one armed question per VM name, under one lock: arming again replaces it, and
 * taking it removes it, so each is handed out once.
 */
#include "tools/kovd-standin/PowerOnQuestions.h"

namespace KovdStandin {

void PowerOnQuestions::Arm(const std::string& vmName, VmQuestion question) {
   std::lock_guard<std::mutex> hold(lock);
   armed[vmName] = std::move(question);
}

std::optional<VmQuestion> PowerOnQuestions::Take(const std::string& vmName) {
   std::lock_guard<std::mutex> hold(lock);
   const auto found = armed.find(vmName);
   if (found == armed.end()) {
      return std::nullopt;
   }
   // Moved out before the erase, which destroys the stored question.
   std::optional<VmQuestion> taken(std::move(found->second));
   armed.erase(found);
   return taken;
}

} // namespace KovdStandin
