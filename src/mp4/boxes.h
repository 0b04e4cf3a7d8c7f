#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/output_file.h"

// The box structure of MP4 and QuickTime files: sizes, types and where each box's content lies,
// read through a function so that a file on disk is never loaded whole.
namespace marquill {

// Fills the buffer with the bytes at that offset; false when they cannot all be read.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> into)>;

// A box's four-character type, compared without a call: walks compare millions of them.
struct FourCC {
  std::array<char, 4> chars{};

  static FourCC of(const std::uint8_t* bytes) {
    return {{static_cast<char>(bytes[0]), static_cast<char>(bytes[1]), static_cast<char>(bytes[2]),
             static_cast<char>(bytes[3])}};
  }
  bool operator==(std::string_view other) const {
    return other.size() == 4 && chars[0] == other[0] && chars[1] == other[1] &&
           chars[2] == other[2] && chars[3] == other[3];
  }
  operator std::string_view() const { return {chars.data(), chars.size()}; }
};

struct Box {
  FourCC type;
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

// Calls visit for each box that lies one after another from begin to end, until it returns
// false; gives whether the boxes fill that stretch exactly (true too when visit stopped the
// walk). The walk ends early when a stop is asked for, and then gives false.
bool walk_boxes(const ReadAt& read_at, std::uint64_t begin, std::uint64_t end,
                const std::function<bool(const Box&)>& visit);

using Bytes = std::span<const std::uint8_t>;

// Big-endian fields read one after another; any read past the end leaves it failed and gives 0.
struct Fields {
  Bytes bytes;
  std::size_t at = 0;
  bool ok = true;

  std::uint64_t take(std::size_t length) {
    if (!ok || bytes.size() - at < length) {
      ok = false;
      return 0;
    }
    const std::uint64_t value = big_endian(bytes.subspan(at, length));
    at += length;
    return value;
  }
  Bytes take_bytes(std::size_t length) {
    if (!ok || bytes.size() - at < length) {
      ok = false;
      return {};
    }
    const Bytes taken = bytes.subspan(at, length);
    at += length;
    return taken;
  }
  void skip(std::size_t length) { take_bytes(length); }
};

// A box inside a box's content held in memory; its type points into that content.
struct Child {
  FourCC type;
  Bytes body;
};

// The boxes inside a box's content held in memory, one at a time, up to the first that does not
// fit. Nothing is gathered on the way, so a box of millions of tiny boxes costs no memory.
class ChildWalk {
 public:
  explicit ChildWalk(Bytes bytes) : bytes_(bytes) {}
  std::optional<Child> next();

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

// The content of the first child box of that type.
std::optional<Bytes> child(Bytes bytes, std::string_view type);

// A chain of nested boxes, such as mdia > minf > stbl.
std::optional<Bytes> descend(Bytes bytes, std::initializer_list<std::string_view> path);

// A full box's content after its version and flags, with the version.
std::pair<unsigned, Fields> full_box(Bytes body);

// Reads from bytes held in memory.
ReadAt memory_reader(std::span<const std::uint8_t> bytes);

// A file on disk, read in place. It is opened as OpenFile::open_to_read opens, so that a FIFO
// or a device put at the name is refused instead of blocking the read; with LinkPolicy::refuse a
// link at the name is refused too.
class FileReader {
 public:
  explicit FileReader(const std::filesystem::path& file, LinkPolicy links = LinkPolicy::follow);
  bool opened() const { return size_.has_value(); }
  std::uint64_t size() const { return size_.value_or(0); }
  // Reads through this object, which must outlive it.
  ReadAt reader();
  // Whether a read ever came up short, which a cut or unreadable file does.
  bool failed() const { return failed_; }

 private:
  bool read_in_place(std::uint64_t offset, std::span<std::uint8_t> into);

  // The reads of a walk are small and mostly follow one another, so a window of the file is
  // kept and a read inside it costs no system call.
  static constexpr std::size_t kWindowBytes = 32768;
  std::optional<OpenFile> file_;
  std::optional<std::uint64_t> size_;
  bool failed_ = false;
  std::vector<std::uint8_t> window_;
  std::uint64_t window_start_ = 0;
};

}  // namespace marquill
