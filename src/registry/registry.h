// A thin wrapper over the system registry in the manner of the VCL's TRegistry: one key open at a
// time, typed reads and writes, errors as ERegistryException. On Windows it is the real registry;
// elsewhere a REGEDIT4 text file stands in for it (registry_store.cpp). Names, paths and texts
// are code page 1251 strings, as the ANSI registry functions take them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "exception.h"

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

// The predefined root keys, with the numbers Windows gives their handles.
enum class TRootKey : std::uint32_t {
  ClassesRoot = 0x80000000,
  CurrentUser = 0x80000001,
  LocalMachine = 0x80000002,
  Users = 0x80000003,
  CurrentConfig = 0x80000005,
};

// Access rights (REGSAM) as Windows numbers them.
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kKeyNotify = 0x0010;
inline constexpr std::uint32_t kKeyCreateLink = 0x0020;
inline constexpr std::uint32_t kDelete = 0x00010000;
inline constexpr std::uint32_t kReadControl = 0x00020000;
inline constexpr std::uint32_t kWriteDac = 0x00040000;
inline constexpr std::uint32_t kWriteOwner = 0x00080000;
inline constexpr std::uint32_t kKeyRead =
    kReadControl | kKeyQueryValue | kKeyEnumerateSubKeys | kKeyNotify;  // 0x20019
inline constexpr std::uint32_t kKeyWrite =
    kReadControl | kKeySetValue | kKeyCreateSubKey;  // 0x20006
inline constexpr std::uint32_t kKeyAllAccess = 0x000F003F;
// Rights that can only be granted where the registry may be changed.
inline constexpr std::uint32_t kKeyModifyRights =
    kKeySetValue | kKeyCreateSubKey | kKeyCreateLink | kDelete | kWriteDac | kWriteOwner;

// Value types as Windows numbers them (REG_*).
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegLink = 6;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// A value as the registry holds it: its type and its bytes (texts with their terminators).
struct TRegValue {
  std::uint32_t Type = kRegNone;
  std::string Data;
  friend bool operator==(const TRegValue&, const TRegValue&) = default;
};

class TRegistryBackend;
class TRegistryBackendBatch;

class TRegistry {
 public:
  // Remembers the access mask for later key openings; the root starts as CurrentUser, no key
  // is open.
  explicit TRegistry(std::uint32_t access = kKeyAllAccess);
  ~TRegistry();  // closes the open key, if any
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  std::uint32_t Access() const { return access_; }
  TRootKey RootKey() const { return root_; }
  // Closes the open key, if any: a key path is relative to its root.
  void SetRootKey(TRootKey root);

  // Opens `key`, creating the missing part of its path when `canCreate`. A path that starts
  // with a backslash is taken from the root, any other from the open key (or the root when none
  // is open). The key open before is closed either way; on false no key is open.
  bool OpenKey(const std::string& key, bool canCreate);
  void CloseKey();
  bool HasCurrentKey() const { return open_; }
  // Path of the open key below the root, without leading backslash; "" when none is open.
  const std::string& CurrentPath() const { return path_; }

  // The text up to its first terminator; "" when the value is missing, cannot be queried or no
  // key is open. Raises "Invalid data type for '%s'" when the value exists and is neither
  // REG_SZ nor REG_EXPAND_SZ (an empty one included).
  std::string ReadString(const std::string& name);
  // Stores the text and its terminator as REG_SZ. Raises "Failed to set data for '%s'".
  void WriteString(const std::string& name, const std::string& value);
  // Raises "Failed to get data for '%s'" when the value is missing, cannot be queried, is longer
  // than 4 bytes or no key is open, and "Invalid data type for '%s'" when it is no 4-byte
  // REG_DWORD.
  std::int32_t ReadInteger(const std::string& name);
  // Stores 4 bytes as REG_DWORD. Raises "Failed to set data for '%s'".
  void WriteInteger(const std::string& name, std::int32_t value);

  // The value's type and bytes as stored; nullopt when it is missing, cannot be queried or no
  // key is open. Never raises.
  std::optional<TRegValue> ReadRaw(const std::string& name);
  // Stores type and bytes unchanged. Raises "Failed to set data for '%s'".
  void WriteRaw(const std::string& name, const TRegValue& value);

 private:
  std::uint32_t access_;
  TRootKey root_ = TRootKey::CurrentUser;
  bool open_ = false;
  std::string path_;
  std::unique_ptr<TRegistryBackend> backend_;
};

// A lock that every process using this registry shares, held for the object's life, so that a
// series of reads and writes under it is one step to every other holder; `name` tells locks
// apart. The system releases it when its holder dies. Where it cannot be had (no place for it),
// the holder goes on without it.
class TRegistryLock {
 public:
  explicit TRegistryLock(const std::string& name);
  ~TRegistryLock();
  TRegistryLock(const TRegistryLock&) = delete;
  TRegistryLock& operator=(const TRegistryLock&) = delete;

 private:
  std::intptr_t handle_ = -1;
};

// The registry changes of this thread from its construction to Commit, made as one: where every
// change rewrites a file (the store outside Windows), they are read once and written once, under
// the store's lock, which is held for the object's life so that no other writer comes between.
// Inside it a key opening that needs the right to change the registry succeeds where the store
// can be written as far as can be seen without writing it; Commit tells the rest. Changes not
// committed are dropped. On Windows every change is made at once, as outside a batch.
class TRegistryBatch {
 public:
  TRegistryBatch();
  ~TRegistryBatch();
  TRegistryBatch(const TRegistryBatch&) = delete;
  TRegistryBatch& operator=(const TRegistryBatch&) = delete;

  // Makes the changes so far. Raises "Failed to set data for '%s'" for the first value changed
  // when they cannot be made; then none of them is.
  void Commit();

 private:
  std::unique_ptr<TRegistryBackendBatch> batch_;
};

// While one lives, the reasons that the registry gives on this thread for a key it cannot open,
// a value it cannot write or a store it cannot read (the system's text; outside Windows, the
// store's path and the cause) are kept in it instead of going to the log, so that the caller can
// tell them in its own words, once. Instances nest: the innermost one keeps them.
class TRegistryReasons {
 public:
  TRegistryReasons();
  ~TRegistryReasons();
  TRegistryReasons(const TRegistryReasons&) = delete;
  TRegistryReasons& operator=(const TRegistryReasons&) = delete;

  // The reason given last, the one for the failure that made the caller give up; "" when none
  // was given.
  const std::string& Last() const { return last_; }

  // For the back ends: hands a reason (1251) to this thread's innermost instance. False when
  // there is none, and the reason is the back end's to report.
  static bool Keep(const std::string& reason);

 private:
  std::string last_;
  TRegistryReasons* outer_;
};

// Canonical name of a root key ("HKEY_LOCAL_MACHINE", ...).
const char* RootKeyName(TRootKey root);
