// The shared test support itself: scratch folders, waiting with a deadline,
// program lookup, a child process that cannot start, and a request through the
// loopback server.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "korvex/testing/child_process.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/loopback_server.hpp"
#include "korvex/testing/scratch.hpp"

namespace {

TEST(Scratch, EachCallGivesAFreshEmptyFolder) {
  const auto first = korvex_testing::scratch_folder("same");
  const auto second = korvex_testing::scratch_folder("same");
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::filesystem::is_directory(first));
  EXPECT_TRUE(std::filesystem::is_empty(second));
  EXPECT_EQ(first.filename(), "same");
}

TEST(Eventually, HoldsOnceTheConditionDoesAndGivesUpAtTheLimit) {
  std::atomic<bool> flag{false};
  std::thread setter([&] { flag = true; });
  EXPECT_TRUE(korvex_testing::eventually([&] { return flag.load(); }));
  setter.join();
  EXPECT_FALSE(korvex_testing::eventually([] { return false; }, std::chrono::milliseconds(20)));
}

TEST(ChildProcess, SiblingsLieInTheProgramsFolder) {
  const std::filesystem::path sibling = korvex_testing::sibling_program("other");
  EXPECT_EQ(sibling.parent_path(), korvex_testing::program_folder());
  EXPECT_EQ(sibling.filename().string(), korvex_testing::program_file_name("other"));
}

TEST(ChildProcess, AMissingProgramIsAnError) {
  auto child = korvex_testing::ChildProcess::start(korvex_testing::sibling_program("no_such_program"), {"x"});
  ASSERT_FALSE(child);
  EXPECT_NE(child.error().find("no_such_program"), std::string::npos) << child.error();
}

TEST(ChildProcess, AnEmptyObjectHasNothingToWaitFor) {
  korvex_testing::ChildProcess none;
  EXPECT_EQ(none.pid(), 0u);
  EXPECT_EQ(none.wait_for(std::chrono::milliseconds(0)), 0);
}

TEST(LoopbackServer, AnswersARequestAndKeepsIt) {
  korvex_testing::LoopbackServer server([](const korvex_testing::HttpRequest&, korvex_testing::Connection& c) {
    c.send(korvex_testing::response(200, "hello"));
  });
  EXPECT_EQ(server.address("/a"), "http://127.0.0.1:" + std::to_string(server.port()) + "/a");
  const auto socket = korvex_testing::net::connect_loopback(server.port());
  ASSERT_NE(socket, korvex_testing::net::NO_SOCKET);
  const std::string request = "GET /page HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(korvex_testing::net::send_all(socket, request.data(), request.size()));
  std::string answer;
  char buffer[512];
  for (;;) {
    const long n = korvex_testing::net::receive(socket, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    if (answer.ends_with("hello")) break;
  }
  korvex_testing::net::close(socket);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_TRUE(answer.ends_with("hello")) << answer;
  EXPECT_EQ(server.last_request().method, "GET");
  EXPECT_EQ(server.last_request().path, "/page");
}

}  // namespace
