// How Windows answers a standard user who opens a key of the system registry: below
// HKEY_LOCAL_MACHINE such a user may read, but neither open a key with a right to change it nor
// create one; both fail with ERROR_ACCESS_DENIED. A 64-bit program gets no virtual store to
// soften that. Wine grants every right, so the tests link an opening of their own in place of
// the program's (registry_win_open.cpp) that asks this first.
#pragma once

#include <string>

#include "registry.h"
#include "registry_win_open.h"

namespace standard_user {

// The system's opening, as registry_win_open.cpp makes it.
inline LONG SystemOpen(HKEY root, const std::string& path, bool canCreate, REGSAM access,
                       HKEY& key) {
  if (!canCreate) return ::RegOpenKeyExA(root, path.c_str(), 0, access, &key);
  DWORD disposition = 0;
  return ::RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                           &key, &disposition);
}

// The opening as a standard user makes it, for the keys below HKEY_LOCAL_MACHINE whose path
// starts with `refusedBelow` ("" for all of them).
inline LONG Open(HKEY root, const std::string& path, bool canCreate, REGSAM access, HKEY& key,
                 const std::string& refusedBelow = {}) {
  if (root != HKEY_LOCAL_MACHINE || path.compare(0, refusedBelow.size(), refusedBelow) != 0)
    return SystemOpen(root, path, canCreate, access, key);
  if ((access & kKeyModifyRights) != 0) return ERROR_ACCESS_DENIED;
  // An existing key opens for reading; a missing one cannot be made.
  const LONG rc = SystemOpen(root, path, false, access, key);
  return rc == ERROR_FILE_NOT_FOUND && canCreate ? ERROR_ACCESS_DENIED : rc;
}

}  // namespace standard_user
