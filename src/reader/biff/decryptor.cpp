#include "decryptor.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "biff.h"
#include "le.h"
#include "md5.h"
#include "rc4.h"
#include "sha1.h"
#include "xor_obfuscation.h"

namespace xls {
namespace {

using namespace biff;

// FILEPASS (BIFF8): encryption type (2), then the scheme's own fields. BIFF5 knows only XOR
// obfuscation and stores its key (2) and password check (2) alone.
constexpr std::uint16_t kTypeXor = 0;
constexpr std::uint16_t kTypeRc4 = 1;
constexpr std::size_t kXorFieldsSize = 4;
// RC4: version (2 + 2), then for version 1.1 salt, encrypted verifier and its encrypted MD5.
constexpr std::size_t kRc4VersionSize = 4;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kVerifierSize = 16;
// RC4 through CryptoAPI (versions 2.2, 3.2, 4.2): flags (4), header size (4), the header,
// then salt size (4), salt, encrypted verifier, hash size (4), encrypted SHA-1 of the verifier.
constexpr std::size_t kCryptoApiHeaderMinSize = 32;
constexpr std::size_t kCryptoApiAlgIdAt = 8;
constexpr std::size_t kCryptoApiHashIdAt = 12;
constexpr std::size_t kCryptoApiKeyBitsAt = 16;
constexpr std::uint32_t kAlgRc4 = 0x6801;
constexpr std::uint32_t kAlgSha1 = 0x8004;
constexpr std::uint32_t kDefaultKeyBits = 40;  // a key size of 0 means 40 bits
constexpr std::size_t kRc4KeySize = 16;        // shorter keys are padded with zeros to this

// The cipher starts over with a new key for every 1024 bytes of the stream.
constexpr std::size_t kRc4BlockSize = 1024;

// Records that stay in the clear in an encrypted stream.
constexpr std::uint16_t kUsrExcl = 0x0194;
constexpr std::uint16_t kFileLock = 0x0195;
constexpr std::uint16_t kInterfaceHdr = 0x00E1;
constexpr std::uint16_t kRrdInfo = 0x0196;
constexpr std::uint16_t kRrdHead = 0x0138;
// BOUNDSHEET's stream position of its sheet's BOF is in the clear, the rest of it is not.
constexpr std::size_t kBoundSheetClearSize = 4;

std::vector<std::uint8_t> Utf16Le(std::u16string_view s) {
  std::vector<std::uint8_t> out;
  out.reserve(2 * s.size());
  for (const char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

void AppendLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

class XorDecryptor final : public RecordDecryptor {
 public:
  explicit XorDecryptor(const XorArray& array) : array_(array) {}
  std::unique_ptr<RecordDecryptor> Clone() const override {
    return std::make_unique<XorDecryptor>(*this);
  }

 private:
  // A byte's place in the array counts from its stream position plus the size of its record.
  void Transform(std::uint64_t pos, std::size_t body_size, std::span<std::uint8_t> bytes) override {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = XorDecryptByte(
          bytes[i], array_[static_cast<std::size_t>((pos + i + body_size) % array_.size())]);
  }

  XorArray array_;
};

// RC4 keyed anew for each 1024-byte block of the stream, so a byte's key stream depends on its
// position alone; the key stream of the last block used is kept for the records that follow.
class Rc4Decryptor : public RecordDecryptor {
 public:
  using Key = std::array<std::uint8_t, kRc4KeySize>;

  // Block 0's key stream decrypts the verifier and then its hash; true when they match.
  bool Verify(std::span<const std::uint8_t> encrypted_verifier,
              std::span<const std::uint8_t> encrypted_hash) {
    std::vector<std::uint8_t> plain(encrypted_verifier.begin(), encrypted_verifier.end());
    plain.insert(plain.end(), encrypted_hash.begin(), encrypted_hash.end());
    Rc4 cipher(BlockKey(0));
    cipher.Apply(plain);
    const auto verifier = std::span<const std::uint8_t>(plain).first(encrypted_verifier.size());
    const auto hash = std::span<const std::uint8_t>(plain).subspan(encrypted_verifier.size());
    return HashMatches(verifier, hash);
  }

 private:
  virtual Key BlockKey(std::uint32_t block) const = 0;
  virtual bool HashMatches(std::span<const std::uint8_t> verifier,
                           std::span<const std::uint8_t> hash) const = 0;

  void Transform(std::uint64_t pos, std::size_t, std::span<std::uint8_t> bytes) override {
    for (std::size_t i = 0; i < bytes.size();) {
      const std::uint64_t at = pos + i;
      const std::uint64_t block = at / kRc4BlockSize;
      if (block != block_) {
        key_stream_.fill(0);
        Rc4 cipher(BlockKey(static_cast<std::uint32_t>(block)));
        cipher.Apply(key_stream_);
        block_ = block;
      }
      const std::size_t from = static_cast<std::size_t>(at % kRc4BlockSize);
      const std::size_t n = std::min(bytes.size() - i, kRc4BlockSize - from);
      for (std::size_t k = 0; k < n; ++k) bytes[i + k] ^= key_stream_[from + k];
      i += n;
    }
  }

  std::array<std::uint8_t, kRc4BlockSize> key_stream_{};
  std::uint64_t block_ = UINT64_MAX;
};

// RC4 with MD5 key derivation (Excel 97-2000 and "Office 97/2000 compatible" encryption): a
// 40-bit key base from the password and salt, hashed with each block number.
class Md5Rc4Decryptor final : public Rc4Decryptor {
 public:
  std::unique_ptr<RecordDecryptor> Clone() const override {
    return std::make_unique<Md5Rc4Decryptor>(*this);
  }
  Md5Rc4Decryptor(std::u16string_view password, std::span<const std::uint8_t> salt) {
    const Md5Digest h0 = Md5(Utf16Le(password));
    std::vector<std::uint8_t> buffer;
    for (int i = 0; i < 16; ++i) {
      buffer.insert(buffer.end(), h0.begin(), h0.begin() + kBaseSize);
      buffer.insert(buffer.end(), salt.begin(), salt.end());
    }
    const Md5Digest h1 = Md5(buffer);
    std::copy_n(h1.begin(), kBaseSize, base_.begin());
  }

 private:
  static constexpr std::size_t kBaseSize = 5;

  Key BlockKey(std::uint32_t block) const override {
    std::vector<std::uint8_t> in(base_.begin(), base_.end());
    AppendLe32(in, block);
    const Md5Digest h = Md5(in);
    Key key;
    std::copy_n(h.begin(), key.size(), key.begin());
    return key;
  }
  bool HashMatches(std::span<const std::uint8_t> verifier,
                   std::span<const std::uint8_t> hash) const override {
    const Md5Digest h = Md5(verifier);
    return std::equal(h.begin(), h.end(), hash.begin(), hash.end());
  }

  std::array<std::uint8_t, kBaseSize> base_{};
};

// RC4 with SHA-1 key derivation, as CryptoAPI does it (Excel 2002-2003 "strong" encryption).
class CryptoApiRc4Decryptor final : public Rc4Decryptor {
 public:
  std::unique_ptr<RecordDecryptor> Clone() const override {
    return std::make_unique<CryptoApiRc4Decryptor>(*this);
  }
  CryptoApiRc4Decryptor(std::u16string_view password, std::span<const std::uint8_t> salt,
                        std::size_t key_bytes)
      : key_bytes_(key_bytes) {
    std::vector<std::uint8_t> in(salt.begin(), salt.end());
    const auto pw = Utf16Le(password);
    in.insert(in.end(), pw.begin(), pw.end());
    h0_ = Sha1(in);
  }

 private:
  Key BlockKey(std::uint32_t block) const override {
    std::vector<std::uint8_t> in(h0_.begin(), h0_.end());
    AppendLe32(in, block);
    const Sha1Digest h = Sha1(in);
    Key key{};  // a 40-bit key takes its 5 bytes and 11 zeros
    std::copy_n(h.begin(), key_bytes_, key.begin());
    return key;
  }
  bool HashMatches(std::span<const std::uint8_t> verifier,
                   std::span<const std::uint8_t> hash) const override {
    const Sha1Digest h = Sha1(verifier);
    return std::equal(h.begin(), h.end(), hash.begin(), hash.end());
  }

  std::size_t key_bytes_;
  Sha1Digest h0_{};
};

Status WrongPassword() {
  return Fail(ErrorCode::Encrypted,
              "пароль задан владельцем книги; откройте её в Excel с этим паролем, снимите пароль и "
              "сохраните книгу");
}

Status Unknown(const std::string& what) {
  return Fail(ErrorCode::Encrypted, "неизвестный способ шифрования: " + what);
}

Status Damaged() {
  return Fail(ErrorCode::Encrypted, "запись FILEPASS слишком короткая");
}

Status OpenXor(std::span<const std::uint8_t> d, std::u16string_view password,
               std::unique_ptr<RecordDecryptor>& out) {
  if (d.size() < kXorFieldsSize) return Damaged();
  const std::string pw = XorPasswordBytes(password);
  if (pw.empty() || XorKey(pw) != Le16(d, 0) || XorVerifier(pw) != Le16(d, 2))
    return WrongPassword();
  out = std::make_unique<XorDecryptor>(MakeXorArray(pw));
  return Status::Ok();
}

Status OpenRc4(std::span<const std::uint8_t> d, std::u16string_view password,
               std::unique_ptr<RecordDecryptor>& out) {
  if (d.size() < kRc4VersionSize) return Damaged();
  const std::uint16_t major = Le16(d, 0);
  const std::uint16_t minor = Le16(d, 2);
  d = d.subspan(kRc4VersionSize);
  std::unique_ptr<Rc4Decryptor> rc4;
  std::span<const std::uint8_t> verifier, hash;
  if (major == 1 && minor == 1) {
    if (d.size() < kSaltSize + 2 * kVerifierSize) return Damaged();
    rc4 = std::make_unique<Md5Rc4Decryptor>(password, d.first(kSaltSize));
    verifier = d.subspan(kSaltSize, kVerifierSize);
    hash = d.subspan(kSaltSize + kVerifierSize, kVerifierSize);
  } else if (major >= 2 && major <= 4 && minor == 2) {
    if (d.size() < 8) return Damaged();
    const std::uint32_t header_size = Le32(d, 4);
    d = d.subspan(8);
    if (header_size < kCryptoApiHeaderMinSize || header_size > d.size()) return Damaged();
    const std::uint32_t alg = Le32(d, kCryptoApiAlgIdAt);
    const std::uint32_t hash_alg = Le32(d, kCryptoApiHashIdAt);
    std::uint32_t key_bits = Le32(d, kCryptoApiKeyBitsAt);
    if (key_bits == 0) key_bits = kDefaultKeyBits;
    if (alg != 0 && alg != kAlgRc4) return Unknown("алгоритм " + std::to_string(alg));
    if (hash_alg != 0 && hash_alg != kAlgSha1) return Unknown("хеш " + std::to_string(hash_alg));
    if (key_bits < kDefaultKeyBits || key_bits > 8 * kRc4KeySize || key_bits % 8 != 0)
      return Unknown("ключ длиной " + std::to_string(key_bits) + " бит");
    // The verifier: salt size (4), salt, encrypted verifier, hash size (4), encrypted hash.
    d = d.subspan(header_size);
    constexpr std::size_t kHashSize = sizeof(Sha1Digest);
    if (d.size() < 4 + kSaltSize + kVerifierSize + 4 + kHashSize) return Damaged();
    if (Le32(d, 0) != kSaltSize)
      return Unknown("соль длиной " + std::to_string(Le32(d, 0)) + " байт");
    rc4 = std::make_unique<CryptoApiRc4Decryptor>(password, d.subspan(4, kSaltSize), key_bits / 8);
    verifier = d.subspan(4 + kSaltSize, kVerifierSize);
    hash = d.subspan(4 + kSaltSize + kVerifierSize + 4, kHashSize);
  } else {
    return Unknown("версия RC4 " + std::to_string(major) + "." + std::to_string(minor));
  }
  if (!rc4->Verify(verifier, hash)) return WrongPassword();
  out = std::move(rc4);
  return Status::Ok();
}

}  // namespace

void RecordDecryptor::Decrypt(std::uint64_t offset, std::uint16_t id,
                              std::span<std::uint8_t> body) {
  switch (id) {
    case kBof:
    case kFilePass:
    case kUsrExcl:
    case kFileLock:
    case kInterfaceHdr:
    case kRrdInfo:
    case kRrdHead:
      return;
    default:
      break;
  }
  const std::size_t clear = id == kBoundSheet ? std::min(body.size(), kBoundSheetClearSize) : 0;
  Transform(offset + kHeaderSize + clear, body.size(), body.subspan(clear));
}

Status MakeDecryptor(std::span<const std::uint8_t> file_pass, bool biff8,
                     std::u16string_view password, std::unique_ptr<RecordDecryptor>& out) {
  if (!biff8) return OpenXor(file_pass, password, out);
  if (file_pass.size() < 2) return Damaged();
  const std::uint16_t type = Le16(file_pass, 0);
  const auto rest = file_pass.subspan(2);
  if (type == kTypeXor) return OpenXor(rest, password, out);
  if (type == kTypeRc4) return OpenRc4(rest, password, out);
  return Unknown("тип " + std::to_string(type));
}

}  // namespace xls
