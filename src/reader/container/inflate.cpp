#include "inflate.h"

#include <algorithm>

#if CONVERTER_INFLATE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#else
#include <zlib.h>
#endif

namespace xls {
namespace {

// Both libraries count in 32 bits; a longer span is taken a gigabyte at a time.
constexpr std::size_t kMaxStep = std::size_t{1} << 30;

std::uint32_t Step(std::size_t size) {
  return static_cast<std::uint32_t>(std::min(size, kMaxStep));
}

}  // namespace

#if CONVERTER_INFLATE_ISAL

namespace {

#if defined(__x86_64__) || defined(__i386__)
// ISA-L's AVX code returns with the upper halves of the vector registers in use, and every SSE
// instruction of ours (built for plain x86-64) after it then pays for the transition: the .ods
// reader took half as long again. Clearing them after each call costs next to nothing.
__attribute__((target("avx"))) void ClearUpperHalves() {
  _mm256_zeroupper();
}
void AfterIsal() {
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) ClearUpperHalves();
}
#else
void AfterIsal() {}
#endif

}  // namespace

struct Inflater::State {
  inflate_state s;
};

bool Inflater::Start() {
  state_ = std::make_unique<State>();
  isal_inflate_init(&state_->s);
  state_->s.crc_flag = ISAL_DEFLATE;  // raw deflate; the caller checks the CRC
  return true;
}

Inflater::Result Inflater::Inflate(std::span<const std::uint8_t>& in,
                                   std::span<std::uint8_t>& out) {
  inflate_state& s = state_->s;
  const std::uint32_t in_size = Step(in.size());
  const std::uint32_t out_size = Step(out.size());
  // ISA-L only reads from next_in.
  s.next_in = const_cast<std::uint8_t*>(in.data());
  s.avail_in = in_size;
  s.next_out = out.data();
  s.avail_out = out_size;
  const int r = isal_inflate(&s);
  AfterIsal();
  in = in.subspan(in_size - s.avail_in);
  out = out.subspan(out_size - s.avail_out);
  if (r < 0 || r == ISAL_NEED_DICT) return Result::kDamaged;
  return s.block_state == ISAL_BLOCK_FINISH ? Result::kEnd : Result::kOk;
}

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::uint32_t n = Step(bytes.size());
    crc = crc32_gzip_refl(crc, bytes.data(), n);
    AfterIsal();
    bytes = bytes.subspan(n);
  }
  return crc;
}

const char* InflateLibrary() {
  return "ISA-L";
}

#else

struct Inflater::State {
  z_stream z{};
  bool started = false;
  ~State() {
    if (started) inflateEnd(&z);
  }
};

bool Inflater::Start() {
  state_ = std::make_unique<State>();
  state_->started = inflateInit2(&state_->z, -MAX_WBITS) == Z_OK;  // raw deflate
  return state_->started;
}

Inflater::Result Inflater::Inflate(std::span<const std::uint8_t>& in,
                                   std::span<std::uint8_t>& out) {
  z_stream& z = state_->z;
  const std::uint32_t in_size = Step(in.size());
  const std::uint32_t out_size = Step(out.size());
  // zlib only reads from next_in.
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = in_size;
  z.next_out = out.data();
  z.avail_out = out_size;
  const int r = inflate(&z, Z_NO_FLUSH);
  in = in.subspan(in_size - z.avail_in);
  out = out.subspan(out_size - z.avail_out);
  switch (r) {
    case Z_STREAM_END:
      return Result::kEnd;
    case Z_OK:
    case Z_BUF_ERROR:  // no progress was possible: the caller sees that nothing moved
      return Result::kOk;
    default:
      return Result::kDamaged;
  }
}

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
}

const char* InflateLibrary() {
  return "zlib";
}

#endif

Inflater::Inflater() = default;
Inflater::~Inflater() = default;

}  // namespace xls
