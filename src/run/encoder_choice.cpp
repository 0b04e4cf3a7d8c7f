/*
 * Settles which video encoder a run uses, and moves the run to libx264 once hardware encodes have
 * failed too often. choose_encoder takes a name or "auto" and has encoder_trial run FFmpeg before
 * it accepts a hardware encoder; how that child ended, with its error text, becomes the Error. The
 * listing and the trials go through one child runner with one time limit. EncoderChoice keeps the
 * name and the failure count under a mutex, so one worker can read the name while another reports
 * a failure.
 */
#include "run/encoder_choice.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "core/text.h"
#include "core/utf8_text.h"
#include "encode/encoders.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace marquill {

namespace {

// A driver that hangs on its first frame must not hold the run before its first video.
constexpr std::chrono::seconds kTrialLimit{15};
// Where the first video's size is not known, a frame of a size every encoder takes.
constexpr FrameSize kTrialSize{640, 360};

// FFmpeg's first error line, without the "[h264_nvenc @ 0x...] " that names its sender, nor the
// CR that ends each line of the Windows FFmpeg.
std::string first_reason(const std::string& errors) {
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    // The CR goes first, so that a line holding nothing else counts as empty below and is passed
    // over.
    if (line.ends_with('\r')) line.pop_back();
    if (line.starts_with('[') && line.find("] ") != std::string::npos) {
      line.erase(0, line.find("] ") + 2);
    }
    if (!line.empty()) return drop_invalid_utf8(line);
  }
  return {};
}

// The exit status is consulted last, after a failed start, a timeout and a stop have been ruled
// out. Status 0 gives an empty Error, which callers test as "no error".
Error trial_error(const ChildRun& run, const std::string& errors) {
  if (run.start_error) return run.start_error;
  if (run.timed_out) {
    // The 15 is written out here, so it has to change together with kTrialLimit.
    return Error(std::make_error_code(std::errc::timed_out), "no frame within 15 seconds");
  }
  if (run.interrupted) return Error(make_error_code(ChildError::stopping), "stopped");
  if (run.status == 0) return {};
  const std::string reason = first_reason(errors);
  return Error(make_error_code(ChildError::failed),
               reason.empty() ? "FFmpeg exited with status " + std::to_string(run.status) : reason);
}

struct ChildOutput {
  ChildRun run;
  std::string out;
  std::string errors;
};

ChildOutput run_for_output(const std::vector<std::string>& argv) {
  ChildOutput output;
  const PipeSink collect_out = [&output](std::span<const std::uint8_t> bytes) {
    output.out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  const PipeSink collect_err = [&output](std::span<const std::uint8_t> bytes) {
    output.errors.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  // Both streams are piped into strings of their own, so error lines never mix with the encoder
  // list. The limit holds for the listing as well as for the trials.
  output.run = run_to_end(argv, {.out = ChildStream::pipe, .err = ChildStream::pipe}, collect_out,
                          collect_err, kTrialLimit);
  return output;
}

}  // namespace

void EncoderChoice::use(std::string encoder) {
  const std::scoped_lock held(lock_);
  encoder_ = std::move(encoder);
}

std::string EncoderChoice::current() const {
  const std::scoped_lock held(lock_);
  return encoder_;
}

bool EncoderChoice::hardware_failed() {
  const std::scoped_lock held(lock_);
  // Only the second failure returns true, so the switch is reported once. A third, from an encode
  // begun on hardware before the switch, is counted but returns false.
  if (++failures_ != kHardwareFailuresTrusted) return false;
  encoder_ = kSoftwareEncoder;
  return true;
}

std::vector<std::string> listed_encoders(const std::filesystem::path& ffmpeg) {
  std::istringstream lines(run_for_output({path_to_utf8(ffmpeg), "-hide_banner", "-encoders"}).out);
  std::vector<std::string> names;
  // " V....D h264_nvenc   NVIDIA NVENC H.264 encoder"
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string flags;
    std::string name;
    // The row above gives flags "V....D" and the name "h264_nvenc"; an audio row starts with A and
    // is left out.
    if (fields >> flags >> name && flags.size() == 6 && flags[0] == 'V') names.push_back(name);
  }
  return names;
}

Error encoder_trial(const EncoderRequest& request, std::string_view encoder, FrameSize size) {
  const EncoderSettings* settings = encoder_settings(encoder);
  // An unknown name has no settings to dereference below, so it ends here without starting FFmpeg.
  if (settings == nullptr) return Error(make_error_code(ChildError::failed), "unknown encoder");
  const ChildOutput trial = run_for_output(trial_arguments(
      path_to_utf8(request.ffmpeg), *settings, request.filter, size.width, size.height));
  return trial_error(trial.run, trial.errors);
}

Expected<std::string> choose_encoder(const LogTarget& log, const EncoderRequest& request,
                                     std::optional<FrameSize> size) {
  const FrameSize frame = size.value_or(kTrialSize);
  if (request.name == kSoftwareEncoder) return std::string(kSoftwareEncoder);
  if (request.name != "auto") {
    if (const Error error = encoder_trial(request, request.name, frame)) {
      return Error(make_error_code(ChildError::failed),
                   "Encoder " + request.name + " cannot be used here (" + error.message() + ")");
    }
    // Qualified because the parameter log hides the function of that name.
    marquill::log(log, "Encoder " + request.name + ": works here");
    return request.name;
  }
  const std::vector<std::string> listed = listed_encoders(request.ffmpeg);
  std::vector<std::string> tried;
  for (const std::string_view candidate : auto_candidates(request.os)) {
    const std::string name(candidate);
    // An unlisted candidate is skipped without a trial and stays out of tried. If B and C of A, B,
    // C are listed and B fails, C is returned and the log says "tried: B, C".
    if (std::find(listed.begin(), listed.end(), name) == listed.end()) continue;
    tried.push_back(name);
    if (const Error error = encoder_trial(request, name, frame)) {
      marquill::log(log, "Encoder " + name + ": not usable here (" + error.message() + ")");
      continue;
    }
    marquill::log(log, "Encoder " + name + ": works here");
    marquill::log(log, "Encoding with " + name + " (tried: " + joined(tried, ", ") + ")");
    return name;
  }
  marquill::log(log, "Encoding with libx264 (tried: " +
                         (tried.empty() ? std::string("none listed") : joined(tried, ", ")) + ")");
  return std::string(kSoftwareEncoder);
}

}  // namespace marquill
