// The app:// scheme: pages from the asset table (under the content security policy) and page
// commands (POST /__kov_ipc/<name>), answered now or later from any thread.
#include <atomic>

#include "command_request.hpp"
#include "detail/gtk_desktop_impl.hpp"

namespace kov::desktop {

namespace {

constexpr const char* kTextMime = "text/plain; charset=utf-8";

// Finishes a request on the main thread. The Content-Type must be in the header map itself:
// setting the header map replaces what set_content_type() stored.
void finish_request(WebKitURISchemeRequest* req, int status, const std::string& mime, const std::string& body,
                    const std::string* csp) {
  // The bytes are copied into a GBytes, then wrapped in a stream whose length is given to WebKit
  // up front.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", mime.c_str());
  if (csp) soup_message_headers_append(h, "Content-Security-Policy", csp->c_str());
  // Every response, whether an asset or a command answer, is marked no-store so that WebKit never
  // serves a cached copy.
  soup_message_headers_append(h, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership of h
  webkit_uri_scheme_request_finish_with_response(req, resp);
  // Only this function's own references are released here; the request has already been handed the
  // response.
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The answering channel of one command: the first answer is posted to the main loop, where the
// request is finished; a reply dropped unanswered answers with an error.
class SchemeReply final : public Reply {
 public:
  // The extra reference keeps the request alive for as long as the reply exists, even when the
  // command answers from another thread long after the scheme handler returned.
  SchemeReply(GtkDesktop* desktop, WebKitURISchemeRequest* req) : desktop_(desktop), req_(req) { g_object_ref(req_); }
  ~SchemeReply() override {
    // When an answer was already sent, done_ makes this a no-op; otherwise the page receives the
    // unanswered-reply error with status 500.
    send(500, kTextMime, std::string(kUnansweredReplyError));
    g_object_unref_in_main();
  }
  void json(std::string text) override { send(200, "application/json", std::move(text)); }
  void bytes(std::vector<std::uint8_t> data, std::string mime) override {
    send(200, mime.empty() ? "application/octet-stream" : mime, std::string(data.begin(), data.end()));
  }
  void error(std::string text) override { send(400, kTextMime, std::move(text)); }

 private:
  void send(int status, std::string mime, std::string body) {
    // The atomic exchange lets exactly one answer through even when several threads answer at
    // once; every later answer, including the one from the destructor, is discarded.
    if (done_.exchange(true)) return;
    WebKitURISchemeRequest* req = req_;
    // The posted task holds its own reference, so the request stays alive until it is finished on
    // the main thread, whatever happens to this reply object in the meantime.
    g_object_ref(req);
    desktop_->post([req, status, mime = std::move(mime), body = std::move(body)] {
      finish_request(req, status, mime, body, nullptr);
      g_object_unref(req);
    });
  }
  // The constructor's reference is released on the main thread, by posting, because the reply may
  // be destroyed on any thread.
  void g_object_unref_in_main() {
    WebKitURISchemeRequest* req = req_;
    desktop_->post([req] { g_object_unref(req); });
  }

  GtkDesktop* desktop_;
  WebKitURISchemeRequest* req_;
  std::atomic<bool> done_{false};
};

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* req) {
  std::vector<std::uint8_t> body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(req);  // transfer full, may be null
  if (!in) return body;
  GOutputStream* out = g_memory_output_stream_new_resizable();
  // The splice closes both streams; if it fails, the body is left empty and the command still goes
  // ahead with no data.
  if (g_output_stream_splice(
          out, in, GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
          nullptr, nullptr) >= 0) {
    GBytes* b = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(out));
    gsize n = 0;
    const auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(b, &n));
    if (p) body.assign(p, p + n);
    g_bytes_unref(b);
  }
  g_object_unref(out);
  g_object_unref(in);
  return body;
}

std::map<std::string, std::string> read_headers(WebKitURISchemeRequest* req) {
  std::map<std::string, std::string> headers;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer data) {
          // Header names are lower-cased to meet make_command_call's requirement; when a name
          // appears more than once, the last value seen wins.
          char* low = g_ascii_strdown(name, -1);
          (*static_cast<std::map<std::string, std::string>*>(data))[low] = value;
          g_free(low);
        },
        &headers);
  }
  return headers;
}

void handle_command(GtkDesktop* self, WebKitURISchemeRequest* req, const std::string& path) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  // The view is mapped back to one of this desktop's windows; a request from an unknown view, a
  // non-POST request, or a page that is not an app URI gets 403.
  WebWindow* w = view ? self->window_of_view(view) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  auto headers = read_headers(req);
  std::optional<std::string_view> origin;
  if (auto it = headers.find("origin"); it != headers.end()) origin = it->second;
  // A view with no address is checked as the empty string, which is_app_uri refuses.
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!w || !method || std::string_view(method) != "POST" || !command_caller_allowed(origin, page ? page : "")) {
    finish_request(req, 403, kTextMime, "forbidden", nullptr);
    return;
  }
  auto call = make_command_call(w->spec.label, path, std::move(headers), read_body(req));
  if (!call) {
    // A malformed command name gets 400, with make_command_call's reason as the response body.
    finish_request(req, 400, kTextMime, call.error(), nullptr);
    return;
  }
  // The reply is shared with the handler; if every copy is dropped without an answer, the reply's
  // destructor answers with the error.
  self->dispatch_command(std::move(*call), std::make_shared<SchemeReply>(self, req));
}

void handle_asset(GtkDesktop* self, WebKitURISchemeRequest* req, const std::string& path) {
  const Asset* asset = find_asset(self->config().assets, path);
  if (!asset) {
    finish_request(req, 404, kTextMime, "not found", nullptr);
    return;
  }
  // Assets are decompressed again for every request, and a failure to decompress is sent back as a
  // 500 with the reason.
  auto text = brotli_decompress(asset->brotli);
  if (!text) {
    finish_request(req, 500, kTextMime, text.error(), nullptr);
    return;
  }
  // The content security policy is attached only to HTML, judged by the asset's stored type rather
  // than by the request path.
  const bool html = asset->mime.starts_with("text/html");
  finish_request(req, 200, asset->mime, *text, html ? &self->config().csp : nullptr);
}

// WebKit keeps one scheme registration per process; it serves the desktop made last.
// Set and read on the main thread only.
GtkDesktop* g_scheme_owner = nullptr;

void on_app_scheme(WebKitURISchemeRequest* req, gpointer) {
  GtkDesktop* self = g_scheme_owner;
  // After the owning desktop unregisters, requests still reach WebKit's registration but are
  // answered 404.
  if (!self) {
    finish_request(req, 404, kTextMime, "not found", nullptr);
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  const char* raw_path = webkit_uri_scheme_request_get_path(req);
  // A request whose URI is not an app URI, or that has no path, is answered 404 without looking
  // anything up.
  if (!uri || !is_app_uri(uri) || !raw_path) {
    finish_request(req, 404, kTextMime, "not found", nullptr);
    return;
  }
  const std::string path = raw_path;
  if (is_command_path(path))
    handle_command(self, req, path);
  else
    handle_asset(self, req, path);
}

}  // namespace

void register_app_scheme(GtkDesktop* desktop) {
  // The owner is updated on every call, while WebKit itself is told about the scheme only once per
  // process, guarded by the static flag.
  g_scheme_owner = desktop;
  static bool registered = false;  // main thread only
  if (registered) return;
  registered = true;
  WebKitWebContext* ctx = page_web_context();
  webkit_web_context_register_uri_scheme(ctx, "app", on_app_scheme, nullptr, nullptr);
  // The scheme is also registered with WebKit's security manager as secure.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "app");
}

void unregister_app_scheme(GtkDesktop* desktop) {
  // The owner is cleared only when it is still this desktop, so tearing down an older desktop
  // leaves a newer owner's registration in place.
  if (g_scheme_owner == desktop) g_scheme_owner = nullptr;
}

}  // namespace kov::desktop
