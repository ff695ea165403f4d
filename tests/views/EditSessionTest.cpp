// The File Layout mode's edit session without a window: every operation on a fixture rich in
// chunks gives a file the checker accepts, keeps every chunk it does not touch byte for byte,
// and undoes to the very bytes it started from; refusals name their rule and change nothing;
// the history, the saved state, stale image-data pointers and the problems an edit brings.
#include "views/EditSession.h"
#include "support/ChunkTesting.h"
#include "support/PngBuilder.h"

#include "png/PngError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

namespace {

const Bytes Scanlines = {0, 10, 20, 30, 40, 50, 60, 1, 5, 5, 5, 5, 5, 5};

Bytes TextPayload(const std::string& Keyword, const std::string& Value) {
  return Concat({Text(Keyword), {0}, Text(Value)});
}

Bytes RichFile() {
  return RichEditFile().Data();
}

// The IDAT data joined.
Bytes ImageData(const Bytes& File) {
  Bytes Data;
  for (const TSequenceChunk& Chunk : TChunkSequence::Read(File).Chunks)
    if (Chunk.NameString() == "IDAT")
      Data.insert(Data.end(), Chunk.Payload().begin(), Chunk.Payload().end());
  return Data;
}

// The index of the Nth chunk named Name.
size_t At(const TEditSession& Session, const std::string& Name, int Nth = 0) {
  for (size_t I = 0; I < Session.ChunkCount(); ++I)
    if (Session.Chunk(I).NameString() == Name && Nth-- == 0)
      return I;
  ADD_FAILURE() << "no " << Name;
  return 0;
}

std::string RefusalOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const std::exception& E) {
    return E.what();
  }
  return "<not refused>";
}

struct TOperationCase {
  const char* Name;
  std::function<void(TEditSession&)> Operation;
  std::set<std::string> Changed;  // the kinds the operation may change, add or remove
  std::vector<std::string> Names; // the chunks afterwards; empty: not compared
};

TTextChunkFields International(const std::string& Keyword, const std::string& Text) {
  TTextChunkFields Fields;
  Fields.Kind = ChunkNameOf("iTXt");
  Fields.Keyword = Keyword;
  Fields.Text = Text;
  Fields.Compressed = true;
  Fields.Language = "en-GB";
  Fields.TranslatedKeyword = "\xC3\x9C"
                             "bersetzt";
  return Fields;
}

const std::vector<std::string> Rich = {"IHDR", "gAMA", "sRGB", "tEXt", "zTXt", "iTXt", "pHYs",
                                       "bKGD", "tIME", "IDAT", "IDAT", "tEXt", "IEND"};

const TOperationCase OperationCases[] = {
    {"DeleteText",
     [](TEditSession& S) { S.Delete(At(S, "tEXt", 1)); },
     {"tEXt"},
     {"IHDR", "gAMA", "sRGB", "tEXt", "zTXt", "iTXt", "pHYs", "bKGD", "tIME", "IDAT", "IDAT",
      "IEND"}},
    {"MoveTextUp",
     [](TEditSession& S) { S.Move(At(S, "zTXt"), -1); },
     {},
     {"IHDR", "gAMA", "sRGB", "zTXt", "tEXt", "iTXt", "pHYs", "bKGD", "tIME", "IDAT", "IDAT",
      "tEXt", "IEND"}},
    {"MoveTimeDownPastTheImageData",
     [](TEditSession& S) { EXPECT_EQ(S.Move(At(S, "tIME"), 1), 10u); },
     {},
     {"IHDR", "gAMA", "sRGB", "tEXt", "zTXt", "iTXt", "pHYs", "bKGD", "IDAT", "IDAT", "tIME",
      "tEXt", "IEND"}},
    {"InsertInternationalText",
     [](TEditSession& S) {
       S.InsertText(At(S, "tIME"), International("Author", "\xE2\x98\x83 snow"));
     },
     {"iTXt"},
     {"IHDR", "gAMA", "sRGB", "tEXt", "zTXt", "iTXt", "pHYs", "bKGD", "tIME", "iTXt", "IDAT",
      "IDAT", "tEXt", "IEND"}},
    {"InsertAfterTheFirstIdatGoesAfterTheRun",
     [](TEditSession& S) {
       TTextChunkFields Fields;
       Fields.Keyword = "Note";
       Fields.Text = "after";
       S.InsertText(At(S, "IDAT"), Fields);
     },
     {"tEXt"},
     {"IHDR", "gAMA", "sRGB", "tEXt", "zTXt", "iTXt", "pHYs", "bKGD", "tIME", "IDAT", "IDAT",
      "tEXt", "tEXt", "IEND"}},
    {"EditTextIntoAnotherKind",
     [](TEditSession& S) {
       TTextChunkFields Fields = S.TextFields(At(S, "tEXt"));
       Fields.Kind = ChunkNameOf("zTXt");
       Fields.Text = "now packed";
       S.ReplaceText(At(S, "tEXt"), Fields);
     },
     {"tEXt", "zTXt"},
     {"IHDR", "gAMA", "sRGB", "zTXt", "zTXt", "iTXt", "pHYs", "bKGD", "tIME", "IDAT", "IDAT",
      "tEXt", "IEND"}},
    {"SetTime",
     [](TEditSession& S) {
       S.SetTime(At(S, "tIME"), {2024, 2, 29, 12, 30, 0});
     },
     {"tIME"},
     Rich},
    {"Gamma", [](TEditSession& S) { S.ReplaceGamma(At(S, "gAMA"), 100000); }, {"gAMA"}, Rich},
    {"Physical",
     [](TEditSession& S) {
       S.ReplacePhysical(At(S, "pHYs"), {3780, 3780, 1});
     },
     {"pHYs"},
     Rich},
    {"Intent", [](TEditSession& S) { S.ReplaceRenderingIntent(At(S, "sRGB"), 3); }, {"sRGB"}, Rich},
    {"Background",
     [](TEditSession& S) {
       S.ReplaceBackground(At(S, "bKGD"), {0, 255, 128, 0, 0});
     },
     {"bKGD"},
     Rich},
    {"ImportData",
     [](TEditSession& S) { S.ImportData(At(S, "gAMA"), Be32(50000)); },
     {"gAMA"},
     Rich},
    {"SplitImageData", [](TEditSession& S) { S.SplitImageData(3); }, {"IDAT"}, {}},
    {"JoinImageData",
     [](TEditSession& S) { S.JoinImageData(); },
     {"IDAT"},
     {"IHDR", "gAMA", "sRGB", "tEXt", "zTXt", "iTXt", "pHYs", "bKGD", "tIME", "IDAT", "tEXt",
      "IEND"}},
};

class EditSessionOperations : public testing::TestWithParam<TOperationCase> {};
INSTANTIATE_TEST_SUITE_P(Cases, EditSessionOperations, testing::ValuesIn(OperationCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace

TEST_P(EditSessionOperations, GiveAValidFileKeepUntouchedChunksAndUndoToTheSameBytes) {
  const TOperationCase& Case = GetParam();
  const Bytes Original = RichFile();
  TEditSession Session(Original);
  ASSERT_FALSE(Session.Modified());
  Case.Operation(Session);
  const Bytes Edited = Session.Bytes();
  ASSERT_NE(Edited, Original);
  EXPECT_TRUE(Session.Modified());
  if (!Case.Names.empty()) {
    EXPECT_EQ(SequenceNames(Edited), Case.Names);
  }
  // The chunks of the kinds the operation leaves alone are the file's own, byte for byte (the
  // names above show their order).
  const std::vector<Bytes> Before = UntouchedChunks(Original, Case.Changed);
  const std::vector<Bytes> After = UntouchedChunks(Edited, Case.Changed);
  EXPECT_EQ(After, Before);
  const TPngValidation Check = ValidatePng(Edited);
  EXPECT_FALSE(Check.HasErrors()) << FormatPngProblem(Check.Problems.front());
  EXPECT_EQ(ImageData(Edited), ImageData(Original));
  EXPECT_TRUE(Session.NewProblems().empty());

  while (Session.CanUndo())
    Session.Undo();
  EXPECT_EQ(Session.Bytes(), Original);
  EXPECT_FALSE(Session.Modified());
  while (Session.CanRedo())
    Session.Redo();
  EXPECT_EQ(Session.Bytes(), Edited);
}

TEST(EditSession, RefusalsNameTheRuleAndChangeNothing) {
  const Bytes Original = RichFile();
  struct TRefusal {
    const char* Name;
    std::function<void(TEditSession&)> Operation;
    std::string Message; // a part of the refusal
  };
  TTextChunkFields Spaced;
  Spaced.Keyword = "Two  spaces";
  TTextChunkFields Snowman;
  Snowman.Keyword = "Title";
  Snowman.Text = "\xE2\x98\x83";
  TTextChunkFields BadLanguage = International("Title", "x");
  BadLanguage.Language = "en GB";
  const TRefusal Refusals[] = {
      {"delete IHDR", [](TEditSession& S) { S.Delete(0); }, "the first chunk is not IHDR"},
      {"delete IEND", [](TEditSession& S) { S.Delete(S.ChunkCount() - 1); },
       "the last chunk is not IEND"},
      {"move IHDR down", [](TEditSession& S) { S.Move(0, 1); }, "the first chunk is not IHDR"},
      {"move a text past IEND", [](TEditSession& S) { S.Move(S.ChunkCount() - 2, 1); },
       "the last chunk is not IEND"},
      {"move gAMA past the image data",
       [](TEditSession& S) {
         for (int I = 0; I < 8; ++I)
           S.Move(At(S, "gAMA"), 1);
       },
       "gAMA after IDAT"},
      {"move an IDAT out of its run", [](TEditSession& S) { S.Move(At(S, "IDAT"), -1); },
       "IDAT chunks are not consecutive"},
      {"swap two IDAT chunks", [](TEditSession& S) { S.Move(At(S, "IDAT"), 1); },
       "swapping two would change the image"},
      {"keyword with double spaces", [&](TEditSession& S) { S.InsertText(1, Spaced); },
       "two spaces in a row"},
      {"tEXt beyond Latin-1", [&](TEditSession& S) { S.ReplaceText(At(S, "tEXt"), Snowman); },
       "outside Latin-1; only an iTXt text may"},
      {"language tag", [&](TEditSession& S) { S.InsertText(1, BadLanguage); },
       "is not ASCII letters, digits and hyphens"},
      {"a time that does not exist",
       [](TEditSession& S) {
         S.SetTime(std::nullopt, {2023, 2, 29, 0, 0, 0});
       },
       "date"},
      {"rendering intent 4", [](TEditSession& S) { S.ReplaceRenderingIntent(At(S, "sRGB"), 4); },
       "rendering intent is 0"},
      {"gamma 0", [](TEditSession& S) { S.ReplaceGamma(At(S, "gAMA"), 0); }, "above 0"},
      {"pHYs unit 2",
       [](TEditSession& S) {
         S.ReplacePhysical(At(S, "pHYs"), {1, 1, 2});
       },
       "unit is 0"},
      {"background beyond the bit depth",
       [](TEditSession& S) {
         S.ReplaceBackground(At(S, "bKGD"), {0, 256, 0, 0, 0});
       },
       "beyond 255"},
      {"imported data the kind refuses",
       [](TEditSession& S) {
         S.ImportData(At(S, "tIME"), Bytes{1, 2});
       },
       "does not read as a tIME chunk"},
      {"editing gAMA as a text", [](TEditSession& S) { S.TextFields(At(S, "gAMA")); },
       "not a text chunk"},
      {"joining one IDAT",
       [](TEditSession& S) {
         S.JoinImageData();
         S.JoinImageData();
       },
       "one IDAT chunk already"},
      {"split into chunks of 0 bytes", [](TEditSession& S) { S.SplitImageData(0); }, "1 .. "},
  };
  for (const TRefusal& Refusal : Refusals) {
    SCOPED_TRACE(Refusal.Name);
    TEditSession Session(Original);
    // A refusal after earlier steps undoes exactly what those did.
    std::string Message = RefusalOf([&] { Refusal.Operation(Session); });
    EXPECT_NE(Message.find(Refusal.Message), std::string::npos) << Message;
    while (Session.CanUndo())
      Session.Undo();
    EXPECT_EQ(Session.Bytes(), Original);
  }
}

TEST(EditSession, HistoryAndSavedState) {
  const Bytes Original = RichFile();
  TEditSession Session(Original);
  Session.Delete(At(Session, "tEXt", 1));
  EXPECT_EQ(Session.UndoName(), "Delete tEXt");
  Session.Move(At(Session, "pHYs"), -1);
  const Bytes Two = Session.Bytes();
  const std::string Saved = TestTempDir() + "/edit-session-saved.png";
  Session.Save(Saved);
  EXPECT_EQ(ReadFileBytes(Saved), Two);
  EXPECT_FALSE(Session.Modified());

  const size_t Selected = Session.Undo(); // the moved chunk, back in its place
  EXPECT_EQ(Selected, At(Session, "pHYs"));
  EXPECT_TRUE(Session.Modified());
  EXPECT_EQ(Session.RedoName(), "Move pHYs up");
  Session.Redo();
  EXPECT_FALSE(Session.Modified()) << "back at the saved state";
  Session.Undo();
  // A new operation after an undo drops what could be redone, the saved state with it.
  Session.ReplaceGamma(At(Session, "gAMA"), 50000);
  EXPECT_FALSE(Session.CanRedo());
  Session.Undo();
  EXPECT_TRUE(Session.Modified());
  Session.Undo();
  EXPECT_EQ(Session.Bytes(), Original);
  EXPECT_FALSE(Session.CanUndo());
  EXPECT_TRUE(Session.Modified()) << "the file on disk is the saved one";

  // A write that fails leaves the state unsaved.
  EXPECT_NE(RefusalOf([&] { Session.Save(TestTempDir() + "/no-such-folder/x.png"); }),
            "<not refused>");
  EXPECT_TRUE(Session.Modified());
  std::filesystem::remove(Saved);
}

TEST(EditSession, TextFieldsReadBackAsTheDialogShowsThem) {
  // Latin-1 in the file, UTF-8 in the dialog.
  TEditSession Latin1(PngBuilder()
                          .Ihdr(2, 2, 8, 2)
                          .Chunk("tEXt", TextPayload("Gr\xFC\xDF", "caf\xE9"))
                          .ImageData(Scanlines)
                          .Iend()
                          .Data());
  const TTextChunkFields Latin = Latin1.TextFields(1);
  EXPECT_EQ(Latin.Keyword, "Gr\xC3\xBC\xC3\x9F");
  EXPECT_EQ(Latin.Text, "caf\xC3\xA9");
  EXPECT_FALSE(Latin.Compressed);
  Latin1.ReplaceText(1, Latin);
  EXPECT_EQ(Latin1.Chunk(1).Payload()[2], 0xFC);

  TEditSession Session(RichFile());
  const TTextChunkFields Packed = Session.TextFields(At(Session, "zTXt"));
  EXPECT_EQ(Packed.Text, "packed");
  EXPECT_TRUE(Packed.Compressed);
  const TTextChunkFields Itxt = Session.TextFields(At(Session, "iTXt"));
  EXPECT_EQ(Itxt.Language, "de");
  EXPECT_EQ(Itxt.TranslatedKeyword, "Titel");
  EXPECT_EQ(Itxt.Text, "alt");
  // Written back and read again, every field stays.
  for (const char* Kind : {"tEXt", "zTXt", "iTXt"}) {
    const size_t Index = At(Session, Kind);
    const TTextChunkFields Fields = Session.TextFields(Index);
    Session.ReplaceText(Index, Fields);
    EXPECT_EQ(Session.TextFields(Index), Fields) << Kind;
  }
  const TTextChunkFields New = International("Autor", "\xE2\x98\x83");
  const size_t Inserted = Session.InsertText(0, New);
  EXPECT_EQ(Inserted, 1u);
  EXPECT_EQ(Session.TextFields(Inserted), New);
}

TEST(EditSession, TimeIsSetInPlaceOrInsertedBeforeTheImageData) {
  const Bytes NoTime = PngBuilder()
                           .Ihdr(2, 2, 8, 2)
                           .Chunk("tEXt", TextPayload("Title", "x"))
                           .ImageData(Scanlines)
                           .Iend()
                           .Data();
  TEditSession Session(NoTime);
  const size_t Made = Session.SetTime(std::nullopt, {2030, 12, 31, 23, 59, 60});
  EXPECT_EQ(SequenceNames(Session.Bytes()),
            (std::vector<std::string>{"IHDR", "tEXt", "tIME", "IDAT", "IEND"}));
  EXPECT_EQ(Made, 2u);
  EXPECT_EQ(Session.Time(Made).Second, 60) << "a leap second is a valid tIME";
  Session.SetTime(0, {2031, 1, 1, 0, 0, 0});
  EXPECT_EQ(Session.ChunkCount(), 5u) << "the one tIME is set again, not added";
  EXPECT_EQ(Session.Time(Made).Year, 2031);
}

// An iDOT points into the image data; an edit between it and the image data makes it stale and
// drops it, and undo brings it back.
TEST(EditSession, StaleImageDataPointersAreDroppedAndComeBackWithUndo) {
  const Bytes Idot = Concat({Be32(1), Be32(0), Be32(2), Be32(40)});
  const Bytes Original = PngBuilder()
                             .Ihdr(2, 2, 8, 2)
                             .Chunk("iDOT", Idot)
                             .Chunk("tEXt", TextPayload("Title", "x"))
                             .ImageData(Scanlines, 2)
                             .Chunk("tEXt", TextPayload("Software", "y"))
                             .Iend()
                             .Data();
  TEditSession Session(Original);
  Session.Delete(At(Session, "tEXt", 1)); // after the image data: the iDOT still holds
  EXPECT_TRUE(Session.Notes().empty());
  EXPECT_EQ(At(Session, "iDOT"), 1u);
  Session.Undo();
  TTextChunkFields Fields;
  Fields.Keyword = "Note";
  const size_t Selected = Session.InsertText(At(Session, "tEXt"), Fields);
  EXPECT_EQ(SequenceNames(Session.Bytes()),
            (std::vector<std::string>{"IHDR", "tEXt", "tEXt", "IDAT", "IDAT", "tEXt", "IEND"}));
  EXPECT_EQ(Session.Chunk(Selected).NameString(), "tEXt");
  ASSERT_EQ(Session.Notes().size(), 1u);
  EXPECT_NE(Session.Notes()[0].find("iDOT: removed"), std::string::npos);
  Session.Undo();
  EXPECT_EQ(Session.Bytes(), Original);
  Session.Redo();
  EXPECT_EQ(SequenceNames(Session.Bytes()).size(), 7u);
}

// The check before saving names what the edits brought, not what the file had.
TEST(EditSession, NewProblemsAreTheOnesTheEditsBrought) {
  const Bytes Palette = Concat({{0, 0, 0}, {255, 255, 255}});
  const Bytes Time = {0x07, 0xE0, 1, 2, 3, 4, 5};
  const Bytes Original = PngBuilder()
                             .Ihdr(2, 2, 8, 3)
                             .Chunk("PLTE", Palette)
                             .Chunk("tIME", Time)
                             .Chunk("tIME", Time) // a second tIME: the file's own error
                             .ImageData({0, 0, 1, 0, 1, 0})
                             .Iend()
                             .Data();
  TEditSession Session(Original);
  ASSERT_TRUE(Session.Check().HasErrors());
  // Moving chunks changes the offsets the file's own error names; it is still not new.
  TTextChunkFields Fields;
  Fields.Keyword = "Title";
  Session.InsertText(0, Fields);
  EXPECT_TRUE(Session.NewProblems().empty());
  Session.Delete(At(Session, "PLTE"));
  const std::vector<TPngProblem> New = Session.NewProblems();
  ASSERT_EQ(New.size(), 1u);
  EXPECT_EQ(New[0].Chunk, "IHDR");
  EXPECT_NE(New[0].Message.find("needs a PLTE chunk"), std::string::npos);
}

// A repaired file differs from the one on disk: it opens as modified, without the chunks that
// point into image data that may have moved, and compares its problems with the broken file's.
TEST(EditSession, ARepairedFileOpensAsModified) {
  Bytes Broken = RichFile();
  Broken[8 + 8 + 13] ^= 0xFF; // IHDR's CRC
  TEditSession Session(RepairPngFile(Broken), Broken);
  EXPECT_TRUE(Session.Modified());
  EXPECT_FALSE(Session.CanUndo());
  EXPECT_EQ(Session.Bytes(), RichFile());
  EXPECT_TRUE(Session.NewProblems().empty());
  EXPECT_TRUE(Session.Notes().empty());

  const Bytes Idot = Concat({Be32(1), Be32(0), Be32(2), Be32(40)});
  const Bytes Time = {0x07, 0xE0, 1, 2, 3, 4, 5};
  const Bytes WithPointer = PngBuilder()
                                .Ihdr(2, 2, 8, 2)
                                .Chunk("iDOT", Idot)
                                .BadCrcChunk("tIME", Time)
                                .Chunk("tIME", Time) // a second tIME, which no repair mends
                                .ImageData(Scanlines)
                                .Iend()
                                .Data();
  TEditSession Repaired(RepairPngFile(WithPointer), WithPointer);
  EXPECT_EQ(SequenceNames(Repaired.Bytes()),
            (std::vector<std::string>{"IHDR", "tIME", "tIME", "IDAT", "IEND"}));
  EXPECT_EQ(Repaired.Notes(),
            std::vector<std::string>({"iDOT: removed, the repair changed the file"}));
  // The second tIME is still an error, but the broken file had it: it is not asked about.
  EXPECT_TRUE(Repaired.Check().HasErrors());
  EXPECT_TRUE(Repaired.NewProblems().empty());
  Repaired.Delete(2);
  Repaired.Delete(0 + 1);
  EXPECT_FALSE(Repaired.Check().HasErrors());
  EXPECT_EQ(SequenceNames(Repaired.Bytes()), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  Repaired.Undo();
  Repaired.Undo();
  EXPECT_TRUE(Repaired.Modified()) << "a repair stays unsaved when its edits are undone";
}
