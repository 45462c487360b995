// The updater's three failure families and their named subclasses.
//
// A caller tells failures apart by type alone: RefusedException (something offered was bad or
// untrusted), HostUnreachableException (nothing answered) and UpdateFailedException (a reason on
// this PC). Messages are one lower-case sentence without a closing full stop, "<what>: <cause>".
// Cancellation (kova::OperationCancelled) is never one of these.
//
//   try { ... } catch (...) { RethrowWithContext("head"); }   // "head: <callee's message>"
//   auto v = WithContext("manifest", [&] { return Parse(bytes); });
//   HostFailures f; f.AddRefusal(url, e); f.AddUnreachable(e); f.Throw("head: ");
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace kova::updater {

// A failure that may keep the failure it was raised for (the inner cause).
class CausedException : public Exception {
 public:
  explicit CausedException(std::string message, std::exception_ptr inner = nullptr)
      : Exception(std::move(message)), inner_(std::move(inner)) {}
  const std::exception_ptr& Inner() const noexcept { return inner_; }

 private:
  std::exception_ptr inner_;
};

KOVA_DECLARE_EXCEPTION(RefusedException, CausedException);
KOVA_DECLARE_EXCEPTION(ManifestRefusedException, RefusedException);
KOVA_DECLARE_EXCEPTION(HostUnreachableException, CausedException);
KOVA_DECLARE_EXCEPTION(UpdateFailedException, CausedException);
KOVA_DECLARE_EXCEPTION(ClientFolderDeniedException, UpdateFailedException);
KOVA_DECLARE_EXCEPTION(NotEnoughSpaceException, UpdateFailedException);

// Player entries named like the game's top-level folders stand in a shared game folder.
class FolderCollisionException : public UpdateFailedException {
 public:
  FolderCollisionException(std::string folder, std::vector<std::string> names);
  std::string_view TypeName() const noexcept override { return "FolderCollisionException"; }
  const std::string& Folder() const noexcept { return folder_; }
  const std::vector<std::string>& Names() const noexcept { return names_; }

 private:
  std::string folder_;
  std::vector<std::string> names_;
};

// The game folder holds the executable of another launcher (`launcher` is its file name).
class OtherLauncherException : public UpdateFailedException {
 public:
  OtherLauncherException(std::string folder, std::string launcher);
  std::string_view TypeName() const noexcept override { return "OtherLauncherException"; }
  const std::string& Folder() const noexcept { return folder_; }
  const std::string& Launcher() const noexcept { return launcher_; }

 private:
  std::string folder_;
  std::string launcher_;
};

// Call only inside a catch block. Raises a new exception of the caught failure's family (the
// most specific type that takes a message and a cause) with "<context>: " in front of its
// message and the caught one as inner cause. Anything else (cancellation included) is rethrown
// unchanged.
[[noreturn]] void RethrowWithContext(std::string_view context);

// Runs `fn`; a failure of the families leaves it with `context` added (see RethrowWithContext).
template <class Fn>
auto WithContext(std::string_view context, Fn&& fn) -> decltype(fn()) {
  try {
    return std::forward<Fn>(fn)();
  } catch (...) {
    RethrowWithContext(context);
  }
}

// "a; b; c", the causes in the order given.
std::string JoinCauses(const std::vector<std::string>& causes);
// The last four causes joined with "; ", plus " (<n> attempts)" when there were five or more.
std::string JoinLastCauses(const std::vector<std::string>& causes);

// The answers of several hosts to one request. Refusal wins: as soon as one host refused, the
// result is a RefusedException listing only the refusals ("<base url>: <message>"); otherwise it
// is a HostUnreachableException listing the unreachable messages unchanged.
class HostFailures {
 public:
  enum class Join { kAll, kLastFour };

  void AddRefusal(std::string_view base_url, std::string_view message);
  void AddRefusal(std::string_view base_url, const RefusedException& e) {
    AddRefusal(base_url, e.Message());
  }
  void AddUnreachable(std::string message) { unreachable_.push_back(std::move(message)); }
  void AddUnreachable(const HostUnreachableException& e) { AddUnreachable(e.Message()); }
  void Clear();

  bool Empty() const noexcept { return refusals_.empty() && unreachable_.empty(); }
  bool AnyRefused() const noexcept { return !refusals_.empty(); }
  const std::vector<std::string>& Refusals() const noexcept { return refusals_; }
  const std::vector<std::string>& Unreachable() const noexcept { return unreachable_; }

  // Throws the combined failure with `prefix` (e.g. "head: ", or empty) in front.
  [[noreturn]] void Throw(std::string_view prefix = {}, Join join = Join::kAll) const;

 private:
  std::vector<std::string> refusals_;
  std::vector<std::string> unreachable_;
};

}  // namespace kova::updater
