/*
 * Lets a FileError travel as a std::error_code: make_error_code pairs its number with the
 * category, whose message() supplies the text the user reads.
 */
#include "platform/files.h"

#include <string>

namespace marquill {

namespace {

class FileErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "marquill files"; }
  std::string message(int code) const override {
    switch (static_cast<FileError>(code)) {
      case FileError::not_own:
        return "owned by another user";
      case FileError::swapped:
        return "someone else put another file in its place";
      case FileError::too_open:
        return "readable by more users than the copy it tells of, and it cannot be narrowed";
      case FileError::locked:
        return "it is locked by another program";
      case FileError::wait_stopped:
        return "the run was stopped while it waited for the file's lock";
      // Shares the return below with any number outside the enum, so message() always has a text
      // to give.
      case FileError::not_regular:
        break;
    }
    return "not a regular file";
  }
};

}  // namespace

ClaimedFile::ClaimedFile(State state, Error error, std::filesystem::path path, std::intptr_t handle)
    : state_(state), error_(error), path_(std::move(path)), handle_(handle) {}

std::error_code make_error_code(FileError error) {
  // Codes are equal only when their categories are the same object, so every call must hand out
  // this one.
  static const FileErrorCategory category;
  return {static_cast<int>(error), category};
}

}  // namespace marquill
