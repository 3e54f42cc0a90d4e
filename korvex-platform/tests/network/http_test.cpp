/*
 * Checks the platform layer's HTTP client from the outside: how an address is split, whether it
 * names a local file or a server, and what a request returns or says when it fails. The address
 * tests and the redirect table call pure functions, the file test reads a scratch file, and the
 * network tests run a LoopbackServer in this process whose handler scripts the reply. Failures
 * come back as text in the result, which for a file or server starts with the address asked for,
 * so the tests compare that text. Time limits, body caps and the progress callback are each driven
 * to the point where they end a request.
 */
#include "korvex/platform/network/http.hpp"

#include "korvex/platform/files/files.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/loopback_server.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

namespace {

using namespace korvex_platform;
using korvex_testing::Connection;
using korvex_testing::HttpRequest;
using korvex_testing::LoopbackServer;
using korvex_testing::response;

// Far longer than a loopback exchange takes, so a loaded machine doesn't turn these requests into
// time-outs. Tests about the limit itself pass their own shorter one.
constexpr auto LIMIT = std::chrono::seconds(15);

// A progress callback for requests that are to run to their end. It gets the bytes so far, whether
// the total is known, and the total; returning false would end the request with ": cancelled".
bool never_cancel(std::uint64_t, bool, std::uint32_t) { return true; }

TEST(HttpAddress, FilesAndNetworkAddresses) {
  struct Case {
    const char* address;
    // Empty where the address belongs to the network, so that no local file may come back for it.
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {"file://relative/My%20Hub/index.toml", "relative/My Hub/index.toml"},
      {"C:/plain/path.toml", "C:/plain/path.toml"},
      {"ftp://host/x", "ftp://host/x"},    // any other scheme is a path
      {"HTTP://host/x", "HTTP://host/x"},  // scheme in capitals: a path
      {"http://host/x", std::nullopt},
      {"https://host", std::nullopt},
      {"a%41b%2", "a%41b%2"},  // no other escape is decoded
  };
  for (const Case& c : cases) {
    auto local = http::local_file_of(c.address);
    // Both sides must agree on whether there is a file. That makes reading c.file inside the
    // branch below valid, and the assertion stops the test before an empty optional is read.
    ASSERT_EQ(local.has_value(), c.file.has_value()) << c.address;
    if (local) {
      EXPECT_EQ(local->path, *c.file) << c.address;
    }
  }
  // file:/// keeps a Linux path's root and drops the slash before a Windows drive.
  auto rooted = http::local_file_of("file:///x/My%20Hub/index.toml");
  ASSERT_TRUE(rooted);
  // Either form passes on either system, so this line doesn't tell which of the two a given system
  // produces.
  EXPECT_TRUE(rooted->path == "/x/My Hub/index.toml" || rooted->path == "x/My Hub/index.toml");
}

// Without a port the scheme decides: 80 for http, 443 for https. An empty path becomes "/", and a
// query stays in the path. Text after the colon counts as a port only if it is all digits, so
// "example.org:8a" stays whole as the server name and gets port 80.
TEST(HttpAddress, ServerPortAndPath) {
  struct Case {
    const char* address;
    bool secure;
    const char* server;
    std::uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"http://example.org:8080/a?b=c", false, "example.org", 8080, "/a?b=c"},
      {"https://example.org", true, "example.org", 443, "/"},
      {"http://example.org:/x", false, "example.org:", 80, "/x"},  // a colon and nothing: part of the name
      {"http://example.org:8a/x", false, "example.org:8a", 80, "/x"},
      {"https://h:65535", true, "h", 65535, "/"},
  };
  for (const Case& c : cases) {
    auto target = http::parse_network_address(c.address);
    ASSERT_TRUE(target) << c.address;
    EXPECT_EQ(target->secure, c.secure) << c.address;
    EXPECT_EQ(target->server, c.server) << c.address;
    EXPECT_EQ(target->port, c.port) << c.address;
    EXPECT_EQ(target->path, c.path) << c.address;
  }
  // A port of digits that doesn't fit 16 bits is an error, not part of the name: 65535 passes
  // above, 65536 fails here. The 30-digit number is beyond 64 bits too, so parsing into a wider
  // integer first would not be enough.
  for (const char* bad : {"http://h:99999/", "http://h:65536", "http://h:123456789012345678901234567890/"}) {
    auto target = http::parse_network_address(bad);
    ASSERT_FALSE(target) << bad;
    EXPECT_EQ(target.error(), "number too large to fit in target type");
  }
  // The same failure reaches a caller of get() unchanged. Unlike the other failures in these
  // tests, its text doesn't start with the address.
  auto request = http::get("http://127.0.0.1:99999/", LIMIT);
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error(), "number too large to fit in target type");
}

// The result is whole milliseconds, rounded down and held to the largest signed 32-bit value: 1500
// ms plus 999999 ns gives 1500, while 365 days, 31536000000 ms, gives 2147483647. Converting
// without the clamp would cut off high bits and yield an unrelated, shorter limit.
TEST(HttpAddress, TimeLimitInMilliseconds) {
  using namespace std::chrono;
  EXPECT_EQ(http::time_limit_ms(seconds(15)), 15000u);
  EXPECT_EQ(http::time_limit_ms(milliseconds(1500) + nanoseconds(999999)), 1500u);
  EXPECT_EQ(http::time_limit_ms(hours(24 * 365)), 2147483647u);
  EXPECT_EQ(http::time_limit_ms(nanoseconds::max()), 2147483647u);
  EXPECT_EQ(http::time_limit_ms(nanoseconds(0)), 0u);
}

TEST(HttpFile, ReadsFilesAndRefusesOtherMethods) {
  auto folder = korvex_testing::scratch_folder("My Hub");
  auto file = folder / "index.toml";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read. Binary mode keeps the line end at one byte on Windows, so the file has
  // the 14 bytes the checks below count on.
  std::ofstream(file, std::ios::binary) << "title = \"hub\"\n";
  std::string path = files::utf8_from_path(file);

  auto plain = http::get(path, LIMIT);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, "title = \"hub\"\n");

  std::string escaped;
  // Only spaces are replaced, because "%20" is the one escape the client decodes in a file
  // address.
  for (char c : path) escaped += c == ' ' ? std::string("%20") : std::string(1, c);
  std::string address = "file://" + escaped;
  auto through_url = http::get(address, LIMIT);
  ASSERT_TRUE(through_url) << through_url.error();
  EXPECT_EQ(*through_url, *plain);

  // The refusal names the address as the caller wrote it, with its scheme and escapes, not the
  // decoded path.
  auto posted = http::post_json(address, "{}", LIMIT);
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error(), address + ": only reading works on files");

  std::uint64_t asked_size = 0;
  auto cancelled =
      http::request("GET", path, std::nullopt, LIMIT, [&](std::uint64_t size, bool known, std::uint32_t total) {
        // For a file the size is known beforehand, so the callback sees the full 14 bytes as both
        // the received count and the total. Returning false still cancels the read.
        asked_size = size;
        EXPECT_TRUE(known);
        EXPECT_EQ(total, size);
        return false;
      });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), path + ": cancelled");
  EXPECT_EQ(asked_size, 14u);

  // A local file is held to the same body cap as a download: a device or an
  // endless file named by an address is never read into memory whole.
  auto exact = http::request_capped("GET", path, std::nullopt, LIMIT, never_cancel, 14);
  // The cap is inclusive: 14 bytes pass a cap of 14, and a cap of 13 refuses them.
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->body, *plain);
  auto over = http::request_capped("GET", path, std::nullopt, LIMIT, never_cancel, 13);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), path + ": more than 13 bytes");

  std::string missing = files::utf8_from_path(folder / "missing.toml");
  auto failed = http::get(missing, LIMIT);
  ASSERT_FALSE(failed);
  // The system's own wording stands in the middle and varies, so only the two ends are compared.
  // Code 2 means "file not found" on both Linux and Windows.
  EXPECT_TRUE(failed.error().starts_with(missing + ": ")) << failed.error();
  EXPECT_TRUE(failed.error().ends_with(" (os error 2)")) << failed.error();
}

TEST(HttpNetwork, GetAndPostOnLoopback) {
  LoopbackServer server([](const HttpRequest& request, Connection& connection) {
    // The path is tested before the method, so a POST to "/missing" gets the 404 as well; the last
    // check of this test needs that.
    if (request.path == "/missing") {
      connection.send(response(404, "nope"));
    } else if (request.method == "POST") {
      connection.send(response(201, "got " + request.body));
    } else {
      connection.send(response(200, "hello " + request.path));
    }
  });
  auto body = http::get(server.address("/index.toml?x=1"), LIMIT);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "hello /index.toml?x=1");
  HttpRequest seen = server.last_request();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_NE(seen.headers.find("User-Agent: Korvex/0.1.0"), std::string::npos) << seen.headers;

  // This address ends after the port. The client must still ask for "/", which the echoed path
  // shows.
  auto root = http::get("http://127.0.0.1:" + std::to_string(server.port()), LIMIT);
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, "hello /");

  std::string address = server.address("/missing");
  auto missing = http::get(address, LIMIT);
  ASSERT_FALSE(missing);
  // get() hands back only a body, so a status such as 404 has to become a failure.
  EXPECT_EQ(missing.error(), address + ": the server answered 404");

  auto posted = http::post_json(server.address("/report"), "{\"a\":1}", LIMIT);
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(posted->status, 201u);
  EXPECT_EQ(posted->body, "got {\"a\":1}");
  seen = server.last_request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_NE(seen.headers.find("Content-Type: application/json"), std::string::npos) << seen.headers;

  // post_json() leaves the status to its caller: the same 404 that fails a get() is a successful
  // result here.
  auto not_judged = http::post_json(server.address("/missing"), "{}", LIMIT);
  ASSERT_TRUE(not_judged);
  EXPECT_EQ(not_judged->status, 404u);
}

TEST(HttpNetwork, ProgressSeesTheTotalAndCancels) {
  LoopbackServer server(
      [](const HttpRequest&, Connection& connection) { connection.send(response(200, std::string(100000, 'x'))); });
  std::vector<std::uint64_t> seen;
  auto full = http::request("GET", server.address("/"), std::nullopt, LIMIT,
                            [&](std::uint64_t received, bool known, std::uint32_t total) {
                              EXPECT_TRUE(known);
                              EXPECT_EQ(total, 100000u);
                              seen.push_back(received);
                              return true;
                            });
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->body.size(), 100000u);
  ASSERT_FALSE(seen.empty());
  // The callback is asked once with 0 bytes before the body counts, which lets a caller decline on
  // the total alone, and it ends on the complete size.
  EXPECT_EQ(seen.front(), 0u);
  EXPECT_EQ(seen.back(), 100000u);

  std::string address = server.address("/");
  // Refusing at the first call ends the request, although the server is ready to send everything.
  auto cancelled =
      http::request("GET", address, std::nullopt, LIMIT, [](std::uint64_t, bool, std::uint32_t) { return false; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), address + ": cancelled");
}

TEST(HttpNetwork, BodyCapBoundary) {
  LoopbackServer server([](const HttpRequest& request, Connection& connection) {
    // One byte decides: 4096 bytes fit the cap of 4096, 4097 don't.
    connection.send(response(200, std::string(request.path == "/exact" ? 4096 : 4097, 'x')));
  });
  auto exact = http::request_capped("GET", server.address("/exact"), std::nullopt, LIMIT, never_cancel, 4096);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->body.size(), 4096u);
  std::string address = server.address("/over");
  auto over = http::request_capped("GET", address, std::nullopt, LIMIT, never_cancel, 4096);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), address + ": more than 4 KiB");
}

// The largest unit that divides the size evenly is used, in steps of 1024, so no text is rounded:
// 3 GiB plus 1 MiB is 3 * 1024 + 1 = "3073 MB", and 4097 falls back to bytes. Zero divides by
// every unit and is still worded in bytes.
TEST(HttpNetwork, SizesAreWordedInTheirLargestWholeUnit) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {http::BODY_CAP, "1 GB"}, {std::uint64_t{32} << 20, "32 MB"},
      {4096, "4 KiB"},          {(std::uint64_t{3} << 30) + (std::uint64_t{1} << 20), "3073 MB"},
      {4097, "4097 bytes"},     {0, "0 bytes"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(http::size_text(bytes), text) << bytes;
}

TEST(HttpNetwork, MoreThanOneGibibyteFails) {
  // A request's own cap is a gibibyte: a body declared one byte longer is
  // refused at its declaration. The server sends a first piece and waits
  // for the client to go (a server sending on into a closed connection isn't
  // told so under every system).
  LoopbackServer server([](const HttpRequest&, Connection& connection) {
    const std::uint64_t size = http::BODY_CAP + 1;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
    // A failed send means the client has gone, so there is nothing left to wait for. Otherwise the
    // connection stays open, and the failure can't come from the server hanging up early.
    if (connection.send(head) && connection.send(std::string(4096, 'k'))) connection.wait_closed();
  });
  std::string address = server.address("/big");
  auto big = http::request("GET", address, std::nullopt, LIMIT, never_cancel);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), address + ": more than 1 GB");
}

TEST(HttpNetwork, ADeclaredLengthOverTheCapIsRefusedBeforeTheBody) {
  // The server declares more than the cap, sends a few bytes and waits: the
  // request ends on the declaration, not on the time limit.
  LoopbackServer server([](const HttpRequest&, Connection& connection) {
    // The ten bytes sent are far below the cap, so only the declared 4097 can cause the refusal.
    if (connection.send("HTTP/1.1 200 OK\r\nContent-Length: 4097\r\nConnection: close\r\n\r\nsome bytes")) {
      connection.wait_closed();
    }
  });
  const std::string address = server.address("/declared");
  auto over = http::request_capped("GET", address, std::nullopt, std::chrono::seconds(20), never_cancel, 4096);
  ASSERT_FALSE(over);
  // The text tells the two endings apart: a time-out would fail too, but with other words.
  EXPECT_EQ(over.error(), http::too_large_text(address, 4096));
}

TEST(HttpNetwork, SilentServerRunsIntoTheTimeLimit) {
  LoopbackServer server([](const HttpRequest&, Connection& connection) { connection.wait_closed(); });
  std::string address = server.address("/slow");
  auto started = std::chrono::steady_clock::now();
  auto slow = http::get(address, std::chrono::milliseconds(1000));
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().starts_with(address + ": ")) << slow.error();
  // The lower bound shows that the request really waited instead of failing at once. It leaves 100
  // ms for timer inaccuracy, and the wide upper bound allows for a slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST(HttpNetwork, RefusedConnectionIsAFailureText) {
  std::uint16_t port = 0;
  auto listener = korvex_testing::net::listen_loopback(port);
  korvex_testing::net::close(listener);  // nobody listens on that port now
  std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto refused = http::get(address, LIMIT);
  ASSERT_FALSE(refused);
  // The reason after the address is worded by the system, so only the prefix is fixed.
  EXPECT_TRUE(refused.error().starts_with(address + ": ")) << refused.error();
}

// Servers that would hold a caller without end: each GET must still end by its
// time limit (plus slack for a loaded machine), with a failure naming the address.
TEST(HttpDeadline, ServersThatNeverFinishEndAtTheDeadline) {
  // At one byte per 100 ms the 100000 declared bytes would take 10000 seconds. A time-out counted
  // from the last byte would never fire there, so the 1000 ms must cover the request as a whole.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* what;
    std::function<void(Connection&)> serve;
    // Set for the one case that wine can't end in time; the others run there as well.
    bool wine_holds = false;
  };
  const Case cases[] = {
      {"a body byte every 100 ms", [&](Connection& c) { c.trickle(head, std::chrono::milliseconds(100)); }},
      {"an endless body", [](Connection& c) { c.stream_endless("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"); }},
      // Windows ends this wait when the request handle is closed at the
      // deadline; wine's synchronous WinHTTP goes on reading the headers of a
      // request whose handle another thread closed (the call holds its own
      // reference), and its receive time-out counts from each byte.
      {"headers a byte every 100 ms",
       [](Connection& c) { c.trickle("HTTP/1.1 200 OK\r\nX-Slow: ", std::chrono::milliseconds(100)); }, true},
      {"accepting and staying silent", [](Connection& c) { c.wait_closed(); }},
  };
  for (const Case& c : cases) {
    if (c.wine_holds && korvex_testing::under_wine()) {
      std::printf("skipped under wine: %s\n", c.what);
      continue;
    }
    // Each case gets its own server, destroyed at the end of the round. The handler holds c by
    // reference, which stays valid because the table outlives the server.
    LoopbackServer server([&](const HttpRequest&, Connection& connection) { c.serve(connection); });
    const std::string address = server.address("/hub/index.toml");
    const auto started = std::chrono::steady_clock::now();
    auto got = http::get(address, std::chrono::milliseconds(1000));
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(got) << c.what;
    EXPECT_TRUE(got.error().starts_with(address + ": ")) << c.what << ": " << got.error();
    EXPECT_GE(waited, std::chrono::milliseconds(900)) << c.what;
    // Two seconds of slack over the 1000 ms limit; a client that restarted its wait with each byte
    // would run past this.
    EXPECT_LT(waited, std::chrono::milliseconds(3000)) << c.what;
  }
}

TEST(HttpDeadline, TheCapRefusesALargerBody) {
  LoopbackServer server([](const HttpRequest& request, Connection& connection) {
    if (request.path == "/endless") {
      // No length is declared here, so the client can only notice the excess by counting what
      // arrives. "/over" covers a finite body just one byte too long.
      connection.stream_endless("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    } else {
      connection.send(response(200, std::string(request.path == "/exact" ? 4096 : 4097, 's')));
    }
  });
  auto exact = http::get_capped(server.address("/exact"), std::chrono::seconds(5), 4096);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), 4096u);
  for (const char* path : {"/over", "/endless"}) {
    const std::string address = server.address(path);
    auto over = http::get_capped(address, std::chrono::seconds(5), 4096);
    ASSERT_FALSE(over) << path;
    EXPECT_EQ(over.error(), http::too_large_text(address, 4096)) << path;
  }
}

// The location is resolved against the address that sent it. A relative name replaces the last
// path segment and drops the query: "/hub/index.toml?q=1" with "feed.toml" gives "/hub/feed.toml".
// "//b/x" takes over the scheme, and a location without a server keeps server and port. A scheme
// in capitals is accepted and lowered, whereas local_file_of takes such an address for a path.
TEST(HttpRedirect, WhereARedirectLeads) {
  struct Case {
    const char* from;
    const char* location;
    // Empty means the redirect must not be followed.
    std::optional<std::string> to;
  };
  const Case cases[] = {
      {"http://a:81/hub/index.toml", "http://b/x", "http://b/x"},
      {"http://a:81/hub/index.toml", "HTTPS://b/x", "https://b/x"},
      {"http://a:81/hub/index.toml", "/other/index.toml", "http://a:81/other/index.toml"},
      {"http://a:81/hub/index.toml?q=1", "feed.toml", "http://a:81/hub/feed.toml"},
      {"http://a:81", "feed.toml", "http://a:81/feed.toml"},
      {"https://a/hub/index.toml", "//b/x", "https://b/x"},
      {"https://a/hub/index.toml", "https://b/x", "https://b/x"},
      {"https://a/hub/index.toml", "/x", "https://a/x"},
      // Never down from https to plain http, nor to anything but the web.
      {"https://a/hub/index.toml", "http://a/hub/index.toml", std::nullopt},
      {"https://a/hub/index.toml", "HTTP://a/x", std::nullopt},
      {"http://a/hub/index.toml", "file:///etc/passwd", std::nullopt},
      {"http://a/hub/index.toml", "C:/Users/index.toml", std::nullopt},
      {"http://a/hub/index.toml", "ftp://a/x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::redirect_target(c.from, c.location), c.to) << c.from << " -> " << c.location;
  }
}

TEST(HttpRedirect, FollowedOnlyWhereAllowed) {
  // The handler needs the port for an absolute location, but the port is known only once the
  // server exists. It is therefore captured by reference and filled in before the first request; a
  // request made earlier would be redirected to port 0.
  std::uint16_t port = 0;
  LoopbackServer server([&](const HttpRequest& request, Connection& connection) {
    auto redirect = [&](int status, const std::string& location) {
      connection.send("HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    };
    if (request.path == "/old/index.toml") {
      redirect(301, "http://127.0.0.1:" + std::to_string(port) + "/new/index.toml");
    } else if (request.path == "/new/index.toml") {
      // A relative location, which must resolve against "/new/index.toml", the address of this
      // second hop, and not against the one first asked for.
      redirect(302, "index2.toml");
    } else if (request.path == "/new/index2.toml") {
      // Echoing the method shows which one the client used on the last hop.
      connection.send(response(200, "moved twice " + request.method));
    } else if (request.path == "/loop") {
      // Leads to itself, so the request ends only if the client limits how many redirects it
      // follows.
      redirect(307, "/loop");
    } else if (request.path == "/to-file") {
      redirect(302, "file:///etc/hostname");
    } else if (request.path == "/post") {
      redirect(303, "/new/index2.toml");
    } else {
      connection.send(response(404, ""));
    }
  });
  port = server.port();
  auto moved = http::get(server.address("/old/index.toml"), std::chrono::seconds(5));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, "moved twice GET");

  auto posted = http::post_json(server.address("/post"), "{}", std::chrono::seconds(5));
  ASSERT_TRUE(posted) << posted.error();
  // After a 303 the POST goes on as a GET, as the echoed method proves.
  EXPECT_EQ(posted->body, "moved twice GET");

  for (const char* path : {"/loop", "/to-file"}) {
    const std::string address = server.address(path);
    auto refused = http::get(address, std::chrono::seconds(5));
    ASSERT_FALSE(refused) << path;
    // A redirect that isn't followed any further is reported as the answer itself, under the
    // address first asked for. The prefix "30" matches both the 307 of the loop and the 302 to a
    // file.
    EXPECT_TRUE(refused.error().starts_with(address + ": the server answered 30")) << refused.error();
  }
}

}  // namespace
