// The calling thread's pending messages and the localisation of catalogue texts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/util.h"
#include "lib/misc/vthreadBase.h"
#include "lib/user/msg.h"

namespace {

// One thread's pending list and the link where its next message goes.
struct MsgThreadState {
   MsgList* head;
   MsgList** tail;
};

HashTable* msgStateTable;

void MsgResetState(MsgThreadState* state, bool log) {
   MsgList* list = state->head;
   state->head = nullptr;
   state->tail = &state->head;
   if (log && list != nullptr) {
      Log("%s:%s%s\n", "Msg_Reset", "", "");
      MsgList_Log(list);
      Log("----------------------------------------\n");
   }
   MsgList_Free(list);
}

void MsgFreeState(void* value) {
   MsgThreadState* state = static_cast<MsgThreadState*>(value);
   if (state != nullptr) {
      MsgResetState(state, false);
      free(state);
   }
}

// Only the owning thread touches its key, so lookup-then-insert does not race.
MsgThreadState* MsgGetThreadState() {
   HashTable* table =
       HashTable_AllocOnce(&msgStateTable, 128, HASH_INT_KEY | HASH_FLAG_ATOMIC, MsgFreeState);
   VERIFY(table != nullptr);
   const void* key = reinterpret_cast<const void*>(static_cast<uintptr_t>(VThreadBase_CurID()));
   void* found = nullptr;
   if (HashTable_Lookup(table, key, &found) && found != nullptr) {
      return static_cast<MsgThreadState*>(found);
   }
   MsgThreadState* state = static_cast<MsgThreadState*>(Util_SafeCalloc(1, sizeof *state));
   state->tail = &state->head;
   VERIFY(HashTable_Insert(table, key, state) ||
          HashTable_ReplaceIfEqual(table, key, nullptr, state));
   return state;
}

} // namespace

void Msg_Append(MsgLocalisedText format, ...) {
   va_list args;
   va_start(args, format);
   MsgList* m = MsgList_VCreate(format, args);
   va_end(args);

   MsgThreadState* state = MsgGetThreadState();
   *state->tail = m;
   state->tail = &m->next;
}

void Msg_Reset(bool log) {
   MsgResetState(MsgGetThreadState(), log);
}

char* Msg_Localize(MsgLocalisedText text) {
   if (!MsgHasMsgId(text)) {
      return Util_SafeStrdup(text);
   }
   const char* idStart = strchr(text, '(') + 1;
   const char* idEnd = strchr(idStart, ')');
   VERIFY(idEnd - idStart <= 127);
   return Util_SafeStrdup(idEnd + 1);
}
