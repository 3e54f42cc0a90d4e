// ZIP archives, read and written by our own code over zlib. Packages come from
// strangers, so the reader trusts nothing in an archive: the end record and its
// ZIP64 fields, every central directory entry, each local header against its
// entry and every offset are checked before use; only stored and Deflate members
// are read, encrypted ones are refused untried, a member never inflates past its
// declared size (nor is memory taken for that size before its bytes come) and
// its CRC-32 is checked at its end.
//
// The writer makes one byte sequence for one list of members: Deflate at
// zlib's default level, a fixed DOS time, made by Unix with mode 0o100644, no
// ZIP64, data descriptor or extra field. The file writer streams members of
// any size straight into a file in the large-file form: the same options, and
// a ZIP64 extra field in every local header (its sizes filled in once the
// member's data is written).
//
//   auto file = archive::FileSource::open(path);       // or MemorySource{bytes}
//   auto zip = archive::ZipReader::open(*file);
//   for (const archive::ZipEntry& entry : zip->entries()) auto bytes = zip->read(entry, limit);
//
//   archive::ZipWriter writer;
//   writer.add("package.toml", text);
//   auto bytes = writer.finish();
//
//   archive::ZipFileWriter zip;
//   zip.create(path);                                    // the file emptied
//   zip.begin("bin/x.dll"); zip.write(piece); ...; zip.end();
//   zip.finish();
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/result.hpp"

struct z_stream_s;

namespace korvex_content::archive {

inline constexpr std::string_view PASSWORD_REQUIRED = "Password required to decrypt file";
inline constexpr std::string_view INVALID_CHECKSUM = "Invalid checksum";
inline constexpr std::string_view UNSUPPORTED_METHOD = "compression method {} isn't supported";
inline constexpr std::string_view BAD_ARCHIVE = "not a zip archive: {}";
inline constexpr std::string_view BAD_MEMBER = "`{}`: {}";
inline constexpr std::string_view TOO_BIG_FOR_ZIP = "`{}` is too big for a zip without ZIP64";

// Random access to an archive's bytes.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `into` with the bytes at `offset`; the range lies within size().
  virtual korvex::Result<void, std::string> read_at(std::uint64_t offset, std::span<char> into) = 0;
};

// Bytes the caller keeps alive.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  korvex::Result<void, std::string> read_at(std::uint64_t offset, std::span<char> into) override;

 private:
  std::string_view bytes_;
};

// A file read in pieces, never loaded whole.
class FileSource final : public Source {
 public:
  // The error is the system's text.
  static korvex::Result<FileSource, std::string> open(const std::filesystem::path& path);
  std::uint64_t size() const override { return size_; }
  korvex::Result<void, std::string> read_at(std::uint64_t offset, std::span<char> into) override;

 private:
  std::ifstream file_;
  std::uint64_t size_ = 0;
};

// One central directory entry, its ZIP64 fields applied.
struct ZipEntry {
  std::string name;  // the bytes the archive stores
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_offset = 0;

  bool is_folder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
  bool is_encrypted() const;
};

class ZipReader {
 public:
  // Reads the end record and the whole central directory; `source` must
  // outlive the reader. Any fault is "not a zip archive: {}" with the reason.
  static korvex::Result<ZipReader, std::string> open(Source& source);

  // The entries in central directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // The member's bytes, decompressed and checked. An entry declaring more than
  // `limit` bytes is refused before anything is read. Errors: PASSWORD_REQUIRED,
  // UNSUPPORTED_METHOD, INVALID_CHECKSUM, or "`{}`: {}" with the name and what
  // is wrong with the member's header or data.
  korvex::Result<std::string, std::string> read(const ZipEntry& entry, std::uint64_t limit) const;

 private:
  Source* source_ = nullptr;
  std::uint64_t directory_start_ = 0;  // members' data lies before it
  std::vector<ZipEntry> entries_;
};

// Writes members in the order they are added.
class ZipWriter {
 public:
  // Compresses and appends one member. A member or archive beyond what a zip
  // without ZIP64 holds gives TOO_BIG_FOR_ZIP with the name.
  korvex::Result<void, std::string> add(std::string_view name, std::string_view bytes);
  // The central directory and the end record; the whole archive.
  korvex::Result<std::string, std::string> finish() &&;

 private:
  std::string out_;
  std::string directory_;
  std::uint64_t count_ = 0;
};

// Writes members straight into a file as they are given, each deflated piece
// by piece, so no member is ever held whole. Every member is in ZIP64 form;
// the central directory and the end records take their ZIP64 forms only where
// a value doesn't fit the classic fields. Errors of the file are the system's
// text; after any error the writer is done with.
class ZipFileWriter {
 public:
  ZipFileWriter();
  ~ZipFileWriter();
  ZipFileWriter(const ZipFileWriter&) = delete;
  ZipFileWriter& operator=(const ZipFileWriter&) = delete;

  // Creates the file, emptying one that exists.
  korvex::Result<void, std::string> create(const std::filesystem::path& path);
  // One member: begin, its bytes in any number of pieces, end.
  korvex::Result<void, std::string> begin(std::string_view name);
  korvex::Result<void, std::string> write(std::string_view piece);
  korvex::Result<void, std::string> end();
  // The central directory and the end records; the file is closed.
  korvex::Result<void, std::string> finish();

 private:
  struct Member {
    std::string name;
    std::uint16_t flags = 0;
    std::uint64_t offset = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t packed = 0;
  };
  korvex::Result<void, std::string> put(std::string_view bytes);
  korvex::Result<void, std::string> deflate_piece(std::string_view piece, bool last);
  std::fstream file_;
  std::uint64_t written_ = 0;
  std::string directory_;
  std::uint64_t count_ = 0;
  Member member_;
  std::unique_ptr<z_stream_s> deflater_;
  std::vector<char> out_;
};

}  // namespace korvex_content::archive
