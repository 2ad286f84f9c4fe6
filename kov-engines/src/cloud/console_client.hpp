#pragma once
// The console service client's requests for the speech work: GET, JSON POST, multipart upload and
// artifact download, each with the client's account (CloudClient and the base address are in
// kov/engines/cloud_account.hpp). Every call blocks its thread; nothing is shared between clients.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/console_reply.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/http_agent.hpp"

namespace kov::engines::cloud {

// The User-Agent of every request to the console service.
inline constexpr const char* kConsoleUserAgent = "KovConvert";

// GET of base address + path with the account's headers.
[[nodiscard]] std::expected<Json, EngineError> console_get(const CloudClient& client, std::string_view path);

// POST of the value as compact JSON.
[[nodiscard]] std::expected<Json, EngineError> console_post_json(const CloudClient& client, std::string_view path,
                                                                 const Json& value);

using MultipartFields = std::vector<std::pair<std::string, std::string>>;

// POST of multipart/form-data: the fields in order, then the whole file as the part "file".
// Unreadable (file name) when the file cannot be read; nothing is sent then.
[[nodiscard]] std::expected<Json, EngineError> post_multipart(const CloudClient& client, std::string_view path,
                                                              const std::filesystem::path& file,
                                                              const MultipartFields& fields);

// Takes the pieces of a body as they arrive; an error ends the download with it.
using ByteSink = std::function<std::expected<void, EngineError>(std::string_view piece)>;

// Streams a job's artifact (at most 1 GiB) into `sink`, piece by piece. A relative URL is fetched
// from the base address; the account's headers go only to the console service's own origin (and,
// for an absolute URL, under its base path). Failed with the client's text (the console's silence
// included), or "Kov download failed ({status})"; Cancelled; or the sink's error.
[[nodiscard]] std::expected<void, EngineError> download_artifact(const CloudClient& client, std::string_view url,
                                                                 const ByteSink& sink);

// "/v1/kov/jobs/{id}" with the id as one percent-encoded path segment, so that an id from a reply
// cannot point the authenticated request at another endpoint.
std::string job_path(std::string_view job_id);

// Cancels a job on the service: DELETE of job_path with Authorization only, at most a second long
// and not under the client's cancel flag; the outcome is ignored.
void cancel_console_job(const CloudClient& client, std::string_view job_id);

}  // namespace kov::engines::cloud
