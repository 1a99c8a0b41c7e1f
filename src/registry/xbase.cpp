#include "xbase.h"

#include <string_view>
#include <vector>

#include "dbg.h"
#include "platform.h"
#include "text.h"

namespace {

constexpr const char* kLockName = "xbase";
constexpr char kListSeparator = ';';
constexpr char kIdSeparator = ':';

const std::string kRecovered = text::Utf8ToAnsi(
    "параметры DataCodePage и BDE восстановлены: экземпляры программы, переключившие их, "
    "завершились без восстановления (%s)");

const std::string kLeftAsFound = text::Utf8ToAnsi(
    "параметры драйвера dBase DataCodePage и BDE оставлены как есть: изменить их в "
    "HKEY_LOCAL_MACHINE нельзя (%s); таблицы программы от них не зависят");
const std::string kNoReason = text::Utf8ToAnsi("причина неизвестна");

std::string ThisInstance() {
  const std::uint64_t pid = platform::ProcessId();
  return std::to_string(pid) + kIdSeparator + std::to_string(platform::ProcessStartTime(pid));
}

bool Running(const std::string& id) {
  const auto colon = id.find(kIdSeparator);
  if (colon == std::string::npos) return false;
  try {
    return platform::ProcessRunning(std::stoull(id.substr(0, colon)),
                                    std::stoull(id.substr(colon + 1)));
  } catch (const std::exception&) {
    return false;  // not one of ours
  }
}

std::vector<std::string> Split(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const auto end = std::min(list.find(kListSeparator), list.size());
    if (end > 0) out.emplace_back(list.substr(0, end));
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return out;
}

std::string Join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : std::string(1, kListSeparator)) + id;
  return out;
}

std::vector<std::string> Holders(TRegistry& own) {
  const auto v = own.ReadRaw(kXbaseHoldersValue);
  if (!v || (v->Type != kRegSz && v->Type != kRegExpandSz)) return {};
  return Split(std::string_view(v->Data).substr(0, v->Data.find('\0')));
}

// The key of our own, opened for reading (`write` false: not created) or for changes.
bool OpenHolders(TRegistry& own, bool write) {
  own.SetRootKey(TRootKey::LocalMachine);
  return own.OpenKey(kXbaseHoldersKey, write);
}

TRegValue DataCodePageToWrite(const TXbaseSaved& saved) {
  if (saved.RawDataCodePage) return *saved.RawDataCodePage;
  return {kRegSz, saved.OldDataCodePage + '\0'};
}

TRegValue BdeToWrite(const TXbaseSaved& saved) {
  if (saved.RawBde) return *saved.RawBde;
  auto v = static_cast<std::uint32_t>(saved.OldBde);
  std::string data(4, '\0');
  for (auto& b : data) {
    b = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  return {kRegDword, std::move(data)};
}

// The fields as a value found in the registry would have given them.
void FromValues(TXbaseSaved& saved, const TRegValue& dataCodePage, const TRegValue& bde) {
  if (dataCodePage.Type == kRegSz || dataCodePage.Type == kRegExpandSz)
    saved.OldDataCodePage = dataCodePage.Data.substr(0, dataCodePage.Data.find('\0'));
  else
    saved.RawDataCodePage = dataCodePage;
  if (bde.Type == kRegDword && bde.Data.size() == 4) {
    std::uint32_t v = 0;
    for (std::size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bde.Data[i]);
    saved.OldBde = static_cast<std::int32_t>(v);
  } else {
    saved.RawBde = bde;
  }
}

void WriteBack(TRegistry& reg, const TRegValue& dataCodePage, const TRegValue& bde) {
  reg.WriteRaw(kDataCodePageValue, dataCodePage);
  reg.WriteRaw(kBdeValue, bde);
}

void SaveBde(TRegistry& reg, TXbaseSaved& saved) {
  try {
    saved.OldBde = reg.ReadInteger(kBdeValue);
  } catch (...) {
    saved.OldBde = 0;
    // nullopt when missing: then 0 is written back, and BDE exists afterwards.
    saved.RawBde = reg.ReadRaw(kBdeValue);
  }
}

// The two values as the registry holds them now.
void SaveFound(TRegistry& reg, TXbaseSaved& saved) {
  try {
    saved.OldDataCodePage = reg.ReadString(kDataCodePageValue);
  } catch (const ERegistryException&) {
    // Nothing is written now, but the restore at exit writes both values: keep what they hold.
    saved.RawDataCodePage = reg.ReadRaw(kDataCodePageValue);
    SaveBde(reg, saved);
    throw;
  }
  SaveBde(reg, saved);
}

// False when the settings may not be changed here: the driver's key or our own cannot be opened
// with the right to change it (a standard user's HKEY_LOCAL_MACHINE). Nothing is written then.
bool Switch(TXbaseSaved& saved) {
  TRegistry reg(kXbaseSetAccess);
  reg.SetRootKey(TRootKey::LocalMachine);
  if (!reg.OpenKey(kXbaseKey, true)) return false;

  std::vector<std::string> listed, live;
  std::optional<TRegValue> keptDataCodePage, keptBde;
  {
    TRegistry own(kKeyRead);
    if (OpenHolders(own, false)) {
      listed = Holders(own);
      keptDataCodePage = own.ReadRaw(kDataCodePageValue);
      keptBde = own.ReadRaw(kBdeValue);
    }
  }
  for (const auto& id : listed)
    if (Running(id)) live.push_back(id);

  // Our key is opened for changes before the first write, and created only where it is needed
  // and the values could be read.
  TRegistry own(kKeyAllAccess);
  if (live.empty() && !listed.empty() && keptDataCodePage && keptBde) {
    if (!OpenHolders(own, true)) return false;
    // Every instance that switched the values ended without putting them back.
    WriteBack(reg, *keptDataCodePage, *keptBde);
    own.WriteString(kXbaseHoldersValue, "");
    DebugLog.Print(kRecovered.c_str(), Join(listed).c_str());
  }
  if (live.empty()) {
    SaveFound(reg, saved);
    if (!own.HasCurrentKey() && !OpenHolders(own, true)) return false;
    // Kept before anything is switched: an instance killed from here on leaves them behind.
    own.WriteRaw(kDataCodePageValue, DataCodePageToWrite(saved));
    own.WriteRaw(kBdeValue, BdeToWrite(saved));
  } else {
    if (keptDataCodePage && keptBde) FromValues(saved, *keptDataCodePage, *keptBde);
    if (!OpenHolders(own, true)) return false;
  }
  live.push_back(ThisInstance());
  own.WriteString(kXbaseHoldersValue, Join(live));
  saved.Registered = true;
  reg.WriteString(kDataCodePageValue, kXbaseDataCodePage);
  reg.WriteInteger(kBdeValue, kXbaseBde);
  reg.CloseKey();
  return true;
}

void Restore(const TXbaseSaved& saved) {
  TRegistry reg(kXbaseRestoreAccess);
  reg.SetRootKey(TRootKey::LocalMachine);
  reg.OpenKey(kXbaseKey, true);

  TRegistry own(kKeyAllAccess);
  const bool ownOpen = OpenHolders(own, saved.Registered);
  const std::string me = ThisInstance();
  std::vector<std::string> others;
  if (ownOpen)
    for (const auto& id : Holders(own))
      if (id != me && Running(id)) others.push_back(id);
  if (!others.empty()) {
    // They still rely on the switched values.
    if (saved.Registered) own.WriteString(kXbaseHoldersValue, Join(others));
    return;
  }
  std::optional<TRegValue> keptDataCodePage, keptBde;
  if (saved.Registered && ownOpen) {
    keptDataCodePage = own.ReadRaw(kDataCodePageValue);
    keptBde = own.ReadRaw(kBdeValue);
  }
  WriteBack(reg, keptDataCodePage ? *keptDataCodePage : DataCodePageToWrite(saved),
            keptBde ? *keptBde : BdeToWrite(saved));
  reg.CloseKey();
  if (saved.Registered && ownOpen) own.WriteString(kXbaseHoldersValue, "");
}

// Runs `step` as one change of the store: a start or an exit then costs one rewrite of a store
// file, not one for each value. What it changed before it raised is kept, as if made at once;
// `dropped` runs when the changes could not be made.
template <typename Step, typename Dropped>
void AsOneChange(Step step, Dropped dropped) {
  const TRegistryLock lock(kLockName);
  TRegistryBatch batch;
  try {
    step();
  } catch (const ERegistryException&) {
    try {
      batch.Commit();
    } catch (const ERegistryException&) {
      dropped();
    }
    throw;
  }
  try {
    batch.Commit();
  } catch (const ERegistryException&) {
    dropped();
    throw;
  }
}

}  // namespace

void SetXbaseCodePage(TXbaseSaved& saved) {
  saved = TXbaseSaved{};
  // Why the settings could not be changed goes into our one entry, not into entries of its own.
  const TRegistryReasons reasons;
  bool switched = false, ran = false;
  try {
    AsOneChange(
        [&] {
          switched = Switch(saved);
          ran = true;
        },
        [&saved] { saved.Registered = false; });
  } catch (const ERegistryException&) {
    // A value that is no string, or a write that failed once the keys were open, ends the start
    // as the registry's own error. Changes the store could not take were none of them made.
    if (!ran) throw;
    switched = false;
  }
  if (switched) return;
  saved = TXbaseSaved{};
  saved.Refused = true;
  DebugLog.Print(kLeftAsFound.c_str(),
                 reasons.Last().empty() ? kNoReason.c_str() : reasons.Last().c_str());
}

void RestoreXbaseCodePage(const TXbaseSaved& saved) {
  // Not even the store is looked at: it was found wanting at the start, and said so then.
  if (saved.Refused) return;
  AsOneChange([&saved] { Restore(saved); }, [] {});
}
