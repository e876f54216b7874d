// Process identity: raw per-thread id switches and the set-id start check.
#pragma once

#include <sys/types.h>

// The raw system calls (they change only the calling thread); results as the calls.
int Id_SetGid(gid_t gid);
// -1 keeps an id.
int Id_SetRESUid(uid_t ruid, uid_t euid, uid_t suid);

// Makes the effective user id 0 when it is not; returns the previous one, or (uid_t)-1 when
// it already was 0. Does not check that raising succeeded.
uid_t Id_BeginSuperUser(void);
// Restores the effective user id that Id_BeginSuperUser returned.
void Id_EndSuperUser(uid_t uid);

// True when the process must be treated as started set-user-id or set-group-id.
// Leaves "ZBL_SETUGID_TEST" set to "1" in the environment.
bool Id_IsSetUGid(void);
