/*
 * Dispatches a copy on both objects: the source's AssignTo runs first, and its root version turns
 * back to the destination to throw.
 */
#include "Persistent.h"

#include "Exceptions.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

void TPersistent::Assign(const TPersistent& Source) {
  Source.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& Dest) const {
  // Called on Dest, so ClassName inside AssignError names the destination.
  Dest.AssignError(this);
}

std::string TPersistent::ClassName() const {
  const char* Mangled = typeid(*this).name();
  int Status = 0;
  // The demangler returns a malloc'ed buffer, hence std::free; on failure the mangled name is
  // used.
  std::unique_ptr<char, void (*)(void*)> Demangled(
      abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status), std::free);
  std::string Name = Status == 0 && Demangled ? std::string(Demangled.get()) : std::string(Mangled);
  // The bare class name, without the namespaces around it (template names stay whole).
  if (Name.find('<') == std::string::npos) {
    // "A::TB" has its last "::" at 1, so three characters go, leaving "TB".
    const size_t Colons = Name.rfind("::");
    if (Colons != std::string::npos)
      Name.erase(0, Colons + 2);
  }
  return Name;
}

void TPersistent::AssignError(const TPersistent* Source) const {
  const std::string SourceName = Source ? Source->ClassName() : std::string("nil");
  throw EConvertError("Cannot assign a " + SourceName + " to a " + ClassName());
}
