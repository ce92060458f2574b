#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "perfwatch/src/data/page_info_data.h"
#include "perfwatch/src/driver/pointer_event.h"
#include "perfwatch/src/driver/render_node.h"

namespace perfwatch {

enum class RouterEventType { pop = 0, push = 1 };
enum class RenderEventType { beginFrame = 0, endFrame = 1 };
enum class AppStatusEventType { disappear = 0, appear = 1 };

// The root binding dispatched a pointer event.
struct UserInputEvent {
  PointerEvent pointerEvent;
};

// A page was pushed (with its page) or popped (the page, when given, is the
// one to take off).
struct RouterEvent {
  RouterEventType type = RouterEventType::push;
  std::shared_ptr<PageInfoData> pageInfo;
};

// A frame is about to be built (beginFrame) or has been drawn (endFrame, with
// the root of the render tree).
struct RenderEvent {
  RenderEventType type = RenderEventType::beginFrame;
  std::shared_ptr<const RenderNode> renderObject;
};

// The application was resumed (appear) or paused or detached (disappear).
struct AppStatusEvent {
  AppStatusEventType type = AppStatusEventType::appear;
};

// An uncaught error or a reported failure, handled by the exception recorder.
// An empty type counts as no type.
struct ExceptionEvent {
  std::string message;
  std::string stack;
  std::string type;

  bool operator==(const ExceptionEvent&) const = default;
};

// One monitor record, handled by the custom recorder and uploaded as a
// "tulidx" record (see upload_record.h).
struct CustomEvent {
  std::string message;
  std::int64_t category = 0;
  std::optional<double> value;
  bool success = false;
  std::optional<std::string> dimension1;
  std::optional<std::string> dimension2;
  std::optional<std::string> dimension3;
  std::optional<std::string> dimension4;
  std::optional<std::string> dimension5;
  std::optional<std::map<std::string, std::string>> data;

  bool operator==(const CustomEvent&) const = default;
};

// Kinds without data: a page render step, a change of the current page, and
// kinds some observers subscribe to that nothing produces.
struct PageRenderEvent {};
struct PageLifecycleEvent {};
struct PageEvent {};
struct CustomEndTimeEvent {};
struct ContainerEvent {};
struct ContainerLifeCycleEvent {};

struct AfterEvent;

// Every kind of event the monitor accepts. An event's kind is its alternative.
using PerformanceEvent =
    std::variant<CustomEvent, ExceptionEvent, UserInputEvent, RouterEvent, RenderEvent,
                 AppStatusEvent, AfterEvent, PageRenderEvent, PageLifecycleEvent, PageEvent,
                 CustomEndTimeEvent, ContainerEvent, ContainerLifeCycleEvent>;

// Follows every other event once its observers have run. `event` points at the
// event as its observers saw it and is valid only while the AfterEvent is
// dispatched.
struct AfterEvent {
  const PerformanceEvent* event = nullptr;
};

// An event kind: the index of its alternative.
using EventKind = std::size_t;

inline constexpr std::size_t kEventKindCount = std::variant_size_v<PerformanceEvent>;

namespace detail {
template <class E, std::size_t I = 0>
constexpr std::size_t alternativeIndex() {
  static_assert(I < kEventKindCount, "not an event kind");
  if constexpr (std::is_same_v<E, std::variant_alternative_t<I, PerformanceEvent>>) {
    return I;
  } else {
    return alternativeIndex<E, I + 1>();
  }
}
}  // namespace detail

// The kind of event type E.
template <class E>
constexpr EventKind eventKind() {
  return detail::alternativeIndex<E>();
}

}  // namespace perfwatch
