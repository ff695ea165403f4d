// The File Layout mode on two extreme files it makes itself: one of 100,000 chunks and one with
// a 2 GB IDAT run (a sparse file: the data is holes, the framing and CRCs are real). For each:
// the walk the mode runs when it is shown, the selection of a row (details and the first hex
// page), of its CRC (the page that holds it) and of a page, with the growth of the resident
// memory's peak over the whole. The 100,000-chunk file is also opened in the window with the
// mode off and on.
//   layout_bench [FOLDER]   (default: the system's temporary folder; the files are removed)
#include "png/Crc.h"
#include "viewer/LayoutPane.h"
#include "viewer/PNGLumoraMain.h"

#include <QApplication>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

double Ms(TClock::time_point Start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
}

int64_t StatusKiB(const char* Field) {
  std::ifstream In("/proc/self/status");
  for (std::string Line; std::getline(In, Line);)
    if (Line.rfind(Field, 0) == 0)
      return std::stoll(Line.substr(std::strlen(Field) + 1));
  return -1;
}

void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

void Put32(std::vector<uint8_t>& Out, uint32_t Value) {
  for (int Shift = 24; Shift >= 0; Shift -= 8)
    Out.push_back(static_cast<uint8_t>(Value >> Shift));
}

std::vector<uint8_t> Chunk(const char* Type, const std::vector<uint8_t>& Data) {
  std::vector<uint8_t> Out(Data.size() + 12);
  auto Store = [&](size_t At, uint32_t Value) {
    for (int I = 0; I < 4; ++I)
      Out[At + static_cast<size_t>(I)] = static_cast<uint8_t>(Value >> (24 - 8 * I));
  };
  Store(0, static_cast<uint32_t>(Data.size()));
  std::copy_n(Type, 4, Out.begin() + 4);
  std::copy(Data.begin(), Data.end(), Out.begin() + 8);
  Store(Data.size() + 8, CalculateCrc({Out.data() + 4, Data.size() + 4}));
  return Out;
}

std::vector<uint8_t> Head(uint32_t Side) {
  std::vector<uint8_t> Out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> Ihdr;
  Put32(Ihdr, Side);
  Put32(Ihdr, Side);
  Ihdr.insert(Ihdr.end(), {8, 0, 0, 0, 0});
  const auto C = Chunk("IHDR", Ihdr);
  Out.insert(Out.end(), C.begin(), C.end());
  return Out;
}

// IHDR of a 1 × 1 grey image, 100,000 small text chunks, its IDAT and IEND.
void WriteManyChunks(const std::string& Path) {
  std::ofstream Out(Path, std::ios::binary);
  auto Write = [&](const std::vector<uint8_t>& Bytes) {
    Out.write(reinterpret_cast<const char*>(Bytes.data()),
              static_cast<std::streamsize>(Bytes.size()));
  };
  Write(Head(1));
  for (int I = 0; I < 100000; ++I) {
    const std::string Text = "Comment" + std::string(1, '\0') + "note " + std::to_string(I);
    Write(Chunk("tEXt", std::vector<uint8_t>(Text.begin(), Text.end())));
  }
  Write(Chunk("IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01}));
  Write(Chunk("IEND", {}));
}

// IHDR, 32 IDAT chunks of 64 MiB of zeros (holes) each, IEND: 2 GiB of image data.
void WriteHugeRun(const std::string& Path) {
  const uint32_t Piece = 64u << 20;
  const int Count = 32;
  const std::vector<uint8_t> Zeros(Piece, 0);
  uint32_t Crc = CalculateCrc({reinterpret_cast<const uint8_t*>("IDAT"), 4});
  Crc = ContinueCrc(Crc, Zeros);
  const int Fd = ::open(Path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  const std::vector<uint8_t> H = Head(1 << 15);
  off_t At = 0;
  auto Put = [&](const std::vector<uint8_t>& Bytes) {
    if (::pwrite(Fd, Bytes.data(), Bytes.size(), At) != static_cast<ssize_t>(Bytes.size()))
      std::perror("pwrite");
    At += static_cast<off_t>(Bytes.size());
  };
  Put(H);
  for (int I = 0; I < Count; ++I) {
    Put({static_cast<uint8_t>(Piece >> 24), static_cast<uint8_t>(Piece >> 16),
         static_cast<uint8_t>(Piece >> 8), static_cast<uint8_t>(Piece), 'I', 'D', 'A', 'T'});
    At += Piece; // a hole
    std::vector<uint8_t> Tail;
    Put32(Tail, Crc);
    Put(Tail);
  }
  Put(Chunk("IEND", {}));
  ::close(Fd);
}

void BenchPane(const char* Name, const std::string& Path) {
  TLayoutPane Pane;
  Pane.resize(900, 600);
  Pane.show();
  QCoreApplication::processEvents();
  ResetPeak();
  const int64_t Before = StatusKiB("VmRSS");
  auto Start = TClock::now();
  Pane.SetFile(Path, {});
  Pane.SetActive(true);
  Pane.WaitForWalk(); // the walk runs on the pane's worker thread
  QCoreApplication::processEvents();
  const double Walk = Ms(Start);
  const int Rows = static_cast<int>(Pane.Layout().Rows.size());
  // A row in the middle (a text chunk, or an IDAT of the run), then its CRC, then a page.
  const int Row = Rows / 2;
  Start = TClock::now();
  Pane.SelectRow(Row);
  QCoreApplication::processEvents();
  const double Select = Ms(Start);
  int Crc = 0;
  for (size_t I = 0; I < Pane.DetailRows().size(); ++I)
    if (Pane.DetailRows()[I].Name == "crc")
      Crc = static_cast<int>(I);
  Start = TClock::now();
  Pane.SelectDetail(Crc);
  QCoreApplication::processEvents();
  const double Field = Ms(Start);
  Start = TClock::now();
  Pane.ShowPage(Pane.PageCount() / 2);
  QCoreApplication::processEvents();
  const double Page = Ms(Start);
  Start = TClock::now();
  Pane.Table->scrollToBottom();
  Pane.SelectRow(Rows - 1);
  QCoreApplication::processEvents();
  const double Last = Ms(Start);
  const int64_t Peak = StatusKiB("VmHWM");
  std::printf("| %s | %d | %.1f | %.2f | %.2f | %.2f | %.2f | %.1f |\n", Name, Rows, Walk, Select,
              Field, Page, Last, static_cast<double>(Peak - Before) / 1024.0);
}

void BenchWindow(const std::string& Path) {
  TFmPngLumora Window;
  Window.show();
  QCoreApplication::processEvents();
  for (bool On : {false, true}) {
    if (On != Window.MIFileLayout->isChecked())
      Window.MIFileLayout->trigger();
    ResetPeak();
    const int64_t Before = StatusKiB("VmRSS");
    const auto Start = TClock::now();
    try {
      Window.LoadFromFile(Path);
    } catch (const std::exception& E) {
      std::printf("open failed: %s\n", E.what());
    }
    QCoreApplication::processEvents();
    std::printf("| window open, File Layout %s | %.1f ms | peak growth %.1f MiB |\n",
                On ? "on" : "off", Ms(Start),
                static_cast<double>(StatusKiB("VmHWM") - Before) / 1024.0);
  }
}

} // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  const std::filesystem::path Folder =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  const std::string Many = (Folder / "layout-bench-many.png").string();
  const std::string Huge = (Folder / "layout-bench-huge.png").string();
  WriteManyChunks(Many);
  WriteHugeRun(Huge);

  std::printf("| file | rows | walk (ms) | select row (ms) | select CRC (ms) | page (ms) | "
              "select last row (ms) | peak growth (MiB) |\n|---|---|---|---|---|---|---|---|\n");
  BenchPane("100,000 chunks", Many);
  BenchPane("2 GiB IDAT run", Huge);
  std::printf("\n");
  BenchWindow(Many);

  std::filesystem::remove(Many);
  std::filesystem::remove(Huge);
  return 0;
}
