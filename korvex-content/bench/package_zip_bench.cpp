// Speed of the zip layer and the package digest beside what they sit on,
// measured on the same bytes in the same run: a package of 2,000 members
// (200 MB by default) written with ZipWriter beside zlib's raw deflate of each
// member, read with ZipReader beside zlib's raw inflate with CRC-32 and beside
// minizip reading the same file, and the package digest beside SHA-256 of the
// same bytes. Aims: write 0.9 of raw deflate, read 0.8 of raw inflate, digest
// 0.9 of SHA-256.
//
//   build/release/korvex-content/package_zip_bench [total MB]
#include <unzip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "korvex/content/archive/zip.hpp"
#include "korvex/content/digest.hpp"
#include "korvex/content/publish/signature.hpp"
#include "korvex/testing/timing.hpp"
#include "raw_deflate.hpp"

namespace {

namespace archive = korvex_content::archive;
namespace publish = korvex_content::publish;

using korvex_testing::best_seconds;
using korvex_testing::best_seconds_in_turns;

// Each figure is the fastest of three runs: the machine is shared.
constexpr int RUNS = 3;

// Text-like bytes that deflate to about a third, as router files do.
std::string member_bytes(std::mt19937& random, std::size_t size) {
  static const char* const WORDS[] = {"block",    "router", "= ",  "\"value\"", "\n",
                                      "[[port]]", "id",     "0.5", "true",      "# "};
  std::string bytes;
  while (bytes.size() < size) {
    bytes += WORDS[random() % 10];
    bytes += static_cast<char>('a' + random() % 26);
  }
  bytes.resize(size);
  return bytes;
}

void report(const char* what, double ours, double reference, const char* reference_name, double megabytes) {
  std::printf("%-8s ours %8.1f MB/s   %-22s %8.1f MB/s   ratio %.2f\n", what, megabytes / ours, reference_name,
              megabytes / reference, reference / ours);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t total_mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  constexpr std::size_t COUNT = 2000;
  const std::size_t member_size = total_mb * 1000 * 1000 / COUNT;
  std::mt19937 random(42);
  std::vector<std::pair<std::string, std::string>> members;
  for (std::size_t i = 0; i < COUNT; ++i) {
    members.emplace_back("routers/r" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".toml",
                         member_bytes(random, member_size));
  }
  const double megabytes = static_cast<double>(member_size * COUNT) / 1e6;

  std::string zip;
  const double write = best_seconds(RUNS, [&] {
    archive::ZipWriter writer;
    for (const auto& [name, bytes] : members) (void)writer.add(name, bytes);
    zip = *std::move(writer).finish();
  });
  std::vector<std::string> packed;
  const double deflate_raw = best_seconds(RUNS, [&] {
    packed.clear();
    for (const auto& [name, bytes] : members) packed.push_back(korvex_content::testing::raw_deflate(bytes));
  });
  report("write", write, deflate_raw, "zlib raw deflate", megabytes);

  const double read = best_seconds(RUNS, [&] {
    archive::MemorySource source(zip);
    auto reader = archive::ZipReader::open(source);
    for (const auto& entry : reader->entries()) (void)reader->read(entry, 1u << 30);
  });
  const double inflate_raw = best_seconds(RUNS, [&] {
    for (std::size_t i = 0; i < COUNT; ++i) {
      std::string out(member_size, '\0');
      z_stream stream{};
      inflateInit2(&stream, -MAX_WBITS);
      stream.next_in = reinterpret_cast<Bytef*>(packed[i].data());
      stream.avail_in = static_cast<uInt>(packed[i].size());
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      inflate(&stream, Z_FINISH);
      inflateEnd(&stream);
      (void)crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
    }
  });
  report("read", read, inflate_raw, "zlib inflate + CRC", megabytes);

  const auto path = std::filesystem::temp_directory_path() / "korvex_package_zip_bench.zip";
  std::ofstream(path, std::ios::binary) << zip;
  const double read_file = best_seconds(RUNS, [&] {
    auto file = archive::FileSource::open(path);
    auto reader = archive::ZipReader::open(*file);
    for (const auto& entry : reader->entries()) (void)reader->read(entry, 1u << 30);
  });
  const double minizip = best_seconds(RUNS, [&] {
    unzFile reading = unzOpen(path.c_str());
    std::string out(member_size, '\0');
    for (int status = unzGoToFirstFile(reading); status == UNZ_OK; status = unzGoToNextFile(reading)) {
      unzOpenCurrentFile(reading);
      unzReadCurrentFile(reading, out.data(), static_cast<unsigned>(out.size()));
      unzCloseCurrentFile(reading);
    }
    unzClose(reading);
  });
  report("file", read_file, minizip, "minizip (same file)", megabytes);
  std::filesystem::remove(path);

  std::vector<publish::FileEntry> entries;
  for (const auto& [name, bytes] : members) entries.push_back({name, bytes});
  // The two differ by little beside the hashing they share: taken in turns,
  // so that a busy spell of the machine weighs on both.
  const auto [digest, sha] = best_seconds_in_turns(
      5 * RUNS, [&] { (void)publish::package_digest(entries); },
      [&] {
        for (const auto& [name, bytes] : members) (void)korvex_content::sha256(bytes);
      });
  report("digest", digest, sha, "SHA-256 of the bytes", megabytes);
  return 0;
}
