/*
 * Drives the portable-device classes against a JSON fixture in the state folder. A manager lists
 * the device ids; a device is opened by id with client values and gives its content, from which
 * come child ids, property values and resource streams. Each new manager or device has to see the
 * fixture as it is at that time, which lets a test rewrite the file and repeat the same calls.
 * Results come back as HRESULTs with out parameters, so most helpers check the code before they
 * use the object.
 */
#include "pexa/win/portable_devices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "pexa/win/test_support/scoped_state_folder.h"

namespace pexa::win {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The cast is needed because the top bit is set: as a signed 32-bit value this is negative, which
// is what marks a failure.
constexpr HRESULT kInjected = static_cast<HRESULT>(0x8007001F);

// The helpers are public because the failure cases below are lambdas that reach them through a
// reference to this class, where protected members would be out of bounds.
class PortableDevicesTest : public ::testing::Test {
 public:
  void WriteFixture(const json& fixture) {
    std::ofstream(m_state.path() / kPortableDevicesFixture) << fixture.dump();
  }

  // Opens the device and answers its content.
  std::unique_ptr<PortableDeviceContent> OpenContent(std::u16string_view id) {
    std::unique_ptr<PortableDevice> device;
    EXPECT_EQ(CreatePortableDevice(device), S_OK);
    PortableDeviceValues client;
    client.SetStringValue(WPD_CLIENT_NAME, u"test");
    EXPECT_EQ(device->Open(id, client), S_OK);
    std::unique_ptr<PortableDeviceContent> content;
    EXPECT_EQ(device->Content(content), S_OK);
    // The fixture keeps the device, so it stays alive while the test uses the content returned
    // here.
    m_devices.push_back(std::move(device));
    return content;
  }

  // The default stream of "p1".
  HRESULT OpenPhotoStream(std::unique_ptr<PortableDeviceStream>& stream) {
    auto content = OpenContent(u"usb#phone");
    std::unique_ptr<PortableDeviceResources> resources;
    content->Transfer(resources);
    std::uint32_t size = 0;
    // The result goes back unchecked so that a caller can look for an injected failure. The
    // content and resources objects end here, so the stream has to work on without them.
    return resources->GetStream(u"p1", WPD_RESOURCE_DEFAULT, STGM_READ, size, stream);
  }

  std::vector<std::u16string> Children(PortableDeviceContent& content, std::u16string_view parent) {
    std::unique_ptr<EnumPortableDeviceObjectIDs> ids;
    EXPECT_EQ(content.EnumObjects(0, parent, ids), S_OK);
    std::vector<std::u16string> all, batch;
    while (ids->Next(2, batch) == S_OK) all.insert(all.end(), batch.begin(), batch.end());
    // The loop ends on the first batch that isn't S_OK, and that batch can still hold ids. For p1,
    // v1 and a1, the first call gives two ids and the second gives a1 with another code, which
    // this line adds. Next has to replace the batch on each call, or ids would be added twice.
    all.insert(all.end(), batch.begin(), batch.end());
    return all;
  }

  test_support::ScopedStateFolder m_state;
  std::vector<std::unique_ptr<PortableDevice>> m_devices;
};

// One storage folder with three children. The photo's "size" is 5 GiB, more than 32 bits can hold,
// and independent of "data", the number of generated bytes its stream gives. "thumbnail" names a
// file in the state folder that the test has to write itself. "contentType" may be a word or a
// GUID, and v1 has no name so that a missing property can be checked.
json Phone() {
  return {
      {"id", "usb#phone"},
      {"protocol", "MTP: 1.0"},
      {"friendlyName", "Phone"},
      {"model", "P1"},
      {"manufacturer", "Maker"},
      {"optimalTransferSize", 4096},
      {"objects",
       {{{"id", "s1"},
         {"name", "Internal storage"},
         {"contentType", "folder"},
         {"children",
          {{{"id", "p1"},
            {"name", "IMG_1.jpg"},
            {"originalFileName", "IMG_1.jpg"},
            {"contentType", "image"},
            {"size", 5368709120ull},
            {"dateCreated", 25569.5},
            {"data", 10000},
            {"thumbnail", "thumb.bin"}},
           {{"id", "v1"}, {"contentType", "{9261B03C-3D78-4519-85E3-02C5E1F50BB9}"}},
           {{"id", "a1"}, {"contentType", "audio"}}}}}}},
  };
}

TEST_F(PortableDevicesTest, NoFixtureMeansNoDevices) {
  std::unique_ptr<PortableDeviceManager> manager;
  ASSERT_EQ(CreatePortableDeviceManager(manager), S_OK);
  // Starts at a value other than 0 to prove that the call sets it.
  std::uint32_t count = 7;
  EXPECT_EQ(manager->GetDevices(nullptr, count), S_OK);
  EXPECT_EQ(count, 0u);
  std::unique_ptr<PortableDevice> device;
  ASSERT_EQ(CreatePortableDevice(device), S_OK);
  EXPECT_TRUE(Failed(device->Open(u"usb#phone", {})));
}

TEST_F(PortableDevicesTest, TheFixtureIsReadAsDevicesObjectsAndStreams) {
  std::ofstream(m_state.path() / "thumb.bin") << "THUMB";
  json other = {{"id", "usb#camera"}, {"protocol", "PTP"}};
  WriteFixture({{"devices", {Phone(), other}}});

  std::unique_ptr<PortableDeviceManager> manager;
  ASSERT_EQ(CreatePortableDeviceManager(manager), S_OK);
  std::uint32_t count = 0;
  // Without a list the call gives the count alone; the second call fills in the ids.
  ASSERT_EQ(manager->GetDevices(nullptr, count), S_OK);
  ASSERT_EQ(count, 2u);
  std::vector<std::u16string> ids;
  ASSERT_EQ(manager->GetDevices(&ids, count), S_OK);
  EXPECT_EQ(ids, (std::vector<std::u16string>{u"usb#phone", u"usb#camera"}));

  auto content = OpenContent(u"usb#phone");
  std::unique_ptr<PortableDeviceProperties> properties;
  ASSERT_EQ(content->Properties(properties), S_OK);
  const PropertyKey deviceKeys[] = {WPD_DEVICE_PROTOCOL, WPD_DEVICE_SERIAL_NUMBER};
  PortableDeviceValues device;
  ASSERT_EQ(properties->GetValues(WPD_DEVICE_OBJECT_ID, deviceKeys, device), S_OK);
  std::u16string text;
  EXPECT_EQ(device.GetStringValue(WPD_DEVICE_PROTOCOL, text), S_OK);
  EXPECT_EQ(text, u"MTP: 1.0");
  // The phone has no serial number. GetValues as a whole succeeds all the same, and the gap shows
  // when the single value is fetched.
  EXPECT_EQ(device.GetStringValue(WPD_DEVICE_SERIAL_NUMBER, text), E_ELEMENT_NOT_FOUND);

  // The listing goes one level deep: the device's root gives s1 but not the objects inside it.
  EXPECT_EQ(Children(*content, WPD_DEVICE_OBJECT_ID), std::vector<std::u16string>{u"s1"});
  EXPECT_EQ(Children(*content, u"s1"), (std::vector<std::u16string>{u"p1", u"v1", u"a1"}));

  // The original file name is left out although p1 has one; a check below depends on that.
  const PropertyKey objectKeys[] = {WPD_OBJECT_NAME, WPD_OBJECT_SIZE, WPD_OBJECT_DATE_CREATED,
                                    WPD_OBJECT_CONTENT_TYPE};
  PortableDeviceValues photo;
  ASSERT_EQ(properties->GetValues(u"p1", objectKeys, photo), S_OK);
  std::uint64_t size = 0;
  EXPECT_EQ(photo.GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, size), S_OK);
  EXPECT_EQ(size, 5368709120ull);
  Guid type;
  EXPECT_EQ(photo.GetGuidValue(WPD_OBJECT_CONTENT_TYPE, type), S_OK);
  EXPECT_EQ(type, WPD_CONTENT_TYPE_IMAGE);
  PropVariant date;
  EXPECT_EQ(photo.GetValue(WPD_OBJECT_DATE_CREATED, date), S_OK);
  EXPECT_EQ(std::get<VariantDate>(date).value, 25569.5);
  // A value of another type is told apart from a missing one, which gives E_ELEMENT_NOT_FOUND.
  EXPECT_EQ(photo.GetStringValue(WPD_OBJECT_SIZE, text), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(photo.GetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, text), E_ELEMENT_NOT_FOUND)
      << "only the keys asked for come back";

  PortableDeviceValues video;
  ASSERT_EQ(properties->GetValues(u"v1", objectKeys, video), S_OK);
  EXPECT_EQ(video.GetGuidValue(WPD_OBJECT_CONTENT_TYPE, type), S_OK);
  EXPECT_EQ(type, WPD_CONTENT_TYPE_VIDEO);
  EXPECT_EQ(video.GetStringValue(WPD_OBJECT_NAME, text), E_ELEMENT_NOT_FOUND);

  std::unique_ptr<PortableDeviceResources> resources;
  ASSERT_EQ(content->Transfer(resources), S_OK);
  auto readAll = [&](const PropertyKey& resource) {
    std::uint32_t blockSize = 0;
    std::unique_ptr<PortableDeviceStream> stream;
    EXPECT_EQ(resources->GetStream(u"p1", resource, STGM_READ, blockSize, stream), S_OK);
    EXPECT_EQ(blockSize, 4096u);
    std::string bytes;
    char buffer[4096];
    std::uint32_t read = 0;
    // The end of the stream arrives as a read of 0 bytes, so both conditions are needed. At up to
    // 4096 bytes a call, the 10000 bytes take at least three reads, the last of them short.
    while (stream->Read(buffer, sizeof buffer, read) == S_OK && read > 0)
      bytes.append(buffer, read);
    return bytes;
  };
  const std::string data = readAll(WPD_RESOURCE_DEFAULT);
  ASSERT_EQ(data.size(), 10000u);
  for (std::size_t i = 0; i < data.size(); ++i) {
    // The expected byte depends on its position, so a block that is lost, repeated or moved shows
    // up. The cast matters where char is signed.
    ASSERT_EQ(static_cast<std::uint8_t>(data[i]), GeneratedByte(i)) << i;
  }
  EXPECT_EQ(readAll(WPD_RESOURCE_THUMBNAIL), "THUMB");
  std::uint32_t blockSize = 0;
  std::unique_ptr<PortableDeviceStream> stream;
  EXPECT_EQ(resources->GetStream(u"v1", WPD_RESOURCE_THUMBNAIL, STGM_READ, blockSize, stream),
            E_ELEMENT_NOT_FOUND);
}

TEST_F(PortableDevicesTest, OpenRecordsTheClientInformation) {
  WriteFixture({{"devices", {Phone()}}});
  std::unique_ptr<PortableDevice> device;
  ASSERT_EQ(CreatePortableDevice(device), S_OK);
  PortableDeviceValues client;
  client.SetStringValue(WPD_CLIENT_NAME, u"Client");
  client.SetUnsignedIntegerValue(WPD_CLIENT_DESIRED_ACCESS, GENERIC_READ);
  ASSERT_EQ(device->Open(u"usb#phone", client), S_OK);
  std::ifstream log(m_state.path() / kPortableDevicesOpenLog);
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  // Parsed before comparing, so spacing and the order of keys don't count, but the order of the
  // two client values does. GENERIC_READ has to be logged unsigned, as 2147483648 and not as a
  // negative number.
  EXPECT_EQ(json::parse(line), json::parse(R"({"deviceId":"usb#phone","clientInformation":[
      {"fmtid":"{204D9F0C-2292-4080-9F42-40664E70F859}","pid":2,"value":"Client"},
      {"fmtid":"{204D9F0C-2292-4080-9F42-40664E70F859}","pid":9,"value":2147483648}]})"));
}

// Each injected failure answers its HRESULT at the call it names, and only there.
TEST_F(PortableDevicesTest, InjectedFailuresAnswerAtTheirCall) {
  struct Case {
    const char* name;
    std::function<void(json&)> inject;
    std::function<HRESULT(PortableDevicesTest&)> call;
  };
  // Passes on a failure from either call, so it serves both the CreateManager and the GetDevices
  // case.
  auto manager = [](PortableDevicesTest&) {
    std::unique_ptr<PortableDeviceManager> m;
    HRESULT hr = CreatePortableDeviceManager(m);
    if (Failed(hr)) return hr;
    std::uint32_t count = 0;
    return m->GetDevices(nullptr, count);
  };
  auto open = [](PortableDevicesTest&) {
    std::unique_ptr<PortableDevice> device;
    CreatePortableDevice(device);
    return device->Open(u"usb#phone", {});
  };
  // The return type is spelled out because a plain auto would return a copy, and the injected
  // failure would never reach the fixture.
  auto storage = [](json& f) -> json& { return f["devices"][0]["objects"][0]; };
  auto photo = [&](json& f) -> json& { return storage(f)["children"][0]; };
  // The same code as kInjected, here as text. The GetDevices case stores it as a number, so both
  // spellings are covered.
  const std::string hr = "0x8007001F";
  const Case cases[] = {
      {"CreateManager", [&](json& f) { f["failures"]["CreateManager"] = hr; }, manager},
      {"GetDevices", [&](json& f) { f["failures"]["GetDevices"] = kInjected; }, manager},
      {"Open", [&](json& f) { f["devices"][0]["failures"]["Open"] = hr; }, open},
      {"EnumObjects", [&](json& f) { storage(f)["failures"]["EnumObjects"] = hr; },
       [](PortableDevicesTest& t) {
         auto content = t.OpenContent(u"usb#phone");
         std::unique_ptr<EnumPortableDeviceObjectIDs> ids;
         EXPECT_EQ(content->EnumObjects(0, WPD_DEVICE_OBJECT_ID, ids), S_OK) << "other objects";
         return content->EnumObjects(0, u"s1", ids);
       }},
      {"GetValues", [&](json& f) { photo(f)["failures"]["GetValues"] = hr; },
       [](PortableDevicesTest& t) {
         auto content = t.OpenContent(u"usb#phone");
         std::unique_ptr<PortableDeviceProperties> properties;
         content->Properties(properties);
         PortableDeviceValues values;
         const PropertyKey keys[] = {WPD_OBJECT_NAME};
         EXPECT_EQ(properties->GetValues(u"s1", keys, values), S_OK) << "other objects";
         return properties->GetValues(u"p1", keys, values);
       }},
      {"GetStream", [&](json& f) { photo(f)["failures"]["GetStream"] = hr; },
       [](PortableDevicesTest& t) {
         std::unique_ptr<PortableDeviceStream> stream;
         return t.OpenPhotoStream(stream);
       }},
      {"Read after 1 KiB",
       [&](json& f) {
         photo(f)["failures"]["Read"] = {{"after", 1024}, {"hr", hr}};
       },
       [](PortableDevicesTest& t) {
         std::unique_ptr<PortableDeviceStream> stream;
         EXPECT_EQ(t.OpenPhotoStream(stream), S_OK);
         // 1000 doesn't divide 1024, so the failure falls inside a buffer: after the first 1000
         // bytes the remaining 24 must still be delivered with S_OK before a later read fails.
         // Without the failure the same loop reaches 10000.
         char buffer[1000];
         std::uint32_t read = 0;
         std::uint64_t total = 0;
         HRESULT hr;
         while ((hr = stream->Read(buffer, sizeof buffer, read)) == S_OK && read > 0) total += read;
         EXPECT_EQ(total, hr == S_OK ? 10000u : 1024u) << "the data up to the failure";
         return hr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case so that failures don't add up. The call runs first on the plain
    // fixture, which shows that the later error comes from the injection.
    json fixture = {{"devices", {Phone()}}};
    WriteFixture(fixture);
    EXPECT_EQ(c.call(*this), S_OK) << "without the failure";
    c.inject(fixture);
    WriteFixture(fixture);
    EXPECT_EQ(c.call(*this), kInjected);
    m_devices.clear();
  }
}

TEST_F(PortableDevicesTest, AMalformedFixtureAnswersUnexpected) {
  // Valid JSON, but the device has no id. The manager reports this on creation, the device when it
  // is opened.
  std::ofstream(m_state.path() / kPortableDevicesFixture) << "{\"devices\": [{}]}";
  std::unique_ptr<PortableDeviceManager> manager;
  EXPECT_EQ(CreatePortableDeviceManager(manager), E_UNEXPECTED);
  std::unique_ptr<PortableDevice> device;
  CreatePortableDevice(device);
  EXPECT_EQ(device->Open(u"x", {}), E_UNEXPECTED);
}

TEST(VariantTimeToFileTime, RoundsToWholeSecondsAsTheOleConversion) {
  constexpr std::int64_t k1970 = 116'444'736'000'000'000;
  constexpr std::int64_t kSecond = 10'000'000;
  // An OLE date counts days from 1899-12-30, which puts 1970-01-01 at 25569; a file time counts
  // 100 ns steps from 1601. Times 0.4 s to either side of noon both round to noon. In a negative
  // date the fraction still runs forward: -1.25 is 06:00 on the day before day 0, so 25570 days
  // less 6 hours before 1970, where plain arithmetic would give 18:00 a day earlier.
  const struct {
    double date;
    std::optional<std::int64_t> fileTime;
  } cases[] = {
      {25569.0, k1970},
      {25569.5, k1970 + 43'200 * kSecond},
      {25569.0 + (43'200 - 0.4) / 86'400, k1970 + 43'200 * kSecond},
      {25569.0 + (43'200 + 0.4) / 86'400, k1970 + 43'200 * kSecond},
      {25569.0 + 86'399.6 / 86'400, k1970 + 86'400 * kSecond},  // into the next day
      {0.0, k1970 - 25'569LL * 86'400 * kSecond},
      {-1.25, k1970 - (25'570LL * 86'400 - 6 * 3600) * kSecond},
      {-109205.0, 0},             // 1601-01-01
      {-109206.0, std::nullopt},  // before file times begin
      {2958466.0, std::nullopt},  // after 9999
  };
  // An empty optional stands for a date out of range, so 0 remains a valid result for the first
  // day of 1601.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(VariantTimeToFileTime(c.date), c.fileTime);
  }
}

TEST(Guids, ParseAndPrint) {
  // Lower case and missing braces are accepted, while printing gives upper case with braces.
  EXPECT_EQ(ParseGuid("{ef2107d5-a52a-4243-a26b-62d4176d7603}"), WPD_CONTENT_TYPE_IMAGE);
  EXPECT_EQ(ParseGuid("9261B03C-3D78-4519-85E3-02C5E1F50BB9"), WPD_CONTENT_TYPE_VIDEO);
  EXPECT_EQ(GuidText(WPD_CONTENT_TYPE_FOLDER), "{27E2E392-A111-48E0-AB0C-E17705A05F85}");
  // In turn: nothing at all, a last group one digit short, no hyphens, and a letter that isn't a
  // hex digit.
  for (const char* bad :
       {"", "{27E2E392-A111-48E0-AB0C-E17705A05F8}", "27E2E392A11148E0AB0CE17705A05F8500",
        "{27E2E392-A111-48E0-AB0C-E17705A05F8G}"}) {
    EXPECT_EQ(ParseGuid(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace pexa::win
