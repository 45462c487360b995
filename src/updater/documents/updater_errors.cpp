/*
 * Builds the messages of the named failures, rewraps a caught failure with a context prefix while
 * keeping its family, and joins lists of causes into one message. RethrowWithContext must run
 * inside a catch block, because it rethrows std::current_exception() to sort the failure by type.
 * HostFailures collects the messages of each host. Its Throw picks the family, refusal first, and
 * the way the causes are joined.
 */
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

// Joins causes[first..] with "; ". A first at or past the end gives an empty string.
std::string JoinRange(const std::vector<std::string>& causes, std::size_t first) {
  std::string out;
  for (std::size_t i = first; i < causes.size(); ++i) {
    if (i != first) out += "; ";
    out += causes[i];
  }
  return out;
}

// Names appear in the order given, with ", " between them.
std::string CollisionMessage(const std::string& folder, const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) list += ", ";
    list += names[i];
  }
  return "the game folder " + folder + " already holds " + list +
         ", where the game's files go; nothing is downloaded into it";
}

std::string WithPrefix(std::string_view context, const Exception& e) {
  std::string message(context);
  message += ": ";
  message += e.Message();
  return message;
}

}  // namespace

// The base class is built before the members, so the message is composed while folder and names
// are still whole, before they are moved into folder_ and names_.
FolderCollisionException::FolderCollisionException(std::string folder,
                                                   std::vector<std::string> names)
    : UpdateFailedException(CollisionMessage(folder, names)),
      folder_(std::move(folder)),
      names_(std::move(names)) {}

OtherLauncherException::OtherLauncherException(std::string folder, std::string launcher)
    : UpdateFailedException("the game folder " + folder + " holds another launcher, " + launcher +
                            "; each launcher needs a folder of its own"),
      folder_(std::move(folder)),
      launcher_(std::move(launcher)) {}

// Each catch rebuilds the type it names, so a derived type must stay above its base:
// ManifestRefused above Refused, and ClientFolderDenied and NotEnoughSpace above UpdateFailed.
// FolderCollision and OtherLauncher have no case of their own, so they come out as a plain
// UpdateFailedException. An exception that matches no clause, cancellation included, leaves the
// try unchanged.
void RethrowWithContext(std::string_view context) {
  std::exception_ptr inner = std::current_exception();
  try {
    std::rethrow_exception(inner);
  } catch (const ManifestRefusedException& e) {
    throw ManifestRefusedException(WithPrefix(context, e), inner);
  } catch (const RefusedException& e) {
    throw RefusedException(WithPrefix(context, e), inner);
  } catch (const HostUnreachableException& e) {
    throw HostUnreachableException(WithPrefix(context, e), inner);
  } catch (const ClientFolderDeniedException& e) {
    throw ClientFolderDeniedException(WithPrefix(context, e), inner);
  } catch (const NotEnoughSpaceException& e) {
    throw NotEnoughSpaceException(WithPrefix(context, e), inner);
  } catch (const UpdateFailedException& e) {
    throw UpdateFailedException(WithPrefix(context, e), inner);
  }
}

std::string JoinCauses(const std::vector<std::string>& causes) { return JoinRange(causes, 0); }

std::string JoinLastCauses(const std::vector<std::string>& causes) {
  // Keeps the last four causes. With six causes first is 2, giving "3; 4; 5; 6 (6 attempts)". With
  // four or fewer, first is 0, all are kept and no count is added.
  constexpr std::size_t kKept = 4;
  std::size_t first = causes.size() > kKept ? causes.size() - kKept : 0;
  std::string out = JoinRange(causes, first);
  if (causes.size() >= 5) out += " (" + std::to_string(causes.size()) + " attempts)";
  return out;
}

void HostFailures::AddRefusal(std::string_view base_url, std::string_view message) {
  std::string entry(base_url);
  entry += ": ";
  entry += message;
  refusals_.push_back(std::move(entry));
}

void HostFailures::Clear() {
  refusals_.clear();
  unreachable_.clear();
}

// If neither list holds anything, the result is a HostUnreachableException whose message is the
// prefix alone.
void HostFailures::Throw(std::string_view prefix, Join join) const {
  auto joined = [&](const std::vector<std::string>& causes) {
    return std::string(prefix) + (join == Join::kAll ? JoinCauses(causes) : JoinLastCauses(causes));
  };
  if (AnyRefused()) throw RefusedException(joined(refusals_));
  throw HostUnreachableException(joined(unreachable_));
}

}  // namespace kova::updater
