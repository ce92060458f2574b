#pragma once

#include <QPoint>

class QWidget;

namespace vexo {

// Pointer routing of the overlay. Its components stack full-size widgets, so
// the toolkit would give every press to the topmost one. Instead a press
// goes to the deepest widget at the point that takes part in hit testing:
// a widget that defers to its children counts only where one of them is hit,
// so the controls of lower components stay reachable through the empty parts
// of higher ones. Every other widget is hit wherever it lies (and may still
// let an event it ignores travel on to its parents). Engine thread.

// Whether `widget` defers to its children (the overlay's containers do).
void setDeferToChild(QWidget* widget, bool defer);
bool defersToChild(const QWidget* widget);
// Whether setDeferToChild was called on `widget`.
bool hasDeferToChild(const QWidget* widget);

// The widget a press at `pos` (in `root`'s coordinates) belongs to, or null
// when neither `root` nor a widget below it is hit. Hidden widgets and
// widgets transparent to the mouse are skipped with their children.
QWidget* hitTarget(QWidget* root, QPoint pos);

// Sends the presses that land in an overlay to their hit target, and the
// moves and the release that follow to the same target. Idempotent; needs
// the application object.
void installOverlayPointerRouting();

}  // namespace vexo
