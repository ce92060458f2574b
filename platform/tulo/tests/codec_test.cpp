/*
 * Pins the binary message format byte by byte: values are encoded and compared with hand-written
 * bytes, and the same bytes are decoded and compared with the value. Golden cases go through
 * expectGolden, which covers both directions at once. Method calls and reply envelopes build on
 * the same value encoding, so their tests add just the framing around it. The error tests feed
 * cut, oversized, over-nested or mistyped input and require an error result. Padding is counted
 * from the start of the whole message, so it depends on everything written before it.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tulo/standard_codec.h"

namespace tulo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each inner brace list becomes one Bytes, so a call reads like the message: cat({{0x06},
// zeros(7), piBytes}) gives a type byte, 7 bytes of padding and 8 of value, 16 in all.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}
Bytes zeros(std::size_t n) { return Bytes(n, 0); }
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct GoldenCase {
  const char* name;
  EncodableValue value;
  Bytes bytes;
};

// The fixed bytes expose a mistake that encoder and decoder share. When decoding fails, the ASSERT
// leaves only this helper: it keeps the next line from reading a missing value, while the caller
// goes on with its next case.
void expectGolden(const EncodableValue& value, const Bytes& bytes) {
  EXPECT_EQ(StandardMessageCodec::encode(value), bytes);
  const auto decoded = StandardMessageCodec::decode(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(*decoded, value);
}

TEST(StandardMessageCodecTest, GoldenBytesOfEveryType) {
  const double pi = 3.1415926535;  // 0x400921fb54411744
  const Bytes piBytes{0x44, 0x17, 0x41, 0x54, 0xfb, 0x21, 0x09, 0x40};
  // An int32 or int64 follows its type byte directly, but a float64 and the elements of int32,
  // int64, float32 and float64 lists are padded to a multiple of their own size. In the int32
  // list, type and count take 2 bytes, so 2 zeros bring the first element to offset 4. An empty
  // typed list is padded too: the last row has 6 zeros after its count.
  const std::vector<GoldenCase> table = {
      {"null", EncodableValue(), {0x00}},
      {"true", true, {0x01}},
      {"false", false, {0x02}},
      {"int32", std::int32_t{-2}, {0x03, 0xfe, 0xff, 0xff, 0xff}},
      {"int32 max", std::numeric_limits<std::int32_t>::max(), {0x03, 0xff, 0xff, 0xff, 0x7f}},
      {"int64", std::int64_t{0x1122334455667788}, {0x04, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {"int64 min", std::numeric_limits<std::int64_t>::min(), {0x04, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"float64", pi, cat({{0x06}, zeros(7), piBytes})},
      {"string utf8", "h\u00e9", {0x07, 0x03, 'h', 0xc3, 0xa9}},
      {"empty string", "", {0x07, 0x00}},
      {"uint8 list", Bytes{1, 2, 0xff}, {0x08, 0x03, 1, 2, 0xff}},
      {"int32 list", std::vector<std::int32_t>{1, -1}, {0x09, 0x02, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
      {"int64 list", std::vector<std::int64_t>{1}, cat({{0x0a, 0x01}, zeros(6), {1, 0, 0, 0, 0, 0, 0, 0}})},
      {"float64 list", std::vector<double>{pi}, cat({{0x0b, 0x01}, zeros(6), piBytes})},
      {"float32 list", std::vector<float>{1.0f}, {0x0e, 0x01, 0, 0, 0x00, 0x00, 0x80, 0x3f}},
      {"list", EncodableList{std::int32_t{1}, "a", EncodableValue()},
       {0x0c, 0x03, 0x03, 1, 0, 0, 0, 0x07, 0x01, 'a', 0x00}},
      {"map", EncodableMap{{"k", true}, {std::int32_t{7}, false}},
       // Maps iterate in key order: int32 sorts before string.
       {0x0d, 0x02, 0x03, 7, 0, 0, 0, 0x02, 0x07, 0x01, 'k', 0x01}},
      {"empty typed list", std::vector<double>{}, {0x0b, 0x00, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    expectGolden(row.value, row.bytes);
  }
}

TEST(StandardMessageCodecTest, Int64ValuesThatFit32BitsAreWrittenAsInt32) {
  EXPECT_EQ(StandardMessageCodec::encode(std::int64_t{5}), (Bytes{0x03, 5, 0, 0, 0}));
  EXPECT_EQ(StandardMessageCodec::encode(std::int64_t{-2147483648LL}), (Bytes{0x03, 0, 0, 0, 0x80}));
  // One above the int32 maximum, the smallest positive value that needs the 8-byte form. The line
  // above has the int32 minimum, which still fits.
  EXPECT_EQ(StandardMessageCodec::encode(std::int64_t{2147483648LL})[0], 0x04);
}

// Sizes up to 253 take one byte. 254 and 255 are markers for a following 16-bit or 32-bit
// little-endian size, so a length of 254 can't stand for itself and becomes 254, 0xfe, 0x00. The
// rows sit on both sides of each switch: 65535 is the last 16-bit size, and 65536 becomes 00 00 01
// 00.
TEST(StandardMessageCodecTest, SizePrefixes) {
  const struct {
    std::size_t length;
    Bytes prefix;
  } table[] = {
      {253, {0x07, 253}},
      {254, {0x07, 254, 0xfe, 0x00}},
      {65535, {0x07, 254, 0xff, 0xff}},
      {65536, {0x07, 255, 0x00, 0x00, 0x01, 0x00}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.length);
    const std::string s(row.length, 'x');
    const Bytes encoded = StandardMessageCodec::encode(s);
    ASSERT_EQ(encoded.size(), row.prefix.size() + row.length);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + row.prefix.size()), row.prefix);
    EXPECT_EQ(StandardMessageCodec::decode(encoded).value(), EncodableValue(s));
    // The same prefix rules hold for element counts.
    const Bytes list = StandardMessageCodec::encode(Bytes(row.length, 7));
    // Both sides skip the first byte: the type differs, 0x07 for the string and 0x08 for the uint8
    // list, and the size bytes have to agree.
    EXPECT_EQ(Bytes(list.begin() + 1, list.begin() + row.prefix.size()),
              Bytes(row.prefix.begin() + 1, row.prefix.end()));
  }
}

// After a string of each length 0-7, the value that follows is aligned from
// the start of the message: [0x0c|0x0d, 1 or 2, 0x07, k, k bytes, type ...].
TEST(StandardMessageCodecTest, AlignmentAfterStringsOfEveryLengthInListsAndMaps) {
  const double half = 0.5;  // 0x3fe0000000000000
  const Bytes halfBytes{0, 0, 0, 0, 0, 0, 0xe0, 0x3f};
  // Padding before the float64 (its type byte ends at 5 + k) and before the
  // elements of an int32/float32 list or an int64/float64 list (after 6 + k).
  const std::size_t float64Pad[8] = {3, 2, 1, 0, 7, 6, 5, 4};
  // With k = 3 the elements would start at offset 9: 3 zeros take a 4-byte list to 12, and 7 zeros
  // take an 8-byte list to 16.
  const std::size_t list4Pad[8] = {2, 1, 0, 3, 2, 1, 0, 3};
  const std::size_t list8Pad[8] = {2, 1, 0, 7, 6, 5, 4, 3};
  // Eight lengths reach each remainder modulo 8, after which the padding pattern repeats.
  for (std::size_t k = 0; k < 8; ++k) {
    SCOPED_TRACE("string length " + std::to_string(k));
    const std::string s(k, 's');
    const Bytes head = cat({{0x07, static_cast<std::uint8_t>(k)}, text(s)});
    expectGolden(EncodableList{s, half}, cat({{0x0c, 0x02}, head, {0x06}, zeros(float64Pad[k]), halfBytes}));
    expectGolden(EncodableMap{{s, half}}, cat({{0x0d, 0x01}, head, {0x06}, zeros(float64Pad[k]), halfBytes}));
    expectGolden(EncodableList{s, std::vector<std::int32_t>{9}},
                 cat({{0x0c, 0x02}, head, {0x09, 0x01}, zeros(list4Pad[k]), {9, 0, 0, 0}}));
    expectGolden(EncodableMap{{s, std::vector<float>{1.0f}}},
                 cat({{0x0d, 0x01}, head, {0x0e, 0x01}, zeros(list4Pad[k]), {0, 0, 0x80, 0x3f}}));
    expectGolden(EncodableList{s, std::vector<std::int64_t>{9}},
                 cat({{0x0c, 0x02}, head, {0x0a, 0x01}, zeros(list8Pad[k]), {9, 0, 0, 0, 0, 0, 0, 0}}));
    expectGolden(EncodableMap{{s, std::vector<double>{half}}},
                 cat({{0x0d, 0x01}, head, {0x0b, 0x01}, zeros(list8Pad[k]), halfBytes}));
    // uint8 lists are never padded.
    expectGolden(EncodableList{s, Bytes{9}}, cat({{0x0c, 0x02}, head, {0x08, 0x01, 9}}));
  }
}

TEST(StandardMessageCodecTest, NestedMaps) {
  const EncodableValue value =
      EncodableMap{{"a", EncodableMap{{"b", EncodableList{std::int32_t{1}, EncodableMap{}}}}}, {"c", 0.5}};
  // The 0x06 for "c" is at offset 22, so the double would start at 23. The first zero after it is
  // padding up to offset 24, and the other six belong to 0.5. Nesting does not restart the count.
  const Bytes bytes = {0x0d, 0x02,                                    //
                       0x07, 0x01, 'a', 0x0d, 0x01,                   // "a": {
                       0x07, 0x01, 'b', 0x0c, 0x02,                   //   "b": [
                       0x03, 1, 0, 0, 0, 0x0d, 0x00,                  //     1, {}]}
                       0x07, 0x01, 'c', 0x06, 0, 0, 0, 0, 0, 0, 0, 0xe0, 0x3f};  // "c": 0.5
  expectGolden(value, bytes);
  EXPECT_EQ(value.find("c")->asDouble(), 0.5);
  EXPECT_EQ(value.find("a")->find("b")->asList()->at(0).asInt(), 1);
  EXPECT_EQ(value.find("missing"), nullptr);
}

TEST(StandardMethodCodecTest, GoldenEnvelopes) {
  // A call has no envelope byte: the method name is a string value, and the arguments follow as a
  // second value.
  const Bytes call = {0x07, 0x04, 'p', 'l', 'a', 'y', 0x0d, 0x01, 0x07, 0x09, 't', 'e', 'x', 't', 'u', 'r',
                      'e', 'I', 'd', 0x03, 3, 0, 0, 0};
  EXPECT_EQ(StandardMethodCodec::encodeMethodCall({"play", EncodableMap{{"textureId", std::int32_t{3}}}}), call);
  const auto decodedCall = StandardMethodCodec::decodeMethodCall(call);
  ASSERT_TRUE(decodedCall);
  EXPECT_EQ(decodedCall->method, "play");
  EXPECT_EQ(decodedCall->arguments.find("textureId")->asInt(), 3);

  // 0x00 marks success and one encoded value follows. With no argument that value is null, hence
  // the two zero bytes below.
  const Bytes success = {0x00, 0x07, 0x02, 'o', 'k'};
  EXPECT_EQ(StandardMethodCodec::encodeSuccessEnvelope("ok"), success);
  EXPECT_EQ(StandardMethodCodec::encodeSuccessEnvelope(), (Bytes{0x00, 0x00}));
  const auto decodedSuccess = StandardMethodCodec::decodeResponse(success);
  ASSERT_TRUE(decodedSuccess);
  EXPECT_EQ(std::get<EncodableValue>(*decodedSuccess), EncodableValue("ok"));

  const Bytes error = {0x01, 0x07, 0x01, 'E', 0x07, 0x03, 'b', 'a', 'd', 0x03, 7, 0, 0, 0};
  EXPECT_EQ(StandardMethodCodec::encodeErrorEnvelope("E", "bad", std::int32_t{7}), error);
  const auto decodedError = StandardMethodCodec::decodeResponse(error);
  ASSERT_TRUE(decodedError);
  const auto& e = std::get<MethodError>(*decodedError);
  EXPECT_EQ(e.code, "E");
  EXPECT_EQ(e.message, "bad");
  EXPECT_EQ(e.details, EncodableValue(std::int32_t{7}));

  // A null message is accepted as empty; an empty reply is "not implemented".
  const auto nullMessage = StandardMethodCodec::decodeResponse(Bytes{0x01, 0x07, 0x01, 'E', 0x00, 0x00});
  ASSERT_TRUE(nullMessage);
  EXPECT_EQ(std::get<MethodError>(*nullMessage).message, "");
  EXPECT_TRUE(std::holds_alternative<NotImplemented>(StandardMethodCodec::decodeResponse(Bytes{}).value()));
}

TEST(StandardCodecTest, TruncatedOrCorruptInputsGiveErrors) {
  Bytes deep;
  // Puts one-element lists inside each other with a null at the centre. No byte is missing or left
  // over, so the depth alone is the reason to refuse this message.
  for (int i = 0; i < 100000; ++i) {
    deep.insert(deep.end(), {0x0c, 0x01});
  }
  deep.push_back(0x00);
  enum Decoder { Message, Call, Reply };
  // The huge rows claim sizes that the few remaining bytes can't back: the typed list announces
  // 0x7fffffff doubles, about 16 GiB. "trailing bytes" holds a complete null and one more byte, so
  // a message has to be used up exactly. Reply has no empty row, because an empty reply decodes as
  // NotImplemented.
  const struct {
    const char* name;
    Decoder decoder;
    Bytes bytes;
  } table[] = {
      {"empty message", Message, {}},
      {"unknown type 5", Message, {0x05}},
      {"unknown type 15", Message, {0x0f}},
      {"int32 cut", Message, {0x03, 1, 2}},
      {"float64 padding cut", Message, {0x06, 0, 0}},
      {"string longer than message", Message, {0x07, 0x05, 'a'}},
      {"uint16 size cut", Message, {0x07, 254, 0x01}},
      {"huge uint32 string size", Message, {0x07, 255, 0xff, 0xff, 0xff, 0xff}},
      {"huge typed list", Message, {0x0b, 255, 0xff, 0xff, 0xff, 0x7f, 0, 0}},
      {"huge list count", Message, {0x0c, 255, 0xff, 0xff, 0xff, 0xff, 0x00}},
      {"huge map count", Message, {0x0d, 255, 0xff, 0xff, 0xff, 0xff, 0x00}},
      {"map value missing", Message, {0x0d, 0x01, 0x00}},
      {"trailing bytes", Message, {0x00, 0x00}},
      {"nested too deeply", Message, deep},
      {"call without arguments", Call, {0x07, 0x01, 'm'}},
      {"call name not a string", Call, {0x03, 1, 0, 0, 0, 0x00}},
      {"call with trailing bytes", Call, {0x07, 0x01, 'm', 0x00, 0x00}},
      {"envelope kind 2", Reply, {0x02, 0x00}},
      {"success without value", Reply, {0x00}},
      {"error code not a string", Reply, {0x01, 0x00, 0x00, 0x00}},
      {"error message not a string", Reply, {0x01, 0x07, 0x01, 'E', 0x01, 0x00}},
      {"error details missing", Reply, {0x01, 0x07, 0x01, 'E', 0x00}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    switch (row.decoder) {
      case Message:
        EXPECT_FALSE(StandardMessageCodec::decode(row.bytes).has_value());
        break;
      case Call:
        EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(row.bytes).has_value());
        break;
      case Reply:
        EXPECT_FALSE(StandardMethodCodec::decodeResponse(row.bytes).has_value());
        break;
    }
  }
}

TEST(StandardCodecTest, EveryTruncationOfAValidMessageIsAnError) {
  const EncodableValue value = EncodableMap{
      {"list", EncodableList{1.5, "text", std::vector<std::int64_t>{1, 2}, std::vector<float>{1.0f}}},
      {"n", std::int64_t{1} << 40},
      {"bytes", Bytes{1, 2, 3}}};
  const Bytes full = StandardMessageCodec::encode(value);
  // cut stays below the full size, since the uncut message is valid. Cut 0 is the empty message,
  // an error here too.
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(StandardMessageCodec::decode(std::span(full).first(cut)).has_value());
  }
  const Bytes call = StandardMethodCodec::encodeMethodCall({"m", value});
  for (std::size_t cut = 0; cut < call.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(std::span(call).first(cut)).has_value());
  }
}

TEST(EncodableValueTest, TypedReadersFailCleanly) {
  const EncodableValue text = "5";
  EXPECT_FALSE(text.asInt());
  EXPECT_FALSE(text.asBool());
  EXPECT_EQ(text.asList(), nullptr);
  EXPECT_EQ(text.find("k"), nullptr);
  EXPECT_EQ(*text.asString(), "5");
  // An integer widens to a double, but 2.5 below is not cut down to an integer.
  EXPECT_EQ(EncodableValue(std::int32_t{3}).asDouble(), 3.0);
  EXPECT_EQ(EncodableValue(std::int64_t{1} << 40).asInt(), std::int64_t{1} << 40);
  EXPECT_FALSE(EncodableValue(2.5).asInt());
  EXPECT_TRUE(EncodableValue().isNull());
}

}  // namespace
}  // namespace tulo
