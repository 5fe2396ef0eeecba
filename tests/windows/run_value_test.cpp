// The Run value, written and read through the registry itself (under Wine: the prefix's own).
#include "exe_path.h"
#include "start_at_login.h"
#include "utf16_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <vector>

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"Corvane";

// Type and raw bytes, not text, so that a value of any type can be put back exactly as it was.
struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Asks twice: the first query gives the type and the size in bytes, the second fills the buffer of
// that size. A missing key and a missing value both give nullopt.
std::optional<RegistryValue> readValue()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
    RegistryValue value;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key, kValueName, nullptr, &value.type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        value.data.resize(size);
        status = RegQueryValueExW(key, kValueName, nullptr, &value.type, value.data.data(), &size);
    }
    // Closed before the status is looked at, so a failed query doesn't leak the handle.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return value;
}

void writeValue(DWORD type, const std::wstring& text)
{
    HKEY key = nullptr;
    // Opens the key, or creates it where the user has none yet. On failure the function returns
    // before the handle is used.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The registry counts bytes, and a string's terminating zero belongs to its data: corvane.exe
    // has 11 characters, so 12 times 2 gives 24 bytes.
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(RegSetValueExW(key, kValueName, 0, type, reinterpret_cast<const BYTE*>(text.c_str()), bytes),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// A missing key or value is no error here, so it can be called in any state.
void deleteValue()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, kValueName);
    RegCloseKey(key);
}

// The data as stored: the quoted path and the flag, with its terminating zero.
std::vector<BYTE> commandBytes(const std::wstring& command)
{
    const auto* begin = reinterpret_cast<const BYTE*>(command.c_str());
    return std::vector<BYTE>(begin, begin + (command.size() + 1) * sizeof(wchar_t));
}

// The quotes keep a path with spaces apart from the flag that follows it.
std::wstring expectedCommand()
{
    return L"\"" + widen(exePath()) + L"\" --autostart";
}

// Whatever the user's Run key held before is put back.
class RunValueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Read before the deletion, or the user's own value would be lost. Each test then starts
        // without a value.
        saved = readValue();
        deleteValue();
        ASSERT_FALSE(exePath().empty());
    }
    void TearDown() override
    {
        // Deleted even when nothing was saved, so a value written by the test doesn't stay behind
        // and start the program at login.
        deleteValue();
        if (saved) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
                RegSetValueExW(key, kValueName, 0, saved->type, saved->data.data(),
                               static_cast<DWORD>(saved->data.size()));
                RegCloseKey(key);
            }
        }
    }
    // Empty when there was no value before the test.
    std::optional<RegistryValue> saved;
};

TEST_F(RunValueTest, TickingWritesTheQuotedPathWithTheFlagAndClearingRemovesIt)
{
    ASSERT_TRUE(setStartAtLogin(true));
    const std::optional<RegistryValue> written = readValue();
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(written->data, commandBytes(expectedCommand()));
    EXPECT_TRUE(readStartAtLogin());

    ASSERT_TRUE(setStartAtLogin(false));
    EXPECT_FALSE(readValue().has_value());
    EXPECT_FALSE(readStartAtLogin());
    EXPECT_TRUE(setStartAtLogin(false)) << "clearing a value that isn't there succeeds";
}

TEST_F(RunValueTest, StartUpReadsOnlyAStringValueAndBringsItsPathUpToDate)
{
    // The field present is what readStartAtLogin should say, and also decides whether
    // updateStartAtLoginPath is expected to rewrite the value.
    struct Case {
        const char* name;
        DWORD type;
        const wchar_t* data;
        bool present;
    };
    // The edited command line lacks both quotes and flag, yet it still counts as on and is
    // replaced by the full command. The expandable string looks like a proper command, but its
    // type alone rules it out.
    const Case cases[] = {
        {"stale path", REG_SZ, L"\"C:\\Old place\\corvane-windows-x64.exe\" --autostart", true},
        {"edited command line", REG_SZ, L"corvane.exe", true},
        {"another type", REG_EXPAND_SZ, L"\"%ProgramFiles%\\Corvane\\corvane.exe\" --autostart", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeValue(c.type, c.data);
        EXPECT_EQ(readStartAtLogin(), c.present);
        // Read again before the update, to tell a change made by reading from one made by
        // updating.
        const std::optional<RegistryValue> unread = readValue();
        ASSERT_TRUE(unread.has_value());
        EXPECT_EQ(unread->data, commandBytes(c.data)) << "reading leaves the value as it is";
        updateStartAtLoginPath();
        const std::optional<RegistryValue> after = readValue();
        ASSERT_TRUE(after.has_value());
        if (c.present) {
            EXPECT_EQ(after->type, static_cast<DWORD>(REG_SZ));
            EXPECT_EQ(after->data, commandBytes(expectedCommand()));
        } else {
            EXPECT_EQ(after->type, c.type) << "a value of another type is left alone";
            EXPECT_EQ(after->data, commandBytes(c.data));
            // Ticking is an explicit choice by the user, so unlike the update at start-up it does
            // overwrite another type.
            ASSERT_TRUE(setStartAtLogin(true));
            EXPECT_EQ(readValue()->type, static_cast<DWORD>(REG_SZ)) << "ticking replaces it";
        }
        deleteValue();
    }
}

}  // namespace
