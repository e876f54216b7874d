// Where the configuration, installation and log files are; leaving at once; sleeping.
#pragma once

#include "pelion/authorize/UserDirectory.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>

// The configuration directory, "/etc/zembla/" until start-up sets it. A non-empty directory
// gets a final "/" when it lacks one; an empty one stays empty. Set during early start-up.
void Qord_SetConfigDirectory(const std::string& directory);
std::string Qord_GetConfigDirectory();
// The configuration directory followed by `relativeName`.
std::string Qord_GetConfigFilePath(const std::string& relativeName);
// "/etc/zembla/" followed by `name`, whatever the configuration directory is.
std::string Qord_GetEtcFilePath(const std::string& name);
// "/opt/zembla/kel/kel/".
std::string Qord_GetInstallDirectory();
// "log.directory" when the application is initialised and the option is set; otherwise the
// core library's default log directory for "kel".
std::string Qord_GetLogDirectory();

// Leaves the process at once: the pre-exit flush hook, the standard streams, then the status.
[[noreturn]] void Qord_Exit(int32_t status);
// Sleeps the calling thread for `milliseconds`.
void Qord_Sleep(int32_t milliseconds);

// The process's user directory with the principal "auth.defaultPrincipal" (default "root")
// and the group flag "auth.defaultPrincipalIsGroup" (default false); always true.
bool Qord_CreateUserDirectory(Pelion::Ref<Pelion::Authorize::UserDirectory>& out);
// The group "root"; the directory's exceptions (AuthUserNotFoundException) pass on.
void Qord_GetAdminGroupInfo(const Pelion::Authorize::UserDirectory& directory,
                            Pelion::Authorize::PrincipalInfo& out);
