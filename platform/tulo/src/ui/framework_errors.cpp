/*
 * Routes framework errors to two replaceable hooks, one that reports an error and one that builds
 * a widget to show in its place. Both entry points copy the current hook, describe the exception
 * as FrameworkErrorDetails and call the hook inside a try block, so an exception it throws is
 * written to stderr instead of spreading. The hooks live in unlocked static slots.
 */
#include "tulo/ui/framework_errors.h"

#include <cstdio>

#include "tulo/error_zone.h"

namespace tulo::ui {
namespace {

void writeError(const FrameworkErrorDetails& details) {
  std::fprintf(stderr, "tulo: framework error: %s (%s)\n", details.exception.c_str(),
               details.stack.c_str());
  std::fflush(stderr);
}

FrameworkErrorHandler& handlerSlot() {
  // Initialised on first use, so the slot is ready even when another static initialiser asks for
  // it.
  static FrameworkErrorHandler handler = makeFrameworkErrorHandler(writeError);
  return handler;
}

const ErrorViewBuilder& defaultBuilder() {
  static const ErrorViewBuilder builder =
      makeErrorViewBuilder([](const FrameworkErrorDetails&, QWidget*) { return nullptr; });
  return builder;
}

ErrorViewBuilder& builderSlot() {
  static ErrorViewBuilder builder = defaultBuilder();
  return builder;
}

// Must be called from inside a catch block, because it describes std::current_exception().
void writeHookFailure(const char* hook) {
  std::fprintf(stderr, "tulo: %s failed: %s\n", hook,
               describeException(std::current_exception()).c_str());
  std::fflush(stderr);
}

bool isStdException(std::exception_ptr error) {
  // Rethrowing a null exception_ptr is undefined, so null is answered first.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

FrameworkErrorDetails FrameworkErrorDetails::of(std::exception_ptr error) {
  return {describeException(error), exceptionTypeName(error), isStdException(error)};
}

FrameworkErrorHandler makeFrameworkErrorHandler(
    std::function<void(const FrameworkErrorDetails&)> handle) {
  return std::make_shared<const std::function<void(const FrameworkErrorDetails&)>>(
      std::move(handle));
}

FrameworkErrorHandler frameworkErrorHandler() {
  return handlerSlot();
}

void setFrameworkErrorHandler(FrameworkErrorHandler handler) {
  // Null is stored as it is and turns reporting off, whereas setErrorViewBuilder replaces null
  // with the default.
  handlerSlot() = std::move(handler);
}

ErrorViewBuilder makeErrorViewBuilder(
    std::function<QWidget*(const FrameworkErrorDetails&, QWidget* parent)> build) {
  return std::make_shared<const std::function<QWidget*(const FrameworkErrorDetails&, QWidget*)>>(
      std::move(build));
}

ErrorViewBuilder errorViewBuilder() {
  return builderSlot();
}

void setErrorViewBuilder(ErrorViewBuilder builder) {
  builderSlot() = builder ? std::move(builder) : defaultBuilder();
}

void reportFrameworkError(std::exception_ptr error) {
  // A copy: the handler may replace the slot while it runs.
  const FrameworkErrorHandler handler = handlerSlot();
  // There are two ways to have no handler: a null pointer, or a pointer to an empty std::function,
  // which would throw when called.
  if (!handler || !*handler) return;
  try {
    (*handler)(FrameworkErrorDetails::of(error));
  } catch (...) {
    writeHookFailure("framework error handler");
  }
}

QWidget* buildErrorView(std::exception_ptr error, QWidget* parent) {
  // The copy keeps the builder alive if it replaces itself during the call.
  const ErrorViewBuilder builder = builderSlot();
  if (!builder || !*builder) return nullptr;
  try {
    return (*builder)(FrameworkErrorDetails::of(error), parent);
  } catch (...) {
    writeHookFailure("error-view builder");
    // The caller sees the same result as with the default builder, so it must cope with null in
    // any case.
    return nullptr;
  }
}

}  // namespace tulo::ui
