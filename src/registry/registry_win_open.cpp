/*
 * Opens one system registry key with the requested rights, creating it when allowed, and returns
 * the system's result code unchanged to the caller.
 */
#include "registry_win_open.h"

namespace winregistry {

LONG OpenSystemKey(HKEY root, const std::string& path, bool canCreate, REGSAM access, HKEY& key) {
  if (!canCreate) return ::RegOpenKeyExA(root, path.c_str(), 0, access, &key);
  DWORD disposition = 0;
  return ::RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                           &key, &disposition);
}

}  // namespace winregistry
