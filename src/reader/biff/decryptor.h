// Encrypted workbooks: the FILEPASS record names the scheme (XOR obfuscation, RC4, or RC4 through
// CryptoAPI) and a check value of the password; every record after it is encrypted except the
// few the format leaves in the clear. Excel itself encrypts a write-protected workbook with a
// fixed password and opens it without asking; this reader does the same with that password.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "status.h"

namespace xls {

class RecordDecryptor {
 public:
  virtual ~RecordDecryptor() = default;
  // Decrypts in place the body of the record whose header starts at stream position `offset`.
  // Records and fields that are stored in the clear are left as they are.
  void Decrypt(std::uint64_t offset, std::uint16_t id, std::span<std::uint8_t> body);
  // Another decryptor with the same key, for records read on another thread: a decryptor keeps
  // the state of the records it decrypted last.
  virtual std::unique_ptr<RecordDecryptor> Clone() const = 0;

 private:
  // Decrypts `bytes`, which lie at stream position `pos` inside a record body of `body_size`.
  virtual void Transform(std::uint64_t pos, std::size_t body_size,
                         std::span<std::uint8_t> bytes) = 0;
};

// Reads a FILEPASS body (BIFF8 or BIFF5) and checks `password` against it. Refuses with
// ErrorCode::Encrypted when the password does not open the workbook or the scheme is unknown.
Status MakeDecryptor(std::span<const std::uint8_t> file_pass, bool biff8,
                     std::u16string_view password, std::unique_ptr<RecordDecryptor>& out);

}  // namespace xls
