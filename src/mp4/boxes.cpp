#include "mp4/boxes.h"

#include <array>
#include <cstring>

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
  return Box{std::string(reinterpret_cast<const char*>(header.data() + 4), 4), at,
             at + header_size, at + size};
}

std::optional<std::vector<Box>> boxes_between(const ReadAt& read_at, std::uint64_t begin,
                                              std::uint64_t end) {
  std::vector<Box> boxes;
  for (std::uint64_t at = begin; at < end;) {
    auto box = box_at(read_at, at, end);
    if (!box || box->end > end) return std::nullopt;
    at = box->end;
    boxes.push_back(std::move(*box));
  }
  return boxes;
}

// The boxes inside a box's content held in memory, up to the first that does not fit.
std::vector<Child> children(Bytes bytes) {
  std::vector<Child> found;
  const ReadAt read_at = memory_reader(bytes);
  for (std::uint64_t at = 0; at < bytes.size();) {
    const auto box = box_at(read_at, at, bytes.size());
    if (!box || box->end > bytes.size()) break;
    found.push_back({box->type, bytes.subspan(box->body, box->end - box->body)});
    at = box->end;
  }
  return found;
}

std::optional<Bytes> child(Bytes bytes, std::string_view type) {
  for (const Child& c : children(bytes)) {
    if (c.type == type) return c.body;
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
