/*
 * Finds where boxes lie, both in a file read through a callback and in content held in memory.
 * box_at, walk_boxes and ChildWalk::next all pass header bytes to header_at, which works out the
 * size; it lets a box run past its stretch, which the two walks then refuse and box_at leaves to
 * its caller. child, descend and full_box give views into the bytes they were handed, so those
 * bytes must outlive the result. memory_reader and FileReader supply the callbacks for the file
 * side.
 */
#include "mp4/boxes.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/interrupt.h"

namespace marquill {

std::uint64_t big_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

namespace {

// The box whose header begins the bytes, which lie at `at` in a stretch that ends at `end`.
std::optional<Box> header_at(Bytes bytes, std::uint64_t at, std::uint64_t end) {
  // The order matters: the values are unsigned, so end - at would wrap round if at lay past end.
  if (at > end || end - at < 8 || bytes.size() < 8) return std::nullopt;
  const std::uint64_t room = end - at;
  std::uint64_t size = big_endian(bytes.first(4));
  std::uint64_t header_size = 8;
  if (size == 1) {
    if (room < 16 || bytes.size() < 16) return std::nullopt;
    size = big_endian(bytes.subspan(8, 8));
    header_size = 16;
  } else if (size == 0) {
    size = room;
  }
  // A size below the header's would put the end before the body: 4 at offset 100 ends at 104, with
  // the body at 108. The second test keeps at + size from wrapping, so each box found moves a walk
  // forward.
  if (size < header_size || size > UINT64_MAX - at) return std::nullopt;
  return Box{FourCC::of(bytes.data() + 4), at, at + header_size, at + size};
}

}  // namespace

std::optional<Box> box_at(const ReadAt& read_at, std::uint64_t at, std::uint64_t end) {
  std::array<std::uint8_t, 16> header{};
  if (at > end || end - at < 8 || !read_at(at, std::span(header).first(8))) return std::nullopt;
  std::size_t length = 8;
  // The further 8 bytes are read only for a 64-bit size, as a plain box of 8 bytes may be the last
  // thing in the stretch.
  if (big_endian(std::span(header).first(4)) == 1 && end - at >= 16) {
    if (!read_at(at + 8, std::span(header).subspan(8, 8))) return std::nullopt;
    length = 16;
  }
  return header_at(std::span(header).first(length), at, end);
}

bool walk_boxes(const ReadAt& read_at, std::uint64_t begin, std::uint64_t end,
                const std::function<bool(const Box&)>& visit) {
  // The headers are read a block at a time: a stretch of millions of tiny boxes costs one read
  // per block rather than one per box.
  constexpr std::uint64_t kBlock = 65536;
  constexpr std::uint64_t kLongestHeader = 16;
  std::vector<std::uint8_t> block;
  std::uint64_t block_start = begin;
  std::size_t walked = 0;
  for (std::uint64_t at = begin; at < end;) {
    if (++walked % 4096 == 0 && stop_reason()) return false;
    const std::uint64_t wanted = std::min(kLongestHeader, end - at);
    // A header that straddles the block's end starts a new block: with 65536 bytes held from 0,
    // one at 65530 wants bytes up to 65546. A jump over a large box lands here too, so its content
    // is not read through.
    if (at < block_start || at - block_start + wanted > block.size()) {
      block_start = at;
      block.resize(static_cast<std::size_t>(std::min(kBlock, end - at)));
      if (!read_at(at, block)) return false;
    }
    const auto box = header_at(Bytes(block).subspan(at - block_start), at, end);
    if (!box || box->end > end) return false;
    if (!visit(*box)) return true;
    at = box->end;
  }
  return true;
}

std::optional<Child> ChildWalk::next() {
  // at_ stays within bytes_, so the subspan is valid even at the end, where it is empty and gives
  // nothing. After a box that does not fit, at_ stays put and later calls give nothing too.
  const auto box = header_at(bytes_.subspan(at_), at_, bytes_.size());
  if (!box || box->end > bytes_.size()) return std::nullopt;
  at_ = static_cast<std::size_t>(box->end);
  return Child{box->type, bytes_.subspan(static_cast<std::size_t>(box->body),
                                         static_cast<std::size_t>(box->end - box->body))};
}

std::optional<Bytes> child(Bytes bytes, std::string_view type) {
  ChildWalk walk(bytes);
  while (const auto c = walk.next()) {
    if (c->type == type) return c->body;
  }
  return std::nullopt;
}

// A chain of nested boxes, such as mdia > minf > stbl.
std::optional<Bytes> descend(Bytes bytes, std::initializer_list<std::string_view> path) {
  std::optional<Bytes> at = bytes;
  for (std::string_view type : path) {
    at = child(*at, type);
    if (!at) return std::nullopt;
  }
  return at;
}

// A full box's content after its version and flags, with the version.
std::pair<unsigned, Fields> full_box(Bytes body) {
  Fields fields{body};
  const auto version = static_cast<unsigned>(fields.take(1));
  fields.skip(3);
  return {version, fields};
}

ReadAt memory_reader(std::span<const std::uint8_t> bytes) {
  return [bytes](std::uint64_t offset, std::span<std::uint8_t> into) {
    // Comparing with what is left avoids offset + size, which could overflow.
    if (offset > bytes.size() || into.size() > bytes.size() - offset) return false;
    if (!into.empty()) std::memcpy(into.data(), bytes.data() + offset, into.size());
    return true;
  };
}

FileReader::FileReader(const std::filesystem::path& file, LinkPolicy links) {
  Expected<OpenFile> opened = OpenFile::open_to_read(file, links);
  if (!opened) return;
  file_ = std::move(*opened);
  size_ = file_->size();
}

bool FileReader::read_in_place(std::uint64_t offset, std::span<std::uint8_t> into) {
  // A failure sticks: once a read comes up short, later ones that need the file fail without
  // trying it.
  failed_ = failed_ || !file_->read_at(offset, into);
  return !failed_;
}

ReadAt FileReader::reader() {
  return [this](std::uint64_t offset, std::span<std::uint8_t> into) {
    // A request past the size is refused without setting failed_, which is kept for reads of the
    // file itself.
    if (!size_ || offset > *size_ || into.size() > *size_ - offset) return false;
    // A read of more than 16384 bytes goes straight to the caller's buffer and leaves the window
    // as it was.
    if (into.size() > kWindowBytes / 2) return read_in_place(offset, into);
    const bool inside = offset >= window_start_ && offset - window_start_ <= window_.size() &&
                        into.size() <= window_.size() - (offset - window_start_);
    if (!inside) {
      window_.resize(
          static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, *size_ - offset)));
      window_start_ = offset;
      if (!read_in_place(offset, window_)) {
        // Emptied so that no later read is served from a window that was only partly filled.
        window_.clear();
        return false;
      }
    }
    if (!into.empty()) {
      std::memcpy(into.data(), window_.data() + (offset - window_start_), into.size());
    }
    return true;
  };
}

}  // namespace marquill
