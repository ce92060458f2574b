/*
 * Converts the web view's enumerations to text and checked numbers to enumerators. The name tables
 * serve both directions: an enumerator's number indexes its name, and the table's length bounds
 * which numbers are accepted. Table order and length must therefore follow the enumerations in the
 * header.
 */
#include "webview_windows_ex/webview_types.h"

#include <array>
#include <string_view>

namespace webview_windows_ex {
namespace {

constexpr std::array<std::string_view, 3> kLoadingStates{"none", "loading", "navigationCompleted"};
// Position is the number: index 7 is WebErrorStatusTimeout. A new status needs its name at the
// same position and the array size raised; too few names would still compile and leave empty ones
// at the end.
constexpr std::array<std::string_view, 19> kErrorStatuses{
    "WebErrorStatusUnknown",
    "WebErrorStatusCertificateCommonNameIsIncorrect",
    "WebErrorStatusCertificateExpired",
    "WebErrorStatusClientCertificateContainsErrors",
    "WebErrorStatusCertificateRevoked",
    "WebErrorStatusCertificateIsInvalid",
    "WebErrorStatusServerUnreachable",
    "WebErrorStatusTimeout",
    "WebErrorStatusErrorHTTPInvalidServerResponse",
    "WebErrorStatusConnectionAborted",
    "WebErrorStatusConnectionReset",
    "WebErrorStatusDisconnected",
    "WebErrorStatusCannotConnect",
    "WebErrorStatusHostNameNotResolved",
    "WebErrorStatusOperationCanceled",
    "WebErrorStatusRedirectFailed",
    "WebErrorStatusUnexpectedError",
    "WebErrorStatusValidAuthenticationCredentialsRequired",
    "WebErrorStatusValidProxyAuthenticationRequired",
};
constexpr std::array<std::string_view, 4> kPointerButtons{"none", "primary", "secondary",
                                                          "tertiary"};

std::string named(std::string_view enumeration, std::string_view value) {
  return std::string(enumeration) + "." + std::string(value);
}

}  // namespace

std::string toString(LoadingState state) {
  // A value outside the table makes at() throw std::out_of_range; a negative one becomes a huge
  // index and throws too.
  return named("LoadingState", kLoadingStates.at(static_cast<std::size_t>(state)));
}

std::string toString(WebErrorStatus status) {
  return named("WebErrorStatus", kErrorStatuses.at(static_cast<std::size_t>(status)));
}

std::string toString(PointerButton button) {
  return named("PointerButton", kPointerButtons.at(static_cast<std::size_t>(button)));
}

std::string toString(WebviewPointerEventKind kind) {
  // These enumerators are 1, 4 and 5, so a switch picks the name instead of a table index.
  switch (kind) {
    case WebviewPointerEventKind::down:
      return named("WebviewPointerEventKind", "down");
    case WebviewPointerEventKind::up:
      return named("WebviewPointerEventKind", "up");
    case WebviewPointerEventKind::update:
      return named("WebviewPointerEventKind", "update");
  }
  // Reached only by a value cast from some other number; it reads as update rather than throwing.
  return named("WebviewPointerEventKind", "update");
}

std::optional<LoadingState> loadingStateOf(long long number) {
  // The size is cast to signed so both sides compare as long long. With three names, 2 gives
  // navigationCompleted and 3 gives nothing.
  if (number < 0 || number >= static_cast<long long>(kLoadingStates.size())) return std::nullopt;
  return static_cast<LoadingState>(number);
}

std::optional<WebErrorStatus> webErrorStatusOf(long long number) {
  // Accepts 0 to 18, so the cast below yields a declared status that toString can name.
  if (number < 0 || number >= static_cast<long long>(kErrorStatuses.size())) return std::nullopt;
  return static_cast<WebErrorStatus>(number);
}

}  // namespace webview_windows_ex
