#include "platform/files.h"

#include <string>

namespace marquill {

namespace {

class FileErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "marquill files"; }
  std::string message(int) const override { return "not a regular file"; }
};

}  // namespace

std::error_code make_error_code(FileError error) {
  static const FileErrorCategory category;
  return {static_cast<int>(error), category};
}

}  // namespace marquill
