// Where pnglumora-info's reports go: one writer per output form (plain text, one JSON document,
// JSON Lines, the check's text), fed in the same order whatever the form:
//
//   Begin()
//   per inspected file: File(name), Node(node) for each tree node as soon as its view is built,
//                       EndFile(what was learnt of the file)
//   per checked file (--check): Checked(result)
//   per walked file (--layout): Layout(result)
//   End()
//
// The views of a file are built once and handed over node by node; a form that names the
// file's outcome before its chunks (JSON) or the timing rows before the nodes (text with
// --timings) holds what it wrote of the nodes in a buffer that moves to a temporary file once
// it grows large, so that a file's views are never all held in memory at once.
#pragma once

#include "CheckReport.h"
#include "InfoReport.h"
#include "LayoutReport.h"

#include <memory>
#include <ostream>
#include <string>

// The writer of no report at all (standard output carries a written file); the base of the
// others.
class TReportWriter {
public:
  virtual ~TReportWriter() = default;

  // What the inspection must give the writer beyond the views: each node's typed fields, and
  // the checker's verdict with the stored length of each node's chunk.
  virtual bool ShowsFields() const { return false; }
  virtual bool ShowsCheck() const { return false; }

  virtual void Begin() {}
  virtual void File(const std::string& /*Name*/) {}
  virtual void Node(TInfoNode&& /*Node*/) {}
  virtual void EndFile(const TInfoFile& /*Info*/) {}
  virtual void Checked(const TCheckedFile& /*Checked*/) {}
  virtual void Layout(TLayoutFile&& /*File*/) {}
  virtual void End() {}
};

// The plain-text report (WriteInfoTextHead and WriteInfoTextNode per file, WriteLayoutText
// with --layout), a blank line between files. With Timings, a file's nodes wait for its timing
// rows, which come first.
std::unique_ptr<TReportWriter> MakeTextReport(std::ostream& Out, bool Timings);

// The check's text (WriteCheckText), with each file's chunk map when ChunkMap is set.
std::unique_ptr<TReportWriter> MakeCheckReport(std::ostream& Out, bool ChunkMap);

// One JSON document, an array of one object per file (InfoToJson, CheckToJson or
// LayoutToJson); with Lines, one compact object per line instead, each written (and flushed)
// as soon as its file is done.
std::unique_ptr<TReportWriter> MakeJsonReport(std::ostream& Out, bool Lines);
