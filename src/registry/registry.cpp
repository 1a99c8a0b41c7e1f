#include "registry.h"

#include <string_view>
#include <utility>

#include "registry_backend.h"

namespace {

constexpr char kKeySeparator = '\\';
constexpr std::size_t kDwordSize = 4;

[[noreturn]] void Raise(std::string_view format, const std::string& name) {
  std::string message(format);
  message.replace(message.find("%s"), 2, name);
  throw ERegistryException(message);
}

constexpr const char* kFailedToSetData = "Failed to set data for '%s'";
constexpr const char* kFailedToGetData = "Failed to get data for '%s'";
constexpr const char* kInvalidDataType = "Invalid data type for '%s'";

// Drops empty components, so "a\\\\b\\" and "a\\b" name the same key.
std::string JoinPath(const std::string& base, const std::string& rest) {
  std::string out = base;
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t j = rest.find(kKeySeparator, i);
    if (j == std::string::npos) j = rest.size();
    if (j > i) {
      if (!out.empty()) out += kKeySeparator;
      out.append(rest, i, j - i);
    }
    i = j + 1;
  }
  return out;
}

}  // namespace

const char* RootKeyName(TRootKey root) {
  switch (root) {
    case TRootKey::ClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case TRootKey::CurrentUser:
      return "HKEY_CURRENT_USER";
    case TRootKey::LocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case TRootKey::Users:
      return "HKEY_USERS";
    case TRootKey::CurrentConfig:
      return "HKEY_CURRENT_CONFIG";
  }
  return "";
}

TRegistry::TRegistry(std::uint32_t access)
    : access_(access), backend_(std::make_unique<TRegistryBackend>()) {}

TRegistry::~TRegistry() {
  CloseKey();
}

void TRegistry::SetRootKey(TRootKey root) {
  CloseKey();
  root_ = root;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  const bool relative = key.empty() || key.front() != kKeySeparator;
  const std::string path = JoinPath(relative && open_ ? path_ : std::string(), key);
  CloseKey();
  if (!backend_->Open(root_, path, canCreate, access_)) return false;
  open_ = true;
  path_ = path;
  return true;
}

void TRegistry::CloseKey() {
  if (open_) backend_->Close();
  open_ = false;
  path_.clear();
}

std::optional<TRegValue> TRegistry::ReadRaw(const std::string& name) {
  if (!open_) return std::nullopt;
  return backend_->Query(name);
}

void TRegistry::WriteRaw(const std::string& name, const TRegValue& value) {
  if (!open_ || !backend_->Set(name, value)) Raise(kFailedToSetData, name);
}

std::string TRegistry::ReadString(const std::string& name) {
  const auto value = ReadRaw(name);
  if (!value) return {};
  if (value->Type != kRegSz && value->Type != kRegExpandSz) Raise(kInvalidDataType, name);
  return value->Data.substr(0, value->Data.find('\0'));
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  std::string data = value;
  data += '\0';
  WriteRaw(name, {kRegSz, std::move(data)});
}

std::int32_t TRegistry::ReadInteger(const std::string& name) {
  const auto value = ReadRaw(name);
  // RegQueryValueEx into a 4-byte buffer fails for anything longer.
  if (!value || value->Data.size() > kDwordSize) Raise(kFailedToGetData, name);
  if (value->Type != kRegDword || value->Data.size() != kDwordSize) Raise(kInvalidDataType, name);
  std::uint32_t v = 0;
  for (std::size_t i = kDwordSize; i-- > 0;)
    v = (v << 8) | static_cast<unsigned char>(value->Data[i]);
  return static_cast<std::int32_t>(v);
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  std::string data(kDwordSize, '\0');
  for (std::size_t i = 0; i < kDwordSize; ++i, v >>= 8) data[i] = static_cast<char>(v & 0xFF);
  WriteRaw(name, {kRegDword, std::move(data)});
}

namespace {
thread_local TRegistryReasons* tReasons = nullptr;
}  // namespace

TRegistryReasons::TRegistryReasons() : outer_(std::exchange(tReasons, this)) {}

TRegistryReasons::~TRegistryReasons() {
  tReasons = outer_;
}

bool TRegistryReasons::Keep(const std::string& reason) {
  if (!tReasons) return false;
  tReasons->last_ = reason;
  return true;
}

TRegistryBatch::TRegistryBatch() : batch_(std::make_unique<TRegistryBackendBatch>()) {}

TRegistryBatch::~TRegistryBatch() = default;

void TRegistryBatch::Commit() {
  std::string firstValue;
  if (!batch_->Commit(firstValue)) Raise(kFailedToSetData, firstValue);
}
