#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame_size.h"
#include "core/log.h"
#include "platform/expected.h"
#include "platform/os.h"

namespace marquill {

// Hardware encodes that fail mid-run before the rest of the run goes to libx264.
inline constexpr int kHardwareFailuresTrusted = 2;

// The encoder the run's copies are made with, shared by its workers: the one chosen at the start,
// until hardware encodes have failed too often.
class EncoderChoice {
 public:
  void use(std::string encoder);
  std::string current() const;
  // A hardware encode failed mid-file; true when it was the one after which the rest of the run
  // uses libx264.
  bool hardware_failed();

 private:
  mutable std::mutex lock_;
  std::string encoder_{"libx264"};
  int failures_ = 0;
};

// What the run asked for and where its trial encodes run.
struct EncoderRequest {
  std::string name{"libx264"};  // "auto", or an encoder's name
  std::filesystem::path ffmpeg;
  Os os = Os::gnu_linux;
  std::string filter;  // a caption filter like the run's, for the trial's frame
};

// The video encoders FFmpeg lists (-encoders); nothing when it does not answer.
std::vector<std::string> listed_encoders(const std::filesystem::path& ffmpeg);

// Why the encoder cannot encode a frame of that size through the filter here, as FFmpeg says;
// no error when it can.
Error encoder_trial(const EncoderRequest& request, std::string_view encoder, FrameSize size);

// The encoder for the run, each verdict logged: libx264 as it is; a named hardware encoder only
// when it passes its trial, its failure the error; "auto" the first candidate of the system
// that FFmpeg lists and that passes, libx264 when none does.
Expected<std::string> choose_encoder(const LogTarget& log, const EncoderRequest& request,
                                     std::optional<FrameSize> size);

}  // namespace marquill
