// The dBase driver's code-page settings, switched for the life of the program so that it keeps
// table texts in the ANSI code page, and put back at exit.
//
// Any number of instances may run at once, and any may be killed. So the switch keeps, under a
// key of its own, the values found before the first instance switched them and the instances
// that rely on the switch (each as "process id:start time", joined by ';'). An instance's
// restore takes it off that list; the last one writes the values back. An instance that starts
// when every listed one has ended without restoring (killed) writes them back first. Every
// step runs under one lock that all instances share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "registry.h"

inline constexpr const char* kXbaseKey = "SOFTWARE\\Microsoft\\Jet\\4.0\\Engines\\Xbase";
// Our own key: DataCodePage and BDE as found, and the instances.
inline constexpr const char* kXbaseHoldersKey = "SOFTWARE\\KonverterBD\\XbaseSwitch";
inline constexpr const char* kXbaseHoldersValue = "Instances";
inline constexpr const char* kDataCodePageValue = "DataCodePage";
inline constexpr const char* kBdeValue = "BDE";
inline constexpr const char* kXbaseDataCodePage = "ANSI";
inline constexpr std::int32_t kXbaseBde = 2;
inline constexpr std::uint32_t kXbaseSetAccess = kKeyAllAccess;
// The standard write rights: setting values and creating subkeys.
inline constexpr std::uint32_t kXbaseRestoreAccess = 0x20006;
static_assert(kXbaseRestoreAccess == kKeyWrite);

// What SetXbaseCodePage found, for RestoreXbaseCodePage to write back.
struct TXbaseSaved {
  std::string OldDataCodePage;  // "" when the value was missing
  std::int32_t OldBde = 0;      // 0 when the value was missing or unreadable
  // A value that existed but could not be read as its type, as it was stored: the restore puts
  // it back instead of the field above, so that it is not lost.
  std::optional<TRegValue> RawDataCodePage;
  std::optional<TRegValue> RawBde;
  // This process is on the list of instances that rely on the switch.
  bool Registered = false;
  // The settings could not be changed here and were left as they are: nothing to restore.
  bool Refused = false;
};

// Saves DataCodePage and BDE of HKEY_LOCAL_MACHINE\<kXbaseKey> (creating the key if missing)
// and writes "ANSI" and 2; while other instances hold the switch, `saved` gets the values they
// saved. Where the settings may not be changed (a standard user may only read
// HKEY_LOCAL_MACHINE; a store that cannot be written), it changes nothing, logs one entry with the
// system's reason and sets `saved.Refused`: the program goes on without the switch, which its own
// table writer does not need. Raises ERegistryException: "Invalid data type for 'DataCodePage'"
// before anything is written when DataCodePage is no string (both values are saved first, so
// that the restore keeps them), "Failed to set data for '%s'" when a write fails once the keys
// were opened for changes.
void SetXbaseCodePage(TXbaseSaved& saved);

// As the last instance, writes the saved values back: a kept raw value as it was, otherwise
// DataCodePage as REG_SZ and BDE as REG_DWORD, so both exist afterwards; while other instances
// hold the switch, only takes this one off their list. Does nothing when the switch was refused.
// Raises "Failed to set data for '%s'".
void RestoreXbaseCodePage(const TXbaseSaved& saved);
