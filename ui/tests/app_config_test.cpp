#include "kov/ui/app_config.hpp"
#include "kov/ui/app_context.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using kov::ui::app_config;

TEST(AppConfig, IdentityAndSecurity) {
  const auto c = app_config();
  EXPECT_EQ(c.product_name, "Kov Convert");
  EXPECT_EQ(c.version, (kov::ui::SemVer{0, 1, 7, {}, {}}));
  EXPECT_EQ(c.version.text(), "0.1.7");
  EXPECT_EQ(c.package_name, "kov-convert");
  EXPECT_EQ(c.package_authors, "");
  EXPECT_EQ(c.content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; img-src 'self' data: blob:");
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"kovconvert"});
  // Reverse-domain: the single-instance channel is named after it, so it must be a plain dotted name.
  EXPECT_NE(c.identifier.find('.'), std::string::npos);
  EXPECT_EQ(c.identifier.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-"), std::string::npos);
}

TEST(AppConfig, SemVerTextCarriesPreReleaseAndBuild) {
  EXPECT_EQ((kov::ui::SemVer{1, 2, 3, "beta.1", {}}).text(), "1.2.3-beta.1");
  EXPECT_EQ((kov::ui::SemVer{1, 2, 3, {}, "abc"}).text(), "1.2.3+abc");
  EXPECT_EQ((kov::ui::SemVer{10, 0, 0, "rc", "7"}).text(), "10.0.0-rc+7");
}

TEST(AppConfig, TheTwoDeclaredWindows) {
  const auto c = app_config();
  ASSERT_EQ(c.windows.size(), 2u);
  EXPECT_EQ(c.windows[0].label, "wheel");
  EXPECT_EQ(c.windows[1].label, "toast");
  struct Row {
    const char* label;
    const char* url;
    double w, h;
    bool visible, drops;
    bool has_position;
  };
  for (const Row& r : {Row{"wheel", "index.html", 320, 320, true, true, true},
                       Row{"toast", "toast.html", 376, 80, false, false, false}}) {
    SCOPED_TRACE(r.label);
    const auto* w = c.window(r.label);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->url, r.url);
    EXPECT_EQ(w->title, "Kov Convert");
    EXPECT_EQ(w->width, r.w);
    EXPECT_EQ(w->height, r.h);
    EXPECT_EQ(w->visible, r.visible);
    EXPECT_EQ(w->drag_drop_enabled, r.drops);
    EXPECT_EQ(w->position.has_value(), r.has_position);
    EXPECT_TRUE(w->create);
    EXPECT_FALSE(w->center);
    EXPECT_FALSE(w->focus);
    EXPECT_TRUE(w->focusable);
    EXPECT_TRUE(w->transparent);
    EXPECT_FALSE(w->decorations);
    EXPECT_FALSE(w->shadow);
    EXPECT_TRUE(w->always_on_top);
    EXPECT_FALSE(w->always_on_bottom);
    EXPECT_TRUE(w->skip_taskbar);
    EXPECT_FALSE(w->resizable);
    EXPECT_TRUE(w->maximizable && w->minimizable && w->closable);
    EXPECT_FALSE(w->fullscreen || w->maximized);
  }
  EXPECT_EQ(c.window("wheel")->position->x, -20000);
  EXPECT_EQ(c.window("wheel")->position->y, -20000);
  EXPECT_EQ(c.window("editor"), nullptr);  // made by the shell at run time, not declared
}

TEST(AppContext, BuildsFromTheEmbeddedTableAndRefusesOneWithoutADeclaredPage) {
  const auto ok = kov::ui::build_app_context(kov::ui::embedded_assets());
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->assets.size(), 9u);

  std::vector<kov::ui::Asset> without_toast;
  for (const auto& a : kov::ui::embedded_assets())
    if (a.path != "/toast.html") without_toast.push_back(a);
  const auto bad = kov::ui::build_app_context(without_toast);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("/toast.html"), std::string::npos);
}

// The icons are drawn at build time; each must be a PNG of the size its name gives.
TEST(AppIcons, DrawnAtTheirSizes) {
  const auto c = app_config();
  ASSERT_TRUE(c.default_window_icon.has_value());
  struct Row {
    const char* file;
    unsigned size;
  };
  for (const Row& r : {Row{"32x32.png", 32}, Row{"128x128.png", 128}, Row{"128x128@2x.png", 256}}) {
    SCOPED_TRACE(r.file);
    std::ifstream in(std::filesystem::path(KOV_ICON_DIR) / r.file, std::ios::binary);
    ASSERT_TRUE(in);
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    ASSERT_EQ(in.gcount(), 24);
    const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(sig, sig + 8, head));
    auto be32 = [&](int at) {
      return unsigned(head[at]) << 24 | unsigned(head[at + 1]) << 16 | unsigned(head[at + 2]) << 8 | head[at + 3];
    };
    EXPECT_EQ(be32(16), r.size);
    EXPECT_EQ(be32(20), r.size);
  }
}

}  // namespace
