/*
 * Checks the JSON text of a run request and the bridge that passes base64 text to a native core
 * library and decodes its answers. The bridge tests use a fake core: they set its answer, call
 * through the bridge, then ask the fake which argument, buffer addresses and call counts it saw.
 * TaskAllocatorRecorder logs allocations and releases, so ownership and order are compared as a
 * list of events. The argument and the run result are released by the bridge, while version and
 * stop answers are left alone. The last tests cover a library without the exports and a null
 * library.
 */
#include "platform/ffi_xray_service.h"
#include "fake_core_library.h"
#include "platform/base64.h"
#include "platform/platform_error.h"
#include "task_allocator_recorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using platform_tests::TaskAllocatorRecorder;
using testing_support::FakeCoreLibrary;

// Turns a PlatformError into its text for comparison. "<no error>" matches none of the expected
// messages, so an action that wrongly succeeds fails the test; other exception types pass through
// and fail it too.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::PlatformError& error) {
        return error.what();
    }
    return "<no error>";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// --- the run request's text form ---------------------------------------------------------------

struct RequestRow {
    const char* name;
    RunXrayRequest request;
    std::string json;
    friend void PrintTo(const RequestRow& row, std::ostream* out) { *out << row.name; }
};

class RunRequestJson : public testing::TestWithParam<RequestRow> {};

TEST_P(RunRequestJson, IsCompactInMemberOrder) {
    EXPECT_EQ(GetParam().request.toJson(), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RunRequestJson,
    testing::Values(
        RequestRow{
            "posixPaths",
            {"/home/u/.local/share/kevra/data", "/home/u/.local/share/kevra/config.json", 4096},
            R"({"datDir":"/home/u/.local/share/kevra/data","configPath":"/home/u/.local/share/kevra/config.json","maxMemory":4096})"},
        RequestRow{
            "windowsCyrillicPath",
            {"C:\\Users\\Пользователь\\AppData\\Roaming\\kevra/data",
             "C:\\Users\\Пользователь\\AppData\\Roaming\\kevra/config.json", 4096},
            "{\"datDir\":\"C:\\\\Users\\\\Пользователь\\\\AppData\\\\Roaming\\\\kevra/data\","
            "\"configPath\":\"C:\\\\Users\\\\Пользователь\\\\AppData\\\\Roaming\\\\kevra/config.json\","
            "\"maxMemory\":4096}"},
        RequestRow{"quotesAndControlCharacters",
                   {"a\"b\tc\nd\re\bf\fg", std::string("x\x01y\x1fz\x7f", 6), 0},
                   "{\"datDir\":\"a\\\"b\\tc\\nd\\re\\bf\\fg\",\"configPath\":\"x\\u0001y\\u001fz\x7f\","
                   "\"maxMemory\":0}"},
        RequestRow{"emptyPathsAndExtremeMemory",
                   {"", "", std::numeric_limits<std::int64_t>::min()},
                   R"({"datDir":"","configPath":"","maxMemory":-9223372036854775808})"}),
    [](const testing::TestParamInfo<RequestRow>& info) { return std::string(info.param.name); });

TEST(RunRequestJson, RefusesAPathThatIsNotUtf8) {
    // The byte 0xff cannot occur in UTF-8, and the error must name the offending member.
    const RunXrayRequest request{"C:\\\xff", "config.json", 4096};
    EXPECT_TRUE(contains(messageOf([&] { (void)request.toJson(); }), "datDir is not valid UTF-8"));
}

// --- the bridge against the fake core -----------------------------------------------------------

class XrayBridgeTest : public testing::Test {
protected:
    // Must stay declared before the bridge: members are built in this order, and the bridge's
    // initializer takes the library from the fake.
    FakeCoreLibrary fake;
    XrayFFIWrapper bridge{fake.library()};
};

TEST_F(XrayBridgeTest, CyrillicRequestReachesTheLibraryAsUtf8InsideBase64) {
    const RunXrayRequest request{"C:\\Users\\Пользователь\\AppData\\Roaming\\kevra/data",
                                 "C:\\Users\\Пользователь\\AppData\\Roaming\\kevra/config.json", 4096};
    // The bridge expects its argument already encoded; it passes the text on unchanged, which the
    // comparison with lastRunArgument() confirms, but it decodes the answer.
    const std::string wire = platform::base64Encode(request.toJson());
    fake.setRunAnswer(platform::base64Encode(R"({"success":true,"message":"Ядро запущено"})").c_str());

    const std::string result = bridge.runXray(wire);

    EXPECT_EQ(result, R"({"success":true,"message":"Ядро запущено"})");
    EXPECT_EQ(fake.callCount("CGoRunXray"), 1);
    ASSERT_EQ(fake.lastRunArgument(), wire);
    // The raw bytes of "Пользователь" (П = D0 9F) and each backslash doubled.
    EXPECT_EQ(
        platform::base64Decode(fake.lastRunArgument()),
        "{\"datDir\":\"C:"
        "\\\\Users\\\\\xd0\x9f\xd0\xbe\xd0\xbb\xd1\x8c\xd0\xb7\xd0\xbe\xd0\xb2\xd0\xb0\xd1\x82"
        "\xd0\xb5\xd0\xbb\xd1\x8c\\\\AppData\\\\Roaming\\\\kevra/data\",\"configPath\":\"C:\\\\Users\\\\"
        "\xd0\x9f\xd0\xbe\xd0\xbb\xd1\x8c\xd0\xb7\xd0\xbe\xd0\xb2\xd0\xb0\xd1\x82\xd0\xb5\xd0\xbb\xd1\x8c"
        "\\\\AppData\\\\Roaming\\\\kevra/config.json\",\"maxMemory\":4096}");
}

TEST_F(XrayBridgeTest, RunReleasesTheArgumentRightAfterTheCallAndThenTheResult) {
    TaskAllocatorRecorder recorder;
    const std::string wire = platform::base64Encode(R"({"datDir":"d","configPath":"c","maxMemory":4096})");

    EXPECT_EQ(bridge.runXray(wire), R"({"success":true})");

    const void* argument = fake.lastRunArgumentAddress();
    const void* result = fake.lastRunResultAddress();
    ASSERT_NE(argument, nullptr);
    ASSERT_NE(result, nullptr);
    // The argument's buffer is one byte longer than the text, for the terminating zero. It is
    // released before the result, and the result has a release but no allocation here because its
    // buffer comes from the library's side.
    EXPECT_EQ(recorder.events, (std::vector{TaskAllocatorRecorder::allocation(argument, wire.size() + 1),
                                            TaskAllocatorRecorder::release(argument),
                                            TaskAllocatorRecorder::release(result)}));
}

struct BadRunAnswer {
    const char* name;
    std::optional<std::string> answer;  // nullopt: the call returns a null pointer
    const char* expectedMessagePart;
    friend void PrintTo(const BadRunAnswer& row, std::ostream* out) { *out << row.name; }
};

// XrayBridgeTest is already a testing::Test, so the parameter is added through WithParamInterface;
// TestWithParam would bring in a second Test base.
class XrayBridgeBadRunAnswer : public XrayBridgeTest, public testing::WithParamInterface<BadRunAnswer> {};

TEST_P(XrayBridgeBadRunAnswer, FailsAndStillReleasesEveryBuffer) {
    const auto& row = GetParam();
    fake.setRunAnswer(row.answer ? row.answer->c_str() : nullptr);
    TaskAllocatorRecorder recorder;
    const std::string wire = platform::base64Encode("{}");

    const std::string message = messageOf([&] { (void)bridge.runXray(wire); });

    EXPECT_TRUE(contains(message, row.expectedMessagePart)) << message;
    EXPECT_EQ(fake.callCount("CGoRunXray"), 1);
    const void* argument = fake.lastRunArgumentAddress();
    std::vector expected{TaskAllocatorRecorder::allocation(argument, wire.size() + 1),
                         TaskAllocatorRecorder::release(argument)};
    // With a null answer there is no result buffer, so the allocation and release of the argument
    // are the only events. In the other rows the result must be released although its content is
    // refused.
    if (row.answer) {
        expected.push_back(TaskAllocatorRecorder::release(fake.lastRunResultAddress()));
    }
    EXPECT_EQ(recorder.events, expected);
}

// The rows fail at successive stages: null pointer, UTF-8 of the raw answer, base64, UTF-8 of the
// decoded bytes. "eyJ\xff" is reported as bad UTF-8, so that check precedes the base64 one. The
// unpadded text has 22 characters, not a multiple of four, and is refused rather than completed.
INSTANTIATE_TEST_SUITE_P(
    Answers, XrayBridgeBadRunAnswer,
    testing::Values(BadRunAnswer{"nullPointer", std::nullopt, "CGoRunXray returned a null pointer"},
                    BadRunAnswer{"notBase64", "not base64!", "CGoRunXray result: Invalid base64"},
                    BadRunAnswer{"unpaddedBase64", "eyJzdWNjZXNzIjp0cnVlfQ",
                                 "CGoRunXray result: Invalid base64"},
                    BadRunAnswer{"resultBytesNotUtf8", "eyJ\xff", "CGoRunXray result is not valid UTF-8"},
                    // base64 of {"a":"\xC0\x80"}: an overlong zero inside otherwise fine JSON.
                    BadRunAnswer{"decodedBytesNotUtf8",
                                 "eyJhIjoiwIAifQ==", "CGoRunXray decoded result is not valid UTF-8"}),
    [](const testing::TestParamInfo<BadRunAnswer>& info) { return std::string(info.param.name); });

TEST_F(XrayBridgeTest, ArgumentThatCannotCrossIsRefusedBeforeTheCall) {
    TaskAllocatorRecorder recorder;
    // The length 5 keeps the embedded zero in the string; as a C string the argument would end
    // after "ab".
    EXPECT_TRUE(contains(messageOf([&] { (void)bridge.runXray(std::string("ab\0cd", 5)); }), "zero byte"));
    recorder.refuseAllocations = true;
    // "e30=" has four characters, and the terminating zero makes five bytes.
    EXPECT_TRUE(contains(messageOf([&] { (void)bridge.runXray("e30="); }), "Cannot allocate 5 bytes"));
    EXPECT_EQ(fake.callCount("CGoRunXray"), 0);
    // Empty because the zero byte is found before a buffer is requested, and the refused request
    // leaves no event.
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(XrayBridgeTest, VersionIsAskedEveryTimeAndNeverReleased) {
    TaskAllocatorRecorder recorder;
    EXPECT_EQ(bridge.getVersion(), "Xray 1.8.24 (fake core)");
    // Changing the answer between calls shows that the bridge keeps no version: the new text
    // appears at once, and the repeated third call is counted as well.
    fake.setVersionAnswer(platform::base64Encode("Xray 25.1.30 — сборка").c_str());
    EXPECT_EQ(bridge.getVersion(), "Xray 25.1.30 — сборка");
    EXPECT_EQ(bridge.getVersion(), "Xray 25.1.30 — сборка");
    EXPECT_EQ(fake.callCount("CGoXrayVersion"), 3);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(XrayBridgeTest, StopReturnsTheDecodedTextAndNeverReleasesIt) {
    TaskAllocatorRecorder recorder;
    EXPECT_EQ(bridge.stopXray(), "Xray core stopped");
    fake.setStopAnswer(nullptr);
    EXPECT_EQ(messageOf([&] { (void)bridge.stopXray(); }), "CGoStopXray returned a null pointer");
    // Three characters cannot be a complete base64 group. The stop answer is null by now, so the
    // version call is used for this case.
    fake.setVersionAnswer("Zg=");
    EXPECT_TRUE(
        contains(messageOf([&] { (void)bridge.getVersion(); }), "CGoXrayVersion result: Invalid base64"));
    // The call that returned null counts too: it reached the library and failed afterwards.
    EXPECT_EQ(fake.callCount("CGoStopXray"), 2);
    EXPECT_TRUE(recorder.events.empty());
}

TEST(XrayBridge, MissingExportFailsBeforeAnyCall) {
    // A real library without the core's exports.
#ifdef _WIN32
    const auto library = platform::NativeLibrary::open("kernel32.dll");
#else
    const auto library = platform::NativeLibrary::open("libc.so.6");
#endif
    // Construction succeeds without the exports; each one is missed when its method is called.
    XrayFFIWrapper bridge(library);
    TaskAllocatorRecorder recorder;
    EXPECT_TRUE(
        contains(messageOf([&] { (void)bridge.runXray("e30="); }), "Cannot find export \"CGoRunXray\""));
    EXPECT_TRUE(
        contains(messageOf([&] { (void)bridge.getVersion(); }), "Cannot find export \"CGoXrayVersion\""));
    EXPECT_TRUE(contains(messageOf([&] { (void)bridge.stopXray(); }), "Cannot find export \"CGoStopXray\""));
    // For runXray this means the export is looked up before the argument's buffer is allocated.
    EXPECT_TRUE(recorder.events.empty());
}

TEST(XrayBridge, NeedsAnOpenLibrary) {
    EXPECT_THROW(XrayFFIWrapper(nullptr), platform::PlatformError);
}

}  // namespace
