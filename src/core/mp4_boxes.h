#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The box structure of MP4 and QuickTime files: sizes, types and where each box's content lies,
// read through a function so that a file on disk is never loaded whole.
namespace marquill {

// Fills the buffer with the bytes at that offset; false when they cannot all be read.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> into)>;

struct Box {
  std::string type;
  std::uint64_t start = 0;  // where its header starts
  std::uint64_t body = 0;   // where its content starts, past its header
  std::uint64_t end = 0;    // one past its last byte as its header gives it
};

std::uint64_t big_endian(std::span<const std::uint8_t> bytes);

// The box whose header starts at `at` in a stretch that ends at `end`, or nothing when no whole
// header fits or the size is smaller than the header. A size of 0 means "to the end"; a size of
// 1 means a 64-bit size follows. The box may claim to run past `end` (a cut file): the caller
// decides whether that is allowed.
std::optional<Box> box_at(const ReadAt& read_at, std::uint64_t at, std::uint64_t end);

// The boxes that lie one after another from begin to end, or nothing when they do not fill that
// stretch exactly.
std::optional<std::vector<Box>> boxes_between(const ReadAt& read_at, std::uint64_t begin,
                                              std::uint64_t end);

// Reads from bytes held in memory.
ReadAt memory_reader(std::span<const std::uint8_t> bytes);

// A file on disk, read in place.
class FileReader {
 public:
  explicit FileReader(const std::filesystem::path& file);
  bool opened() const { return size_.has_value(); }
  std::uint64_t size() const { return size_.value_or(0); }
  // Reads through this object, which must outlive it.
  ReadAt reader();
  // Whether a read ever came up short, which a cut or unreadable file does.
  bool failed() const { return failed_; }

 private:
  std::ifstream in_;
  std::optional<std::uint64_t> size_;
  bool failed_ = false;
};

}  // namespace marquill
