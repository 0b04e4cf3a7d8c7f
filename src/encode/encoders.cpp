#include "encode/encoders.h"

#include <algorithm>
#include <array>

namespace marquill {

namespace {

// The one table of encoder settings; docs/encoders.md gives it to users. Hardware quality
// figures follow each vendor's scale for what CRF 23 gives with x264; none was measured here.
const std::array<EncoderSettings, 6> kEncoders = {{
    {"libx264", {}, "", {"-preset", "ultrafast", "-crf", "23"}, ""},
    {"h264_nvenc", {}, "", {"-rc", "vbr", "-cq", "23", "-b:v", "0"}, "yuv420p"},
    {"h264_qsv", {}, "", {"-global_quality", "23"}, "nv12"},
    {"h264_vaapi",
     {"-vaapi_device", "/dev/dri/renderD128"},
     ",format=nv12,hwupload",
     {"-qp", "23"},
     ""},
    {"h264_videotoolbox", {}, "", {"-q:v", "55"}, "yuv420p"},
    {"h264_amf", {}, "", {"-rc", "cqp", "-qp_i", "23", "-qp_p", "23"}, "yuv420p"},
}};

void append(std::vector<std::string>& args, const std::vector<std::string_view>& more) {
  for (const std::string_view arg : more) args.emplace_back(arg);
}

}  // namespace

const EncoderSettings* encoder_settings(std::string_view name) {
  const auto found = std::find_if(kEncoders.begin(), kEncoders.end(),
                                  [name](const EncoderSettings& e) { return e.name == name; });
  return found == kEncoders.end() ? nullptr : &*found;
}

bool is_hardware_encoder(std::string_view name) {
  return name != kSoftwareEncoder && encoder_settings(name) != nullptr;
}

std::vector<std::string_view> auto_candidates(Os os) {
  switch (os) {
    case Os::macos:
      return {"h264_videotoolbox"};
    case Os::windows:
      return {"h264_nvenc", "h264_qsv", "h264_amf"};
    case Os::gnu_linux:
      break;
  }
  return {"h264_nvenc", "h264_qsv", "h264_vaapi"};
}

std::vector<std::string> encoder_arguments(const EncoderSettings& settings,
                                           const std::string& filter,
                                           std::optional<std::uint64_t> max_bits_per_second,
                                           bool to_yuv420p) {
  std::vector<std::string> args = {"-vf", filter + std::string(settings.filter_tail), "-c:v",
                                   std::string(settings.name)};
  const bool hardware = is_hardware_encoder(settings.name);
  // A buffer of one second's bits holds the copy within a few per cent of the cap over any
  // stretch of the video, while x264's quality still decides where the picture needs fewer.
  // Hardware encoders do not combine the two reliably, so the cap takes the quality's place.
  if (!hardware || !max_bits_per_second) append(args, settings.quality);
  if (max_bits_per_second) {
    const std::string rate = std::to_string(*max_bits_per_second);
    if (hardware) args.insert(args.end(), {"-b:v", rate});
    args.insert(args.end(), {"-maxrate", rate, "-bufsize", rate});
  }
  if (!settings.pixel_format.empty()) {
    args.insert(args.end(), {"-pix_fmt", std::string(settings.pixel_format)});
  } else if (to_yuv420p && !hardware) {
    args.insert(args.end(), {"-pix_fmt", "yuv420p"});
  }
  return args;
}

std::vector<std::string> trial_arguments(const std::string& ffmpeg, const EncoderSettings& settings,
                                         const std::string& filter, int width, int height) {
  std::vector<std::string> args = {ffmpeg, "-hide_banner", "-nostdin", "-v", "error"};
  append(args, settings.before_input);
  args.insert(args.end(),
              {"-f", "lavfi", "-i",
               "color=c=gray:s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=25",
               "-frames:v", "1"});
  const std::vector<std::string> video = encoder_arguments(settings, filter, std::nullopt, false);
  args.insert(args.end(), video.begin(), video.end());
  args.insert(args.end(), {"-an", "-f", "null", "-"});
  return args;
}

}  // namespace marquill
