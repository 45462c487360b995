#include "game/game_pipe_posix.h"

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "testkit/game/game_pipe_test_client.h"
#include "testkit/platform/scoped_env.h"

extern char** environ;

namespace kova::game {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;

class UnixGamePipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kova-pipe-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

std::set<int> OpenDescriptors() {
  std::set<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    fds.insert(std::stoi(entry.path().filename().string()));
  }
  return fds;
}

// Connects from a child that runs as `uid`; its exit code: 0 refused by the system,
// 1 connected and then closed by the server, 2 connected and kept (for 5 s).
int ConnectAsUser(const fs::path& path, uid_t uid) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls here: the parent has threads.
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(9);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ::_exit(errno == EACCES ? 0 : 8);
    }
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    char byte;
    ::_exit(::recv(fd, &byte, 1, 0) == 0 ? 1 : 2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes `folder` from a child that runs as `uid`: 0, or the errno of the failure.
int MakeFolderAsUser(const fs::path& folder, uid_t uid) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(255);
    ::_exit(::mkdir(folder.c_str(), 0777) == 0 ? 0 : errno);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(UnixGamePipeTest, FolderAndSocketArePrivate) {
  const fs::path folder = root_ / "pipes";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  auto pipe = UnixGamePipe::Create("kova-launcher-a", folder);
  EXPECT_EQ(ModeOf(folder) & 07777, 0700u);
  EXPECT_TRUE(S_ISSOCK(ModeOf(pipe->Path())));
  EXPECT_EQ(ModeOf(pipe->Path()) & 0777, 0600u);
  pipe->Dispose();
  EXPECT_FALSE(fs::exists(pipe->Path()));
}

TEST_F(UnixGamePipeTest, RefusesAFolderThatIsALinkOrSomeoneElses) {
  const fs::path real = root_ / "real", link = root_ / "link";
  fs::create_directory(real);
  fs::create_directory_symlink(real, link);
  try {
    UnixGamePipe::Create("kova-launcher-a", link);
    ADD_FAILURE() << "a linked folder was used";
  } catch (const IOException& e) {
    EXPECT_EQ(e.Kind(), IoError::kIsLink);
  }
  EXPECT_THROW(UnixGamePipe::Create("../escape", real), ArgumentException);
  EXPECT_THROW(UnixGamePipe::Create("kova-launcher-" + std::string(120, 'a'), real), IOException);

  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  ASSERT_EQ(::chown(real.c_str(), kNobody, kNobody), 0);
  EXPECT_THROW(UnixGamePipe::Create("kova-launcher-a", real), UnauthorizedAccessException);
}

TEST_F(UnixGamePipeTest, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a client as another user";
  const fs::path folder = root_ / "pipes";
  auto pipe = UnixGamePipe::Create("kova-launcher-a", folder);
  // The private folder stops the other user at the door.
  EXPECT_EQ(ConnectAsUser(pipe->Path(), kNobody), 0);

  // With the door open, the pipe itself turns the other user away and keeps waiting.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(pipe->Path().c_str(), 0777), 0);
  std::jthread waiter([&] { pipe->WaitForConnectionAsync({}); });
  EXPECT_EQ(ConnectAsUser(pipe->Path(), kNobody), 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, pipe->Path().c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  waiter.join();
  EXPECT_EQ(pipe->ClientProcessId(), static_cast<std::uint32_t>(::getpid()));
  ::close(fd);
}

// Without a runtime folder the pipes live in the per-user data folder, where another user cannot
// make a name first (in a shared temporary folder they could, and every start would then fail).
TEST_F(UnixGamePipeTest, AnotherUserCannotTakeTheFolderFirst) {
  // A home as the system makes it: others may enter and read, not write.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  const fs::path data = root_ / "share";
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  testkit::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  testkit::ScopedEnv data_home("XDG_DATA_HOME", data.string());
  const fs::path folder = DefaultGamePipeFolder();
  EXPECT_EQ(folder.parent_path().parent_path(), data);

  if (::geteuid() == 0) {
    // Another user tries to make the folder, or any name beside it, before the launcher.
    fs::path above = folder.parent_path();
    while (!fs::exists(above)) above = above.parent_path();
    const fs::path beside = above / (root_.filename().string() + "-taken");
    EXPECT_NE(MakeFolderAsUser(folder, kNobody), 0);
    EXPECT_EQ(MakeFolderAsUser(beside, kNobody), EACCES);
    fs::remove(beside);
  }
  auto pipe = UnixGamePipe::Create("kova-launcher-a", folder);
  EXPECT_EQ(pipe->Path(), GamePipePath("kova-launcher-a"));
  EXPECT_EQ(ModeOf(folder) & 07777, 0700u);
  EXPECT_EQ(ModeOf(folder.parent_path()) & 07777, 0700u);
}

// A folder above the pipe folder that someone else may change (write to without the sticky bit,
// or own) could have the pipe folder moved away and another put in its place: refused. A sticky
// shared folder, where each may move only their own entries, and a folder only its owner may
// write are fine.
TEST_F(UnixGamePipeTest, RefusesAFolderBelowOneThatOthersMayChange) {
  struct Case {
    mode_t mode;
    bool others_own_it;
    bool refused;
  };
  const std::vector<Case> cases = {
      {0777, false, true}, {0775, false, true}, {01777, false, false}, {0755, false, false},
      {0755, true, true},  {01777, true, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode << (c.others_own_it ? " theirs" : ""));
    if (c.others_own_it && ::geteuid() != 0) continue;  // only root can give a folder away
    const fs::path shared = root_ / ("shared-" + std::to_string(i));
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
    if (c.others_own_it) {
      ASSERT_EQ(::chown(shared.c_str(), kNobody, kNobody), 0);
    }
    const fs::path folder = shared / "deeper" / "kova-launcher";
    if (c.refused) {
      EXPECT_THROW(UnixGamePipe::Create("kova-launcher-a", folder), UnauthorizedAccessException);
      EXPECT_FALSE(fs::exists(shared / "deeper"));
    } else {
      EXPECT_NO_THROW(UnixGamePipe::Create("kova-launcher-a", folder));
    }
  }
  // Through a link, the folders where the link leads are the ones checked.
  const fs::path open = root_ / "open";
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  fs::create_directory_symlink(open, root_ / "tidy");
  EXPECT_THROW(UnixGamePipe::Create("kova-launcher-a", root_ / "tidy" / "kova-launcher"),
               UnauthorizedAccessException);

  // The folders as written are checked too: a link is only as safe as the folder that holds it,
  // however good the folder it leads to now, and one that another user owns may be pointed
  // elsewhere by them even in a sticky folder.
  const fs::path good = root_ / "good";
  ASSERT_EQ(::mkdir(good.c_str(), 0700), 0);
  const std::vector<Case> links = {
      {0777, false, true}, {0775, false, true}, {01777, false, false}, {01777, true, true}};
  for (std::size_t i = 0; i < links.size(); ++i) {
    const Case& c = links[i];
    SCOPED_TRACE(::testing::Message()
                 << "link in " << std::oct << c.mode << (c.others_own_it ? ", theirs" : ""));
    if (c.others_own_it && ::geteuid() != 0) continue;  // only root can give a link away
    const fs::path holder = root_ / ("links-" + std::to_string(i));
    ASSERT_EQ(::mkdir(holder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(holder.c_str(), c.mode), 0);
    fs::create_directory_symlink(good, holder / "link");
    if (c.others_own_it) {
      ASSERT_EQ(::lchown((holder / "link").c_str(), kNobody, kNobody), 0);
    }
    const std::string name = "kova-launcher-" + std::to_string(i);
    if (c.refused) {
      EXPECT_THROW(UnixGamePipe::Create("kova-launcher-a", holder / "link" / name),
                   UnauthorizedAccessException);
      EXPECT_FALSE(fs::exists(good / name));
    } else {
      EXPECT_NO_THROW(UnixGamePipe::Create("kova-launcher-a", holder / "link" / name));
    }
  }
}

// XDG_RUNTIME_DIR is used only when it is the user's own private folder; pointed at a shared
// folder (or one someone else owns) the pipes live in the per-user data folder instead, so the
// player can still play.
TEST_F(UnixGamePipeTest, ARuntimeFolderThatIsNotTheUsersOwnIsNotUsed) {
  const fs::path data = root_ / "share";
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  testkit::ScopedEnv data_home("XDG_DATA_HOME", data.string());
  const fs::path fallback = data / "Telvora" / "pipes";
  const fs::path own = root_ / "runtime", shared = root_ / "shared", wide = root_ / "wide";
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(wide.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(wide.c_str(), 0770), 0);
  fs::create_directory_symlink(own, root_ / "runtime-link");
  const std::vector<std::pair<fs::path, fs::path>> cases = {
      {own, own / "kova-launcher"},
      {shared, fallback},
      {wide, fallback},
      {"/tmp", fallback},
      {root_ / "runtime-link", fallback},
      {root_ / "missing", fallback},
  };
  for (const auto& [runtime, expected] : cases) {
    testkit::ScopedEnv variable("XDG_RUNTIME_DIR", runtime.string());
    EXPECT_EQ(DefaultGamePipeFolder(), expected) << runtime;
  }
  testkit::ScopedEnv variable("XDG_RUNTIME_DIR", shared.string());
  auto pipe = UnixGamePipe::Create("kova-launcher-a", DefaultGamePipeFolder());
  EXPECT_EQ(pipe->Path(), fallback / "kova-launcher-a");

  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
  testkit::ScopedEnv theirs("XDG_RUNTIME_DIR", own.string());
  EXPECT_EQ(DefaultGamePipeFolder(), fallback);
}

TEST_F(UnixGamePipeTest, NoDescriptorReachesAChild) {
  const std::set<int> before = OpenDescriptors();
  auto pipe = testing::MakeSystemPipe(testing::UniquePipeName());
  // The test's client is close-on-exec too, so every new descriptor must stay behind.
  auto client = pipe.connect();
  pipe.server->WaitForConnectionAsync({});
  std::string fds;
  for (int fd : OpenDescriptors()) {
    if (!before.contains(fd)) fds += std::to_string(fd) + " ";
  }
  ASSERT_FALSE(fds.empty());
  const std::string script =
      "for f in " + fds + "; do [ -e /proc/$$/fd/$f ] && exit 1; done; exit 0";
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "inherited among: " << fds;
}

}  // namespace
}  // namespace kova::game
