#include "cloud/console_client.hpp"

#include <fmt/format.h>

#include "cloud/cloud_text.hpp"
#include "cloud/console_transport.hpp"
#include "cloud/file_bytes.hpp"
#include "cloud/multipart_body.hpp"
#include "cloud/url_origin.hpp"
#include "kov/core/try.hpp"

namespace kov::engines::cloud {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kUserAgent = "KovConvert";

Headers account_headers(const CloudClient& client) {
  return {{"Authorization", "Bearer " + client.account.token},
          {"x-kov-user", client.account.user},
          {"User-Agent", kUserAgent}};
}

[[nodiscard]] std::expected<Json, EngineError> send(const CloudClient& client, HttpRequest request) {
  return parse_console_reply(receive_console_reply(client.agent, std::move(request)));
}

}  // namespace

std::string console_base_url() {
  std::string url = env_text("KOV_CONSOLE_URL").value_or(std::string(kDefaultConsoleUrl));
  while (url.ends_with('/')) url.pop_back();
  return url;
}

CloudClient make_cloud_client(Account account) {
  return CloudClient{std::move(account), console_base_url(), cloud_http_agent()};
}

[[nodiscard]] std::expected<Json, EngineError> console_get(const CloudClient& client, std::string_view path) {
  HttpRequest request;
  request.url = client.base_url + std::string(path);
  request.headers = account_headers(client);
  return send(client, std::move(request));
}

[[nodiscard]] std::expected<Json, EngineError> console_post_json(const CloudClient& client, std::string_view path,
                                                                 const Json& value) {
  HttpRequest request;
  request.method = "POST";
  request.url = client.base_url + std::string(path);
  request.headers = account_headers(client);
  request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  request.body = compact_json(value);
  return send(client, std::move(request));
}

[[nodiscard]] std::expected<Json, EngineError> post_multipart(const CloudClient& client, std::string_view path,
                                                              const std::filesystem::path& file,
                                                              const MultipartFields& fields) {
  const std::string boundary = KOV_TRY(multipart_boundary());
  auto bytes = read_file_bytes(file);
  if (!bytes) return std::unexpected(unreadable_error(file));
  HttpRequest request;
  request.method = "POST";
  request.url = client.base_url + std::string(path);
  request.headers = account_headers(client);
  request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  request.body = multipart_body(boundary, fields, multipart_file_name(file), *bytes);
  bytes->clear();
  bytes->shrink_to_fit();
  return send(client, std::move(request));
}

[[nodiscard]] std::expected<std::string, EngineError> download_artifact(const CloudClient& client,
                                                                        std::string_view url) {
  const auto base = parse_url_origin(client.base_url);
  HttpRequest request;
  bool with_account = false;
  if (url.starts_with("http")) {
    request.url = std::string(url);
    const auto target = parse_url_origin(request.url);
    with_account = base && target && lies_under(*target, *base);
  } else {
    request.url = client.base_url + std::string(url);
    const auto target = parse_url_origin(request.url);
    with_account = base && target && same_origin(*target, *base);
  }
  request.headers = {{"User-Agent", kUserAgent}};
  if (with_account) {
    request.headers.emplace_back("Authorization", "Bearer " + client.account.token);
    request.headers.emplace_back("x-kov-user", client.account.user);
  }

  auto reader = KOV_TRY(open_console_request(client.agent, std::move(request), kArtifactLimit));
  if (reader.status() < 200 || reader.status() > 299) {
    return std::unexpected(EngineError::failed(fmt::format("Kov download failed ({})", reader.status())));
  }
  return KOV_TRY(read_whole_body(reader));
}

std::string job_path(std::string_view job_id) {
  std::string segment;
  if (job_id == "." || job_id == "..") {
    // Dot segments would be resolved away by the client: spell the dots out.
    for (std::size_t i = 0; i < job_id.size(); ++i) segment += "%2E";
  } else {
    for (const char ch : job_id) {
      const auto c = static_cast<unsigned char>(ch);
      const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                              c == '.' || c == '_' || c == '~';
      segment += unreserved ? std::string(1, ch) : fmt::format("%{:02X}", c);
    }
  }
  return "/v1/kov/jobs/" + segment;
}

void cancel_console_job(const CloudClient& client, std::string_view job_id) {
  HttpRequest request;
  request.method = "DELETE";
  request.url = client.base_url + job_path(job_id);
  request.headers = {{"Authorization", "Bearer " + client.account.token}};
  (void)receive_console_reply(client.agent, std::move(request));
}

}  // namespace kov::engines::cloud
