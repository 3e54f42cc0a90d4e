// The shared test support itself: scratch folders, waiting with a deadline,
// program lookup, a child process that cannot start, and a request through the
// loopback server.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "korvex/testing/child_process.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/faults.hpp"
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

TEST(ScopedVariable, SetsRemovesAndGivesBack) {
  const std::string name = "KORVEX_TESTING_SCOPED";
  korvex_testing::write_variable(name, "before");
  {
    korvex_testing::ScopedVariable empty(name, "");
    EXPECT_EQ(korvex_testing::read_variable(name), std::optional<std::string>(""));
    {
      korvex_testing::ScopedVariable gone(name, std::nullopt);
      EXPECT_EQ(korvex_testing::read_variable(name), std::nullopt);
    }
    EXPECT_EQ(korvex_testing::read_variable(name), std::optional<std::string>(""));
  }
  EXPECT_EQ(korvex_testing::read_variable(name), std::optional<std::string>("before"));
  korvex_testing::write_variable(name, std::nullopt);
}

TEST(FileSizeLimit, WritesPastTheLimitFailUntilItEnds) {
  const auto folder = korvex_testing::scratch_folder("file-size-limit");
  const std::string text(64, 'x');
  {
    auto limit = korvex_testing::FileSizeLimit::start(16);
    if (!limit) GTEST_SKIP() << limit.error();
    std::ofstream out(folder / "cut.txt", std::ios::binary);
    out << text << std::flush;
    EXPECT_FALSE(out.good());
  }
  EXPECT_EQ(std::filesystem::file_size(folder / "cut.txt"), 16u);
  std::ofstream whole(folder / "whole.txt", std::ios::binary);
  whole << text << std::flush;
  EXPECT_TRUE(whole.good());
}

}  // namespace
