#pragma once
// A stand-in for the vendor's console service on a loopback port, speaking its protocol: speech to
// text (plain and translated), text to speech (plain and translated), jobs that finish after a set
// number of polls, fail or are cancelled, artifacts on relative or absolute URLs (or on another
// fake acting as a foreign file host), the usage reply, scripted error replies and redirects, and
// the misbehaviours of a silent, dripping or endless service. It records every request it gets. Used by the engine
// tests in process and by the end-to-end tests as a program.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_listener.hpp"

namespace kov::test {

struct ConsoleRequest {
  std::string method;
  std::string target;                          // path and query, as sent
  std::string head;                            // request line and headers
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // A multipart upload, taken apart: text fields in order, and the file part.
  std::vector<std::pair<std::string, std::string>> fields;
  std::optional<std::string> file_name;
  std::string file_bytes;

  bool has_header(std::string_view lower_name) const { return headers.contains(std::string(lower_name)); }
};

// How a finished job lists its artifacts.
enum class ArtifactLinks { Relative, Absolute };

class FakeConsole {
 public:
  // Listens on 127.0.0.1 at `port` (0: any free port).
  explicit FakeConsole(int port = 0);
  ~FakeConsole();
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:{port}", no trailing slash
  int port() const { return listener_.port(); }

  // --- behaviour (any time, from any thread)
  // The credentials it accepts; other requests under /v1/kov/ get 401. Defaults: "kovk_ana_s3cret", "ana".
  void set_account(std::string token, std::string user);
  // Job GETs a job answers "running" before it ends; requests with wait=1 end at once when 0.
  void set_polls_before_done(int polls);
  // Jobs end in "error" with this message instead of "done".
  void fail_jobs(std::optional<std::string> message);
  // What speech jobs produce: the MP3 bytes, and the words of every transcript.
  void set_audio(std::string bytes);
  void set_transcript(std::string text);
  void set_artifact_links(ArtifactLinks links);
  // Artifacts are stored on (and listed with the address of) another fake, a foreign file host.
  void set_artifact_host(FakeConsole* host);
  // The next `times` requests whose path starts with `path_prefix` get this reply instead.
  void script_reply(std::string path_prefix, int status, std::string body, int times = 1);
  // The next `times` requests whose path starts with `path_prefix` are redirected to `location`.
  void script_redirect(std::string path_prefix, int status, std::string location, int times = 1);
  // The next `times` requests whose path starts with `path_prefix` meet this misbehaviour instead
  // of an answer (they are still recorded); a drip sends a byte every `drip_every`.
  void misbehave(std::string path_prefix, Misbehaviour how, int times = 1,
                 std::chrono::milliseconds drip_every = std::chrono::seconds(1));
  // Ends the misbehaviours under way: their connections are closed.
  void end_misbehaviours();
  // Never answers "Expect: 100-continue"; a body is read when it comes.
  void ignore_expect_continue();
  void set_usage(std::string json);
  // The browser sign-in. "/v1/kov/auth/google/start" answers as the end of a Google sign-in does: a
  // redirect to its redirect_uri with a fresh code and the request's state (or with `error` instead
  // of the code, when one is set). "/v1/kov/auth/token" exchanges a code once, and only with the
  // verifier whose S256 challenge the start recorded; its token is then the one accepted, for this
  // user (default "ana").
  void set_sign_in_user(std::string user);
  void set_sign_in_error(std::optional<std::string> error);

  // --- what it saw
  std::vector<ConsoleRequest> requests() const;
  // Requests with this method whose path (without query) starts with the prefix.
  int count(std::string_view method, std::string_view path_prefix) const;

  // Stores a file under "/files/..." and gives its path; served to anyone, no credentials needed.
  std::string store_file(std::string name, std::string bytes);

 private:
  struct Job;
  struct Reply {
    Reply(int s, std::string b, std::string type = "application/json", std::string where = {})
        : status(s), body(std::move(b)), content_type(std::move(type)), location(std::move(where)) {}
    int status;
    std::string body;
    std::string content_type;
    std::string location;
  };
  struct Scripted {
    std::string prefix;
    int status;
    std::string body;
    int times;
    std::string location;
  };
  struct Misbehaving {
    std::string prefix;
    Misbehaviour how;
    int times;
    std::chrono::milliseconds drip_every;
  };

  void serve(int fd);
  Reply answer(const ConsoleRequest& request);
  Reply start_job(const ConsoleRequest& request, std::string kind, std::string target_language, bool wait);
  std::string job_json(const Job& job) const;
  void finish(Job& job);
  Reply start_sign_in(const ConsoleRequest& request);
  Reply exchange_code(const ConsoleRequest& request);

  // Guards everything below but listener_; never held while a reply is sent or a request is read.
  mutable std::mutex mu_;
  std::vector<ConsoleRequest> requests_;
  std::string token_ = "kovk_ana_s3cret";
  std::string user_ = "ana";
  int polls_before_done_ = 0;
  std::optional<std::string> failure_;
  std::string audio_ = "ID3fake-mp3";
  std::string transcript_;
  ArtifactLinks links_ = ArtifactLinks::Relative;
  FakeConsole* artifact_host_ = nullptr;
  std::vector<Scripted> scripted_;
  std::vector<Misbehaving> misbehaving_;
  bool answer_continue_ = true;
  std::string usage_;
  std::map<std::string, Job*> jobs_;
  std::vector<std::unique_ptr<Job>> job_store_;
  std::map<std::string, std::string> files_;
  int next_job_ = 1;
  struct Grant {
    std::string challenge;
    bool used = false;
  };
  std::map<std::string, Grant> grants_;  // by code
  std::string sign_in_user_ = "ana";
  std::optional<std::string> sign_in_error_;
  int next_grant_ = 1;

  // Not guarded by mu_: raised by end_misbehaviours, watched by the connections that misbehave.
  std::atomic<int> misbehaviour_round_{0};
  // Not guarded by mu_. Last: its threads use everything above.
  LoopbackListener listener_;
};

}  // namespace kov::test
