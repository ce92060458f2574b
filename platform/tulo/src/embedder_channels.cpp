// The messenger and texture parts of the embedding C API.

#include <memory>
#include <string>

#include "tulo/binary_messenger.h"
#include "tulo/engine.h"
#include "tulo/texture_registrar.h"
#include "tulo/tulo_embedder.h"

// Holds the reply for one message while C code has it. TuloMessengerSetCallback allocates one per
// message and TuloMessengerSendResponse deletes it, so a handle that is never answered stays
// allocated along with its reply.
struct TuloMessageResponseHandle {
  tulo::BinaryMessenger::Reply reply;
};

namespace {

// A null pointer or a zero size gives an empty message, so no range is ever built from null.
tulo::BinaryMessenger::Bytes bytes(const uint8_t* data, size_t size) {
  return data && size ? tulo::BinaryMessenger::Bytes(data, data + size) : tulo::BinaryMessenger::Bytes();
}

}  // namespace

extern "C" {

bool TuloMessengerSend(TuloMessengerRef messenger, const char* channel, const uint8_t* message,
                       size_t message_size) {
  return TuloMessengerSendWithReply(messenger, channel, message, message_size, nullptr, nullptr);
}

// True means only that the arguments were usable and the message was handed to send(), which
// reports nothing back.
bool TuloMessengerSendWithReply(TuloMessengerRef messenger, const char* channel, const uint8_t* message,
                                size_t message_size, TuloBinaryReply reply, void* user_data) {
  auto* m = tulo::messengerFromRef(messenger);
  if (!m || !channel) {
    return false;
  }
  tulo::BinaryMessenger::ReplyHandler onReply;
  if (reply) {
    // The answer's bytes are borrowed for the length of the call, so the callback must copy what
    // it keeps. user_data must stay valid until the answer arrives.
    onReply = [reply, user_data](const tulo::BinaryMessenger::Bytes& answer) {
      reply(answer.data(), answer.size(), user_data);
    };
  }
  m->send(channel, bytes(message, message_size), std::move(onReply));
  return true;
}

void TuloMessengerSendResponse(TuloMessengerRef, TuloMessageResponseHandleRef handle, const uint8_t* data,
                               size_t data_size) {
  if (!handle) {
    return;
  }
  handle->reply(bytes(data, data_size));
  // The handle dies with its first response. Using it again would touch freed memory.
  delete handle;
}

void TuloMessengerSetCallback(TuloMessengerRef messenger, const char* channel, TuloMessageCallback callback,
                              void* user_data) {
  auto* m = tulo::messengerFromRef(messenger);
  if (!m || !channel) {
    return;
  }
  if (!callback) {
    // A null callback removes the channel's handler.
    m->setMessageHandler(channel, {});
    return;
  }
  // The name is copied because the caller's string need not outlive this call. The TuloMessage and
  // its pointers last only while the callback runs, but the handle may be kept and answered later.
  m->setMessageHandler(channel, [messenger, name = std::string(channel), callback, user_data](
                                    const tulo::BinaryMessenger::Bytes& message, tulo::BinaryMessenger::Reply reply) {
    auto* handle = new TuloMessageResponseHandle{std::move(reply)};
    const TuloMessage m{name.c_str(), message.data(), message.size(), handle};
    callback(messenger, &m, user_data);
  });
}

int64_t TuloTextureRegistrarRegisterPixelBufferTexture(TuloTextureRegistrarRef registrar) {
  auto* r = tulo::textureRegistrarFromRef(registrar);
  // A null registrar gives -1 in place of an id.
  return r ? r->registerTexture(std::make_shared<tulo::PixelBufferTexture>()) : -1;
}

bool TuloTextureRegistrarSetPixelBuffer(TuloTextureRegistrarRef registrar, int64_t texture_id, const uint8_t* rgba,
                                        size_t width, size_t height, size_t bytes_per_row) {
  auto* r = tulo::textureRegistrarFromRef(registrar);
  auto texture = r ? r->texture(texture_id) : nullptr;
  // Catches both a null registrar and a lookup that finds no texture.
  if (!texture) {
    return false;
  }
  texture->setFrame(rgba, width, height, bytes_per_row);
  return true;
}

bool TuloTextureRegistrarMarkFrameAvailable(TuloTextureRegistrarRef registrar, int64_t texture_id) {
  auto* r = tulo::textureRegistrarFromRef(registrar);
  return r && r->markTextureFrameAvailable(texture_id);
}

bool TuloTextureRegistrarUnregisterTexture(TuloTextureRegistrarRef registrar, int64_t texture_id) {
  auto* r = tulo::textureRegistrarFromRef(registrar);
  return r && r->unregisterTexture(texture_id);
}

}  // extern "C"
