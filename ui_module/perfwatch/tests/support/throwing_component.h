/*
 * Gives tests a component that fails while building: createState() makes a State whose
 * buildContent() calls the function stored in the component.
 */
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <utility>

#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"

namespace perfwatch_test {

// A component whose every build throws what the test gives.
class ThrowingComponent final : public vexo::LumbraBaseWidget {
 public:
  explicit ThrowingComponent(std::function<void()> fail) : m_fail(std::move(fail)) {}

 protected:
  std::unique_ptr<vexo::LumbraBaseWidgetState> createState() override {
    class State final : public vexo::LumbraBaseWidgetState {
     public:
      using LumbraBaseWidgetState::LumbraBaseWidgetState;

     protected:
      QWidget* buildContent() override {
        // The downcast holds because only createState() makes this State, and it passes its own
        // component. The null result is reached only if the function returns normally.
        static_cast<ThrowingComponent&>(widget()).m_fail();
        return nullptr;
      }
    };
    return std::make_unique<State>(shared_from_this());
  }

 private:
  std::function<void()> m_fail;
};

}  // namespace perfwatch_test
