#include "page_observer.hpp"

namespace kov::webkit_pages {

namespace {

// Runs in the page's own world at document start, so it sees the page's errors, and keeps a
// reference to the bridge's invoke in case a page script breaks the global object later.
constexpr const char* kObserverJs = R"JS(
(function () {
  'use strict';
  var invoke = window.__KOV__.core.invoke;
  function report(kind, text) {
    invoke('test_page_problem', { kind: kind, text: String(text) }).catch(function () {});
  }
  window.addEventListener('error', function (e) {
    if (e instanceof ErrorEvent) report('error', e.message + ' at ' + e.filename + ':' + e.lineno);
    else report('load', (e.target && (e.target.src || e.target.href)) || 'a resource');
  }, true);
  window.addEventListener('unhandledrejection', function (e) { report('rejection', e.reason); });
  document.addEventListener('securitypolicyviolation', function (e) {
    report('csp', e.violatedDirective + ' blocked ' + e.blockedURI);
  });
  var consoleError = console.error;
  console.error = function () {
    report('console', Array.prototype.join.call(arguments, ' '));
    return consoleError.apply(console, arguments);
  };
  window.addEventListener('load', function () {
    invoke('test_page_ready', { page: location.pathname });
  });
})();
)JS";

}  // namespace

void add_page_observer(WebKitUserContentManager* manager) {
  WebKitUserScript* script = webkit_user_script_new(kObserverJs, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace kov::webkit_pages
