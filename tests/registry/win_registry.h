// Direct access to the system registry for the Windows tests, beside the wrapper: what a test
// sets up and what it reads back, in a registry view of its choice, below HKEY_LOCAL_MACHINE.
#pragma once

#include "support/windows_h.h"

#include <iomanip>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "registry.h"

// For test failures: the type and the bytes in hexadecimal.
inline void PrintTo(const TRegValue& v, std::ostream* os) {
  *os << "type " << v.Type << ":" << std::hex << std::setfill('0');
  for (const char c : v.Data) *os << ' ' << std::setw(2) << (static_cast<unsigned>(c) & 0xFF);
  *os << std::dec;
}

namespace winreg {

// The view the wrapper works in: the 32-bit one, where the 32-bit Jet driver reads its settings.
inline constexpr REGSAM kWrapperView = KEY_WOW64_32KEY;
inline constexpr REGSAM kOtherView = KEY_WOW64_64KEY;

class Key {
 public:
  Key() = default;
  explicit Key(HKEY handle) : handle_(handle) {}
  Key(Key&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Key& operator=(Key&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Key() {
    if (handle_) ::RegCloseKey(handle_);
  }
  HKEY get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HKEY handle_ = nullptr;
};

inline Key Open(const std::string& path, REGSAM view, REGSAM access = KEY_ALL_ACCESS) {
  HKEY h = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access | view, &h) != ERROR_SUCCESS)
    return Key();
  return Key(h);
}

inline Key Create(const std::string& path, REGSAM view) {
  HKEY h = nullptr;
  if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS | view, nullptr, &h, nullptr) != ERROR_SUCCESS)
    return Key();
  return Key(h);
}

inline bool Exists(const std::string& path, REGSAM view) {
  return static_cast<bool>(Open(path, view, KEY_READ));
}

inline bool Set(const Key& key, const std::string& name, const TRegValue& value) {
  return ::RegSetValueExA(key.get(), name.c_str(), 0, value.Type,
                          reinterpret_cast<const BYTE*>(value.Data.data()),
                          static_cast<DWORD>(value.Data.size())) == ERROR_SUCCESS;
}

using Values = std::map<std::string, TRegValue>;

// Every value of the key; nullopt when the key does not exist.
inline std::optional<Values> ReadValues(const std::string& path, REGSAM view) {
  const Key key = Open(path, view, KEY_READ);
  if (!key) return std::nullopt;
  Values values;
  for (DWORD i = 0;; ++i) {
    char name[16384];
    DWORD name_size = sizeof name;
    DWORD type = 0;
    DWORD size = 0;
    if (::RegEnumValueA(key.get(), i, name, &name_size, nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS)
      break;
    std::string data(size, '\0');
    name_size = sizeof name;
    if (::RegEnumValueA(key.get(), i, name, &name_size, nullptr, &type,
                        reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
      break;
    data.resize(size);
    values[std::string(name, name_size)] = TRegValue{type, std::move(data)};
  }
  return values;
}

inline bool HasSubkeys(const std::string& path, REGSAM view) {
  const Key key = Open(path, view, KEY_READ);
  DWORD subkeys = 0;
  return key &&
         ::RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
         subkeys > 0;
}

// Removes the key with everything below it; a missing key is no failure.
inline void DeleteTree(const std::string& path, REGSAM view) {
  const auto cut = path.rfind('\\');
  const Key parent = Open(path.substr(0, cut), view);
  if (parent) ::RegDeleteTreeA(parent.get(), path.substr(cut + 1).c_str());
}

inline TRegValue Sz(const std::string& text) {
  return {kRegSz, text + '\0'};
}

inline TRegValue Dword(std::uint32_t v) {
  std::string data(4, '\0');
  for (std::size_t i = 0; i < 4; ++i, v >>= 8) data[i] = static_cast<char>(v & 0xFF);
  return {kRegDword, data};
}

}  // namespace winreg
