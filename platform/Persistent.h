// The persistent copy protocol: Dest.Assign(Source) asks Source.AssignTo(Dest). Each class
// copies its own fields when it knows the destination and otherwise passes the request to its
// parent; the root fails with an EConvertError naming both classes.
#pragma once

#include <string>

class TPersistent {
public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  virtual ~TPersistent() = default;

  // Copies Source into this object (by asking Source.AssignTo(*this)).
  virtual void Assign(const TPersistent& Source);
  // Copies this object into Dest; the root raises the assignment error.
  virtual void AssignTo(TPersistent& Dest) const;

  // The class name of the dynamic type without its namespaces, e.g. "TChunkPngGamma".
  std::string ClassName() const;

protected:
  // Raises "Cannot assign a <Source class> to a <this class>".
  [[noreturn]] void AssignError(const TPersistent* Source) const;
};
