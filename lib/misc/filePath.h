// Path predicates that need nothing of the file library.
#pragma once

// True when the path is not null and starts with "/".
bool File_IsFullPath(const char* path);
