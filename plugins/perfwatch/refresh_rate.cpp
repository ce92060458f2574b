/*
 * Asks Qt for the primary screen's rate, checking the application object before the screen; either
 * one missing gives nullopt.
 */
#include "refresh_rate.h"

#include <QGuiApplication>
#include <QScreen>

namespace perfwatch {

std::optional<double> PrimaryScreenRefreshRate() {
  if (qGuiApp == nullptr) return std::nullopt;
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::nullopt;
  return static_cast<double>(screen->refreshRate());
}

}  // namespace perfwatch
