// The safe writer every output file goes through: what each kind of target gets (a regular
// file replaced through an exclusive temporary file, a link followed, a FIFO written directly,
// a file in a folder that takes no new file written in place), what the replacement keeps of
// the old file, and that failures name their cause and leave the target and no temporary file.
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "support/PngBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class SafeWriting : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = TestTempDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(Dir);
  }

  std::vector<std::string> FilesInDir() const {
    std::vector<std::string> Names;
    for (const auto& E : fs::directory_iterator(Dir))
      Names.push_back(E.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  std::string Dir;
};

void Put(const std::string& Path, const std::string& Content) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Content;
}

std::string Get(const std::string& Path) {
  const Bytes B = ReadFileBytes(Path);
  return {B.begin(), B.end()};
}

// A writer of Content.
std::function<void(TStream&)> Writes(const std::string& Content) {
  return [Content](TStream& Out) {
    Out.WriteBuffer(Content.data(), static_cast<int64_t>(Content.size()));
  };
}

// A writer that writes Content and then fails, as a chunk writer may.
std::function<void(TStream&)> WritesThenFails(const std::string& Content) {
  return [Content](TStream& Out) {
    Out.WriteBuffer(Content.data(), static_cast<int64_t>(Content.size()));
    throw Exception("the writer failed");
  };
}

std::string ErrorOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "<nothing raised>";
}

// Runs Body in a forked child (for process-wide settings: limits, mounts, user ids) and
// returns the text it produced, or what ended the child.
std::string InChild(const std::function<std::string()>& Body) {
  int Pipe[2];
  if (pipe(Pipe) != 0)
    return "pipe failed";
  const pid_t Child = fork();
  if (Child == 0) {
    close(Pipe[0]);
    alarm(60);
    std::string Result;
    try {
      Result = Body();
    } catch (const std::exception& E) {
      Result = std::string("unexpected exception: ") + E.what();
    }
    const ssize_t Written = write(Pipe[1], Result.data(), Result.size());
    (void)Written;
    _exit(0);
  }
  close(Pipe[1]);
  std::string Text;
  char Block[1024];
  ssize_t N;
  while ((N = read(Pipe[0], Block, sizeof Block)) > 0)
    Text.append(Block, static_cast<size_t>(N));
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (WIFSIGNALED(Status))
    return "child killed by signal " + std::to_string(WTERMSIG(Status));
  return Text;
}

mode_t ModeOf(const std::string& Path) {
  struct stat St {};
  lstat(Path.c_str(), &St);
  return St.st_mode;
}

} // namespace

// --- Regular files ---------------------------------------------------------------------------

TEST_F(SafeWriting, ReplacesAFileKeepingItsPermissionsAndLeavesNoTemporaryFile) {
  const std::string Path = Dir + "/out.png";
  Put(Path, std::string(5000, 'x'));
  chmod(Path.c_str(), 0640);
  SaveFileSafely(Path, Writes("new content"));
  EXPECT_EQ(Get(Path), "new content");
  EXPECT_EQ(ModeOf(Path) & 07777, 0640u);
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"out.png"});
}

TEST_F(SafeWriting, ANewFileGetsThePermissionsOfAnyNewFile) {
  const mode_t Mask = umask(027);
  SaveFileSafely(Dir + "/new.png", Writes("x"));
  umask(Mask);
  EXPECT_EQ(ModeOf(Dir + "/new.png") & 07777, 0640u);
}

TEST_F(SafeWriting, AFailingWriterLeavesTheOldFileAndNoTemporaryFile) {
  const std::string Path = Dir + "/out.png";
  Put(Path, "the old file");
  EXPECT_EQ(ErrorOf([&] { SaveFileSafely(Path, WritesThenFails(std::string(200000, 'n'))); }),
            "the writer failed");
  EXPECT_EQ(Get(Path), "the old file");
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"out.png"});
}

TEST_F(SafeWriting, ADirectoryIsNotReplaced) {
  fs::create_directory(Dir + "/folder.png");
  EXPECT_EQ(ErrorOf([&] { SaveFileSafely(Dir + "/folder.png", Writes("x")); }),
            "Cannot create file \"" + Dir + "/folder.png\". Is a directory");
  EXPECT_TRUE(fs::is_directory(Dir + "/folder.png"));
}

TEST_F(SafeWriting, TheReplacementKeepsTheOwnerAndGroupWhereTheProcessMaySetThem) {
  if (geteuid() != 0)
    GTEST_SKIP() << "giving a file to another owner needs root";
  const std::string Path = Dir + "/owned.png";
  Put(Path, "old");
  ASSERT_EQ(chown(Path.c_str(), 65534, 65534), 0);
  chmod(Path.c_str(), 0604);
  SaveFileSafely(Path, Writes("new"));
  struct stat St {};
  ASSERT_EQ(stat(Path.c_str(), &St), 0);
  EXPECT_EQ(St.st_uid, 65534u);
  EXPECT_EQ(St.st_gid, 65534u);
  EXPECT_EQ(St.st_mode & 07777, 0604u);
  EXPECT_EQ(Get(Path), "new");
}

// --- Links, FIFOs, standard output -------------------------------------------------------------

TEST_F(SafeWriting, LinksLeadToTheFileThatIsReplacedAndStay) {
  // A chain of two links, the second relative and dangling: the file is made where it leads.
  fs::create_directory(Dir + "/real");
  fs::create_symlink(Dir + "/second.png", Dir + "/first.png");
  fs::create_symlink("real/target.png", Dir + "/second.png");
  SaveFileSafely(Dir + "/first.png", Writes("one"));
  EXPECT_EQ(Get(Dir + "/real/target.png"), "one");

  SaveFileSafely(Dir + "/first.png", Writes("two"));
  EXPECT_TRUE(fs::is_symlink(Dir + "/first.png"));
  EXPECT_TRUE(fs::is_symlink(Dir + "/second.png"));
  EXPECT_EQ(Get(Dir + "/real/target.png"), "two");
  EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"first.png", "real", "second.png"}));
}

TEST_F(SafeWriting, ALinkLoopIsRefused) {
  fs::create_symlink("b.png", Dir + "/a.png");
  fs::create_symlink("a.png", Dir + "/b.png");
  EXPECT_NE(
      ErrorOf([&] { SaveFileSafely(Dir + "/a.png", Writes("x")); }).find(std::strerror(ELOOP)),
      std::string::npos);
  EXPECT_TRUE(fs::is_symlink(Dir + "/a.png"));
}

TEST_F(SafeWriting, AFifoReceivesTheDataAndStaysAFifo) {
  const std::string Path = Dir + "/pipe.png";
  ASSERT_EQ(mkfifo(Path.c_str(), 0600), 0);
  const std::string Content(300000, 'f'); // more than a pipe holds: the reader must drain it
  std::string Received;
  std::thread Reader([&] {
    std::ifstream In(Path, std::ios::binary);
    Received.assign(std::istreambuf_iterator<char>(In), {});
  });
  try {
    SaveFileSafely(Path, Writes(Content));
  } catch (...) {
    close(open(Path.c_str(), O_WRONLY | O_NONBLOCK)); // lets the reader end
    Reader.join();
    throw;
  }
  Reader.join();
  EXPECT_EQ(Received.size(), Content.size());
  EXPECT_EQ(Received, Content);
  EXPECT_TRUE(S_ISFIFO(ModeOf(Path)));
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"pipe.png"});
}

TEST_F(SafeWriting, SaveToHandleWritesEverythingAndLeavesTheDescriptorOpen) {
  const std::string Path = Dir + "/handle.bin";
  const int Handle = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(Handle, 0);
  const std::string Big(200000, 'b'); // passes the stream's buffer
  SaveToHandle(Handle, [&](TStream& Out) {
    Out.WriteBuffer("head", 4);
    Out.WriteBuffer(Big.data(), static_cast<int64_t>(Big.size()));
    Out.WriteBuffer("tail", 4);
  });
  EXPECT_EQ(write(Handle, "!", 1), 1);
  close(Handle);
  EXPECT_EQ(Get(Path), "head" + Big + "tail!");
}

// --- Temporary files -------------------------------------------------------------------------

TEST_F(SafeWriting, ATemporaryFileNeverOpensWhatIsAlreadyAtItsName) {
  // The first name drawn is taken by a link to a file that must stay untouched, the second by
  // a plain file; the third is free.
  const std::string Victim = Dir + "/victim";
  Put(Victim, "precious");
  uint64_t Draws = 0;
  auto Random = [&Draws] { return Draws++; };
  const std::string Prefix = Dir + "/.out.png.";
  fs::create_symlink(Victim, Prefix + "aaaaaaaaaaaa"); // the name of the value 0
  Put(Prefix + "baaaaaaaaaaa", "planted");             // the name of the value 1

  const TTemporaryFile Temp = CreateTemporaryFile(Dir + "/out.png", 0600, Random);
  ASSERT_GE(Temp.Handle, 0) << std::strerror(errno);
  EXPECT_EQ(Temp.Name, Prefix + "caaaaaaaaaaa");
  EXPECT_EQ(write(Temp.Handle, "new", 3), 3);
  close(Temp.Handle);
  EXPECT_EQ(Get(Victim), "precious");
  EXPECT_EQ(Get(Prefix + "baaaaaaaaaaa"), "planted");
  EXPECT_EQ(Get(Temp.Name), "new");
  EXPECT_EQ(ModeOf(Temp.Name) & 07777, 0600u);
}

TEST_F(SafeWriting, TemporaryNamesAreDrawnAtRandom) {
  const TTemporaryFile A = CreateTemporaryFile(Dir + "/out.png", 0600);
  const TTemporaryFile B = CreateTemporaryFile(Dir + "/out.png", 0600);
  ASSERT_GE(A.Handle, 0);
  ASSERT_GE(B.Handle, 0);
  close(A.Handle);
  close(B.Handle);
  EXPECT_NE(A.Name, B.Name);
  EXPECT_EQ(A.Name.size(), (Dir + "/.out.png.").size() + 12);
}

// The replacement is written into a file that did not exist before, beside the target and
// named at random (see ATemporaryFileNeverOpensWhatIsAlreadyAtItsName for what is at a name
// drawn): the target is untouched until the rename, and no two saves use one name.
TEST_F(SafeWriting, TheReplacementIsWrittenIntoANewFileOfARandomName) {
  const std::string Path = Dir + "/out.png";
  std::vector<std::string> Temporaries;
  for (int Save = 0; Save < 2; ++Save) {
    Put(Path, "the old file");
    SaveFileSafely(Path, [&](TStream& Out) {
      Out.WriteBuffer("new", 3);
      EXPECT_EQ(Get(Path), "the old file");
      for (const std::string& Name : FilesInDir())
        if (Name != "out.png")
          Temporaries.push_back(Name);
    });
    EXPECT_EQ(Get(Path), "new");
  }
  ASSERT_EQ(Temporaries.size(), 2u);
  EXPECT_NE(Temporaries[0], Temporaries[1]);
  for (const std::string& Name : Temporaries) {
    EXPECT_EQ(Name.rfind(".out.png.", 0), 0u) << Name;
    EXPECT_EQ(Name.size(), std::string(".out.png.").size() + 12) << Name;
  }
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"out.png"});
}

// --- Folders that take no new file -----------------------------------------------------------

// As root, folder permissions do not stop a new file, so the child gives up root first.
TEST_F(SafeWriting, AFileInAFolderThatTakesNoNewFileIsWrittenInPlaceOnlyWhenComplete) {
  const std::string Path = Dir + "/out.png";
  Put(Path, "the old file");
  chmod(Path.c_str(), 0666);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(Dir.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(Path.c_str(), 65534, 65534), 0);
  }
  chmod(Dir.c_str(), 0555);
  const std::string Result = InChild([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      return std::string("cannot drop root");
    std::string R = ErrorOf([&] { SaveFileSafely(Path, WritesThenFails("partial")); });
    R += " | " + Get(Path);
    R += " | " + ErrorOf([&] { SaveFileSafely(Path, Writes("new content")); });
    R += " | " + Get(Path);
    R += " | " + ErrorOf([&] { SaveFileSafely(Dir + "/other.png", Writes("x")); });
    return R;
  });
  chmod(Dir.c_str(), 0755);
  EXPECT_EQ(Result, "the writer failed | the old file | <nothing raised> | new content | "
                    "Cannot create file \"" +
                        Dir + "/other.png\". Permission denied");
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"out.png"});
}

// --- Write errors ----------------------------------------------------------------------------

TEST_F(SafeWriting, AFileSizeLimitGivesAWriteErrorAndRemovesTheTemporaryFile) {
  const std::string Path = Dir + "/out.png";
  Put(Path, "the old file");
  const std::string Result = InChild([&] {
    const rlimit Limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &Limit);
    return ErrorOf([&] { SaveFileSafely(Path, Writes(std::string(100000, 'z'))); });
  });
  EXPECT_EQ(Result, "Stream write error (File too large)");
  EXPECT_EQ(Get(Path), "the old file");
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"out.png"});
}

TEST_F(SafeWriting, AFullFileSystemLeavesTheTargetAndNamesTheCause) {
  const std::string Mount = Dir + "/small";
  fs::create_directory(Mount);
  const std::string Result = InChild([&] {
    // A mount of this child's own: nothing outside it sees the file system.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", Mount.c_str(), "tmpfs", 0, "size=64k") != 0)
      return std::string("skip: ") + std::strerror(errno);
    const std::string Path = Mount + "/out.png";
    Put(Path, "the old file");
    std::string R = ErrorOf([&] { SaveFileSafely(Path, Writes(std::string(200000, 'q'))); });
    R += " | " + Get(Path);
    for (const auto& E : fs::directory_iterator(Mount))
      R += " | " + E.path().filename().string();
    return R;
  });
  if (Result.rfind("skip: ", 0) == 0)
    GTEST_SKIP() << "cannot mount a small file system here (" << Result.substr(6) << ")";
  EXPECT_EQ(Result, "Stream write error (No space left on device) | the old file | out.png");
}
