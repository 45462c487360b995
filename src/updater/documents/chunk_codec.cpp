#include "updater/documents/chunk_codec.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>
#include <zstd_errors.h>

#include <memory>
#include <utility>

#include "base/crypto/crypto.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

constexpr int kMaxWindowLog = 27;  // 2^27 = kMaxWindow
static_assert((std::uint64_t{1} << kMaxWindowLog) == ChunkCodec::kMaxWindow);

struct DCtxFree {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};
struct CCtxFree {
  void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};

std::string HashOf(std::span<const std::uint8_t> bytes) {
  return Sha256Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

[[noreturn]] void Refuse(const ChunkEntry& entry, std::string_view cause) {
  throw RefusedException("chunk " + entry.id + ": " + std::string(cause));
}

[[noreturn]] void RefuseInflate(const ChunkEntry& entry, std::string_view zstd_message) {
  Refuse(entry, "zstd frame does not decode or inflates past raw_size " +
                    std::to_string(entry.raw_size) + ": " + std::string(zstd_message));
}

// Decodes the frame in one call straight into a buffer of exactly raw_size bytes: no window
// buffer of the decoder's own, so a chunk in flight costs one decoded copy. A frame that would
// yield more than raw_size fails inside the call (the destination is too small), never a
// reallocation, so a hostile frame cannot claim more than raw_size of memory. The caller has
// already checked the header's window and that the frame is whole.
std::vector<std::uint8_t> Inflate(std::span<const std::uint8_t> frame, const ChunkEntry& entry) {
  std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
  if (!ctx) throw std::bad_alloc();
  ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, kMaxWindowLog);
  std::vector<std::uint8_t> out(entry.raw_size > 0 ? static_cast<std::size_t>(entry.raw_size) : 0);
  const std::size_t rc =
      ZSTD_decompressDCtx(ctx.get(), out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(rc)) RefuseInflate(entry, ZSTD_getErrorName(rc));
  out.resize(rc);
  return out;
}

std::unique_ptr<ZSTD_CCtx, CCtxFree> NewCompressor() {
  std::unique_ptr<ZSTD_CCtx, CCtxFree> ctx(ZSTD_createCCtx());
  if (!ctx) throw std::bad_alloc();
  ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, ChunkCodec::kCacheLevel);
  return ctx;
}

}  // namespace

std::vector<std::uint8_t> ChunkCodec::VerifyAndDecode(std::vector<std::uint8_t> stored,
                                                      const ChunkEntry& entry) {
  if (static_cast<std::int64_t>(stored.size()) != entry.size) {
    Refuse(entry, std::to_string(stored.size()) + " bytes stored, the manifest says " +
                      std::to_string(entry.size));
  }
  if (HashOf(stored) != entry.id) Refuse(entry, "served bytes do not hash to its id");
  // A raw chunk whose id is its raw hash (the chunk table makes it so) was just hashed whole.
  const bool hashed = entry.codec == "raw" && entry.id == entry.raw_sha256;
  std::vector<std::uint8_t> raw = Decode(std::move(stored), entry);
  if (static_cast<std::int64_t>(raw.size()) != entry.raw_size ||
      (!hashed && HashOf(raw) != entry.raw_sha256)) {
    Refuse(entry, "decoded bytes do not match raw_size / raw_sha256");
  }
  return raw;
}

std::vector<std::uint8_t> ChunkCodec::Decode(std::vector<std::uint8_t> stored,
                                             const ChunkEntry& entry) {
  if (entry.codec == "raw") return stored;
  const std::size_t frame_size = FrameSize(stored);
  if (IsError(frame_size)) {
    Refuse(entry, "zstd frame does not decode (truncated or not a frame)");
  }
  if (frame_size < stored.size()) {
    Refuse(entry, std::to_string(stored.size() - frame_size) + " bytes after the zstd frame");
  }
  if (auto problem = HeaderProblem(stored)) Refuse(entry, *problem);
  return Inflate(stored, entry);
}

std::vector<std::uint8_t> ChunkCodec::Compress(std::span<const std::uint8_t> raw) {
  const auto ctx = NewCompressor();
  std::vector<std::uint8_t> out(ZSTD_compressBound(raw.size()));
  const std::size_t n = ZSTD_compress2(ctx.get(), out.data(), out.size(), raw.data(), raw.size());
  if (ZSTD_isError(n)) {
    // Only memory exhaustion can fail here: the buffer has the library's own bound.
    throw std::bad_alloc();
  }
  out.resize(n);
  return out;
}

void ChunkCodec::CompressTo(std::span<const std::uint8_t> raw,
                            const std::function<void(std::span<const std::uint8_t>)>& sink) {
  const auto ctx = NewCompressor();
  // The size in the frame header, as a whole-buffer compression writes it; the input stays where
  // it is (no copy into the compressor's own window buffer).
  ZSTD_CCtx_setPledgedSrcSize(ctx.get(), raw.size());
  ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_stableInBuffer, 1);
  std::vector<std::uint8_t> piece(kPieceBytes);
  ZSTD_inBuffer in{raw.data(), raw.size(), 0};
  for (;;) {
    ZSTD_outBuffer out{piece.data(), piece.size(), 0};
    const std::size_t left = ZSTD_compressStream2(ctx.get(), &out, &in, ZSTD_e_end);
    if (ZSTD_isError(left)) throw std::bad_alloc();  // as above: only memory can run out
    if (out.pos > 0) sink(std::span<const std::uint8_t>(piece.data(), out.pos));
    if (left == 0) return;
  }
}

std::optional<std::string> ChunkCodec::HeaderProblem(std::span<const std::uint8_t> bytes) {
  ZSTD_frameHeader header{};
  const std::size_t rc = ZSTD_getFrameHeader(&header, bytes.data(), bytes.size());
  if (ZSTD_isError(rc) || rc > 0) return "zstd frame header does not decode";
  if (header.frameType == ZSTD_skippableFrame) return "not a zstd data frame";
  if (header.windowSize > kMaxWindow) {
    return "zstd frame asks for a " + std::to_string(header.windowSize) + "-byte window, over " +
           std::to_string(kMaxWindow);
  }
  return std::nullopt;
}

std::size_t ChunkCodec::FrameSize(std::span<const std::uint8_t> bytes) {
  return ZSTD_findFrameCompressedSize(bytes.data(), bytes.size());
}

bool ChunkCodec::IsError(std::size_t code) { return ZSTD_isError(code) != 0; }

}  // namespace kova::updater
