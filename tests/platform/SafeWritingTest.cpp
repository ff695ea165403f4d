// The safe writer every output file goes through: what each kind of target gets (a regular
// file replaced through an exclusive temporary file, a link followed, a FIFO written directly),
// what the replacement keeps of the old file, and that every write fault (long names, a folder
// that takes no new file, a full file system, a file-size limit, a signal) names its cause and
// leaves the old file or the whole new one, and no temporary file.
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "support/ChildProcess.h"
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
  const std::string Prefix = Dir + "/.pnglumora-";
  fs::create_symlink(Victim, Prefix + "aaaaaaaaaaaa.tmp"); // the name of the value 0
  Put(Prefix + "baaaaaaaaaaa.tmp", "planted");             // the name of the value 1

  const TTemporaryFile Temp = CreateTemporaryFile(Dir + "/out.png", 0600, Random);
  ASSERT_GE(Temp.Handle, 0) << std::strerror(errno);
  EXPECT_EQ(Temp.Name, Prefix + "caaaaaaaaaaa.tmp");
  EXPECT_EQ(write(Temp.Handle, "new", 3), 3);
  close(Temp.Handle);
  EXPECT_EQ(Get(Victim), "precious");
  EXPECT_EQ(Get(Prefix + "baaaaaaaaaaa.tmp"), "planted");
  EXPECT_EQ(Get(Temp.Name), "new");
  EXPECT_EQ(ModeOf(Temp.Name) & 07777, 0600u);
}

// The name is as short for every target: one whose name is as long as a folder allows still
// gets a temporary file beside it.
TEST_F(SafeWriting, TemporaryNamesAreDrawnAtRandomAndShortWhateverTheTarget) {
  for (const std::string& Target : {std::string("out.png"), std::string(255, 'n')}) {
    SCOPED_TRACE(Target.size());
    const TTemporaryFile A = CreateTemporaryFile(Dir + "/" + Target, 0600);
    const TTemporaryFile B = CreateTemporaryFile(Dir + "/" + Target, 0600);
    ASSERT_GE(A.Handle, 0) << std::strerror(errno);
    ASSERT_GE(B.Handle, 0) << std::strerror(errno);
    close(A.Handle);
    close(B.Handle);
    EXPECT_NE(A.Name, B.Name);
    for (const std::string& Name : {A.Name, B.Name}) {
      EXPECT_EQ(Name.rfind(Dir + "/.pnglumora-", 0), 0u) << Name;
      EXPECT_EQ(Name.size(), (Dir + "/.pnglumora-.tmp").size() + 12) << Name;
      fs::remove(Name);
    }
  }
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
    EXPECT_EQ(Name.rfind(".pnglumora-", 0), 0u) << Name;
    EXPECT_EQ(Name.size(), std::string(".pnglumora-.tmp").size() + 12) << Name;
  }
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"out.png"});
}

// --- Write faults ----------------------------------------------------------------------------

namespace {

// Where the target lies.
enum class TPlace {
  Folder,         // a folder of the test
  ReadOnlyFolder, // a folder the process may not write to, holding a file it may write to
  FullFileSystem, // a file system of 64 KiB
  NoInodes,       // a file system whose inodes are all used once the target is there
};

struct TWriteFault {
  const char* Name;
  TPlace Place;
  std::string FileName; // the target's name in its folder
  bool Exists;          // the target holds the old file before the save
  rlim_t FileSizeLimit; // RLIMIT_FSIZE of the writing process, 0 for none
  int Signal;           // sent to the writing process halfway through the write, 0 for none
  // How the save ends ("" when it succeeds, "signal N", or the message with {DIR} for the
  // target's folder) and what the target holds then: "old", "new" or "none".
  std::string Outcome;
  std::string Target;
  friend void PrintTo(const TWriteFault& Fault, std::ostream* Out) { *Out << Fault.Name; }
};

// A file name of exactly Bytes bytes: Piece repeated, padded with 'x', ending in ".png".
std::string NameOfBytes(const std::string& Piece, size_t Bytes) {
  std::string Name;
  while (Name.size() + Piece.size() + 4 <= Bytes)
    Name += Piece;
  Name.append(Bytes - 4 - Name.size(), 'x');
  return Name + ".png";
}

// The longest names a folder takes: 255 bytes, in ASCII and in CJK characters (3 bytes each).
const std::string LongName = NameOfBytes("n", 255);
const std::string CjkName = NameOfBytes("\xE5\x9B\xBE\xE5\x83\x8F", 255); // "图像"

// Enters a mount namespace of the process's own, as root or, failing that, as root of a new
// user namespace (unshare -Urm), and mounts a tmpfs with Options at Folder. Returns "" or why
// not. Only for a forked child: the namespace is the process's for the rest of its life.
std::string MountPrivateFileSystem(const std::string& Folder, const char* Options) {
  if (unshare(CLONE_NEWNS) != 0) {
    const uid_t Uid = geteuid();
    const gid_t Gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::strerror(errno);
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << Uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << Gid << " 1";
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", Folder.c_str(), "tmpfs", 0, Options) != 0)
    return std::strerror(errno);
  return {};
}

const std::string OldContent(616, 'o');
const std::string NewContent(200000, 'w');

// Saves NewContent to Path in a process of its own, which Fault's limit applies to and which
// Fault's signal is sent to once half of the content is written; returns how the save ended.
std::string SaveInProcess(const std::string& Path, const TWriteFault& Fault) {
  int Report[2], Halfway[2];
  if (pipe(Report) != 0 || pipe(Halfway) != 0)
    return "pipe failed";
  const pid_t Writer = fork();
  if (Writer == 0) {
    close(Report[0]);
    close(Halfway[0]);
    alarm(60);
    // The signals get their default action back, whatever the test program inherited.
    sigset_t Signals;
    sigemptyset(&Signals);
    for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) {
      std::signal(Signal, SIG_DFL);
      sigaddset(&Signals, Signal);
    }
    sigprocmask(SIG_UNBLOCK, &Signals, nullptr);
    if (Fault.FileSizeLimit != 0) {
      const rlimit Limit{Fault.FileSizeLimit, Fault.FileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &Limit);
    }
    const std::string Result = ErrorOf([&] {
      SaveFileSafely(Path, [&](TStream& Out) {
        const size_t Half = NewContent.size() / 2;
        Out.WriteBuffer(NewContent.data(), static_cast<int64_t>(Half));
        if (Fault.Signal != 0) {
          // Waits for the signal, slowly writing nothing.
          const ssize_t Sent = write(Halfway[1], "h", 1);
          (void)Sent;
          for (;;)
            pause();
        }
        Out.WriteBuffer(NewContent.data() + Half, static_cast<int64_t>(NewContent.size() - Half));
      });
    });
    const ssize_t Written = write(Report[1], Result.data(), Result.size());
    (void)Written;
    _exit(0);
  }
  close(Report[1]);
  close(Halfway[1]);
  if (Fault.Signal != 0) {
    char Byte = 0;
    if (read(Halfway[0], &Byte, 1) == 1)
      kill(Writer, Fault.Signal);
  }
  close(Halfway[0]);
  const std::string Text = ReadToEnd(Report[0]);
  int Status = 0;
  waitpid(Writer, &Status, 0);
  if (WIFSIGNALED(Status))
    return "signal " + std::to_string(WTERMSIG(Status));
  return Text == "<nothing raised>" ? "" : Text;
}

std::string Replace(std::string Text, const std::string& What, const std::string& By) {
  for (size_t At = Text.find(What); At != std::string::npos; At = Text.find(What, At + By.size()))
    Text.replace(At, What.size(), By);
  return Text;
}

} // namespace

class SafeWritingFault : public SafeWriting, public testing::WithParamInterface<TWriteFault> {};

// The target is the old file or the whole new one after every fault, and the folder holds
// nothing else: no temporary file is left, except after SIGKILL, which nothing can catch.
TEST_P(SafeWritingFault, LeavesTheOldFileOrTheNewOneAndNoTemporaryFile) {
  const TWriteFault& Fault = GetParam();
  const std::string Folder = Dir + "/place";
  fs::create_directory(Folder);
  const std::string Path = Folder + "/" + Fault.FileName;
  const std::string Result = RunInChild([&]() -> std::string {
    if (Fault.Place == TPlace::FullFileSystem || Fault.Place == TPlace::NoInodes) {
      // The target takes the second of two inodes (the folder has the first).
      const std::string Why = MountPrivateFileSystem(
          Folder, Fault.Place == TPlace::NoInodes ? "size=1m,nr_inodes=2" : "size=64k");
      if (!Why.empty())
        return "skip: " + Why;
    }
    if (Fault.Exists)
      Put(Path, OldContent);
    if (Fault.Place == TPlace::ReadOnlyFolder) {
      // As root, folder permissions do not stop a new file, so the child gives up root first.
      if (geteuid() == 0 && (chown(Folder.c_str(), 65534, 65534) != 0 ||
                             (Fault.Exists && chown(Path.c_str(), 65534, 65534) != 0) ||
                             setgid(65534) != 0 || setuid(65534) != 0))
        return std::string("cannot give up root: ") + std::strerror(errno);
      chmod(Path.c_str(), 0666);
      chmod(Folder.c_str(), 0555);
    }
    std::string R = SaveInProcess(Path, Fault) + " | ";
    if (!fs::exists(Path))
      R += "none";
    else if (const std::string Now = Get(Path); Now == OldContent || Now == NewContent)
      R += Now == OldContent ? "old" : "new";
    else
      R += "cut to " + std::to_string(Now.size()) + " bytes";
    std::vector<std::string> Names;
    for (const auto& E : fs::directory_iterator(Folder)) {
      const std::string Name = E.path().filename().string();
      const bool Temporary = Name.rfind(".pnglumora-", 0) == 0;
      Names.push_back(Temporary ? "(temporary)" : Name == Fault.FileName ? "(target)" : Name);
      if (Temporary)
        fs::remove(E.path());
    }
    std::sort(Names.begin(), Names.end());
    for (const std::string& Name : Names)
      R += " | " + Name;
    return R;
  });
  chmod(Folder.c_str(), 0755);
  if (Result.rfind("skip: ", 0) == 0)
    GTEST_SKIP() << "cannot mount a small file system here (" << Result.substr(6) << ")";
  std::string Expected = Replace(Fault.Outcome, "{DIR}", Folder) + " | " + Fault.Target;
  if (Fault.Target != "none")
    Expected += " | (target)";
  if (Fault.Signal == SIGKILL)
    Expected = Replace(Expected, " | (target)", " | (target) | (temporary)");
  EXPECT_EQ(Result, Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SafeWritingFault,
    testing::Values(
        // Names of 255 bytes get a temporary file: a file is replaced or made.
        TWriteFault{"LongName", TPlace::Folder, LongName, true, 0, 0, "", "new"},
        TWriteFault{"NewLongName", TPlace::Folder, LongName, false, 0, 0, "", "new"},
        TWriteFault{"CjkName", TPlace::Folder, CjkName, true, 0, 0, "", "new"},
        TWriteFault{"NewCjkName", TPlace::Folder, CjkName, false, 0, 0, "", "new"},
        // No temporary file can be made: the file is left alone, never written in place.
        TWriteFault{"ReadOnlyFolder", TPlace::ReadOnlyFolder, "out.png", true, 0, 0,
                    "cannot write safely: {DIR}: Permission denied", "old"},
        TWriteFault{"ReadOnlyFolderLongName", TPlace::ReadOnlyFolder, LongName, true, 0, 0,
                    "cannot write safely: {DIR}: Permission denied", "old"},
        TWriteFault{"ReadOnlyFolderNewFile", TPlace::ReadOnlyFolder, "new.png", false, 0, 0,
                    "Cannot create file \"{DIR}/new.png\". Permission denied", "none"},
        TWriteFault{"NoInodes", TPlace::NoInodes, "out.png", true, 0, 0,
                    "cannot write safely: {DIR}: No space left on device", "old"},
        TWriteFault{"NoInodesCjkName", TPlace::NoInodes, CjkName, true, 0, 0,
                    "cannot write safely: {DIR}: No space left on device", "old"},
        // The write itself fails.
        TWriteFault{"FullFileSystem", TPlace::FullFileSystem, "out.png", true, 0, 0,
                    "Stream write error (No space left on device)", "old"},
        TWriteFault{"FullFileSystemLongName", TPlace::FullFileSystem, LongName, true, 0, 0,
                    "Stream write error (No space left on device)", "old"},
        TWriteFault{"FileSizeLimit", TPlace::Folder, "out.png", true, 4096, 0,
                    "Stream write error (File too large)", "old"},
        TWriteFault{"FileSizeLimitLongName", TPlace::Folder, LongName, true, 4096, 0,
                    "Stream write error (File too large)", "old"},
        // A signal ends the process halfway: the temporary file goes with it, but not after
        // SIGKILL.
        TWriteFault{"Sigint", TPlace::Folder, "out.png", true, 0, SIGINT, "signal 2", "old"},
        TWriteFault{"Sigterm", TPlace::Folder, LongName, true, 0, SIGTERM, "signal 15", "old"},
        TWriteFault{"Sighup", TPlace::Folder, CjkName, true, 0, SIGHUP, "signal 1", "old"},
        TWriteFault{"SigintNewFile", TPlace::Folder, "new.png", false, 0, SIGINT, "signal 2",
                    "none"},
        TWriteFault{"Sigkill", TPlace::Folder, "out.png", true, 0, SIGKILL, "signal 9", "old"}),
    [](const auto& Info) { return std::string(Info.param.Name); });
