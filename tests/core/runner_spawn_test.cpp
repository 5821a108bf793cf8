// Starting a runner program: it gets the descriptors it is handed, as the numbers it is handed
// them under, and none other of ours, even those open without close-on-exec (a web server's
// sockets), which module code could otherwise write to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "remote/runner_process.h"

namespace gaugehost {
namespace {

TEST(SpawnRunner, HandsOverOnlyTheDescriptorsItIsGiven) {
  int given[2], kept[2];
  ASSERT_EQ(pipe(given), 0);
  ASSERT_EQ(pipe(kept), 0);
  // Well above the numbers the runner is handed, and inheritable.
  const int open_here = fcntl(kept[0], F_DUPFD, 40);
  ASSERT_GE(open_here, 40);
  const std::string check = "test -e /proc/self/fd/3 && ! test -e /proc/self/fd/" + std::to_string(open_here);
  const int pid = spawn_runner("/bin/sh", {"-c", check}, {{given[0], 3}});
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the runner saw descriptor " << open_here;
  for (const int fd : {given[0], given[1], kept[0], kept[1], open_here}) close(fd);
}

}  // namespace
}  // namespace gaugehost
