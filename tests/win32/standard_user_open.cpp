// The key opening of a standard user, linked into the programs built for the tests from the
// front ends' own code: converter.exe and the window demo as such a user runs them.
#include "registry/standard_user.h"

namespace winregistry {

LONG OpenSystemKey(HKEY root, const std::string& path, bool canCreate, REGSAM access, HKEY& key) {
  return standard_user::Open(root, path, canCreate, access, key);
}

}  // namespace winregistry
