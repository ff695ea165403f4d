// The optimizer run on a file in the background, for the File Layout view's "could be N bytes"
// row: the file is read and optimized on a worker thread, so that the window stays responsive,
// and the run can be stopped at any time (another file, the mode turned off, the window closed).
#pragma once

#include "views/LayoutView.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class TOptimizeEstimate : public QObject {
  Q_OBJECT

public:
  explicit TOptimizeEstimate(QObject* Parent = nullptr);
  ~TOptimizeEstimate() override; // stops a run and waits for its thread

  // Starts a run on the file FileName, or on Bytes when FileName is empty; a run already going
  // is stopped first (its result is never reported).
  void Start(const std::string& FileName, std::vector<uint8_t> Bytes);
  // Stops a run; nothing is reported for it.
  void Stop();
  bool Running() const { return FRunning; }

signals:
  // The row the signature's detail list shows for the finished run, on the window's thread.
  void Finished(const TLayoutDetailRow& Row);

private:
  std::jthread FWorker;
  uint64_t FRun = 0; // the run whose result is wanted; a result of another is dropped
  bool FRunning = false;
};

// What a run reports for a file's bytes (the work of the worker thread; the tests call it
// directly): the estimate row, or the failure row with the optimizer's message.
TLayoutDetailRow EstimateOptimizedSize(const std::vector<uint8_t>& File, std::stop_token Stop);
