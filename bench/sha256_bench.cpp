// The time the record table's SHA-256 sums take: each file named is opened and summed as a run
// sums a source and its copy (through the open file, in 1 MiB reads), once to warm the cache and
// then for the count; prints the bytes, the processor seconds it took (user and system, which a
// loaded machine does not inflate as it does the wall clock) and the rate.
//   build/bench/sha256_bench FILE...

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/output_file.h"
#include "platform/sha256.h"

namespace {

double processor_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace marquill;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  std::uint64_t bytes = 0;
  double seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const Expected<OpenFile> opened = OpenFile::open_to_read(argv[i]);
    if (!opened || !sha256_of(*opened)) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      return 1;
    }
    const OpenFile& file = *opened;
    const double start = processor_seconds();
    sha256_of(file);
    seconds += processor_seconds() - start;
    bytes += file.size().value_or(0);
  }
  std::printf("%llu bytes in %.4f s (%.0f MB/s)\n", static_cast<unsigned long long>(bytes), seconds,
              static_cast<double>(bytes) / seconds / 1e6);
  return 0;
}
