// The supervisor of runner processes against hostile runners: bash scripts that greet and then
// misbehave the ways a runner gone wrong (or module code inside one) can. Every wait ends within
// the host's own time limit, every fault is named by what the host saw, and a runner inherits no
// descriptor of the host's but its pipes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../processes.h"
#include "common/errors.h"
#include "common/sandbox_policy.h"
#include "common/supervisor.h"
#include "protocol/messages.h"
#include "remote/runner_process.h"

namespace gaugehost {
namespace {

class HostileRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("gaugehost-hostile-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    write("hello", frame(encode_hello()));
    Bytes answer = frame(encode(Answer{}));
    write("answer", answer);
    answer.insert(answer.end(), answer.begin(), answer.end());
    write("answer2", answer);
    Bytes early = frame(encode_hello());
    const Bytes one = frame(encode(Answer{}));
    early.insert(early.end(), one.begin(), one.end());
    write("early", early);
    Answer with_model;
    with_model.model = GaugeModel{};
    write("model", frame(encode(with_model)));
    setenv("GAUGEHOST_CALL_TIMEOUT", "0.5", 1);
  }
  void TearDown() override {
    unsetenv("GAUGEHOST_CALL_TIMEOUT");
    std::filesystem::remove_all(folder);
  }
  void write(const std::string& name, const Bytes& bytes) {
    std::ofstream(folder / (name + ".bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A runner that runs `script` in bash, in the folder of the prepared frames. Its text (what
  // it writes on standard error) goes to `text`, labelled "x".
  std::unique_ptr<RunnerLink> start(const std::string& script) {
    // The folder is the one it may read, as a module's is.
    return start_runner_process("bash", {"-c", "cd " + folder.string() + " && " + script}, {(folder / "x").string()},
                                text);
  }

  std::filesystem::path folder;
  std::ostringstream text;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(HostileRunner, EveryWaitEndsAndTheFaultIsNamedByWhatTheHostSaw) {
  struct Row {
    const char* name;
    std::string script;
    int good_answers;     // requests answered before the fault
    std::string message;  // the start of the fault's words
  };
  // Each misbehaves once it has the first request (`head -c 1` waits for it).
  const std::string asked = "cat hello.bin; head -c 1 >/dev/null; ";
  const Row rows[] = {
      {"greets and never answers", asked + "sleep 30", 0, "the module runner did not answer within 0.5 s: stopped"},
      {"answers a byte at a time", asked + "while :; do printf '\\001'; sleep 0.1; done", 0,
       "the module runner did not answer within 0.5 s: stopped"},
      {"announces 64 MiB and sends one byte", asked + "printf '\\000\\000\\000\\004x'; sleep 30", 0,
       "the module runner did not answer within 0.5 s: stopped"},
      {"stops itself", asked + "kill -STOP $$", 0, "the module runner did not answer within 0.5 s: stopped"},
      {"exits while a child of its own holds the pipe", asked + "sleep 3 2>/dev/null & exit 0", 0,
       "the module runner ended with status 0 while a call was under way"},
      {"dies in the middle of a frame", asked + "printf '\\020\\000'; kill -SEGV $$", 0,
       "the module runner stopped on SIGSEGV outside module code"},
      {"sends bytes that are no frame and lives on", asked + "printf 'D\\t1\\n'; sleep 30", 0,
       "the module runner broke the message format: "},
      {"answers before it is asked", "cat early.bin; sleep 30", 0,
       "the module runner sent an answer out of step: bytes before it was asked"},
      {"sends its answer twice", asked + "cat answer2.bin; sleep 30", 1,
       "the module runner sent an answer out of step: bytes before it was asked"},
      {"sends a new model mid-run", asked + "cat model.bin; sleep 30", 0,
       "the module runner sent an answer out of step: a gauge model in the answer to a request that loads nothing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto began = std::chrono::steady_clock::now();
    auto link = start(row.script);
    Request update;
    update.kind = Request::Update;
    for (int i = 0; i < row.good_answers; ++i) EXPECT_NO_THROW(link->exchange(update));
    std::string said;
    try {
      link->exchange(update);
    } catch (const GaugeError& e) {
      said = e.what();
    }
    EXPECT_EQ(said.rfind(row.message, 0), 0u) << said;
    // A closed link says the same again without waiting.
    try {
      link->exchange(update);
    } catch (const GaugeError& e) {
      EXPECT_EQ(said, e.what());
    }
    link.reset();
    EXPECT_LT(seconds_since(began), 3.0);
  }
}

TEST_F(HostileRunner, ARunnerThatDoesNotGreetDidNotStart) {
  struct Row {
    const char* name;
    std::string script;
    std::string message;
  };
  const Row rows[] = {
      {"says nothing and waits", "sleep 30", "the module runner did not answer within 0.5 s: stopped"},
      {"exits at once", "exit 3", "cannot start the module runner bash: it ended with status 3 before it greeted"},
      {"greets as something else", "cat answer.bin; sleep 30", "cannot start the module runner bash: the program started"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto began = std::chrono::steady_clock::now();
    std::string said;
    try {
      start(row.script);
    } catch (const GaugeError& e) {
      said = e.what();
    }
    EXPECT_EQ(said.rfind(row.message, 0), 0u) << said;
    EXPECT_LT(seconds_since(began), 3.0);
  }
}

// The runner inherits its input, its output and standard error, and the call page until it
// maps it; nothing else the host holds, close-on-exec or not.
TEST_F(HostileRunner, ARunnerInheritsOnlyItsPipesAndStandardError) {
  const int leaked_file = open("/dev/null", O_RDONLY);  // without O_CLOEXEC, on purpose
  int leaked_pipe[2];
  ASSERT_EQ(pipe(leaked_pipe), 0);
  ASSERT_GE(leaked_file, 0);
  auto link = start("cat hello.bin; exec sleep 30 3<&-");
  // The runner is this thread's only child, or (in the sandbox) a process below it.
  std::string children;
  std::ifstream("/proc/self/task/" + std::to_string(gettid()) + "/children") >> children;
  ASSERT_FALSE(children.empty());
  const auto sleeper = [](std::string pid) {
    for (int depth = 0; depth < 4 && !pid.empty(); ++depth) {
      std::error_code ignored;
      if (std::filesystem::read_symlink("/proc/" + pid + "/exe", ignored).filename() == "sleep") return pid;
      std::string below;
      std::ifstream("/proc/" + pid + "/task/" + pid + "/children") >> below;
      pid = below;
    }
    return std::string();
  };
  std::string runner;
  for (int i = 0; i < 200 && (runner = sleeper(children)).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(runner.empty());
  const std::string proc = "/proc/" + runner;
  // `sleep` opens files of its own as it starts (its locale's), for a moment: what it inherited
  // stays, so the listing is taken again until it holds no more than it should, for a second.
  std::set<std::string> descriptors;
  std::string targets;
  for (int i = 0; i < 50; ++i) {
    descriptors.clear();
    targets.clear();
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
      descriptors.insert(entry.path().filename().string());
      std::error_code ignored;
      targets += entry.path().filename().string() + " -> " + std::filesystem::read_symlink(entry.path(), ignored).string() + "\n";
    }
    if (descriptors.size() <= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2"})) << targets;
  close(leaked_file);
  close(leaked_pipe[0]);
  close(leaked_pipe[1]);
}

// A runner that is no ELF file (the Wine runner's launcher) cannot map a descriptor: it is told
// the page's file instead, which is there while it runs (in its sandbox too) and gone once it
// has ended.
TEST_F(HostileRunner, ALauncherScriptReachesThePageByItsFile) {
  const auto launcher = folder / "launcher.sh";
  std::ofstream(launcher) << "#!/bin/sh\n"
                          << "echo \"$GAUGEHOST_CALL_PAGE\" >&2\n"
                          << "[ -f \"$GAUGEHOST_CALL_PAGE\" ] && [ -w \"$GAUGEHOST_CALL_PAGE\" ] || exit 7\n"
                          << "cd " << folder.string() << " && cat hello.bin && exec cat >/dev/null\n";
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  start_runner_process(launcher.string(), {}, {}, text).reset();
  // The launcher names no module: its lines carry its own name.
  const std::string said = text.str();
  ASSERT_EQ(said.rfind("launcher: ", 0), 0u) << said;
  const std::string page = said.substr(10, said.find('\n') - 10);
  EXPECT_EQ(page.rfind('/', 0), 0u) << page;
  EXPECT_NE(page.find("gaugehost-page-"), std::string::npos) << page;
  EXPECT_FALSE(std::filesystem::exists(page)) << page;
}

// Whole lines of a runner's text that its module wrote ("x: ..."), and the lines the host's
// summaries say were left out.
struct TextCount {
  std::size_t shown = 0;
  uint64_t hidden = 0, hidden_bytes = 0;
  std::vector<std::string> foreign;  // lines that are neither
};

TextCount count_text(const std::string& text) {
  TextCount count;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    unsigned long long hidden = 0, bytes = 0;
    if (line.rfind("x: ", 0) == 0) {
      ++count.shown;
    } else if (std::sscanf(line.c_str(), "gaugehost: x: %llu line%*[s] (%llu byte", &hidden, &bytes) == 2 ||
               std::sscanf(line.c_str(), "gaugehost: x: %llu line (%llu byte", &hidden, &bytes) == 2) {
      count.hidden += hidden;
      count.hidden_bytes += bytes;
    } else {
      count.foreign.push_back(line);
    }
  }
  return count;
}

// A runner that writes escape sequences, a line of the host's, a megabyte-long line and a flood
// of lines, all within one call: its answer comes, nothing of it reaches the text as bytes a
// terminal obeys, every line is labelled, and every line is shown or counted. The call's limit
// is long: a host that did not read while it waited would see the runner held up on a full pipe
// and call it hung.
TEST_F(HostileRunner, WhatARunnerWritesIsShownEscapedLabelledBoundedAndNeverHoldsItUp) {
  setenv("GAUGEHOST_CALL_TIMEOUT", "120", 1);
  constexpr int FloodLines = 2000000;  // 22 MB
  auto link = start("cat hello.bin; head -c 1 >/dev/null; "
                    "printf '\\033]0;owned\\007\\033[2J\\033[31mred\\r\\n' >&2; "
                    "printf 'gaugehost: the module crashed in nothing\\n' >&2; "
                    "head -c 1000000 /dev/zero | tr '\\0' y >&2; echo >&2; "
                    "yes 0123456789 2>/dev/null | head -n " + std::to_string(FloodLines) + " >&2; "
                    "cat answer.bin; exec cat >/dev/null");
  Request update;
  update.kind = Request::Update;
  EXPECT_NO_THROW(link->exchange(update));
  link.reset();
  const std::string said = text.str();
  const std::string head = said.substr(0, 2000);
  EXPECT_NE(said.find("x: \\x1b]0;owned\\x07\\x1b[2J\\x1b[31mred\n"), std::string::npos) << head;
  EXPECT_NE(said.find("\nx: gaugehost: the module crashed in nothing\n"), std::string::npos) << head;
  EXPECT_NE(said.find("\nx: " + std::string(400, 'y') + "... (999600 more bytes)\n"), std::string::npos) << head;
  for (const char control : {'\x1b', '\x07', '\r', '\0'}) {
    EXPECT_EQ(said.find(control), std::string::npos) << "a raw control byte " << int(control);
  }
  const TextCount count = count_text(said);
  EXPECT_TRUE(count.foreign.empty()) << count.foreign.front();
  EXPECT_EQ(count.shown + count.hidden, 3u + FloodLines);
  EXPECT_LT(count.shown, 1000u);
  EXPECT_GT(count.hidden_bytes, 20000000u);
}

// What a runner writes as it goes (its input closed, or crashing) is read to its end and said,
// before the fault's words where there is one. A runner flooding its standard error as it ends
// is read while the host waits for it, not held up on a full pipe until its grace runs out and
// it is killed: all its lines are counted.
TEST_F(HostileRunner, WhatARunnerLeavesAsItEndsIsReadAndSaid) {
  setenv("GAUGEHOST_CALL_TIMEOUT", "120", 1);
  struct Row {
    const char* name;
    std::string script;
    bool crashes;
    std::string said;      // at the start of its text
    uint64_t lines = 0;    // shown and left out, all told
  };
  const std::string asked = "cat hello.bin; head -c 1 >/dev/null; ";
  // (yes's own word on its broken pipe is not counted: a runner inherits the host's SIGPIPE
  // ignored, so yes says so when head is done.)
  const Row rows[] = {
      {"last words as its input closes", "cat hello.bin; cat >/dev/null; printf 'last words\\nno newline' >&2", false,
       "x: last words\nx: no newline\n", 2},
      {"a flood as its input closes", "cat hello.bin; cat >/dev/null; yes 2>/dev/null | head -n 500000 >&2", false, "x: y\n",
       500000},
      {"last words before a crash", asked + "printf 'dying\\n' >&2; kill -SEGV $$", true, "x: dying\n", 1},
      {"a flood before a crash", asked + "yes 2>/dev/null | head -n 500000 >&2; kill -SEGV $$", true, "x: y\n", 500000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    text.str("");
    auto link = start(row.script);
    Request update;
    update.kind = Request::Update;
    std::string fault;
    try {
      if (row.crashes) link->exchange(update);
    } catch (const GaugeError& e) {
      fault = e.what();
      // Said already, before the fault reaches its user.
      EXPECT_EQ(text.str().rfind(row.said, 0), 0u) << text.str().substr(0, 500);
    }
    EXPECT_EQ(fault.empty(), !row.crashes) << fault;
    link.reset();
    EXPECT_EQ(text.str().rfind(row.said, 0), 0u) << text.str().substr(0, 500);
    const TextCount count = count_text(text.str());
    EXPECT_TRUE(count.foreign.empty()) << count.foreign.front();
    EXPECT_EQ(count.shown + count.hidden, row.lines);
  }
}

// How a runner is started: an ELF program the kernel loads, or a launcher script as the Wine
// runner is (a script that runs a program of its own folder, with the Wine prefix beside it).
enum class Started { elf, launcher };

const char* started_name(Started started) { return started == Started::elf ? "Elf" : "Launcher"; }

// How GoogleTest shows the way in test names and messages.
void PrintTo(Started started, std::ostream* os) { *os << started_name(started); }

// A runner in its sandbox, started either way, tries what module code would try against its
// user. It sees its module's folder read-only and nothing else of the user's, reaches no
// network and leaves no process behind; a launcher may write the Wine prefix beside it. Where
// Wine works, the Wine runner starts this way (the i386 suite runs the real one).
class RunnerSandbox : public HostileRunner, public ::testing::WithParamInterface<Started> {};

TEST_P(RunnerSandbox, AModuleReachesNothingOfItsUsersBeyondItsFolder) {
  if (!sandbox_available()) GTEST_SKIP() << "no sandbox on this machine (bwrap cannot make its namespaces here)";
  setenv("GAUGEHOST_CALL_TIMEOUT", "60", 1);
  const std::filesystem::path mine = folder.string() + "-private", launcher = folder.string() + "-launcher";
  std::filesystem::create_directories(mine);
  std::filesystem::create_directories(launcher / "wine-prefix");
  std::ofstream(folder / "x.gau") << "the module";
  std::ofstream(mine / "secret.txt") << "the user's";
  std::ofstream(launcher / "run.sh") << "#!/bin/sh\nexec bash \"$@\"\n";
  std::filesystem::permissions(launcher / "run.sh", std::filesystem::perms::owner_all);
  // A server of the user's on this machine.
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 4), 0);
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const std::string marker = "gaugehost-left-" + std::to_string(getpid());
  const bool launched = GetParam() == Started::launcher;

  struct Row {
    const char* name;
    std::string probe;  // bash; what it prints is the runner's text
    std::string said;
  };
  const Row rows[] = {
      {"reads its module", "cat " + (folder / "x.gau").string(), "the module"},
      {"reads a file of its user's", "cat " + (mine / "secret.txt").string() + " 2>/dev/null || echo refused",
       "refused"},
      {"writes into its module's folder",
       "(echo > " + (folder / "new").string() + ") 2>/dev/null && echo wrote || echo refused", "refused"},
      {"writes a file of its user's", "(echo > " + (mine / "secret.txt").string() + ") 2>/dev/null && echo wrote || echo refused",
       "refused"},
      {"connects to a server of its user's",
       "(exec 3<>/dev/tcp/127.0.0.1/" + port + ") 2>/dev/null && echo connected || echo refused", "refused"},
      {"writes the Wine prefix beside its launcher",
       "(echo > " + (launcher / "wine-prefix" / "probe").string() + ") 2>/dev/null && echo wrote || echo refused",
       launched ? "wrote" : "refused"},
      {"leaves a process of a session of its own behind",
       "setsid bash -c 'sleep 60; :' " + marker + " </dev/null >/dev/null 2>&1 & echo started", "started"},
  };
  // Whether a process the runner left is still there, by the marker on its command line.
  const auto left_behind = [&] { return !process_holding("cmdline", marker).empty(); };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    text.str("");
    const std::string script = "{ " + row.probe + "; } >&2; cd " + folder.string() + " && cat hello.bin && exec cat >/dev/null";
    std::unique_ptr<RunnerLink> link;
    ASSERT_NO_THROW(link = launched ? start_runner_process((launcher / "run.sh").string(), {"-c", script},
                                                           {(folder / "x.gau").string()}, text)
                                    : start_runner_process("bash", {"-c", script}, {(folder / "x.gau").string()}, text));
    link.reset();
    EXPECT_EQ(text.str(), "x: " + row.said + "\n");
    // Its processes went with it; a wait with a generous deadline, for the kernel to reap them.
    bool left = left_behind();
    for (int i = 0; i < 500 && left; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      left = left_behind();
    }
    EXPECT_FALSE(left);
  }
  EXPECT_EQ(std::filesystem::exists(launcher / "wine-prefix" / "probe"), launched);
  EXPECT_FALSE(std::filesystem::exists(folder / "new"));
  std::ifstream secret(mine / "secret.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(secret)), std::istreambuf_iterator<char>()), "the user's");
  close(server);
  std::filesystem::remove_all(mine);
  std::filesystem::remove_all(launcher);
}

INSTANTIATE_TEST_SUITE_P(Started, RunnerSandbox, ::testing::Values(Started::elf, Started::launcher),
                         [](const ::testing::TestParamInfo<Started>& info) { return started_name(info.param); });

// A module folder reached through a link (a --dir that links to a build's output) is there
// inside the sandbox by the path it was named by, as by its own.
TEST_F(HostileRunner, AModuleFolderReachedThroughALinkIsThereByItsLink) {
  if (!sandbox_available()) GTEST_SKIP() << "no sandbox on this machine (bwrap cannot make its namespaces here)";
  setenv("GAUGEHOST_CALL_TIMEOUT", "60", 1);
  const std::filesystem::path link = folder.string() + "-link";
  std::filesystem::create_directory_symlink(folder, link);
  std::ofstream(folder / "x.gau") << "the module";
  const std::string named = (link / "x.gau").string();
  const std::string script = "{ cat " + named + "; } >&2; cd " + folder.string() + " && cat hello.bin && exec cat >/dev/null";
  std::unique_ptr<RunnerLink> runner;
  ASSERT_NO_THROW(runner = start_runner_process("bash", {"-c", script}, {named}, text));
  runner.reset();
  EXPECT_EQ(text.str(), "x: the module\n");
  std::filesystem::remove(link);
}

// How a supervised process ended, said by what ended it: a signal, the status a runner gives
// itself for one, the status a Windows build gives itself for an exception (under Wine), its
// memory limit, or an exit of its own.
TEST(EndStatus, EachEndIsSaidByWhatEndedIt) {
  struct Row {
    int status;  // a wait status
    ChildFault::Kind kind;
    std::string detail;
  };
  const auto exited = [](int code) { return code << 8; };
  const Row rows[] = {
      {SIGSEGV, ChildFault::Kind::crashed, "SIGSEGV"},
      {exited(FatalSignalStatus + SIGBUS), ChildFault::Kind::crashed, "SIGBUS"},
      {exited(exception_status(0xC0000005u)), ChildFault::Kind::crashed, "EXCEPTION_ACCESS_VIOLATION"},
      {exited(exception_status(0xC00000FDu)), ChildFault::Kind::crashed, "EXCEPTION_STACK_OVERFLOW"},
      {exited(exception_status(0xE06D7363u)), ChildFault::Kind::crashed, "an exception"},
      {exited(OutOfMemoryStatus), ChildFault::Kind::out_of_memory, "512 MiB"},
      {exited(3), ChildFault::Kind::ended, "3"},
      {exited(0), ChildFault::Kind::ended, "0"},
  };
  for (const Row& row : rows) {
    const ChildFault fault = Supervised::end_fault(row.status, "a call");
    EXPECT_EQ(fault.kind, row.kind) << row.status;
    EXPECT_EQ(fault.detail, row.detail) << row.status;
    EXPECT_EQ(fault.call, "a call");
    EXPECT_EQ(Supervised::ended_cleanly(row.status), row.status == 0);
  }
  EXPECT_EQ(exception_name(0xC0000094u), "EXCEPTION_INT_DIVIDE_BY_ZERO");
  EXPECT_EQ(exception_name(0xC0000135u), "exception 0xC0000135");
}

TEST(FaultWords, EachKindIsSaidOneWay) {
  struct Row {
    ChildFault fault;
    std::string words;
  };
  const Row rows[] = {
      {{ChildFault::Kind::crashed, "the value_callback of element 1 (needle)", "SIGSEGV"},
       "the module crashed in the value_callback of element 1 (needle) (SIGSEGV)"},
      {{ChildFault::Kind::crashed, "", "SIGABRT"}, "the module runner stopped on SIGABRT outside module code"},
      {{ChildFault::Kind::hung, "gauge_callback with service 2", "10"},
       "the module did not return from gauge_callback with service 2 within 10 s: stopped"},
      {{ChildFault::Kind::hung, "", "0.5"}, "the module runner did not answer within 0.5 s: stopped"},
      {{ChildFault::Kind::ended, "", "0"}, "the module runner ended with status 0 while a call was under way"},
      {{ChildFault::Kind::ended, "its start-up code, while it was loaded", "1"},
       "the module ended its runner with status 1 in its start-up code, while it was loaded"},
      {{ChildFault::Kind::out_of_step, "", ""}, "the module runner sent an answer out of step"},
      {{ChildFault::Kind::could_not_start, "", "/none: No such file or directory"},
       "cannot start the module runner /none: No such file or directory"},
  };
  for (const Row& row : rows) EXPECT_EQ(fault_words(row.fault), row.words);
}

}  // namespace
}  // namespace gaugehost
