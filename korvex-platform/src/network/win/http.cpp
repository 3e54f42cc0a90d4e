// Windows: the network part of an HTTP request on WinHTTP, synchronous, with
// the time limit on each step and the body read in the chunks WinHTTP offers.
// A request with a deadline shortens each step's time-outs to the time left,
// looks at the clock after every step and chunk, and has a watchdog that closes
// the request handle when the deadline passes (which ends a step still waiting,
// such as a response whose headers trickle in). Redirects are not followed
// here: the answer and its Location go back to the shared code.
#include "korvex/base/wide.hpp"
#include "korvex/platform/fail.hpp"
#include "bounded_buffer.hpp"
#include "network/http_transfer.hpp"

#include "system/win/windows.hpp"

#include <winhttp.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvex_platform::http {

using korvex::Result;

namespace {

struct InternetHandle {
  HINTERNET handle = nullptr;
  ~InternetHandle() {
    if (handle != nullptr) ::WinHttpCloseHandle(handle);
  }
};

std::string error_text() { return last_error().text(); }

// Closes the request handle once the deadline passes, unless the request ended
// first. After it has fired the handle is closed and must not be closed again.
class Watchdog {
 public:
  Watchdog(std::optional<Clock::time_point> deadline, InternetHandle& request) : request_(request) {
    if (!deadline) return;
    thread_ = std::thread([this, at = *deadline] {
      try {
        std::unique_lock guard(lock_);
        if (woken_.wait_until(guard, at, [this] { return done_; })) return;
        fired_ = true;
        HINTERNET handle = request_.handle;
        request_.handle = nullptr;
        ::WinHttpCloseHandle(handle);
      } catch (...) {
      }
    });
  }
  ~Watchdog() { stop(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Ends the watch; true when it had fired.
  bool stop() {
    {
      std::lock_guard guard(lock_);
      done_ = true;
    }
    woken_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  InternetHandle& request_;
  std::mutex lock_;
  std::condition_variable woken_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

bool is_redirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string location_of(HINTERNET request) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0 || size > 65536) return {};
  std::wstring units(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, units.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  units.resize(size / sizeof(wchar_t));
  return korvex_base::utf16::from_wide(units);
}

Result<Answer, std::string> exchange(const Transfer& transfer, HINTERNET request) {
  BOOL sent = FALSE;
  if (transfer.body) {
    static const wchar_t JSON_HEADER[] = L"Content-Type: application/json\r\n";
    static_assert(sizeof JSON_HEADER / sizeof JSON_HEADER[0] - 1 == 32);
    if (transfer.body->size() > UINT32_MAX)
      return fail(failure_text(transfer.address, win::win32_error(ERROR_INVALID_PARAMETER).text()));
    DWORD length = static_cast<DWORD>(transfer.body->size());
    sent = ::WinHttpSendRequest(request, JSON_HEADER, 32, const_cast<char*>(transfer.body->data()), length, length, 0);
  } else {
    sent = ::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
  }
  if (!sent || !::WinHttpReceiveResponse(request, nullptr)) return fail(failure_text(transfer.address, error_text()));

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(failure_text(transfer.address, error_text()));
  }
  DWORD total = 0;
  size = sizeof total;
  bool total_known = ::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                                           WINHTTP_HEADER_NAME_BY_INDEX, &total, &size, WINHTTP_NO_HEADER_INDEX);
  // A body whose declared length is over the cap is refused before any of it is read.
  if (total_known && total > transfer.cap) return fail(too_large_text(transfer.address, transfer.cap));
  Answer answer;
  answer.response.status = status;
  if (is_redirect(status)) answer.location = location_of(request);

  std::string& body = answer.response.body;
  for (;;) {
    if (past_deadline(transfer)) return fail(failure_text(transfer.address, timed_out_error().text()));
    if (transfer.progress && !transfer.progress(body.size(), total_known, total_known ? total : 0)) {
      return fail(cancelled_text(transfer.address));
    }
    // Near the deadline the next wait is shortened to the time left.
    if (DWORD left = step_limit_ms(transfer); transfer.deadline && left < transfer.time_limit_ms) {
      ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
    }
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request, &available)) return fail(failure_text(transfer.address, error_text()));
    if (available == 0) break;
    // What waits already passes the cap: refused before it is read.
    if (available > transfer.cap - body.size()) return fail(too_large_text(transfer.address, transfer.cap));
    std::size_t before = body.size();
    reserve_within(body, available, transfer.cap);
    body.resize(before + available);
    DWORD read = 0;
    if (!::WinHttpReadData(request, body.data() + before, available, &read)) {
      return fail(failure_text(transfer.address, error_text()));
    }
    body.resize(before + read);
  }
  return answer;
}

}  // namespace

Result<Answer, std::string> perform(const Transfer& transfer) {
  const NetworkTarget& target = transfer.target;
  InternetHandle session{::WinHttpOpen(korvex_base::utf16::to_wide(USER_AGENT).c_str(),
                                       WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0)};
  if (session.handle == nullptr) return fail(failure_text(OPEN_FAILED, error_text()));
  int limit = static_cast<int>(step_limit_ms(transfer));
  ::WinHttpSetTimeouts(session.handle, limit, limit, limit, limit);

  InternetHandle connection{
      ::WinHttpConnect(session.handle, korvex_base::utf16::to_wide(target.server).c_str(), target.port, 0)};
  if (connection.handle == nullptr) return fail(failure_text(connecting_text(target.server), error_text()));

  InternetHandle request{::WinHttpOpenRequest(connection.handle, korvex_base::utf16::to_wide(transfer.method).c_str(),
                                              korvex_base::utf16::to_wide(target.path).c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              target.secure ? WINHTTP_FLAG_SECURE : 0)};
  if (request.handle == nullptr) return fail(failure_text(OPEN_REQUEST_FAILED, error_text()));

  // The wait for the response's headers has a time-out of its own; it takes the
  // same limit, so a server that accepts and stays silent cannot hold the caller
  // longer than the other steps could. A failure is ignored like the others.
  DWORD response_limit = static_cast<DWORD>(limit);
  ::WinHttpSetOption(request.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_limit, sizeof response_limit);
  // Redirects are the shared code's to follow (or refuse).
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  ::WinHttpSetOption(request.handle, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);

  Watchdog watchdog(transfer.deadline, request);
  auto answer = exchange(transfer, request.handle);
  if (watchdog.stop() || (!answer && past_deadline(transfer))) {
    return fail(failure_text(transfer.address, timed_out_error().text()));
  }
  return answer;
}

}  // namespace korvex_platform::http
