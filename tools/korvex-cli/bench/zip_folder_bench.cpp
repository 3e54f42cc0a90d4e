// zip_folder over a tree of mixed files (text, repeated binary, random bytes,
// zeros; small and large) beside zlib's raw deflate of the same bytes at the
// same level, in memory: both in MB/s of input, and their ratio. The tree's
// size is KORVEX_ZIP_BENCH_MB megabytes (500 when unset).
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "korvex/cli/release/tree.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/timing.hpp"
#include "korvex/platform/files/files.hpp"

namespace fs = std::filesystem;

namespace {

// One file's bytes of a kind: 0 text, 1 repeated binary, 2 random, 3 zeros.
std::string file_bytes(int kind, std::size_t size, std::mt19937_64& random) {
  // Kind 3 takes none of the branches below and returns these zeros as they are.
  std::string bytes(size, '\0');
  if (kind == 0) {
    static const std::string words[] = {"router ", "block ", "scenario ", "guest ", "layer ", "\n", "= ", "42 "};
    std::size_t at = 0;
    while (at < size) {
      const std::string& w = words[random() % 8];
      for (char c : w) {
        // The last word is cut off at `size`, as the outer loop looks at the length only between
        // words.
        if (at < size) bytes[at++] = c;
      }
    }
  } else if (kind == 1) {
    std::string pattern(4096, '\0');
    for (char& c : pattern) c = static_cast<char>(random());
    // Blocks 0, 3, 6 and so on are random and the others repeat the pattern: byte 5000 lies in
    // block 1 and is pattern[904]. A file of up to 4096 bytes is therefore wholly random.
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = (i / 4096) % 3 == 0 ? static_cast<char>(random()) : pattern[i % 4096];
  } else if (kind == 2) {
    for (char& c : bytes) c = static_cast<char>(random());
  }
  return bytes;
}

// Each file is a stream of its own, as in a zip. The output buffer is overwritten on each call of
// deflate, and only the sizes are summed.
std::size_t deflate_all(const std::vector<std::string>& files) {
  std::vector<unsigned char> out(1 << 16);
  std::size_t total = 0;
  for (const std::string& bytes : files) {
    z_stream stream{};
    // Negative window bits ask for raw deflate, without zlib's header and checksum.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    // The whole input is given at once, but the output is taken in pieces of 64 KiB, so deflate is
    // called until it reports the stream's end.
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      status = deflate(&stream, Z_FINISH);
      total += out.size() - stream.avail_out;
    } while (status != Z_STREAM_END);
    deflateEnd(&stream);
  }
  return total;
}

}  // namespace

int main() {
  const char* chosen = std::getenv("KORVEX_ZIP_BENCH_MB");
  const std::size_t megabytes = chosen ? std::strtoull(chosen, nullptr, 10) : 500;
  const std::size_t total = megabytes << 20;
  const fs::path root = korvex_testing::scratch_folder("zip-folder-bench");
  const fs::path tree = root / "tree";
  // A fixed seed gives the same tree in each run of the same size.
  std::mt19937_64 random(7);
  std::vector<std::string> contents;
  std::size_t made = 0;
  // The last file is cut to what is left, so the sizes add up to exactly `total`. A large file is
  // 24 MiB, the others 2048 to 264191 bytes; as n is then a multiple of 50, large files are only
  // text or random.
  for (int n = 0; made < total; ++n) {
    // Mostly small files, with a large one now and then.
    const std::size_t size =
        std::min(total - made, n % 50 == 0 ? std::size_t(24) << 20 : 2048 + random() % (256 << 10));
    std::string bytes = file_bytes(n % 4, size, random);
    const fs::path path =
        tree / ("d" + std::to_string(n % 37)) / ("s" + std::to_string(n % 5)) / ("f" + std::to_string(n) + ".bin");
    fs::create_directories(path.parent_path());
    if (!korvex_platform::files::write_whole(path, bytes)) return 1;
    made += size;
    // Kept so that the reference reads no files; moved only after the bytes are written.
    contents.push_back(std::move(bytes));
  }
  std::size_t packed = 0;
  // Beside the tree, not in it, so the archive is never part of its own input.
  const fs::path zip = root / "out.zip";
  const auto [reference, ours] = korvex_testing::best_seconds_in_turns(
      3, [&] { packed = deflate_all(contents); },
      [&] {
        if (!korvex_cli::zip_folder(tree, zip)) std::abort();
      });
  // Sizes are made in MiB but printed in millions of bytes: the default 500 shows as 524 MB.
  const double mb = static_cast<double>(made) / 1e6;
  std::printf("zip_folder of %zu files, %.0f MB (zip %.0f MB, deflate alone %.0f MB):\n", contents.size(), mb,
              static_cast<double>(fs::file_size(zip)) / 1e6, static_cast<double>(packed) / 1e6);
  std::printf("  zip_folder              %8.1f MB/s\n", mb / ours);
  std::printf("  zlib deflate in memory  %8.1f MB/s  (reference)\n", mb / reference);
  // Seconds over seconds for the same input: 10 s for deflate and 5 s for zip_folder give 2.00x,
  // so above 1 zip_folder is the faster.
  std::printf("  ratio                   %8.2fx\n", reference / ours);
  fs::remove_all(root);
  return 0;
}
