#pragma once

#include <optional>
#include <string>

// The values the web view reports and takes. Plain values, any thread.
namespace webview_windows_ex {

enum class LoadingState { none = 0, loading = 1, navigationCompleted = 2 };

enum class WebErrorStatus {
  WebErrorStatusUnknown = 0,
  WebErrorStatusCertificateCommonNameIsIncorrect,
  WebErrorStatusCertificateExpired,
  WebErrorStatusClientCertificateContainsErrors,
  WebErrorStatusCertificateRevoked,
  WebErrorStatusCertificateIsInvalid,
  WebErrorStatusServerUnreachable,
  WebErrorStatusTimeout,
  WebErrorStatusErrorHTTPInvalidServerResponse,
  WebErrorStatusConnectionAborted,
  WebErrorStatusConnectionReset,
  WebErrorStatusDisconnected,
  WebErrorStatusCannotConnect,
  WebErrorStatusHostNameNotResolved,
  WebErrorStatusOperationCanceled,
  WebErrorStatusRedirectFailed,
  WebErrorStatusUnexpectedError,
  WebErrorStatusValidAuthenticationCredentialsRequired,
  WebErrorStatusValidProxyAuthenticationRequired,
};

enum class PointerButton { none = 0, primary = 1, secondary = 2, tertiary = 3 };

enum class WebviewPointerEventKind { down = 1, up = 4, update = 5 };

// Whether the page can go back or forward in its history.
struct HistoryChanged {
  bool canGoBack = false;
  bool canGoForward = false;
  bool operator==(const HistoryChanged&) const = default;
};

// "<enumeration>.<value>", e.g. "LoadingState.navigationCompleted".
std::string toString(LoadingState state);
std::string toString(WebErrorStatus status);
std::string toString(PointerButton button);
std::string toString(WebviewPointerEventKind kind);

// The value of a number sent by the native side; nothing when it is out of
// range.
std::optional<LoadingState> loadingStateOf(long long number);
std::optional<WebErrorStatus> webErrorStatusOf(long long number);

}  // namespace webview_windows_ex
