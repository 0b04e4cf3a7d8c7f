#pragma once

#include <system_error>

#include "platform/expected.h"

namespace marquill {

// Why an MP4 file was not read or not found whole, where a caller decides on the kind. Any other
// reason the reader could not follow the boxes is `unfollowed`, and any reason a file is not
// whole is `not_whole`; the error's text tells which.
enum class Mp4Error {
  not_mp4 = 1,
  no_movie_box = 2,
  no_video_track = 3,
  unfollowed = 4,
  not_whole = 5
};
std::error_code make_error_code(Mp4Error error);

}  // namespace marquill

template <>
struct std::is_error_code_enum<marquill::Mp4Error> : std::true_type {};
