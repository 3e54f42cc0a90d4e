// Windows: the network part of an HTTP request on WinHTTP, synchronous, with
// the time limit on each step and the body read in the chunks WinHTTP offers.
#include "korvex/base/wide.hpp"
#include "korvex/win/fail.hpp"
#include "http_transfer.hpp"

#include "win/windows.hpp"

#include <winhttp.h>

namespace korvex_win::http {

using korvex::Result;

namespace {

// Owns one WinHTTP handle. In perform the three are declared as session, connection, request, so
// they close in the reverse order, each before the one it was made from.
struct InternetHandle {
  HINTERNET handle = nullptr;
  ~InternetHandle() {
    if (handle != nullptr) ::WinHttpCloseHandle(handle);
  }
};

// Reads the calling thread's last error, so it has to run right after the call that failed.
std::string error_text() { return last_error().text(); }

}  // namespace

// Any step that fails ends the request with a text. An HTTP status such as 404 is no failure here:
// it comes back in the response along with its body.
Result<HttpResponse, std::string> perform(const Transfer& transfer) {
  const NetworkTarget& target = transfer.target;
  InternetHandle session{::WinHttpOpen(korvex_base::utf16::to_wide(USER_AGENT).c_str(),
                                       WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0)};
  if (session.handle == nullptr) return fail(failure_text(OPEN_FAILED, error_text()));
  // The limit holds for each step by itself, not for their sum: with 5000, resolving and
  // connecting may take up to five seconds each.
  int limit = static_cast<int>(transfer.time_limit_ms);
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
  DWORD response_limit = transfer.time_limit_ms;
  ::WinHttpSetOption(request.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_limit, sizeof response_limit);

  BOOL sent = FALSE;
  // What counts is whether a body is given, not its length: an empty one still goes out with the
  // JSON header.
  if (transfer.body) {
    static const wchar_t JSON_HEADER[] = L"Content-Type: application/json\r\n";
    // The header length passed below is 32 characters without the closing zero; a change to the
    // text stops the build here until both numbers follow.
    static_assert(sizeof JSON_HEADER / sizeof JSON_HEADER[0] - 1 == 32);
    // WinHTTP takes the length as a 32-bit DWORD, so a larger body would be cut short by the cast
    // below.
    if (transfer.body->size() > UINT32_MAX)
      return fail(failure_text(transfer.address, win::win32_error(ERROR_INVALID_PARAMETER).text()));
    DWORD length = static_cast<DWORD>(transfer.body->size());
    sent = ::WinHttpSendRequest(request.handle, JSON_HEADER, 32, const_cast<char*>(transfer.body->data()), length,
                                length, 0);
  } else {
    sent = ::WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
  }
  if (!sent || !::WinHttpReceiveResponse(request.handle, nullptr))
    return fail(failure_text(transfer.address, error_text()));

  DWORD status = 0;
  // WinHTTP reads size as the room it may fill and writes back what it used, so it is set again
  // before the second query.
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(failure_text(transfer.address, error_text()));
  }
  DWORD total = 0;
  size = sizeof total;
  // A response without Content-Length, such as a chunked one, makes this query fail; that isn't an
  // error, and progress is then told that the total is unknown.
  bool total_known = ::WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                                           WINHTTP_HEADER_NAME_BY_INDEX, &total, &size, WINHTTP_NO_HEADER_INDEX);

  std::string body;
  for (;;) {
    // Asked before the first chunk, with 0 bytes, and again after each one, so a caller can cancel
    // between chunks but not during a blocking read.
    if (transfer.progress && !transfer.progress(body.size(), total_known, total_known ? total : 0)) {
      return fail(cancelled_text(transfer.address));
    }
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request.handle, &available))
      return fail(failure_text(transfer.address, error_text()));
    if (available == 0) break;
    std::size_t before = body.size();
    // Grows the body by what is offered, then cuts it to what was read: with 1000 bytes held, 500
    // offered and 300 read, it goes to 1500 and back to 1300.
    body.resize(before + available);
    DWORD read = 0;
    if (!::WinHttpReadData(request.handle, body.data() + before, available, &read)) {
      return fail(failure_text(transfer.address, error_text()));
    }
    body.resize(before + read);
    // Counts the bytes received rather than trusting Content-Length; a body of exactly cap bytes
    // passes.
    if (body.size() > transfer.cap) return fail(too_large_text(transfer.address));
  }
  return HttpResponse{std::move(body), status};
}

}  // namespace korvex_win::http
