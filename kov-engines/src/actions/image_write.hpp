#pragma once
// Writing the output of an image job that converts, compresses or strips: in one vips run where
// nothing lies between loading the source and saving (the source read upright and saved straight
// into the output, no intermediate, no header read), else in steps (decoded into the work folder,
// then encoded); an animation kept whole, every frame read from the source as the saver goes.

#include <cstdint>
#include <expected>

#include "actions/engine_job.hpp"
#include "kov/core/format.hpp"
#include "runners/vips_tool.hpp"

namespace kov::engines {

// What a job writes and how.
struct ImageWriting {
  core::Format target;
  std::uint32_t quality;
  Metadata metadata;
  // Compress's palette PNG, or for an animation its GIF of fewer colours, rather than the target's
  // own saver
  bool palette = false;
  // An animation whose later frames do not read is written with the frames before them, rather
  // than refused: for the lossy actions, whose output is already not the source's every pixel.
  bool keep_frames_that_read = false;
};

// The colours of Compress's GIF, as bits per pixel (128 colours).
inline constexpr std::uint32_t kCompressGifBits = 7;

// The palette PNG of Compress (quantised at quality 80).
VipsSaver palette_png_saver();

// The GIF saver of Compress with `bitdepth` bits per pixel: fewer colours, unchanged pixels left
// to the frame before.
VipsSaver palette_gif_saver(std::uint32_t bitdepth = kCompressGifBits);

// The saver that writes it, a JPG flattening transparency onto white; BMP and non-images give the
// saver's Message.
[[nodiscard]] std::expected<VipsSaver, EngineError> image_saver(const ImageWriting& writing);

// Targets that vips writes with its saver alone (BMP goes on to ffmpeg, PDF into our writer).
bool saved_by_vips(core::Format target);

// How a run that loaded and saved in one pass went: done (true); not done and worth trying in
// steps, which tell an unreadable source from a saver that refused the picture in their own words
// (false); or Failed when it could not write its output, which steps would not do either.
[[nodiscard]] std::expected<bool, EngineError> one_pass_done(const VipsRun& run);

// Writes the job's output: every frame when the source is an animation and the target can hold
// one (a run that fails, or an output short of frames, is Unreadable, as a failed decode is),
// else the first frame upright, in one pass where it can be. The job's progress follows the vips
// runs that write the output.
[[nodiscard]] EngineResult write_image(const EngineJob& job, const ImageWriting& writing);

}  // namespace kov::engines
