/*
 * Translates between EncodableValue trees and a tagged binary format, and builds method calls and
 * reply envelopes on top of it. Writer appends a type tag, a size where one is needed, padding and
 * data; Reader walks the same layout and checks lengths before it consumes bytes. Decoders read
 * their values in sequence and then call finish, which refuses failed or left-over input. Errors
 * stay inside Reader until then, so the steps in between need few checks.
 */
#include "tulo/standard_codec.h"

#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

namespace tulo {
namespace {

static_assert(std::endian::native == std::endian::little, "the codec writes little-endian by memcpy");

// The tag byte in front of each value. Writer and Reader share these numbers with the peer, so
// changing one breaks the exchange. There is no enumerator for 5, so Reader refuses that tag as
// unknown.
enum Type : std::uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Nested lists and maps deeper than this are refused, so a hostile message
// cannot exhaust the stack.
constexpr int kMaxDepth = 512;

// Appends to a vector owned by the caller, which must outlive the writer. Bytes already in the
// vector count towards alignment, as the kind byte of an envelope does.
class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : m_out(out) {}

  void byte(std::uint8_t b) { m_out.push_back(b); }

  template <class T>
  void raw(T value) {
    const auto at = m_out.size();
    m_out.resize(at + sizeof(T));
    std::memcpy(m_out.data() + at, &value, sizeof(T));
  }

  // Sizes below 254 take one byte; 254 and 255 are markers for a 16-bit or 32-bit size after them.
  // So 253 is a single byte, 300 becomes 254, 0x2C, 0x01, and 70000 becomes 255 followed by four
  // bytes.
  void size(std::size_t n) {
    if (n < 254) {
      byte(static_cast<std::uint8_t>(n));
    } else if (n <= 0xffff) {
      byte(254);
      raw(static_cast<std::uint16_t>(n));
    } else {
      byte(255);
      raw(static_cast<std::uint32_t>(n));
    }
  }

  // Pads with zeros to a multiple of `alignment` from the start of the message.
  void align(std::size_t alignment) {
    while (m_out.size() % alignment != 0) {
      byte(0);
    }
  }

  template <class T>
  void typedList(Type type, const std::vector<T>& list) {
    byte(type);
    size(list.size());
    if constexpr (sizeof(T) > 1) {
      align(sizeof(T));
    }
    const auto at = m_out.size();
    m_out.resize(at + list.size() * sizeof(T));
    // An empty vector may return a null data pointer, which memcpy does not accept even for zero
    // bytes.
    if (!list.empty()) {
      std::memcpy(m_out.data() + at, list.data(), list.size() * sizeof(T));
    }
  }

  void value(const EncodableValue& v) {
    std::visit([this](const auto& x) { write(x); }, v.variant());
  }

 private:
  void write(std::monostate) { byte(kNull); }
  void write(bool b) { byte(b ? kTrue : kFalse); }
  void write(std::int32_t i) {
    byte(kInt32);
    raw(i);
  }
  // The width follows the value, not the C++ type: 5 goes out as kInt32 and decodes as an int32,
  // while 2147483648 needs kInt64. Code that reads a decoded integer has to expect either.
  void write(std::int64_t i) {
    if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max()) {
      write(static_cast<std::int32_t>(i));
      return;
    }
    byte(kInt64);
    raw(i);
  }
  void write(double d) {
    byte(kFloat64);
    // With the tag at byte 0, seven zeros follow and the number occupies bytes 8 to 15.
    align(8);
    raw(d);
  }
  void write(const std::string& s) {
    byte(kString);
    size(s.size());
    m_out.insert(m_out.end(), s.begin(), s.end());
  }
  void write(const std::vector<std::uint8_t>& l) { typedList(kUInt8List, l); }
  void write(const std::vector<std::int32_t>& l) { typedList(kInt32List, l); }
  void write(const std::vector<std::int64_t>& l) { typedList(kInt64List, l); }
  void write(const std::vector<double>& l) { typedList(kFloat64List, l); }
  void write(const std::vector<float>& l) { typedList(kFloat32List, l); }
  void write(const EncodableList& l) {
    byte(kList);
    size(l.size());
    for (const auto& e : l) {
      value(e);
    }
  }
  void write(const EncodableMap& m) {
    byte(kMap);
    // Counts entries, not values: each entry is a key directly followed by its value.
    size(m.size());
    for (const auto& [k, e] : m) {
      value(k);
      value(e);
    }
  }

  std::vector<std::uint8_t>& m_out;
};

// Reads from a message, remembering the first failure; every read after a
// failure is a no-op returning zero values.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : m_in(in) {}

  bool failed() const { return !m_error.empty(); }
  const std::string& error() const { return m_error; }
  bool atEnd() const { return m_pos == m_in.size(); }
  std::size_t remaining() const { return m_in.size() - m_pos; }

  void fail(std::string message) {
    if (m_error.empty()) {
      m_error = std::move(message);
    }
  }

  bool need(std::size_t n) {
    if (failed()) {
      return false;
    }
    // Comparing with what is left, instead of adding n to m_pos, cannot overflow for a huge n.
    if (remaining() < n) {
      fail("message truncated at byte " + std::to_string(m_pos));
      return false;
    }
    return true;
  }

  std::uint8_t byte() {
    if (!need(1)) {
      return 0;
    }
    return m_in[m_pos++];
  }

  template <class T>
  T raw() {
    T value{};
    if (need(sizeof(T))) {
      std::memcpy(&value, m_in.data() + m_pos, sizeof(T));
      m_pos += sizeof(T);
    }
    return value;
  }

  std::size_t size() {
    const std::uint8_t b = byte();
    if (b < 254) {
      return b;
    }
    if (b == 254) {
      return raw<std::uint16_t>();
    }
    return raw<std::uint32_t>();
  }

  void align(std::size_t alignment) {
    // The outer modulo turns a full step into none: for alignment 8, position 1 gives 7 and
    // position 8 gives 0. The skipped bytes are not checked for being zero.
    const std::size_t padding = (alignment - m_pos % alignment) % alignment;
    if (need(padding)) {
      m_pos += padding;
    }
  }

  template <class T>
  std::vector<T> typedList() {
    const std::size_t n = size();
    if constexpr (sizeof(T) > 1) {
      align(sizeof(T));
    }
    std::vector<T> list;
    // Checked before allocating: a corrupt size must not reserve gigabytes.
    if (failed() || n > remaining() / sizeof(T)) {
      // If an earlier read failed, its message stays, because fail keeps the first one.
      fail("typed list longer than the message");
      return list;
    }
    list.resize(n);
    if (n) {
      std::memcpy(list.data(), m_in.data() + m_pos, n * sizeof(T));
    }
    m_pos += n * sizeof(T);
    return list;
  }

  // Reads one value and, for lists and maps, calls itself with depth + 1. The outermost value has
  // depth 0, so depth 512 is still accepted and 513 fails. After a failure the returned value may
  // be empty or partial, so callers must ask failed() or go through finish.
  EncodableValue value(int depth = 0) {
    if (depth > kMaxDepth) {
      fail("message nested too deeply");
      return {};
    }
    const std::size_t typeAt = m_pos;
    const std::uint8_t type = byte();
    if (failed()) {
      return {};
    }
    switch (type) {
      case kNull:
        return {};
      case kTrue:
        return true;
      case kFalse:
        return false;
      case kInt32:
        return raw<std::int32_t>();
      case kInt64:
        return raw<std::int64_t>();
      case kFloat64:
        align(8);
        return raw<double>();
      case kString: {
        const std::size_t n = size();
        // Checked before the string is built, so a false size cannot cause a large allocation or a
        // read past the end.
        if (!need(n)) {
          return {};
        }
        std::string s(reinterpret_cast<const char*>(m_in.data() + m_pos), n);
        m_pos += n;
        return s;
      }
      case kUInt8List:
        return typedList<std::uint8_t>();
      case kInt32List:
        return typedList<std::int32_t>();
      case kInt64List:
        return typedList<std::int64_t>();
      case kFloat64List:
        return typedList<double>();
      case kFloat32List:
        return typedList<float>();
      case kList: {
        const std::size_t n = size();
        EncodableList list;
        // Every element takes at least one byte.
        if (failed() || n > remaining()) {
          fail("list longer than the message");
          return {};
        }
        // The check above limits n to the number of bytes left in the message.
        list.reserve(n);
        for (std::size_t i = 0; i < n && !failed(); ++i) {
          list.push_back(value(depth + 1));
        }
        return list;
      }
      case kMap: {
        const std::size_t n = size();
        EncodableMap map;
        // An entry needs at least two bytes, one tag for the key and one for the value, so 5
        // remaining bytes allow at most 2 entries.
        if (failed() || n > remaining() / 2) {
          fail("map longer than the message");
          return {};
        }
        for (std::size_t i = 0; i < n && !failed(); ++i) {
          // Key and value are read in separate statements because the evaluation order of function
          // arguments is unspecified, and the key comes first in the message.
          EncodableValue key = value(depth + 1);
          EncodableValue entry = value(depth + 1);
          // When a key occurs twice, the later entry wins.
          map.insert_or_assign(std::move(key), std::move(entry));
        }
        return map;
      }
      default:
        fail("unknown type " + std::to_string(type) + " at byte " + std::to_string(typeAt));
        return {};
    }
  }

 private:
  std::span<const std::uint8_t> m_in;
  // Never exceeds m_in.size(), since each advance follows a length check; otherwise the
  // subtraction in remaining() would wrap around.
  std::size_t m_pos = 0;
  std::string m_error;
};

// Last step of a decode. Bytes left after the value count as corruption, and on any failure the
// value is dropped in favour of the first error.
std::expected<EncodableValue, CodecError> finish(Reader& reader, EncodableValue value) {
  if (!reader.failed() && !reader.atEnd()) {
    reader.fail("message corrupted: " + std::to_string(reader.remaining()) + " bytes after the value");
  }
  if (reader.failed()) {
    return std::unexpected(CodecError{reader.error()});
  }
  return value;
}

}  // namespace

std::vector<std::uint8_t> StandardMessageCodec::encode(const EncodableValue& value) {
  std::vector<std::uint8_t> out;
  Writer(out).value(value);
  return out;
}

std::expected<EncodableValue, CodecError> StandardMessageCodec::decode(std::span<const std::uint8_t> message) {
  Reader reader(message);
  EncodableValue value = reader.value();
  return finish(reader, std::move(value));
}

std::vector<std::uint8_t> StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
  std::vector<std::uint8_t> out;
  Writer writer(out);
  // A call is two values back to back, the name and then the arguments, with no count or kind byte
  // in front.
  writer.value(call.method);
  writer.value(call.arguments);
  return out;
}

std::expected<MethodCall, CodecError> StandardMethodCodec::decodeMethodCall(std::span<const std::uint8_t> message) {
  Reader reader(message);
  EncodableValue method = reader.value();
  // The type is tested only if the read succeeded, so a truncated name keeps its own error. After
  // fail, the next read does nothing and finish returns the error.
  if (!reader.failed() && !method.asString()) {
    reader.fail("method name is not a string");
  }
  EncodableValue arguments = reader.value();
  auto checked = finish(reader, std::move(arguments));
  if (!checked) {
    return std::unexpected(checked.error());
  }
  // finish succeeded, so the check above has established that method holds a string.
  return MethodCall{*method.asString(), std::move(*checked)};
}

std::vector<std::uint8_t> StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& result) {
  // Kind byte 0 marks success. It shifts what follows: a double result has its tag at byte 1,
  // zeros from 2 to 7 and its data from 8. Decoding must therefore start at the kind byte too, not
  // behind it.
  std::vector<std::uint8_t> out{0};
  Writer(out).value(result);
  return out;
}

std::vector<std::uint8_t> StandardMethodCodec::encodeErrorEnvelope(const std::string& code, const std::string& message,
                                                                   const EncodableValue& details) {
  std::vector<std::uint8_t> out{1};
  Writer writer(out);
  writer.value(code);
  writer.value(message);
  writer.value(details);
  return out;
}

// Reads a kind byte, then one value for kind 0, or code, message and details for kind 1. Empty
// input is an error here, so callers that give it a meaning must test for it first.
std::expected<std::variant<EncodableValue, MethodError>, CodecError> StandardMethodCodec::decodeEnvelope(
    std::span<const std::uint8_t> envelope) {
  Reader reader(envelope);
  const std::uint8_t kind = reader.byte();
  if (reader.failed()) {
    return std::unexpected(CodecError{"empty envelope"});
  }
  if (kind == 0) {
    EncodableValue value = reader.value();
    auto checked = finish(reader, std::move(value));
    if (!checked) {
      return std::unexpected(checked.error());
    }
    return std::variant<EncodableValue, MethodError>(std::in_place_index<0>, std::move(*checked));
  }
  if (kind != 1) {
    return std::unexpected(CodecError{"unknown envelope kind " + std::to_string(kind)});
  }
  EncodableValue code = reader.value();
  EncodableValue message = reader.value();
  EncodableValue details = reader.value();
  if (!reader.failed() && !code.asString()) {
    reader.fail("error code is not a string");
  }
  // A null message is allowed and ends up as an empty string below; a null code is not.
  if (!reader.failed() && !message.asString() && !message.isNull()) {
    reader.fail("error message is not a string");
  }
  auto checked = finish(reader, std::move(details));
  if (!checked) {
    return std::unexpected(checked.error());
  }
  MethodError error{*code.asString(), message.asString() ? *message.asString() : std::string(), std::move(*checked)};
  return std::variant<EncodableValue, MethodError>(std::in_place_index<1>, std::move(error));
}

std::expected<MethodResponse, CodecError> StandardMethodCodec::decodeResponse(std::span<const std::uint8_t> reply) {
  // Must come before decodeEnvelope, which would report an empty reply as a failure instead of
  // NotImplemented.
  if (reply.empty()) {
    return MethodResponse(NotImplemented{});
  }
  auto envelope = decodeEnvelope(reply);
  if (!envelope) {
    return std::unexpected(envelope.error());
  }
  if (auto* value = std::get_if<0>(&*envelope)) {
    return MethodResponse(std::in_place_index<0>, std::move(*value));
  }
  return MethodResponse(std::in_place_index<1>, std::move(std::get<1>(*envelope)));
}

}  // namespace tulo
