#pragma once

#include <optional>
#include <string>

#include "tulo/binary_messenger.h"
#include "tulo/standard_codec.h"
#include "tulo/ui/binding.h"

namespace tulo::internal {

// Replaces the binding in force (the engine does this when UI modules start
// and stop).
void setBinding(const ui::Binding& binding);

// Decodes an incoming method call. One that cannot be decoded is written to
// standard error and answered with the empty reply; then there is no call.
std::optional<MethodCall> decodeCallOrRefuse(const BinaryMessenger::Bytes& message, const std::string& channel,
                                             const BinaryMessenger::Reply& reply);

}  // namespace tulo::internal
