/*
 * Writes a console line for a monitor record and passes the record on as a custom event with a
 * success flag. success, fail and event differ in that flag and in their console text, and share
 * push for the sending. logError takes a separate path: it sends an exception event and writes no
 * console line.
 */
#include "vorna_video_paly/trelk/trelk.h"

#include "perfwatch/performance.h"
#include "vorna_video_paly/trelk/trelk_messages.h"
#include "vorna_video_paly/utils/console.h"

namespace vorna {
namespace {

void push(bool succeeded, const Monitor& monitor) {
  perfwatch::CustomEvent event;
  event.message = monitor.msg;
  // The event carries the category number, not the enum position: memory is sent as 109 though it
  // is the eighth member.
  event.category = ZolmExt::codeValue(monitor.code);
  event.value = monitor.value;
  event.success = succeeded;
  event.dimension1 = monitor.c1;
  event.dimension2 = monitor.c2;
  event.dimension3 = monitor.c3;
  event.dimension4 = monitor.c4;
  event.dimension5 = monitor.c5;
  event.data = monitor.data;
  perfwatch::Performance::instance().pushEvent(event);
}

// Gives for example "TrelkCode.memory:" followed by the message.
std::string describeRecord(const Monitor& monitor) {
  return toString(monitor.code) + ":" + monitor.msg;
}

}  // namespace

void Trelk::success(const Monitor& monitor) {
  VnConsole::info(std::string(trelk_messages::kSuccessLine) + describeRecord(monitor),
                  trelk_messages::kConsoleTag);
  push(true, monitor);
}

void Trelk::fail(const Monitor& monitor) {
  VnConsole::info(std::string(trelk_messages::kFailLine) + describeRecord(monitor),
                  trelk_messages::kConsoleTag);
  push(false, monitor);
}

void Trelk::event(bool succeeded, const Monitor& monitor) {
  // Here the flag is written into the line, since the prefix is the same for both outcomes; no
  // console tag is passed.
  VnConsole::info(std::string(trelk_messages::kEventLine) + (succeeded ? "true" : "false") + " " +
                  describeRecord(monitor));
  push(succeeded, monitor);
}

void Trelk::logError(const std::string& message, const std::string& stack,
                     const std::string& type) {
  perfwatch::Performance::instance().pushEvent(perfwatch::ExceptionEvent{message, stack, type});
}

}  // namespace vorna
