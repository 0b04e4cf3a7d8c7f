/*
 * Runs read_mp4 over arbitrary bytes held in memory and aborts when the fields of the reading
 * disagree with each other or with the input size.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "metadata/mp4_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Outcome = marquill::Mp4Reading::Outcome;
  const std::span<const std::uint8_t> bytes(data, size);
  const marquill::Mp4Reading reading =
      marquill::read_mp4(bytes.size(), marquill::memory_reader(bytes));
  // The samples walked hold no more bytes than the input.
  if (reading.samples_read > size) std::abort();
  // A record or a sample count may accompany only the outcome read.
  if (reading.outcome != Outcome::read && (reading.record || reading.samples_read != 0)) {
    std::abort();
  }
  if (reading.outcome == Outcome::not_a_video && reading.facts.has_video) std::abort();
  if (reading.outcome == Outcome::read && !reading.facts.has_video) std::abort();
  const auto duration = reading.facts.duration_seconds;
  // NaN compares false with 0, so the sign test alone would let it through.
  if (duration && (!std::isfinite(*duration) || *duration < 0)) std::abort();
  return 0;
}
