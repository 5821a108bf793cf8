// What a supervised process may reach on Linux (sandbox_policy.h): the bwrap words of its
// sandbox, whether the machine can make one, and the status bwrap passes back.
#if !defined(_WIN32)

#include "common/sandbox_policy.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "common/child_fault.h"

extern char** environ;

namespace gaugehost {

namespace {

// The folder of `path`, absolute and without links; empty when it has none.
std::string real_folder(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string kept = real;
  std::free(real);
  return kept;
}

std::string real_path(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string kept = real;
  std::free(real);
  return kept;
}

// The folder of `path` as it is named, absolute (from the working folder) and without "." or
// "..", links kept: the path by which the file is reached; empty when it has no folder.
std::string named_folder(const std::string& path) {
  const auto slash = path.rfind('/');
  std::string named = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
  if (named.empty() || named[0] != '/') {
    if (char* here = getcwd(nullptr, 0)) {
      named = std::string(here) + (named.empty() ? "" : "/" + named);
      std::free(here);
    }
  }
  named = std::filesystem::path(named).lexically_normal().string();
  if (named.size() > 1 && named.back() == '/') named.pop_back();
  return named;
}

// Whether bwrap makes its namespaces here: one small try, once.
std::string sandbox_missing() {
  if (const char* set = std::getenv("GAUGEHOST_SANDBOX"); set != nullptr && std::strcmp(set, "off") == 0) {
    return "GAUGEHOST_SANDBOX=off";
  }
  std::vector<std::string> words = sandbox_words("/bin/true", {});
  words.push_back("/bin/true");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, "bwrap", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return "bwrap: " + std::string(std::strerror(failed));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "bwrap cannot make the namespaces it needs";
  return "";
}

}  // namespace

std::vector<std::string> sandbox_words(const std::string& program, const std::vector<std::string>& readable,
                                       bool launcher, const std::string& page) {
  std::vector<std::string> words{"bwrap", "--unshare-user", "--unshare-pid", "--unshare-net", "--unshare-ipc",
                                 "--unshare-uts", "--die-with-parent", "--new-session", "--proc", "/proc", "--dev",
                                 "/dev", "--tmpfs", "/tmp"};
  // The system's programs and libraries; merged-/usr links stay links.
  for (const char* top : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    struct stat info {};
    if (lstat(top, &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      char target[256];
      const ssize_t n = readlink(top, target, sizeof target - 1);
      if (n <= 0) continue;
      words.insert(words.end(), {"--symlink", std::string(target, static_cast<std::size_t>(n)), top});
    } else {
      words.insert(words.end(), {"--ro-bind", top, top});
    }
  }
  words.insert(words.end(), {"--ro-bind-try", "/etc/ld.so.cache", "/etc/ld.so.cache"});
  // A relative module path is read from the working folder, so it exists in the sandbox (empty
  // but for what is bound below).
  if (char* here = getcwd(nullptr, 0)) {
    words.insert(words.end(), {"--dir", here, "--chdir", here});
    std::free(here);
  }
  std::vector<std::string> folders;
  if (const std::string p = real_path(program); !p.empty()) words.insert(words.end(), {"--ro-bind", p, p});
  if (program.find('/') != std::string::npos && program != real_path(program)) {
    // Reached through a link: the link's own path must lead to the file inside too.
    words.insert(words.end(), {"--ro-bind-try", real_path(program), program});
  }
  std::vector<std::pair<std::string, std::string>> named_folders;  // {real folder, its path as named}
  for (const std::string& file : readable) {
    folders.push_back(real_folder(file));
    folders.push_back(real_folder(real_path(file)));
    // A folder reached through a link (a --dir that links to a build's output): the module is
    // named by the link's path, which must lead to the folder inside too.
    if (file.find("/../") == std::string::npos && file.rfind("../", 0) != 0) {
      const std::string named = named_folder(file);
      const std::string real = real_folder(file);
      if (!real.empty() && !named.empty() && named[0] == '/' && named != "/" && named != real) {
        named_folders.emplace_back(real, named);
      }
    }
    // A path that climbs out of a folder ("a/../b") passes through that folder, which must then
    // be there too (empty).
    std::string absolute = file;
    if (absolute.empty() || absolute[0] != '/') {
      if (char* here = getcwd(nullptr, 0)) {
        absolute = std::string(here) + "/" + absolute;
        std::free(here);
      }
    }
    std::string prefix;
    for (std::size_t at = 1; at <= absolute.size();) {
      const std::size_t end = std::min(absolute.find('/', at), absolute.size());
      const std::string part = absolute.substr(at, end - at);
      if (part == ".." && !prefix.empty()) words.insert(words.end(), {"--dir", prefix});
      prefix += "/" + part;
      at = end + 1;
    }
  }
  std::vector<std::pair<std::string, std::string>> launched, writable;  // {source, where inside}
  if (const std::string own = real_folder(real_path(program)); launcher && !own.empty() && own != "/") {
    // The folder of what it launches, where its files are and where the path it was named by
    // leads (a launcher finds its programs by its own $0), with the Wine prefix there.
    const std::string named = named_folder(program);
    std::vector<std::string> places{own};
    if (!named.empty() && named != own && named != "/") places.push_back(named);
    for (const std::string& inside : places) {
      launched.emplace_back(own, inside);
      writable.emplace_back(own + "/wine-prefix", inside + "/wine-prefix");
    }
    words.insert(words.end(), {"--ro-bind", "/etc", "/etc"});
  }
  for (const std::string& folder : folders) {
    if (!folder.empty() && folder != "/") words.insert(words.end(), {"--ro-bind-try", folder, folder});
  }
  for (const auto& [real, named] : named_folders) words.insert(words.end(), {"--ro-bind-try", real, named});
  for (const auto& [source, inside] : launched) words.insert(words.end(), {"--ro-bind", source, inside});
  // Writable ones last, so that no read-only folder bound over them takes it back.
  for (const auto& [source, inside] : writable) words.insert(words.end(), {"--bind-try", source, inside});
  if (!page.empty()) words.insert(words.end(), {"--bind", page, page});
  words.push_back("--");
  return words;
}

bool sandbox_available() {
  static const bool available = [] {
    const std::string missing = sandbox_missing();
    if (!missing.empty()) {
      std::fprintf(stderr, "gaugehost: no sandbox for module runners here: %s; modules run with the limits alone\n",
                   missing.c_str());
    }
    return missing.empty();
  }();
  return available;
}

// bwrap ends with its process's status, and with 128 + the signal when a signal ended it: the
// wait status the process itself would have given. FatalSignalStatus and above are the
// process's own word for a signal, said as it is.
int unwrapped_status(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) > 128 && WEXITSTATUS(status) < FatalSignalStatus) {
    return WEXITSTATUS(status) - 128;  // a wait status of death by that signal
  }
  return status;
}

}  // namespace gaugehost

#endif
