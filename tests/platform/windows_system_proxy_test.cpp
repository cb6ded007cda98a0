// Runs under Wine: the proxy values are written to a key of the test's own under
// HKEY_CURRENT_USER, shaped like Internet Settings.
#include "platform/platform_error.h"
#include "platform/system_proxy.h"
#include "platform/windows/system_proxy_windows.h"
#include "platform/windows/wide_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <random>
#include <string>

namespace {

using platform::SystemProxyState;

// The rows below repeat this text as wide literals in ProxyServer, so changing the address here
// means changing it there too, or the PointsAt rows stop matching.
constexpr const char* ours = "127.0.0.1:10823";

// A null write leaves the key uncreated, while an empty function creates a key without values:
// NoKey and NoValues differ in just that. The name becomes part of the test's name, so it has to
// be unique and made of letters and digits.
struct Row {
    const char* name;
    /// Writes the row's values into the open key.
    std::function<void(HKEY)> write;
    SystemProxyState expected;
};

void setNumber(HKEY key, const wchar_t* name, DWORD value) {
    // A failed ASSERT leaves this helper alone, not the row that called it: the test is marked
    // failed, but the row still writes its next value.
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
              ERROR_SUCCESS);
}

void setText(HKEY key, const wchar_t* name, const std::wstring& value) {
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes),
              ERROR_SUCCESS);
}

void setBinary(HKEY key, const wchar_t* name) {
    // As long as a DWORD, so the value differs from a proper ProxyEnable by its registry type and
    // not by its size.
    const BYTE bytes[] = {1, 0, 0, 0};
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_BINARY, bytes, sizeof(bytes)), ERROR_SUCCESS);
}

class WindowsSystemProxyTest : public testing::TestWithParam<Row> {
protected:
    // Only names the key and leaves creating it to the test body; otherwise the NoKey row would
    // find one.
    void SetUp() override {
        std::random_device random;
        // The random number gives each test its own parent key, so runs side by side, or leftovers
        // of a crashed one, don't mix their values.
        m_path = L"Software\\KevraPlatformTests\\" + std::to_wstring(random()) + L"\\Internet Settings";
        m_where.root = HKEY_CURRENT_USER;
        // The reader takes the path as UTF-8 while the test writes through the wide m_path; both
        // must name the same key.
        m_where.path = platform::windows::toUtf8(m_path);
    }
    void TearDown() override {
        // Cuts the path at its last backslash, so the numbered parent goes together with the
        // settings key below it. The result is not checked, as the NoKey row has nothing to
        // delete.
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.substr(0, m_path.rfind(L'\\')).c_str());
    }

    std::wstring m_path;
    platform::windows::ProxyRegistryKey m_where;
};

TEST_P(WindowsSystemProxyTest, ReadsTheCurrentUsersProxyValues) {
    const Row& row = GetParam();
    if (row.write) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // A failed ASSERT in a setter returns to the row's function, so the handle is still closed
        // below.
        row.write(key);
        RegCloseKey(key);
    }
    EXPECT_EQ(platform::windows::readSystemProxyState(m_where, ours), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WindowsSystemProxyTest,
    testing::Values(Row{"NoKey", nullptr, SystemProxyState::Elsewhere},
                    Row{"NoValues", [](HKEY) {}, SystemProxyState::Elsewhere},
                    Row{"OnAndOurs",
                        [](HKEY key) {
                            setNumber(key, L"ProxyEnable", 1);
                            setText(key, L"ProxyServer", L"127.0.0.1:10823");
                        },
                        SystemProxyState::PointsAt},
                    Row{"OnAndAnotherAddress",
                        [](HKEY key) {
                            setNumber(key, L"ProxyEnable", 1);
                            setText(key, L"ProxyServer", L"proxy.corp.example:3128");
                        },
                        SystemProxyState::Elsewhere},
                    Row{"OnAndPerProtocolList",
                        [](HKEY key) {
                            setNumber(key, L"ProxyEnable", 1);
                            // Our address stands in the list for http, yet the value as a whole is
                            // not equal to it, so a partial match doesn't count.
                            setText(key, L"ProxyServer", L"http=127.0.0.1:10823;https=127.0.0.1:8080");
                        },
                        SystemProxyState::Elsewhere},
                    Row{"OffAndOurs",
                        [](HKEY key) {
                            // The server text matches, so this row shows that the switch decides
                            // first.
                            setNumber(key, L"ProxyEnable", 0);
                            setText(key, L"ProxyServer", L"127.0.0.1:10823");
                        },
                        SystemProxyState::Elsewhere},
                    Row{"OnWithoutServer", [](HKEY key) { setNumber(key, L"ProxyEnable", 1); },
                        SystemProxyState::Elsewhere},
                    Row{"ServerNotText",
                        [](HKEY key) {
                            setNumber(key, L"ProxyEnable", 1);
                            // A server of the wrong type counts as no match, whereas ProxyEnable
                            // of a wrong type, further down, makes the state Unknown.
                            setNumber(key, L"ProxyServer", 10823);
                        },
                        SystemProxyState::Elsewhere},
                    // What PowerShell leaves when it had to create the value itself.
                    Row{"EnableAsText",
                        [](HKEY key) {
                            setText(key, L"ProxyEnable", L"1");
                            setText(key, L"ProxyServer", L"127.0.0.1:10823");
                        },
                        SystemProxyState::PointsAt},
                    Row{"EnableOfAnotherType",
                        [](HKEY key) {
                            setBinary(key, L"ProxyEnable");
                            setText(key, L"ProxyServer", L"127.0.0.1:10823");
                        },
                        SystemProxyState::Unknown},
                    Row{"EnableAsOtherText",
                        [](HKEY key) {
                            // Text is accepted for the switch when it is "1"; "yes" is neither on
                            // nor off, and the matching server doesn't settle it.
                            setText(key, L"ProxyEnable", L"yes");
                            setText(key, L"ProxyServer", L"127.0.0.1:10823");
                        },
                        SystemProxyState::Unknown}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// PointsAt and Elsewhere both pass, so the result doesn't depend on how the machine is set up.
TEST(WindowsSystemProxy, TheMachinesOwnSettingIsReadable) {
    // A fresh Wine prefix has no proxy set; the point is that the real key is read without error.
    EXPECT_NE(platform::systemProxyState(ours), SystemProxyState::Unknown);
}

// Wine's ntdll exports this function and the one of Windows does not. GetModuleHandleW adds no
// reference, so there is nothing to release.
bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WindowsSystemProxy, AnnouncingAChangeIsAcceptedOrNamesWhatFailed) {
    if (!runningUnderWine()) {
        EXPECT_NO_THROW(platform::announceProxySettingsChanged());
        return;
    }
    // Wine 8 takes "settings changed" but refuses "refresh" without an internet handle
    // (ERROR_INTERNET_INCORRECT_HANDLE_TYPE); the client writes that to its log and goes on.
    try {
        // Under Wine a call that returns normally passes as well; the checks below apply only when
        // it throws.
        platform::announceProxySettingsChanged();
    } catch (const platform::PlatformError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("INTERNET_OPTION_REFRESH"), std::string::npos) << message;
        EXPECT_NE(message.find("12018"), std::string::npos) << message;
    }
}

}  // namespace
