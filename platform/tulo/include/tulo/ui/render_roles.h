#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tulo::ui {

// Implemented by a widget that paints a picture itself, so that tools reading
// the drawn tree (the performance monitor's content walks) know it shows one.
// Engine thread.
class PictureRole {
 public:
  virtual ~PictureRole() = default;
  // Whether the picture has loaded and can be drawn.
  virtual bool pictureLoaded() const = 0;
};

// The text a widget paints itself: its own text, the number of nested spans
// (styled runs drawn inside it) and the plain text of the whole.
struct TextSpanInfo {
  std::string ownText;
  std::size_t childSpanCount = 0;
  std::string plainText;

  bool operator==(const TextSpanInfo&) const = default;
};

// Implemented by a widget that paints a text paragraph itself. Engine thread.
class TextRole {
 public:
  virtual ~TextRole() = default;
  // The paragraph's text; none when the widget holds no text span at all.
  virtual std::optional<TextSpanInfo> textSpan() const = 0;
};

}  // namespace tulo::ui
