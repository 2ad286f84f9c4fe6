#pragma once
// The image engines: convert, compress or strip an image, crop it, fit it into a byte budget for
// sharing; and the editor's helpers (upright size, preview thumbnail, in editor_support.hpp). Every
// engine decodes the source upright into its own work folder first and encodes from there.

#include <filesystem>

#include "actions/engine_job.hpp"
#include "kov/core/format.hpp"
#include "kov/engines/editor_support.hpp"
#include "kov/engines/tool_dirs.hpp"

namespace kov::engines {

// Convert: the target at quality 90, metadata kept.
[[nodiscard]] EngineResult convert_image(const EngineJob& job);

// Compress: jpg/webp at 70, a palette PNG at 80 for png sources and for other sources with
// alpha, or for an animated GIF a GIF of fewer colours with every frame (with the frames before
// the first that does not read, when later ones are damaged).
[[nodiscard]] EngineResult compress_image(const EngineJob& job);

// RemoveMetadata: a JPEG, PNG or WebP keeps its own data, only its metadata left out of the
// container (an orientation other than upright kept on its own); other formats are written in the
// source format at 90 without metadata. Every output is read back and refused when it still holds
// metadata (in image_metadata.cpp).
[[nodiscard]] EngineResult remove_image_metadata(const EngineJob& job);

// These three keep every frame of an animated GIF or WebP when the format they write is GIF or
// WebP too; any other target gets the first frame.

// Crop (with a rectangle): crops the upright image to the rectangle, clamped to the picture, and
// writes the source format at 92, HEIC as JPG. GIFs are cropped frame by frame with ffmpeg.
[[nodiscard]] EngineResult crop_image(const EngineJob& job);

// CompressForSharing: the first candidate that fits the budget, trying sizes from the image's own
// (at most 2560 px on the longer side) down the ladder 2560, 2048, 1600, 1280, 1024, 800, as JPG at
// 80, 65, 50 or as one palette PNG (Compress's) when pick_jpg_or_png of the source says PNG (the
// format the output is named after), always without metadata. When nothing fits, the smallest
// candidate. An animated GIF goes down its own ladder (share_animation), and fits or fails.
[[nodiscard]] EngineResult share_image(const EngineJob& job);

// A GIF of more than one frame (vipsheader's "n-pages"); false without vipsheader.
bool is_animated_gif(const ToolDirs& tools, const std::filesystem::path& path, core::Format format);

// What Compress writes: jpg, png and webp keep their format; an animated GIF stays a GIF, every
// frame and its timing kept; other sources become pick_jpg_or_png.
core::Format compressed_image_format(const ToolDirs& tools, const std::filesystem::path& input,
                                     core::Format source_format);

// What CompressForSharing writes: an animated GIF stays a GIF; other sources become
// pick_jpg_or_png.
core::Format shared_image_format(const ToolDirs& tools, const std::filesystem::path& input, core::Format source_format);

// PNG for an image with an alpha band, JPG otherwise (also without vips or vipsheader). A CMYK
// image's fourth band is ink, and an 8-bit CIELab image's four bands are packed colour: no alpha.
core::Format pick_jpg_or_png(const ToolDirs& tools, const std::filesystem::path& path);

}  // namespace kov::engines
