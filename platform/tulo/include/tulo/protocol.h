#pragma once

// Names and codes that the two sides of the engine exchange on their own
// (beside what the UI module and the plugins send).

namespace tulo::protocol {

// Methods an event channel's subscriber calls on the channel.
inline constexpr const char* kListenMethod = "listen";
inline constexpr const char* kCancelMethod = "cancel";

// Error code of an answer from a handler that failed with an exception that
// carries no code, and of a cancel without an active stream.
inline constexpr const char* kErrorCode = "error";
inline constexpr const char* kNoActiveStreamMessage = "No active stream to cancel";

// Error codes for a reply or an event that cannot be decoded.
inline constexpr const char* kInvalidReplyCode = "invalid_reply";
inline constexpr const char* kInvalidEventCode = "invalid_event";

}  // namespace tulo::protocol
