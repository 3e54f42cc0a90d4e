// The zip reader and writer. Reading goes end record -> (ZIP64 locator and end
// record) -> central directory entries -> per member: local header checked
// against its entry -> stored copy or raw inflate in pieces -> CRC-32. Every
// offset and size is checked against the archive and against overflow before
// it is used; an inflated member's buffer grows with the bytes that come out,
// so a declared size is a limit, never an allocation. Writing deflates each member in one go and keeps its central
// entry until finish().
#include "korvex/content/archive/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <cerrno>
#include <memory>
#include <optional>

#include "korvex/base/system.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_content::archive {

namespace {

using korvex_records::format;

// Multi-byte fields in a ZIP stand low byte first, so the number 0x04034b50 lies in the file as
// the bytes 50 4B 03 04, "PK" and two more.
constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t END64_SIGNATURE = 0x06064b50;
constexpr std::uint32_t LOCATOR64_SIGNATURE = 0x07064b50;
// Sizes of the fixed part of each record; names, extra fields and comments come after it and are
// counted apart.
constexpr std::size_t LOCAL_SIZE = 30;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t END64_SIZE = 56;
constexpr std::size_t LOCATOR64_SIZE = 20;
// The end record's comment length is a 16-bit field, so the record starts at most 22 + 65535 =
// 65557 bytes before the file's end, if nothing follows its comment.
constexpr std::size_t MOST_COMMENT = 0xFFFF;
constexpr std::uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr std::uint16_t FLAG_DESCRIPTOR = 0x0008;
constexpr std::uint16_t FLAG_STRONG = 0x0040;
constexpr std::uint16_t FLAG_UTF8 = 0x0800;
constexpr std::uint16_t METHOD_STORED = 0;
constexpr std::uint16_t METHOD_DEFLATE = 8;
constexpr std::uint16_t METHOD_AES = 99;
constexpr std::uint16_t ZIP64_EXTRA = 0x0001;
// All ones in a 32-bit or 16-bit field means that the real value stands in a ZIP64 record. The
// writers therefore treat a size, offset or count equal to it as already too big for the plain
// field.
constexpr std::uint32_t NO_32 = 0xFFFFFFFF;
constexpr std::uint16_t NO_16 = 0xFFFF;
constexpr std::size_t PIECE = 64 * 1024;

// Fixed options of the writer.
constexpr std::uint16_t VERSION_NEEDED = 20;
constexpr std::uint16_t VERSION_ZIP64 = 45;
// The high byte, 3, says Unix, which makes readers take the upper half of the external attributes
// as a file mode.
constexpr std::uint16_t MADE_BY_UNIX = 3 << 8 | 20;
// Day 1 in the low five bits, month 1 in the next four (1 << 5 | 1 = 0x21), and years since 1980,
// here 0, above them. A fixed date keeps the clock out of the output.
constexpr std::uint16_t DOS_DATE = 0x0021;  // 1980-01-01
constexpr std::uint16_t DOS_TIME = 0;
// Octal: a regular file, read and write for its owner, read for others. It is shifted left by 16
// where it is written.
constexpr std::uint32_t UNIX_MODE = 0100644;

// Each byte goes through unsigned char first: where plain char is signed, a byte from 0x80 up
// would spread its sign over the upper bits. The caller must have checked that the bytes are
// there.
std::uint16_t u16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}
std::uint32_t u32(const char* p) { return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }
std::uint64_t u64(const char* p) { return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// a + b when it stays within `end`.
bool fits(std::uint64_t start, std::uint64_t length, std::uint64_t end) {
  // Subtracting instead of adding keeps the sum from wrapping: for start 10, length 2^64 - 1 and
  // end 100, start + length would wrap to 9 and pass, while end - start is 90 and refuses it. A
  // zero length right at `end` fits.
  return start <= end && length <= end - start;
}

korvex::Err<std::string> archive_error(std::string_view why) { return korvex::Err{format(BAD_ARCHIVE, why)}; }

// Carries on from `crc`, with 0 to start, so a member can be summed in pieces. zlib's length type
// may be narrower than size_t, hence steps of at most 1 GiB; empty data gives `crc` back
// unchanged.
std::uint32_t crc_of(std::uint32_t crc, const char* data, std::size_t size) {
  while (size > 0) {
    const auto piece = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data), piece));
    data += piece;
    size -= piece;
  }
  return crc;
}

// Applies the ZIP64 extra field to the fields that the central entry marks as
// held there, in the field's order.
bool apply_zip64(std::string_view extra, ZipEntry& entry, bool wide_size, bool wide_packed, bool wide_offset) {
  // With no field marked, the extra data isn't looked at, so even a malformed one is no error
  // here.
  if (!wide_size && !wide_packed && !wide_offset) return true;
  while (extra.size() >= 4) {
    const std::uint16_t id = u16(extra.data());
    const std::uint16_t length = u16(extra.data() + 2);
    // Keeps substr and remove_prefix below within the bytes that are left; the loop condition has
    // already made sure of the four header bytes.
    if (length > extra.size() - 4) return false;
    std::string_view body = extra.substr(4, length);
    if (id == ZIP64_EXTRA) {
      // The ZIP64 field holds only the marked values, with no gaps, so each take removes the 8
      // bytes it used. When only the offset is marked, it stands in the first 8 bytes, not after
      // two unused sizes.
      auto take = [&](std::uint64_t& field) {
        if (body.size() < 8) return false;
        field = u64(body.data());
        body.remove_prefix(8);
        return true;
      };
      if (wide_size && !take(entry.uncompressed_size)) return false;
      if (wide_packed && !take(entry.compressed_size)) return false;
      if (wide_offset && !take(entry.local_offset)) return false;
      return true;
    }
    extra.remove_prefix(4 + static_cast<std::size_t>(length));
  }
  // A value was marked but no ZIP64 field holds it. Going on would take the marker 0xFFFFFFFF for
  // a real size or offset.
  return false;
}

}  // namespace

// Fills the whole of `into` or fails before copying anything; there are no short reads.
korvex::Result<void, std::string> MemorySource::read_at(std::uint64_t offset, std::span<char> into) {
  if (!fits(offset, into.size(), bytes_.size())) return korvex::Err{std::string("read past the end")};
  std::memcpy(into.data(), bytes_.data() + offset, into.size());
  return korvex::ok();
}

korvex::Result<FileSource, std::string> FileSource::open(const std::filesystem::path& path) {
  std::error_code error;
  // The size is taken once here, and read_at checks its ranges against it from then on.
  const auto size = std::filesystem::file_size(path, error);
  if (error) return korvex::Err{error.message()};
  FileSource source;
  source.file_.open(path, std::ios::binary);
  if (!source.file_) {
    // Why, as the system says it: opened again the way the file helpers do.
    auto opened = korvex_platform::files::read_at_most(path, 0);
    // The second try may succeed where the first failed; then there is no system reason to pass on
    // and a general one is given.
    return korvex::Err{opened ? std::string("the file can't be opened") : std::move(opened).error()};
  }
  source.size_ = size;
  return source;
}

korvex::Result<void, std::string> FileSource::read_at(std::uint64_t offset, std::span<char> into) {
  if (!fits(offset, into.size(), size_)) return korvex::Err{std::string("read past the end")};
  // A failed read leaves its error state on the stream, and the next seek would fail because of
  // it. Clearing first makes each read independent of the one before.
  file_.clear();
  file_.seekg(static_cast<std::streamoff>(offset));
  file_.read(into.data(), static_cast<std::streamsize>(into.size()));
  // The range was checked against the size seen at open, but the file may have become shorter
  // since, so the count really read is compared too.
  if (!file_ || static_cast<std::size_t>(file_.gcount()) != into.size()) {
    return korvex::Err{std::string("the file can't be read")};
  }
  return korvex::ok();
}

// Strong encryption and method 99 count even when the plain encryption bit is clear, so read()
// asks for a password instead of reporting an unsupported method.
bool ZipEntry::is_encrypted() const { return (flags & (FLAG_ENCRYPTED | FLAG_STRONG)) != 0 || method == METHOD_AES; }

// Reads only the end records and the central directory; a member's local header is looked at in
// read(). The reader keeps a pointer to `source`, which must therefore outlive it.
korvex::Result<ZipReader, std::string> ZipReader::open(Source& source) {
  const std::uint64_t size = source.size();
  if (size < END_SIZE) return archive_error("no end record");

  // The end record: the last signature whose comment ends at the file's end
  // or before it.
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, END_SIZE + MOST_COMMENT);
  std::string tail(static_cast<std::size_t>(tail_size), '\0');
  if (auto read = source.read_at(size - tail_size, tail); !read) return archive_error(read.error());
  std::optional<std::size_t> end_at;
  // Walks backwards from the last place where a whole end record fits, down to and including 0.
  // For a 22-byte file `i` starts at 1 and is lowered before the test, so only offset 0 is tried.
  for (std::size_t i = tail.size() - END_SIZE + 1; i-- > 0;) {
    // The comment length at byte 20 must stay within the tail. This passes over signature bytes
    // that stand by chance in a comment, when what follows them gives a length running past the
    // end.
    if (u32(tail.data() + i) == END_SIGNATURE && END_SIZE + u16(tail.data() + i + 20) <= tail.size() - i) {
      end_at = i;
      break;
    }
  }
  if (!end_at) return archive_error("no end record");
  const char* end = tail.data() + *end_at;
  const std::uint64_t end_offset = size - tail_size + *end_at;
  std::uint64_t disk = u16(end + 4), directory_disk = u16(end + 6);
  std::uint64_t disk_entries = u16(end + 8), count = u16(end + 10);
  std::uint64_t directory_size = u32(end + 12), directory_offset = u32(end + 16);
  // The central directory must end before the end record, or before the ZIP64 end record once one
  // is found below.
  std::uint64_t directory_end_limit = end_offset;

  // One marked field is enough to go to the ZIP64 record, and then all six values come from there,
  // not just the marked one.
  if (disk == NO_16 || directory_disk == NO_16 || disk_entries == NO_16 || count == NO_16 || directory_size == NO_32 ||
      directory_offset == NO_32) {
    if (end_offset < LOCATOR64_SIZE) return archive_error("no ZIP64 locator");
    std::array<char, LOCATOR64_SIZE> locator{};
    // The locator has no pointer to it: it is found only by standing in the 20 bytes right before
    // the end record.
    if (auto read = source.read_at(end_offset - LOCATOR64_SIZE, locator); !read) return archive_error(read.error());
    if (u32(locator.data()) != LOCATOR64_SIGNATURE) return archive_error("no ZIP64 locator");
    const std::uint64_t end64_offset = u64(locator.data() + 8);
    // Bytes 16 to 19 count the disks. The ZIP64 record has to end no later than the locator
    // starts, and this check comes before its offset is used for reading.
    if (u32(locator.data() + 16) != 1 || !fits(end64_offset, END64_SIZE, end_offset - LOCATOR64_SIZE)) {
      return archive_error("a broken ZIP64 locator");
    }
    std::array<char, END64_SIZE> end64{};
    if (auto read = source.read_at(end64_offset, end64); !read) return archive_error(read.error());
    if (u32(end64.data()) != END64_SIGNATURE) return archive_error("no ZIP64 end record");
    disk = u32(end64.data() + 16);
    directory_disk = u32(end64.data() + 20);
    disk_entries = u64(end64.data() + 24);
    count = u64(end64.data() + 32);
    directory_size = u64(end64.data() + 40);
    directory_offset = u64(end64.data() + 48);
    directory_end_limit = end64_offset;
  }
  if (disk != 0 || directory_disk != 0 || disk_entries != count) return archive_error("archives on several disks");
  if (!fits(directory_offset, directory_size, directory_end_limit)) {
    return archive_error("the central directory lies outside the file");
  }
  // Each entry takes at least 46 bytes, so a directory of 100 bytes can hold two at most. This
  // bounds the reserve below by bytes the file has, not by a count it merely states.
  if (count > directory_size / CENTRAL_SIZE) return archive_error("more entries than the central directory holds");

  std::string directory(static_cast<std::size_t>(directory_size), '\0');
  if (auto read = source.read_at(directory_offset, directory); !read) return archive_error(read.error());

  ZipReader reader;
  reader.source_ = &source;
  reader.directory_start_ = directory_offset;
  reader.entries_.reserve(static_cast<std::size_t>(count));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // `at` never passes directory.size(), because each entry's full size is checked before it is
    // added, so this subtraction can't wrap.
    if (directory.size() - at < CENTRAL_SIZE) return archive_error("the central directory is cut short");
    const char* header = directory.data() + at;
    if (u32(header) != CENTRAL_SIGNATURE) return archive_error("a broken central directory entry");
    const std::size_t name_length = u16(header + 28), extra_length = u16(header + 30),
                      comment_length = u16(header + 32);
    const std::size_t entry_size = CENTRAL_SIZE + name_length + extra_length + comment_length;
    if (directory.size() - at < entry_size) return archive_error("the central directory is cut short");
    ZipEntry entry;
    entry.flags = u16(header + 8);
    entry.method = u16(header + 10);
    entry.crc32 = u32(header + 16);
    entry.compressed_size = u32(header + 20);
    entry.uncompressed_size = u32(header + 24);
    entry.local_offset = u32(header + 42);
    entry.name.assign(header + CENTRAL_SIZE, name_length);
    const std::string_view extra(header + CENTRAL_SIZE + name_length, extra_length);
    // The three tests are worked out from the 32-bit values before the call, so the 64-bit values
    // that apply_zip64 writes into `entry` can't change which fields count as marked.
    if (!apply_zip64(extra, entry, entry.uncompressed_size == NO_32, entry.compressed_size == NO_32,
                     entry.local_offset == NO_32)) {
      return archive_error("a broken ZIP64 field");
    }
    // Local headers must lie before the central directory. read() relies on the same bound for the
    // name and the data.
    if (!fits(entry.local_offset, LOCAL_SIZE, directory_offset)) {
      return archive_error("a member's header lies outside the file");
    }
    reader.entries_.push_back(std::move(entry));
    at += entry_size;
  }
  return reader;
}

// Gives back the whole member or an error, never a part of it. Checks that need only the entry
// come first, before anything is read from the source; a size equal to `limit` is still allowed.
korvex::Result<std::string, std::string> ZipReader::read(const ZipEntry& entry, std::uint64_t limit) const {
  auto fault = [&](std::string_view why) { return korvex::Err{format(BAD_MEMBER, entry.name, why)}; };
  if (entry.is_encrypted()) return korvex::Err{std::string(PASSWORD_REQUIRED)};
  if (entry.method != METHOD_STORED && entry.method != METHOD_DEFLATE) {
    return korvex::Err{format(UNSUPPORTED_METHOD, entry.method)};
  }
  if (entry.uncompressed_size > limit) return fault("it is bigger than allowed");
  if (entry.method == METHOD_STORED && entry.compressed_size != entry.uncompressed_size) {
    return fault("a stored member whose sizes differ");
  }

  // The local header must tell the same member as the central entry.
  std::array<char, LOCAL_SIZE> local{};
  // `entry` is the caller's and needn't be one that open() checked, so the range is tested again.
  // It also keeps the sums below from wrapping.
  if (!fits(entry.local_offset, LOCAL_SIZE, directory_start_)) return fault("its header lies outside the file");
  if (auto read = source_->read_at(entry.local_offset, local); !read) return fault(read.error());
  if (u32(local.data()) != LOCAL_SIGNATURE) return fault("no local header where the directory points");
  const std::uint16_t local_flags = u16(local.data() + 6);
  // The local header can mark the member as encrypted although the central entry doesn't; either
  // one is enough to stop.
  if ((local_flags & (FLAG_ENCRYPTED | FLAG_STRONG)) != 0) return korvex::Err{std::string(PASSWORD_REQUIRED)};
  if (u16(local.data() + 8) != entry.method) return fault("its local header names another method");
  // With the descriptor flag the CRC and sizes follow the data, and the local fields needn't hold
  // them, so they aren't compared. The central entry's values still bind the result further down.
  if ((local_flags & FLAG_DESCRIPTOR) == 0) {
    const std::uint32_t crc = u32(local.data() + 14), packed = u32(local.data() + 18), size = u32(local.data() + 22);
    // Both sizes must be marked for this. The ZIP64 field itself isn't read; the CRC is still
    // compared. ZipFileWriter writes its local headers this way.
    const bool wide = packed == NO_32 && size == NO_32;  // the sizes stand in its ZIP64 field
    if (crc != entry.crc32 || (!wide && (packed != entry.compressed_size || size != entry.uncompressed_size))) {
      return fault("its local header differs from its directory entry");
    }
  }
  // The lengths come from the local header, since its extra field may differ in length from the
  // central one. At offset 0, a name of 8 bytes and an extra field of 20 put the data at 30 + 8 +
  // 20 = 58.
  const std::size_t name_length = u16(local.data() + 26), extra_length = u16(local.data() + 28);
  const std::uint64_t names_at = entry.local_offset + LOCAL_SIZE;
  if (!fits(names_at, name_length + extra_length, directory_start_)) return fault("its header lies outside the file");
  std::string local_name(name_length, '\0');
  if (auto read = source_->read_at(names_at, local_name); !read) return fault(read.error());
  if (local_name != entry.name) return fault("its local header names another member");
  const std::uint64_t data_at = names_at + name_length + extra_length;
  if (!fits(data_at, entry.compressed_size, directory_start_)) return fault("its data lies outside the file");

  std::string bytes;
  if (entry.method == METHOD_STORED) {
    // The stored bytes lie within the archive (checked above): what is held
    // is what the archive really has.
    bytes.resize(static_cast<std::size_t>(entry.uncompressed_size));
    if (auto read = source_->read_at(data_at, bytes); !read) return fault(read.error());
  } else {
    // Negative window bits mean raw deflate, without zlib's own header and checksum, which is how
    // ZIP holds its data.
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return fault("zlib can't start");
    // Declared only after inflateInit2 has succeeded, so each return below frees zlib's state
    // exactly once.
    struct Ender {
      z_stream* s;
      ~Ender() { inflateEnd(s); }
    } ender{&stream};
    // The member's buffer grows with what inflates, never past its declared
    // size: a member that declares much and holds little costs little.
    const std::uint64_t declared = entry.uncompressed_size;
    // Empty when the compressed size is 0; the loop then reports data that ends too early on its
    // first round, before any read.
    std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, entry.compressed_size)), '\0');
    std::array<char, PIECE> out{};
    std::uint64_t taken = 0;  // compressed bytes handed to zlib
    bool finished = false;
    while (!finished) {
      // `piece` is refilled only once zlib has used it up, because next_in points into it.
      if (stream.avail_in == 0) {
        if (taken == entry.compressed_size) return fault("its data ends before the stream does");
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), entry.compressed_size - taken));
        if (auto read = source_->read_at(data_at + taken, std::span<char>(piece.data(), length)); !read) {
          return fault(read.error());
        }
        taken += length;
        stream.next_in = reinterpret_cast<Bytef*>(piece.data());
        stream.avail_in = static_cast<uInt>(length);
      }
      // Room for the rest of the declared size, or one byte past it, which
      // shows a lie.
      const std::uint64_t room = declared - bytes.size();
      // With the declared size reached, zlib may still have to see the stream's end mark, so it is
      // offered one byte. For a declared size of 10 with 10 bytes held, `room` is 0, and any byte
      // produced is more than that and fails.
      const auto out_length = static_cast<uInt>(room == 0 ? 1 : std::min<std::uint64_t>(room, out.size()));
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = out_length;
      const int status = inflate(&stream, Z_NO_FLUSH);
      const uInt produced = out_length - stream.avail_out;
      if (produced > room) return fault("it inflates past its declared size");
      if (produced > 0) {
        const std::uint64_t needed = bytes.size() + produced;  // never past `declared`
        if (needed > bytes.capacity()) {
          // Doubles the capacity, starting from 64 KiB and stopping at the declared size. With
          // 200000 declared and 131072 held at that capacity, a further 65536 bytes need 196608;
          // doubling gives 262144, which is cut to 200000.
          const std::uint64_t doubled = std::max<std::uint64_t>(std::uint64_t{bytes.capacity()} * 2, PIECE);
          bytes.reserve(static_cast<std::size_t>(std::max(needed, std::min(doubled, declared))));
        }
        bytes.append(out.data(), produced);
      }
      // Z_BUF_ERROR only says that zlib could make no progress. With the input used up that is a
      // call for the next piece; with input left and output room given it can't be cured, so the
      // data counts as broken.
      if (status == Z_STREAM_END) {
        finished = true;
      } else if (status == Z_BUF_ERROR && produced == 0 && stream.avail_in != 0) {
        return fault("its data is broken");
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        return fault("its data is broken");
      }
    }
    if (bytes.size() != declared) return fault("it inflates short of its declared size");
  }
  // Covers stored and inflated members alike, and is taken over the final bytes, after the sizes
  // have been found to agree.
  if (crc_of(0, bytes.data(), bytes.size()) != entry.crc32) return korvex::Err{std::string(INVALID_CHECKSUM)};
  return bytes;
}

// Appends a local header and data to `out_` and the matching central entry to `directory_`. The
// size checks and the compression come before the first append, so a refused member leaves both as
// they were.
korvex::Result<void, std::string> ZipWriter::add(std::string_view name, std::string_view bytes) {
  auto too_big = [&] { return korvex::Err{format(TOO_BIG_FOR_ZIP, name)}; };
  // A name may fill its 16-bit length field, but a count of 65535 would read as the ZIP64 marker,
  // so the last member accepted is number 65534.
  if (name.size() > NO_16 || bytes.size() >= NO_32 || count_ + 1 >= NO_16 || out_.size() >= NO_32) return too_big();

  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return korvex::Err{std::string("zlib can't start")};
  }
  // deflateBound gives room for the worst case, so a single call with Z_FINISH must reach the
  // stream's end; any other status is an error.
  std::string packed(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  const int status = deflate(&stream, Z_FINISH);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return korvex::Err{std::string("zlib can't compress")};
  // Only now is the packed size known. The check keeps the next offset, and the sizes cast to 32
  // bits below, under the marker.
  if (out_.size() + LOCAL_SIZE + name.size() + packed.size() >= NO_32) return too_big();

  const std::uint32_t crc = crc_of(0, bytes.data(), bytes.size());
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // The flag tells readers that the name is UTF-8; a pure ASCII name reads the same without it.
  const std::uint16_t flags = ascii ? 0 : FLAG_UTF8;
  const auto offset = static_cast<std::uint32_t>(out_.size());
  // The 26 bytes that both headers share, in the same order. After the 4-byte signature they
  // complete the local header's 30; the central one has its maker's version before them and 14
  // more bytes after.
  auto common = [&](std::string& out) {
    put16(out, VERSION_NEEDED);
    put16(out, flags);
    put16(out, METHOD_DEFLATE);
    put16(out, DOS_TIME);
    put16(out, DOS_DATE);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(packed.size()));
    put32(out, static_cast<std::uint32_t>(bytes.size()));
    put16(out, static_cast<std::uint16_t>(name.size()));
    put16(out, 0);  // no extra field
  };
  put32(out_, LOCAL_SIGNATURE);
  common(out_);
  out_.append(name);
  out_.append(packed);

  put32(directory_, CENTRAL_SIGNATURE);
  put16(directory_, MADE_BY_UNIX);
  common(directory_);
  put16(directory_, 0);  // comment
  put16(directory_, 0);  // disk
  put16(directory_, 0);  // internal attributes
  put32(directory_, UNIX_MODE << 16);
  put32(directory_, offset);
  directory_.append(name);
  ++count_;
  return korvex::ok();
}

// Callable only on an rvalue, since it moves the finished bytes out and leaves the writer used up.
korvex::Result<std::string, std::string> ZipWriter::finish() && {
  if (out_.size() + directory_.size() >= NO_32) return korvex::Err{format(TOO_BIG_FOR_ZIP, "the archive")};
  const auto directory_offset = static_cast<std::uint32_t>(out_.size());
  out_.append(directory_);
  put32(out_, END_SIGNATURE);
  put16(out_, 0);
  put16(out_, 0);
  // Written twice: the entries on this disk and the entries in all, which open() requires to be
  // equal. add() keeps the count below 65535, so the cast loses nothing.
  put16(out_, static_cast<std::uint16_t>(count_));
  put16(out_, static_cast<std::uint16_t>(count_));
  put32(out_, static_cast<std::uint32_t>(directory_.size()));
  put32(out_, directory_offset);
  put16(out_, 0);  // comment
  return std::move(out_);
}

namespace {

// A failed stream operation's reason, as the C library words errno.
std::string system_text() {
  // A stream can fail without setting errno, and then a general input/output error is reported.
  // Callers set errno to 0 before the operation, so that an older failure isn't named as the
  // reason.
  const int error = errno == 0 ? EIO : errno;
  return korvex_base::system::errno_text(error) + " (os error " + std::to_string(error) + ")";
}

}  // namespace

ZipFileWriter::ZipFileWriter() = default;

ZipFileWriter::~ZipFileWriter() {
  if (deflater_) deflateEnd(deflater_.get());
}

// Must come before the first begin(). Then each member is begin(), any number of write() calls and
// end(), and finish() closes the archive. An existing file is emptied.
korvex::Result<void, std::string> ZipFileWriter::create(const std::filesystem::path& path) {
  errno = 0;
  file_.open(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  if (!file_) return korvex::Err{system_text()};
  return korvex::ok();
}

korvex::Result<void, std::string> ZipFileWriter::put(std::string_view bytes) {
  errno = 0;
  file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file_) return korvex::Err{system_text()};
  // `written_` is the offset at which the next bytes land, used for member and directory offsets.
  // It grows only after a write succeeded, and end() leaves it alone when it overwrites header
  // fields in place.
  written_ += bytes.size();
  return korvex::ok();
}

korvex::Result<void, std::string> ZipFileWriter::begin(std::string_view name) {
  if (name.size() > NO_16) return korvex::Err{format(TOO_BIG_FOR_ZIP, name)};
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  member_ = Member{};
  member_.name = std::string(name);
  member_.flags = ascii ? 0 : FLAG_UTF8;
  member_.offset = written_;

  // The local header, its CRC and sizes filled in after the data.
  std::string header;
  put32(header, LOCAL_SIGNATURE);
  put16(header, VERSION_ZIP64);
  put16(header, member_.flags);
  put16(header, METHOD_DEFLATE);
  put16(header, DOS_TIME);
  put16(header, DOS_DATE);
  put32(header, 0);
  // Both sizes are marked from the start, because it isn't known yet whether they will fit 32
  // bits. The ZIP64 field reserved below has room for them whatever they turn out to be.
  put32(header, NO_32);
  put32(header, NO_32);
  put16(header, static_cast<std::uint16_t>(name.size()));
  // The extra field's length: 4 bytes of id and length, then two 8-byte sizes.
  put16(header, 20);
  header.append(name);
  put16(header, ZIP64_EXTRA);
  put16(header, 16);
  put64(header, 0);
  put64(header, 0);
  if (auto done = put(header); !done) return done;

  // One deflate state serves every member, reset between them.
  if (deflater_) {
    if (deflateReset(deflater_.get()) != Z_OK) return korvex::Err{std::string("zlib can't start")};
    return korvex::ok();
  }
  deflater_ = std::make_unique<z_stream>();
  if (deflateInit2(deflater_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    // Dropped at once, so that neither the destructor nor a later begin() takes a state that never
    // started for a usable one.
    deflater_.reset();
    return korvex::Err{std::string("zlib can't start")};
  }
  return korvex::ok();
}

// Needs the state that begin() set up. CRC and size count what goes in, `packed` what comes out.
// The piece's length must fit zlib's 32-bit counter, which write() sees to.
korvex::Result<void, std::string> ZipFileWriter::deflate_piece(std::string_view piece, bool last) {
  z_stream& stream = *deflater_;
  member_.crc = crc_of(member_.crc, piece.data(), piece.size());
  member_.size += piece.size();
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  stream.avail_in = static_cast<uInt>(piece.size());
  if (out_.empty()) out_.resize(1 << 16);
  int status = Z_OK;
  // A completely filled buffer may mean that more is waiting, so the loop goes round again; with
  // `last` it runs until zlib reports the stream's end. Without `last`, zlib may keep input back
  // and produce nothing yet.
  do {
    stream.next_out = reinterpret_cast<Bytef*>(out_.data());
    stream.avail_out = static_cast<uInt>(out_.size());
    status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
    // Only this status is fatal. Z_BUF_ERROR can come from an extra round after output that
    // exactly filled the buffer, and means just that nothing was left to do.
    if (status == Z_STREAM_ERROR) return korvex::Err{std::string("zlib can't compress")};
    const std::size_t made = out_.size() - stream.avail_out;
    member_.packed += made;
    if (auto done = put(std::string_view(out_.data(), made)); !done) return done;
  } while (stream.avail_out == 0 || (last && status != Z_STREAM_END));
  return korvex::ok();
}

korvex::Result<void, std::string> ZipFileWriter::write(std::string_view piece) {
  // Pieces beyond what zlib takes at once are fed in parts.
  while (!piece.empty()) {
    const std::size_t part = std::min<std::size_t>(piece.size(), 1u << 30);
    if (auto done = deflate_piece(piece.substr(0, part), false); !done) return done;
    piece.remove_prefix(part);
  }
  return korvex::ok();
}

korvex::Result<void, std::string> ZipFileWriter::end() {
  // The empty last piece makes zlib give out what it still holds. Only after it are the packed
  // size and the data on disk complete.
  if (auto finished = deflate_piece({}, true); !finished) return finished;
  const std::string_view name = member_.name;
  const std::uint64_t offset = member_.offset, size = member_.size, packed = member_.packed;
  const std::uint32_t crc = member_.crc;
  const std::uint16_t flags = member_.flags;

  // Back to the header for the CRC and the ZIP64 sizes, then on to the end.
  std::string crc_bytes, sizes;
  put32(crc_bytes, crc);
  put64(sizes, size);
  put64(sizes, packed);
  errno = 0;
  // The CRC stands after the signature and five 16-bit fields: 4 + 5 * 2 = 14.
  file_.seekp(static_cast<std::streamoff>(offset + 14));
  file_.write(crc_bytes.data(), 4);
  // Skips the fixed header, the name and the ZIP64 field's id and length. For a member at offset 0
  // with an 8-byte name, the sizes go to 30 + 8 + 4 = 42.
  file_.seekp(static_cast<std::streamoff>(offset + LOCAL_SIZE + name.size() + 4));
  file_.write(sizes.data(), 16);
  // Without this the next put() would write over the member's data. Stream errors stay set, so the
  // one check below covers all the seeks and writes above.
  file_.seekp(0, std::ios::end);
  if (!file_) return korvex::Err{system_text()};

  std::string extra;
  const bool wide_size = size >= NO_32, wide_packed = packed >= NO_32, wide_offset = offset >= NO_32;
  // Only values too big for their plain field go in, in the order size, packed size, offset, which
  // is the order apply_zip64 takes them in.
  if (wide_size) put64(extra, size);
  if (wide_packed) put64(extra, packed);
  if (wide_offset) put64(extra, offset);
  put32(directory_, CENTRAL_SIGNATURE);
  put16(directory_, 3 << 8 | VERSION_ZIP64);
  put16(directory_, VERSION_ZIP64);
  put16(directory_, flags);
  put16(directory_, METHOD_DEFLATE);
  put16(directory_, DOS_TIME);
  put16(directory_, DOS_DATE);
  put32(directory_, crc);
  put32(directory_, wide_packed ? NO_32 : static_cast<std::uint32_t>(packed));
  put32(directory_, wide_size ? NO_32 : static_cast<std::uint32_t>(size));
  put16(directory_, static_cast<std::uint16_t>(name.size()));
  // The 4 bytes are the field's own id and length. If only the offset is wide, `extra` holds 8
  // bytes and the length written here is 12.
  put16(directory_, static_cast<std::uint16_t>(extra.empty() ? 0 : extra.size() + 4));
  put16(directory_, 0);  // comment
  put16(directory_, 0);  // disk
  put16(directory_, 0);  // internal attributes
  put32(directory_, UNIX_MODE << 16);
  put32(directory_, wide_offset ? NO_32 : static_cast<std::uint32_t>(offset));
  directory_.append(name);
  if (!extra.empty()) {
    put16(directory_, ZIP64_EXTRA);
    put16(directory_, static_cast<std::uint16_t>(extra.size()));
    directory_.append(extra);
  }
  ++count_;
  return korvex::ok();
}

korvex::Result<void, std::string> ZipFileWriter::finish() {
  const std::uint64_t directory_offset = written_;
  if (auto done = put(directory_); !done) return done;
  // One value out of range is enough to write the ZIP64 records, and then the plain end record
  // marks its counts, size and offset all together.
  const bool wide = count_ >= NO_16 || directory_.size() >= NO_32 || directory_offset >= NO_32;
  std::string end;
  if (wide) {
    const std::uint64_t end64_offset = written_;
    put32(end, END64_SIGNATURE);
    // The record's stated size leaves out its signature and this size field, 12 bytes, so 44 is
    // written for a record of 56.
    put64(end, END64_SIZE - 12);
    put16(end, 3 << 8 | VERSION_ZIP64);
    put16(end, VERSION_ZIP64);
    put32(end, 0);
    put32(end, 0);
    put64(end, count_);
    put64(end, count_);
    put64(end, directory_.size());
    put64(end, directory_offset);
    // The locator must follow the ZIP64 record directly and stand right before the plain end
    // record, as that is where open() looks for it.
    put32(end, LOCATOR64_SIGNATURE);
    put32(end, 0);
    put64(end, end64_offset);
    put32(end, 1);
  }
  put32(end, END_SIGNATURE);
  put16(end, 0);
  put16(end, 0);
  put16(end, wide ? NO_16 : static_cast<std::uint16_t>(count_));
  put16(end, wide ? NO_16 : static_cast<std::uint16_t>(count_));
  put32(end, wide ? NO_32 : static_cast<std::uint32_t>(directory_.size()));
  put32(end, wide ? NO_32 : static_cast<std::uint32_t>(directory_offset));
  put16(end, 0);  // comment
  if (auto done = put(end); !done) return done;
  errno = 0;
  // Closing flushes what the stream still buffers, so a full disk may show only here; success is
  // reported after that.
  file_.close();
  if (file_.fail()) return korvex::Err{system_text()};
  return korvex::ok();
}

}  // namespace korvex_content::archive
