/*
 * Builds complete PNG files of 2 by 2 pixels in memory, each with one huge text chunk, and pairs
 * each with the keyword and byte count a test can expect to read back. A text generator makes the
 * string, a chunk helper puts the keyword before it, and the image helper wraps the chunk in a
 * file.
 */
#include "LargeTextFiles.h"

namespace {

Bytes TextChunk(const std::string& Keyword, const std::string& Text) {
  return Concat({::Text(Keyword), Bytes{0}, ::Text(Text)});
}

Bytes CompressedTextChunk(const std::string& Keyword, const std::string& Text) {
  // The second zero is the compression method, which zTXt puts between the keyword's terminator
  // and the zlib stream.
  return Concat({::Text(Keyword), Bytes{0, 0}, Deflate(::Text(Text))});
}

Bytes SmallImage(const std::string& ChunkName, const Bytes& Chunk) {
  return PngBuilder()
      .Ihdr(2, 2, 8, 0)
      .Chunk(ChunkName, Chunk)
      .ImageData(Bytes(2 * 3, 0))
      .Iend()
      .Data();
}

// Words and spaces, one line: a cell would lay all of it out in one run.
std::string Prose(size_t Length) {
  static const std::string Words = "lorem ipsum dolor sit amet consectetur adipiscing elit ";
  std::string Text;
  Text.reserve(Length);
  while (Text.size() < Length)
    Text += Words;
  // Whole phrases overshoot the length, so the cut makes it exact.
  Text.resize(Length);
  return Text;
}

std::string Lines(size_t Count) {
  std::string Text;
  for (size_t I = 0; I < Count; ++I)
    Text += "line " + std::to_string(I) + "\n";
  return Text;
}

} // namespace

std::vector<TLargeTextFile> LargeTextFiles() {
  std::vector<TLargeTextFile> Files;
  const std::string Inflated = Prose(8'000'000);
  Files.push_back({"ztxt-8mb.png", SmallImage("zTXt", CompressedTextChunk("Comment", Inflated)),
                   "Comment", Inflated.size()});
  const std::string Big = Prose(20'000'000);
  Files.push_back({"text-20mb.png", SmallImage("tEXt", TextChunk("Description", Big)),
                   "Description", Big.size()});
  const std::string Many = Lines(200'000);
  Files.push_back(
      {"lines-200k.png", SmallImage("tEXt", TextChunk("Comment", Many)), "Comment", Many.size()});
  return Files;
}
