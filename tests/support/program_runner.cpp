/*
 * Gives tests a scratch directory, a way to run a program in it and helpers to read what the run
 * left behind. run_program hands the configured executable to run_executable, which forks, points
 * both output streams of the child at one pipe, reads that pipe until it closes and then reaps the
 * child for its status and peak memory. The captured text can go on to split_lines or
 * newmark_energy_made_share.
 */
#include "support/program_runner.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kor_test {

temp_dir::temp_dir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto p = base / ("korvane-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

temp_dir::~temp_dir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path temp_dir::write(const std::string& name, const std::string& text) const {
  auto p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << text;
  return p;
}

program_result run_program(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  return run_executable(KOR_EXE_PATH, args, cwd);
}

program_result run_executable(const std::string& exe, const std::vector<std::string>& args,
                              const std::filesystem::path& cwd) {
  int pipefd[2];
  if (pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    dup2(pipefd[1], STDERR_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    std::string exe_copy = exe;
    argv.push_back(exe_copy.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe_copy.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its copy of the write end, or read would not see end of file. Reading to
  // the end before waiting keeps a child with much output from blocking on a full pipe.
  close(pipefd[1]);
  program_result r;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
    r.out.append(buf, static_cast<std::size_t>(n));
  close(pipefd[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.peak_rss_kib = usage.ru_maxrss; // kilobytes on Linux
  // A child ended by a signal reports 128 plus the signal number, as shells do: SIGKILL, 9, gives
  // 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // A last line without a newline still counts, while a final newline adds no empty line.
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

double newmark_energy_made_share(const std::string& out) {
  const std::string key = "energy balance: largest energy made ";
  const std::size_t at = out.find(key);
  if (at == std::string::npos) return -1.0;
  std::size_t used = 0;
  const double made = std::stod(out.substr(at + key.size()), &used);
  // used is the number of characters stod consumed, so the search goes on right behind the first
  // number.
  const std::size_t of = out.find(" of ", at + key.size() + used);
  if (of == std::string::npos) return -1.0;
  const double scale = std::stod(out.substr(of + 4));
  return scale > 0.0 ? made / scale : made;
}

} // namespace kor_test
