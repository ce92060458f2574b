/*
 * Names the window's styles, side-panel tabs and sub-panels as scoped enums.
 */
#pragma once

namespace vorna {

enum class WindowStyle { normal, pip, panel };
enum class PanelState { document, course, series };
enum class SubPanelState { none, note };

}  // namespace vorna
