#include "command_request.hpp"

#include <gtest/gtest.h>

using namespace kov::desktop;

TEST(CommandRequest, NameAndArgumentsFromTheRequest) {
  auto json = make_command_call("toast", "/__kov_ipc/reveal", {{"content-type", "application/json"}},
                                {'{', '"', 'p', '"', ':', '1', '}'});
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(json->window, "toast");
  EXPECT_EQ(json->name, "reveal");
  EXPECT_FALSE(json->raw);
  EXPECT_EQ(json->json, R"({"p":1})");

  auto empty = make_command_call("toast", "/__kov_ipc/cancel_jobs", {{"content-type", "application/json"}}, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->json, "{}");

  auto raw = make_command_call("editor", "/__kov_ipc/editor_save_background",
                               {{"content-type", "application/octet-stream"}, {"x-index", "2"}}, {0x89, 0x50});
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->raw);
  EXPECT_EQ(raw->body, (std::vector<std::uint8_t>{0x89, 0x50}));
  EXPECT_EQ(raw->headers.at("x-index"), "2");

  auto encoded = make_command_call("x", "/__kov_ipc/editor%5Finfo", {}, {});
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->name, "editor_info");
  EXPECT_TRUE(encoded->raw) << "no content type: not JSON";

  for (const char* bad :
       {"/__kov_ipc/", "/__kov_ipc/a%2Fb", "/__kov_ipc/a%00", "/__kov_ipc/a%4", "/__kov_ipc/%zz", "/index.html"})
    EXPECT_FALSE(make_command_call("x", bad, {}, {})) << bad;
}

TEST(CommandRequest, OnlyOurOwnPagesMayCall) {
  struct Case {
    std::optional<std::string_view> origin;
    const char* page;
    bool allowed;
  };
  for (const Case c :
       {Case{std::nullopt, "app://localhost/index.html", true},
        Case{"app://localhost", "app://localhost/toast.html", true}, Case{"null", "app://localhost/index.html", false},
        Case{"https://evil.example", "app://localhost/index.html", false},
        Case{std::nullopt, "https://evil.example/", false}, Case{std::nullopt, "app://localhost.evil/x", false},
        Case{std::nullopt, "file:///etc/passwd", false}, Case{std::nullopt, "", false}})
    EXPECT_EQ(command_caller_allowed(c.origin, c.page), c.allowed) << c.page;
}

TEST(CommandRequest, EventScriptsCarryPayloadsAsText) {
  EXPECT_EQ(event_script("wheel:hover", "3"), R"(window.__KOV_EMIT__&&window.__KOV_EMIT__("wheel:hover","3"))");
  // Whatever the payload holds, it stays inside one string literal.
  EXPECT_EQ(js_string_literal("a\"b\\c\n</script>\x01\xe2\x80\xa8"), R"("a\"b\\c\n</script>\u0001\u2028")");
}
