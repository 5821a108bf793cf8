// The supervisor of runner processes against hostile runners: bash scripts that greet and then
// misbehave the ways a runner gone wrong (or module code inside one) can. Every wait ends within
// the host's own time limit, every fault is named by what the host saw, and a runner inherits no
// descriptor of the host's but its pipes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "common/errors.h"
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
  // A runner that runs `script` in bash, in the folder of the prepared frames.
  std::unique_ptr<RunnerLink> start(const std::string& script) {
    // The folder is the one it may read, as a module's is.
    return start_runner_process("bash", {"-c", "cd " + folder.string() + " && " + script}, {(folder / "x").string()});
  }

  std::filesystem::path folder;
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
// the page's file instead, which is there while it runs and gone once it has ended.
TEST_F(HostileRunner, ALauncherScriptReachesThePageByItsFile) {
  const auto launcher = folder / "launcher.sh";
  std::ofstream(launcher) << "#!/bin/sh\n"
                          << "echo \"$GAUGEHOST_CALL_PAGE\" >" << (folder / "page.txt").string() << "\n"
                          << "[ -f \"$GAUGEHOST_CALL_PAGE\" ] && [ -w \"$GAUGEHOST_CALL_PAGE\" ] || exit 7\n"
                          << "cd " << folder.string() << " && cat hello.bin && exec cat >/dev/null\n";
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  start_runner_process(launcher.string(), {}, {}).reset();
  std::string page;
  std::ifstream(folder / "page.txt") >> page;
  EXPECT_EQ(page.rfind('/', 0), 0u) << page;
  EXPECT_NE(page.find("gaugehost-page-"), std::string::npos) << page;
  EXPECT_FALSE(std::filesystem::exists(page)) << page;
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
