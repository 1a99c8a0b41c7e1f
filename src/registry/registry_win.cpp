// The registry back end on Windows: the system registry through its ANSI functions.
#include "platform.h"
#include "registry_backend.h"
#include "registry_win_open.h"

namespace {

HKEY RootHandle(TRootKey root) {
  switch (root) {
    case TRootKey::ClassesRoot:
      return HKEY_CLASSES_ROOT;
    case TRootKey::CurrentUser:
      return HKEY_CURRENT_USER;
    case TRootKey::LocalMachine:
      return HKEY_LOCAL_MACHINE;
    case TRootKey::Users:
      return HKEY_USERS;
    case TRootKey::CurrentConfig:
      return HKEY_CURRENT_CONFIG;
  }
  return HKEY_CURRENT_USER;
}

// The program these settings first came from, and the Jet driver that reads them, are 32-bit
// and see the registry's 32-bit view; a 64-bit build asks for that view so that it switches the
// same values.
REGSAM WithView(std::uint32_t access) {
#ifdef _WIN64
  return static_cast<REGSAM>(access) | KEY_WOW64_32KEY;
#else
  return static_cast<REGSAM>(access);
#endif
}

// Gives the system's reason for a failed call to whoever asked for it; false.
bool Failed(LONG rc) {
  TRegistryReasons::Keep(platform::SystemErrorText(static_cast<int>(rc)));
  return false;
}

}  // namespace

TRegistryLock::TRegistryLock(const std::string& name) {
  // Machine-wide, as the registry is; a session's own where that is refused.
  HANDLE h = ::CreateMutexA(nullptr, FALSE, ("Global\\KonverterBD." + name).c_str());
  if (!h) h = ::CreateMutexA(nullptr, FALSE, ("Local\\KonverterBD." + name).c_str());
  if (!h) return;
  // A holder that died leaves the mutex abandoned, and it is ours then. A holder that hangs
  // must not hang us: after a minute we go on.
  const DWORD rc = ::WaitForSingleObject(h, 60 * 1000);
  if (rc != WAIT_OBJECT_0 && rc != WAIT_ABANDONED) {
    ::CloseHandle(h);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
}

TRegistryLock::~TRegistryLock() {
  if (handle_ == -1) return;
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  ::ReleaseMutex(h);
  ::CloseHandle(h);
}

struct TRegistryBackend::TState {
  HKEY key = nullptr;
};

TRegistryBackend::TRegistryBackend() : state_(std::make_unique<TState>()) {}

TRegistryBackend::~TRegistryBackend() {
  Close();
}

bool TRegistryBackend::Open(TRootKey root, const std::string& path, bool canCreate,
                            std::uint32_t access) {
  Close();
  HKEY key = nullptr;
  const LONG rc =
      winregistry::OpenSystemKey(RootHandle(root), path, canCreate, WithView(access), key);
  if (rc != ERROR_SUCCESS) return Failed(rc);
  state_->key = key;
  return true;
}

void TRegistryBackend::Close() {
  if (state_->key) RegCloseKey(state_->key);
  state_->key = nullptr;
}

std::optional<TRegValue> TRegistryBackend::Query(const std::string& name) {
  // The value may grow between the size query and the read: retry until it fits.
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(state_->key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  for (;;) {
    std::string data(size, '\0');
    DWORD got = size;
    const LONG rc = RegQueryValueExA(state_->key, name.c_str(), nullptr, &type,
                                     reinterpret_cast<BYTE*>(data.data()), &got);
    if (rc == ERROR_SUCCESS) {
      data.resize(got);
      return TRegValue{static_cast<std::uint32_t>(type), std::move(data)};
    }
    if (rc != ERROR_MORE_DATA) return std::nullopt;
    size = got > size ? got : size * 2 + 1;
  }
}

bool TRegistryBackend::Set(const std::string& name, const TRegValue& value) {
  const LONG rc = RegSetValueExA(state_->key, name.c_str(), 0, static_cast<DWORD>(value.Type),
                                 reinterpret_cast<const BYTE*>(value.Data.data()),
                                 static_cast<DWORD>(value.Data.size()));
  return rc == ERROR_SUCCESS || Failed(rc);
}

// The system registry makes each change at once and at little cost: a batch has nothing to do.
struct TRegistryBackendBatch::TState {};

TRegistryBackendBatch::TRegistryBackendBatch() = default;

TRegistryBackendBatch::~TRegistryBackendBatch() = default;

bool TRegistryBackendBatch::Commit(std::string&) {
  return true;
}
