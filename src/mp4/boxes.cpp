#include "mp4/boxes.h"

#include <array>
#include <cstring>

#include "platform/interrupt.h"

namespace marquill {

std::uint64_t big_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

std::optional<Box> box_at(const ReadAt& read_at, std::uint64_t at, std::uint64_t end) {
  std::array<std::uint8_t, 16> header{};
  if (at > end || end - at < 8 || !read_at(at, std::span(header).first(8))) return std::nullopt;
  const std::uint64_t room = end - at;
  std::uint64_t size = big_endian(std::span(header).first(4));
  std::uint64_t header_size = 8;
  if (size == 1) {
    if (room < 16 || !read_at(at + 8, std::span(header).subspan(8, 8))) return std::nullopt;
    size = big_endian(std::span(header).subspan(8, 8));
    header_size = 16;
  } else if (size == 0) {
    size = room;
  }
  if (size < header_size || size > UINT64_MAX - at) return std::nullopt;
  return Box{std::string(reinterpret_cast<const char*>(header.data() + 4), 4), at, at + header_size,
             at + size};
}

bool walk_boxes(const ReadAt& read_at, std::uint64_t begin, std::uint64_t end,
                const std::function<bool(const Box&)>& visit) {
  for (std::uint64_t at = begin; at < end;) {
    if (stop_reason()) return false;
    const auto box = box_at(read_at, at, end);
    if (!box || box->end > end) return false;
    if (!visit(*box)) return true;
    at = box->end;
  }
  return true;
}

std::optional<Child> ChildWalk::next() {
  if (bytes_.size() - at_ < 8) return std::nullopt;
  const Bytes header = bytes_.subspan(at_, 8);
  std::uint64_t size = big_endian(header.first(4));
  std::uint64_t header_size = 8;
  const std::uint64_t room = bytes_.size() - at_;
  if (size == 1) {
    if (room < 16) return std::nullopt;
    size = big_endian(bytes_.subspan(at_ + 8, 8));
    header_size = 16;
  } else if (size == 0) {
    size = room;
  }
  if (size < header_size || size > room) return std::nullopt;
  Child found{std::string_view(reinterpret_cast<const char*>(header.data() + 4), 4),
              bytes_.subspan(at_ + header_size, size - header_size)};
  at_ += size;
  return found;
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
    if (offset > bytes.size() || into.size() > bytes.size() - offset) return false;
    if (!into.empty()) std::memcpy(into.data(), bytes.data() + offset, into.size());
    return true;
  };
}

FileReader::FileReader(const std::filesystem::path& file)
    : in_(file, std::ios::binary | std::ios::ate) {
  if (!in_) return;
  const std::streamoff size = in_.tellg();
  if (size >= 0) size_ = static_cast<std::uint64_t>(size);
}

ReadAt FileReader::reader() {
  return [this](std::uint64_t offset, std::span<std::uint8_t> into) {
    if (!size_ || offset > *size_ || into.size() > *size_ - offset) return false;
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size()));
    failed_ = failed_ || in_.gcount() != static_cast<std::streamsize>(into.size());
    return !failed_;
  };
}

}  // namespace marquill
