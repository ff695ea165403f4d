// The checker's entry: runs the stages of png/check/ in their fixed order over one file.
#include "PngValidator.h"

#include "check/Animation.h"
#include "check/Fields.h"
#include "check/Framing.h"
#include "check/ImageData.h"
#include "check/Order.h"

#include <algorithm>

size_t TPngValidation::ErrorCount() const {
  return static_cast<size_t>(
      std::count_if(Problems.begin(), Problems.end(),
                    [](const TPngProblem& P) { return P.Severity == psError; }));
}

size_t TPngValidation::WarningCount() const {
  // Severity has just two values, so whatever is not an error is a warning; a third value would be
  // counted here too.
  return Problems.size() - ErrorCount();
}

TPngValidation ValidatePng(std::span<const uint8_t> File, const TPngValidatorOptions& Options) {
  check::TMemorySource Source(File);
  return ValidatePng(Source, Options);
}

TPngValidation ValidatePng(TPngByteSource& Source, const TPngValidatorOptions& Options) {
  check::TCheckState State(Source, Options);
  // The stages in their fixed order; each reads what the ones before it found.
  check::TFramingStage Framing(State);
  // A failed signature check skips every later stage, yet the problems recorded so far are still
  // sorted and returned.
  if (Framing.CheckSignature()) {
    Framing.Walk();
    check::TOrderStage(State).CheckStructure();
    check::TFieldStage Fields(State);
    // Chunks after IEND and chunks with an invalid name get no field checks.
    for (const check::TChunk& Chunk : State.Chunks)
      if (!Chunk.AfterIend && Chunk.NameValid)
        Fields.CheckFields(Chunk);
    check::TAnimationStage(State).CheckAnimation();
    if (Options.CheckImageData)
      check::TImageDataStage(State).CheckImageData();
  }
  // Stages append in stage order, not file order. The sort is stable, so offsets 33, 500 from one
  // stage and 33 from a later one become 33, 33, 500, the earlier stage's first.
  std::stable_sort(State.Result.Problems.begin(), State.Result.Problems.end(),
                   [](const TPngProblem& A, const TPngProblem& B) { return A.Offset < B.Offset; });
  // A member of a local is not moved implicitly; without std::move the lists would be copied.
  return std::move(State.Result);
}

const char* SeverityName(TPngProblemSeverity Severity) {
  return Severity == psError ? "error" : "warning";
}

std::string FormatPngProblem(const TPngProblem& Problem) {
  return std::to_string(Problem.Offset) + ": " + SeverityName(Problem.Severity) + ": " +
         Problem.Chunk + ": " + Problem.Message;
}
