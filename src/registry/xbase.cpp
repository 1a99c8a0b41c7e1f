#include "xbase.h"

namespace {

void SaveBde(TRegistry& reg, TXbaseSaved& saved) {
  try {
    saved.OldBde = reg.ReadInteger(kBdeValue);
  } catch (...) {
    saved.OldBde = 0;
    // nullopt when missing: then 0 is written back, and BDE exists afterwards.
    saved.RawBde = reg.ReadRaw(kBdeValue);
  }
}

}  // namespace

void SetXbaseCodePage(TXbaseSaved& saved) {
  TRegistry reg(kXbaseSetAccess);
  reg.SetRootKey(TRootKey::LocalMachine);
  reg.OpenKey(kXbaseKey, true);
  saved.RawDataCodePage.reset();
  saved.RawBde.reset();
  try {
    saved.OldDataCodePage = reg.ReadString(kDataCodePageValue);
  } catch (const ERegistryException&) {
    // Nothing is written now, but the restore at exit writes both values: keep what they hold.
    saved.RawDataCodePage = reg.ReadRaw(kDataCodePageValue);
    SaveBde(reg, saved);
    throw;
  }
  SaveBde(reg, saved);
  reg.WriteString(kDataCodePageValue, kXbaseDataCodePage);
  reg.WriteInteger(kBdeValue, kXbaseBde);
  reg.CloseKey();
}

void RestoreXbaseCodePage(const TXbaseSaved& saved) {
  TRegistry reg(kXbaseRestoreAccess);
  reg.SetRootKey(TRootKey::LocalMachine);
  reg.OpenKey(kXbaseKey, true);
  if (saved.RawDataCodePage)
    reg.WriteRaw(kDataCodePageValue, *saved.RawDataCodePage);
  else
    reg.WriteString(kDataCodePageValue, saved.OldDataCodePage);
  if (saved.RawBde)
    reg.WriteRaw(kBdeValue, *saved.RawBde);
  else
    reg.WriteInteger(kBdeValue, saved.OldBde);
  reg.CloseKey();
}
