// The time the record table's SHA-256 sums take: each file named is opened and summed as a run
// sums a source and its copy (through the open file, in 1 MiB reads), once to warm the cache and
// then for the count; prints the bytes, the seconds and the rate.
//   build/bench/sha256_bench FILE...

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/output_file.h"
#include "platform/sha256.h"

int main(int argc, char** argv) {
  using namespace marquill;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  std::uint64_t bytes = 0;
  double seconds = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    const OpenFile file = OpenFile::open_to_read(argv[i], error);
    if (!file.is_open() || !sha256_of(file)) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    sha256_of(file);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bytes += file.size().value_or(0);
  }
  std::printf("%llu bytes in %.4f s (%.0f MB/s)\n", static_cast<unsigned long long>(bytes), seconds,
              static_cast<double>(bytes) / seconds / 1e6);
  return 0;
}
