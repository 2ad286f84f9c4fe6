/*
 * Pins the mapping from formats to their kinds at the first and last member of several kinds, and
 * checks that Action equality compares both the variant held and the values inside it.
 */
#include <gtest/gtest.h>

#include "kov/core/action.hpp"
#include "kov/core/format.hpp"

namespace kov::core {
namespace {

TEST(FormatKind, KindsAreContiguousRanges) {
  EXPECT_EQ(format_kind(Format::Gif), FormatKind::Image);
  EXPECT_EQ(format_kind(Format::Pdf), FormatKind::Pdf);
  EXPECT_EQ(format_kind(Format::Txt), FormatKind::Document);
  EXPECT_EQ(format_kind(Format::Odt), FormatKind::Document);
  EXPECT_EQ(format_kind(Format::Mp4), FormatKind::Video);
  EXPECT_EQ(format_kind(Format::Avi), FormatKind::Video);
  EXPECT_EQ(format_kind(Format::Mp3), FormatKind::Audio);
  EXPECT_EQ(format_kind(Format::Aiff), FormatKind::Audio);
  // Pins Aiff's byte value, so any change to that value fails here.
  EXPECT_EQ(format_byte(Format::Aiff), 28);
}

TEST(ActionEquality, IsStructuralPerVariant) {
  EXPECT_EQ(Action{act::Crop{}}, Action{act::Crop{}});
  // A Speak with no argument is not equal to one holding "en", so its default is not "en".
  EXPECT_NE(Action{act::Speak{}}, Action{act::Speak{"en"}});
  // Two different variants are unequal even when both hold only defaults.
  EXPECT_NE(Action{act::Compress{}}, Action{act::RemoveMetadata{}});
  const Action split_a{act::SplitPdf{{PageSpec{1, 3}, PageSpec{4, std::nullopt}}}};
  const Action split_b{act::SplitPdf{{PageSpec{1, 3}, PageSpec{4, std::nullopt}}}};
  const Action split_open{act::SplitPdf{{PageSpec{1, std::nullopt}}}};
  const Action split_closed{act::SplitPdf{{PageSpec{1, 3}}}};
  EXPECT_EQ(split_a, split_b);
  // An open end (nullopt) never equals a closed end, even for the same start.
  EXPECT_NE(split_closed, split_open);
  // Pins the tag of the AddBackground alternative.
  EXPECT_EQ(action_tag(Action{act::AddBackground{}}), 9u);
}

}  // namespace
}  // namespace kov::core
