// Random UUIDs in their canonical text form.
#include "pelion/core/Uuid.h"

#include "lib/log/panic.h"
#include "lib/uuid/uuid.h"
#include "pelion/core/ScopeExitGuard.h"

#include <cstdlib>

namespace Pelion {

// Takes an allocated random UUID text from the base library, converts it in a stack buffer and
// returns that as a string, while a guard frees the first text.
std::string GenerateUuid() {
   char* spaced = UUID_CreateRandom();
   ScopeExitGuard freeSpaced(&std::free, spaced);
   char canonical[UUID_CANONICAL_LEN + 1];
   if (spaced == nullptr || UUID_ToCanonicalText(spaced, canonical, sizeof canonical) == nullptr) {
      Panic("%s", "Unexpected failure generating a uuid");
   }
   return canonical;
}

} // namespace Pelion
