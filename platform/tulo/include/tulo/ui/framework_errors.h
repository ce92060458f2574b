#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace tulo::ui {

// An error caught by the toolkit while it built a component or ran a
// store-connector callback: the exception's text, its stack (here the thrown
// object's type name) and whether the thrown object is a std::exception.
struct FrameworkErrorDetails {
  std::string exception;
  std::string stack;
  bool isException = false;

  static FrameworkErrorDetails of(std::exception_ptr error);
};

// The framework error handler: one replaceable slot, called for every error
// the toolkit catches. Handlers are shared so that code replacing one can
// tell whether the handler in force is still its own (pointer identity).
using FrameworkErrorHandler =
    std::shared_ptr<const std::function<void(const FrameworkErrorDetails&)>>;
FrameworkErrorHandler makeFrameworkErrorHandler(
    std::function<void(const FrameworkErrorDetails&)> handle);

// The handler in force; by default one that writes the error to standard
// error. May be null (errors then go nowhere).
FrameworkErrorHandler frameworkErrorHandler();
void setFrameworkErrorHandler(FrameworkErrorHandler handler);

// The error-view builder: makes the widget shown in place of a component whose
// build threw (null: nothing is shown, the default).
using ErrorViewBuilder =
    std::shared_ptr<const std::function<QWidget*(const FrameworkErrorDetails&, QWidget* parent)>>;
ErrorViewBuilder makeErrorViewBuilder(
    std::function<QWidget*(const FrameworkErrorDetails&, QWidget* parent)> build);
ErrorViewBuilder errorViewBuilder();
// Null restores the default builder.
void setErrorViewBuilder(ErrorViewBuilder builder);

// The toolkit's catch points: hands `error` to the handler in force. Nothing
// the handler throws escapes (it is written to standard error).
void reportFrameworkError(std::exception_ptr error);
// The widget to show in place of a component whose build threw `error`, made
// with `parent` by the builder in force; null when the builder gives none or
// fails.
QWidget* buildErrorView(std::exception_ptr error, QWidget* parent);

}  // namespace tulo::ui
