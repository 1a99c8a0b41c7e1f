// Opening a key of the system registry: the one call through which the Windows back end gets its
// rights. It stands alone (registry_win_open.cpp) so that a program can link its own in its
// place, such as the tests' standard user, who is refused what Windows refuses one.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace winregistry {

// RegCreateKeyExA (non-volatile; creating the missing part of the path) when `canCreate`, else
// RegOpenKeyExA. The system's error code; `key` is set on ERROR_SUCCESS only.
LONG OpenSystemKey(HKEY root, const std::string& path, bool canCreate, REGSAM access, HKEY& key);

}  // namespace winregistry
