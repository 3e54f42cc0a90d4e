/*
 * Runs a command through /bin/sh with its two output streams sent to files, and reads those files
 * back once the run has ended. The environment is changed in this process by ScopedVariables that
 * last until run_engine returns, so the child inherits it. A start that fails sets only `failure`.
 */
#include "korvex/testing/engine_run.hpp"

#include <fstream>
#include <memory>
#include <sstream>

#include "korvex/testing/environment.hpp"

namespace korvex_testing {

namespace {

std::string whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

EngineRun run_engine(const std::vector<std::string>& command, const EngineRunFiles& files, const std::string& preload,
                     const std::vector<std::pair<std::string, std::string>>& more) {
  ScopedVariable home("KORVEX_ENGINE_HOME", files.home.string());
  ScopedVariable first("KORVEX_ENGINE_PRELOAD", preload.empty() ? std::nullopt : std::optional<std::string>(preload));
  // The sanitizer's runtime comes second, after the library that keeps it
  // working; leaks of the engine's own are not ours.
  ScopedVariable asan("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1:verify_asan_link_order=0");
  std::vector<std::unique_ptr<ScopedVariable>> others;
  for (const auto& [name, value] : more) others.push_back(std::make_unique<ScopedVariable>(name, value));
  // "sh" fills $0, and the shift drops both file names, so "$@" is the command alone with its
  // arguments unsplit. The exec puts it in the shell's place, so the status is the command's own.
  std::vector<std::string> args = {"-c", "o=$1; e=$2; shift 2; exec \"$@\" >\"$o\" 2>\"$e\"", "sh", files.out.string(),
                                   files.err.string()};
  args.insert(args.end(), command.begin(), command.end());
  EngineRun run;
  auto child = ChildProcess::start("/bin/sh", args);
  if (!child) {
    run.failure = child.error();
    return run;
  }
  RunEnd end = child.value().wait_while_working(ENGINE_RUN_PATIENCE);
  run.status = end.exit_code;
  run.verdict = std::move(end.verdict);
  run.out = whole(files.out);
  run.err = whole(files.err);
  return run;
}

}  // namespace korvex_testing
