/*
 * Lets Mp4Error values be carried as std::error_code, with a message for each.
 */
#include "mp4/mp4_error.h"

#include <string>

namespace marquill {

namespace {

class Mp4ErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "marquill mp4"; }
  std::string message(int code) const override {
    switch (static_cast<Mp4Error>(code)) {
      case Mp4Error::not_mp4:
        return "not an MP4 or MOV file";
      case Mp4Error::no_movie_box:
        // A camera writes the movie box last.
        return "no movie box: the recording looks unfinished (cut off before the camera closed "
               "it?)";
      case Mp4Error::no_video_track:
        return "no video track";
      case Mp4Error::not_whole:
        return "the file is not a whole MP4";
      case Mp4Error::unfollowed:
        break;
    }
    // Reached by unfollowed and by any code outside the enum, so message always has a text to
    // give.
    return "the MP4 boxes could not be followed";
  }
};

}  // namespace

std::error_code make_error_code(Mp4Error error) {
  // One static instance, because an error_code keeps a pointer to its category and categories
  // compare equal by address.
  static const Mp4ErrorCategory category;
  return {static_cast<int>(error), category};
}

}  // namespace marquill
