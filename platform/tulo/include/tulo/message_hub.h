#pragma once

#include <memory>

#include "tulo/binary_messenger.h"

namespace tulo {

// The transport between the two sides of one engine: what the native side
// (host, plugins) sends reaches the UI module side's handlers and the other
// way round. The engine owns one; tests create their own to connect UI-module
// code with native fakes. Lives on the thread that creates it (the engine
// thread); pending deliveries are dropped when it is destroyed.
class MessageHub {
 public:
  MessageHub();
  ~MessageHub();
  MessageHub(const MessageHub&) = delete;
  MessageHub& operator=(const MessageHub&) = delete;

  BinaryMessenger& uiModuleSide();
  BinaryMessenger& nativeSide();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tulo
