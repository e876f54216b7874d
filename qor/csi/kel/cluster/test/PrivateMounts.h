// Mounts that only a forked test child sees: a private mount namespace (root only).
#pragma once

#include <string>

namespace KelClusterTest {

// Why the mount tests cannot run here, or empty when they can (root, and namespaces allowed).
std::string WhyNoPrivateMounts();

// For a single-threaded child: moves it into a mount namespace of its own in which nothing
// propagates back. Throws std::runtime_error on failure.
void EnterPrivateMountNamespace();
// A tmpfs of `bytes` bytes (rounded up to pages) on the directory.
void MountTmpfs(const std::string& directory, unsigned long bytes);
// The file `source` bind-mounted on `target`. When `target` does not exist, its folder gets
// an overlay whose upper layer (in `scratch`, a tmpfs is put there) holds an empty file to
// mount on, so that the real folder stays untouched.
void BindFile(const std::string& source, const std::string& target, const std::string& scratch);

} // namespace KelClusterTest
