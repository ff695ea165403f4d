/*
 * Runs the PNG optimizer on a worker thread and turns its outcome into one detail row, either the
 * sizes compared or a failure text. Start first ends any earlier run, and the worker posts its row
 * back to the object's own thread, where the run number decides whether it still counts.
 */
#include "OptimizeEstimate.h"

#include "platform/Streams.h"
#include "png32/Optimizer.h"

#include <exception>

TLayoutDetailRow EstimateOptimizedSize(const std::vector<uint8_t>& File, std::stop_token Stop) {
  TOptimizeOptions Options;
  Options.Stop = std::move(Stop);
  const TOptimizeResult Result = OptimizePngFile(File, Options);
  return OptimizeEstimateRow(static_cast<int64_t>(File.size()),
                             static_cast<int64_t>(Result.File.size()), Result.Unchanged);
}

TOptimizeEstimate::TOptimizeEstimate(QObject* Parent) : QObject(Parent) {}

TOptimizeEstimate::~TOptimizeEstimate() {
  Stop();
}

void TOptimizeEstimate::Stop() {
  // Raising the number disowns a row that is already queued, which joining the thread cannot call
  // back.
  ++FRun;
  FRunning = false;
  if (FWorker.joinable()) {
    FWorker.request_stop();
    FWorker.join();
  }
}

void TOptimizeEstimate::Start(const std::string& FileName, std::vector<uint8_t> Bytes) {
  Stop();
  FRunning = true;
  const uint64_t Run = FRun;
  FWorker =
      std::jthread([this, Run, FileName, Bytes = std::move(Bytes)](std::stop_token Token) mutable {
        TLayoutDetailRow Row;
        try {
          // A named file replaces whatever Bytes held; a failure to open or read it ends up in the
          // failure row.
          if (!FileName.empty()) {
            TFileStream Stream(FileName, TFileMode::fmOpenRead);
            Bytes.resize(static_cast<size_t>(Stream.GetSize()));
            Stream.ReadBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
          }
          Row = EstimateOptimizedSize(Bytes, Token);
        } catch (const EOptimizeStopped&) {
          return; // stopped: the window no longer wants it
        } catch (const std::exception& Error) {
          Row = OptimizeEstimateFailedRow(Error.what());
        } catch (...) {
          Row = OptimizeEstimateFailedRow("unknown error");
        }
        if (Token.stop_requested())
          return;
        // The result is handed to the window's thread; Stop and the destructor join this thread
        // before this object goes, so the queued call never outlives it.
        QMetaObject::invokeMethod(
            this,
            [this, Run, Row = std::move(Row)] {
              // If run 1 queued its row and Start then made FRun 2, the row is dropped and
              // FRunning stays true for run 2.
              if (Run != FRun)
                return;
              FRunning = false;
              emit Finished(Row);
            },
            Qt::QueuedConnection);
      });
}
