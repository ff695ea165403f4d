// General exception classes of the run-time layer.
#pragma once

#include <exception>
#include <string>

// The general exception class: carries a message and nothing else.
class Exception : public std::exception {
public:
  explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

// Conversion failures: objects that cannot be assigned to each other, invalid dates and times.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// Stream failures: short reads and writes, files that cannot be opened or created.
class EStreamError : public Exception {
public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

// A request for more memory or a larger object than the process can provide, e.g. a bitmap
// whose pixel store cannot be allocated.
class EOutOfResources : public Exception {
public:
  using Exception::Exception;
};

// printf-style formatting into a std::string.
std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));
