// Linux: the network part of an HTTP request on libcurl, with WinHTTP's
// behaviour: every step (resolve, connect, send, receive) has the time limit,
// the agent is Korvex's. A request with a deadline ends there whatever the
// server does. Redirects are handed back to the shared code, which decides.
#include "korvex/platform/fail.hpp"
#include "bounded_buffer.hpp"
#include "network/http_transfer.hpp"

#include "korvex/platform/error.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace korvex_platform::http {

using korvex::Result;

namespace {

struct State {
  const Transfer& transfer;
  CURL* curl;
  std::string body;
  bool cancelled = false;
  bool too_large = false;
  bool timed_out = false;
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;

  // A body whose declared length is over the cap is refused at its first
  // bytes rather than read up to the cap.
  bool declared_too_large() {
    curl_off_t length = -1;
    return body.empty() && curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
           length >= 0 && static_cast<std::uint64_t>(length) > transfer.cap;
  }

  bool ask_progress() {
    if (!transfer.progress) return true;
    curl_off_t length = -1;
    bool known = curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0 &&
                 static_cast<std::uint64_t>(length) <= UINT32_MAX;
    return transfer.progress(body.size(), known, known ? static_cast<std::uint32_t>(length) : 0);
  }
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<State*>(user);
  std::size_t bytes = size * count;
  if (!state.ask_progress()) {
    state.cancelled = true;
    return 0;
  }
  if (bytes > state.transfer.cap || state.body.size() > state.transfer.cap - bytes || state.declared_too_large()) {
    state.too_large = true;
    return 0;
  }
  reserve_within(state.body, bytes, state.transfer.cap);
  state.body.append(data, bytes);
  return bytes;
}

// Ends a transfer that made no progress for longer than the limit (WinHTTP's
// send and receive time-outs); curl asks at least once a second.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& state = *static_cast<State*>(user);
  if (past_deadline(state.transfer)) {
    state.timed_out = true;
    return 1;
  }
  auto now = std::chrono::steady_clock::now();
  if (down != state.last_down || up != state.last_up) {
    state.last_down = down;
    state.last_up = up;
    state.last_activity = now;
    return 0;
  }
  if (state.transfer.time_limit_ms > 0 &&
      now - state.last_activity > std::chrono::milliseconds(state.transfer.time_limit_ms)) {
    state.timed_out = true;
    return 1;
  }
  return 0;
}

struct Easy {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

}  // namespace

Result<Answer, std::string> perform(const Transfer& transfer) {
  static std::once_flag initialized;
  std::call_once(initialized, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  Easy easy;
  if (easy.curl == nullptr) {
    return fail(
        failure_text(OPEN_FAILED, WindowsError{UNSPECIFIED_FAILURE, std::string("curl_easy_init failed")}.text()));
  }
  CURL* curl = easy.curl;
  const NetworkTarget& target = transfer.target;
  std::string url = std::string(target.secure ? "https://" : "http://") + target.server + ":" +
                    std::to_string(target.port) + target.path;
  char error_text[CURL_ERROR_SIZE] = {};
  State state{transfer, curl, {}};

  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(USER_AGENT).c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(step_limit_ms(transfer)));
  if (transfer.deadline) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(step_limit_ms(transfer)));
  // A proxy from the environment serves the network, never this machine itself.
  std::string no_proxy = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      no_proxy = std::string(value) + "," + no_proxy;
      break;
    }
  }
  curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
  if (curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) != CURLE_OK) {
    return fail(failure_text(connecting_text(target.server), "the address is not valid"));
  }

  std::string method(transfer.method);
  if (transfer.body) {
    easy.headers = curl_slist_append(easy.headers, "Content-Type: application/json");
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, transfer.body->data());
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CURLcode code = curl_easy_perform(curl);
  if (state.cancelled) return fail(cancelled_text(transfer.address));
  if (state.too_large) return fail(too_large_text(transfer.address, transfer.cap));
  if (state.timed_out || code == CURLE_OPERATION_TIMEDOUT)
    return fail(failure_text(transfer.address, timed_out_error().text()));
  if (code == CURLE_URL_MALFORMAT) {
    return fail(failure_text(connecting_text(target.server), error_text[0] ? error_text : curl_easy_strerror(code)));
  }
  if (code != CURLE_OK) {
    return fail(failure_text(transfer.address, error_text[0] ? error_text : curl_easy_strerror(code)));
  }
  // The last look before the end, as a reader that finds no more data would take.
  if (!state.ask_progress()) return fail(cancelled_text(transfer.address));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  Answer answer{HttpResponse{std::move(state.body), static_cast<std::uint32_t>(status)}, {}};
  char* location = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    answer.location = location;
  }
  return answer;
}

}  // namespace korvex_platform::http
