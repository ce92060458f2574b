/*
 * Pins down the order and lifetime rules of the event bus. Listeners registered under a name run
 * from the newest to the oldest, and an emit works on the list as it stood when it began, so
 * additions, removals and clearing made by a listener count from the next emit. An exception ends
 * the emit and reaches the caller. The tests log calls by name and compare the whole sequence; the
 * last one covers the text form of event arguments.
 */
#include "vorna_video_paly/utils/event_bus.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vorna_video_paly/utils/json_value.h"

namespace vorna {
namespace {

class EventBusTest : public ::testing::Test {
 protected:
  // The listener writes into the fixture through the captured pointer, so it may be used only
  // while the fixture lives.
  EventBus::Listener record(std::string name) {
    return [this, name](const std::any&) { calls.push_back(name); };
  }
  EventBus bus;
  std::vector<std::string> calls;
};

TEST_F(EventBusTest, CallsLastRegisteredFirstWithTheArgument) {
  bus.on("e", record("A"));
  bus.on("e", record("B"));
  bus.on("e", record("C"));
  // The same name registered twice is two registrations, hence two C entries per emit.
  bus.on("e", record("C"));
  std::vector<std::string> arguments;
  bus.on("e", [&](const std::any& argument) { arguments.push_back(describe(argument)); });
  bus.emit("e", std::string("payload"));
  // An emit without argument passes an empty value, which describe turns into "null".
  bus.emit("e");
  EXPECT_EQ(calls, (std::vector<std::string>{"C", "C", "B", "A", "C", "C", "B", "A"}));
  EXPECT_EQ(arguments, (std::vector<std::string>{"payload", "null"}));
}

TEST_F(EventBusTest, UnknownAndClearedNamesDoNothing) {
  bus.emit("never");
  bus.on("e", record("A"));
  bus.off("e");
  bus.emit("e");
  bus.off("");
  bus.off("never");
  EXPECT_TRUE(calls.empty());
  bus.on("e", record("B"));
  bus.emit("e");
  EXPECT_EQ(calls, std::vector<std::string>{"B"});
}

TEST_F(EventBusTest, ListenerAddedDuringEmitRunsFromTheNextEmit) {
  bus.on("e", record("A"));
  bus.on("e", [this](const std::any&) {
    calls.push_back("adder");
    // Enough listeners to make the list grow while it is being walked.
    for (int i = 0; i < 16; ++i) bus.on("e", record("late"));
  });
  bus.emit("e");
  EXPECT_EQ(calls, (std::vector<std::string>{"adder", "A"}));
  calls.clear();
  bus.emit("e");
  // 16 late ones, the adder and A make 18. The adder adds another 16 during this emit, and those
  // are not called yet.
  ASSERT_EQ(calls.size(), 18u);
  EXPECT_EQ(calls.front(), "late");
  EXPECT_EQ(calls.back(), "A");
}

TEST_F(EventBusTest, OffDuringEmitDoesNotStopThatEmit) {
  bus.on("e", record("A"));
  bus.on("e", [this](const std::any&) {
    calls.push_back("off");
    // Clears the name while A is still waiting for its turn; A is called all the same, and "new"
    // only from the next emit.
    bus.off("e");
    bus.on("e", record("new"));
  });
  bus.emit("e");
  EXPECT_EQ(calls, (std::vector<std::string>{"off", "A"}));
  calls.clear();
  bus.emit("e");
  EXPECT_EQ(calls, std::vector<std::string>{"new"});
}

// One registration goes; the others of the name, a listener added twice
// included, stay. An emit under way still calls the one removed meanwhile.
TEST_F(EventBusTest, RemoveDropsOneRegistration) {
  bus.on("e", record("A"));
  const EventBus::ListenerId b = bus.on("e", record("B"));
  bus.on("e", record("A"));
  bus.remove("e", b);
  // Removing an id again, or under a name that lacks it, changes nothing, so two listeners are
  // left.
  bus.remove("e", b);
  bus.remove("never", b);
  EXPECT_EQ(bus.listenerCount("e"), 2u);
  bus.emit("e");
  EXPECT_EQ(calls, (std::vector<std::string>{"A", "A"}));

  calls.clear();
  const EventBus::ListenerId c = bus.on("e", record("C"));
  // Registered last and therefore run first, so C is removed before its turn in this emit.
  bus.on("e", [&](const std::any&) {
    calls.push_back("remover");
    bus.remove("e", c);
  });
  bus.emit("e");
  EXPECT_EQ(calls, (std::vector<std::string>{"remover", "C", "A", "A"}));
  calls.clear();
  bus.emit("e");
  EXPECT_EQ(calls, (std::vector<std::string>{"remover", "A", "A"}));
}

TEST_F(EventBusTest, ThrowingListenerEndsTheEmitAndReachesTheEmitter) {
  bus.on("e", record("A"));
  bus.on("e", [](const std::any&) { throw std::runtime_error("listener failed"); });
  bus.on("e", record("C"));
  EXPECT_THROW(bus.emit("e"), std::runtime_error);
  // C ran before the throwing listener; A, the oldest, was still to come and is skipped.
  EXPECT_EQ(calls, std::vector<std::string>{"C"});
}

TEST(EventBusSingletonTest, OneBus) {
  EXPECT_EQ(&eventBus(), &eventBus());
}

TEST(DescribeTest, TextFormOfArguments) {
  struct Other {};
  EXPECT_EQ(describe({}), "null");
  EXPECT_EQ(describe(Json::parse(R"({"fid": "1", "n": 2})")), R"({"fid":"1","n":2})");
  EXPECT_EQ(describe(Json::parse(R"({"b": 1, "a": 2})").get_ref<const JsonMap&>()),
            R"({"b":1,"a":2})");
  EXPECT_EQ(describe(std::string("text")), "text");
  EXPECT_EQ(describe(42), "42");
  // This is 2^32 + 13, so a cut to 32 bits would show as 13.
  EXPECT_EQ(describe(std::int64_t{4294967309}), "4294967309");
  EXPECT_EQ(describe(1.5), "1.5");
  EXPECT_EQ(describe(true), "true");
  // A type without a text form of its own is described by its type name, whose exact spelling
  // depends on the compiler, so only a part is checked.
  EXPECT_NE(describe(Other{}).find("Other"), std::string::npos);
}

}  // namespace
}  // namespace vorna
