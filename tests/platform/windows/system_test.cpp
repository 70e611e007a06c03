/*
 * Tests the Windows system helpers: reading environment variables as UTF-8, naming threads, and
 * handing URLs and folders to the shell. Thread names are read back through GetThreadDescription,
 * which is looked up at run time. RecordingHandler points the https handler in the registry at a
 * recorder program for as long as it lives, then undoes that change. Its wait_for_call polls for
 * the file the recorder writes, so a test constructs the handler before calling open_url.
 */
#include "platform/system.hpp"
#include "platform/windows/utf16.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wine.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace tonvera {
namespace {

using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// The lookup happens at run time so that the test can skip where the export is absent; it gives
// null if the module or the function is missing. The cast through void(*)() turns FARPROC into the
// wanted signature.
GetThreadDescriptionFunction get_thread_description() {
    const HMODULE kernel = GetModuleHandleW(L"kernelbase.dll");
    const FARPROC found =
        kernel != nullptr ? GetProcAddress(kernel, "GetThreadDescription") : nullptr;
    return reinterpret_cast<GetThreadDescriptionFunction>(reinterpret_cast<void (*)()>(found));
}

// Read in UTF-16 and handed on in UTF-8, whatever its length; not valid Unicode is no value.
TEST(EnvironmentVariable, ReadsTheWideValue) {
    const wchar_t* name = L"TONVERA_TEST_VALUE";
    std::wstring long_value;
    // Each round adds U+00FC (one UTF-16 unit) and U+1F3B5 (a surrogate pair), giving 450 UTF-16
    // units in all and 900 UTF-8 bytes, that is 150 × (2 + 4).
    for (int i = 0; i < 150; ++i) long_value += L"\u00FC\U0001F3B5";
    std::string long_utf8;
    for (int i = 0; i < 150; ++i) long_utf8 += "\xC3\xBC\xF0\x9F\x8E\xB5";
    // The lone low surrogate 0xDC00 is not valid Unicode, so that case expects no value rather
    // than replaced text; a null value unsets the variable and also expects no value.
    const struct {
        std::optional<std::wstring> value;
        std::optional<std::string> expected;
    } cases[] = {
        {L"STUDIO-PC", "STUDIO-PC"},
        {long_value, long_utf8},
        {std::wstring{L'a', static_cast<wchar_t>(0xDC00), L'b'}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Passing a null pointer deletes the variable, which is how the unset case is made.
        SetEnvironmentVariableW(name, c.value ? c.value->c_str() : nullptr);
        EXPECT_EQ(platform::environment_variable("TONVERA_TEST_VALUE"), c.expected);
    }
    // Removes the variable so that it does not carry over into later tests.
    SetEnvironmentVariableW(name, nullptr);
}

TEST(ThreadName, IsTheWholeNameInUtf16) {
    const auto get = get_thread_description();
    if (get == nullptr) GTEST_SKIP() << "this system keeps no thread names";
    const std::string names[] = {"tonvera-stream", "tonvera-session-attempt-with-a-long-name",
                                 "tonvera-caf\xC3\xA9-\xF0\x9F\x8E\xB5"};
    for (const std::string& name : names) {
        std::string seen;
        // Each name is set and read on a fresh thread, so the test thread's own name is never
        // changed.
        std::thread([&] {
            platform::set_thread_name(name);
            wchar_t* description = nullptr;
            // GetThreadDescription allocates the returned string, so it is freed with LocalFree.
            if (SUCCEEDED(get(GetCurrentThread(), &description))) {
                seen = platform::windows::to_utf8(description);
                LocalFree(description);
            }
        }).join();
        // If the read failed, seen stays empty and the comparison fails.
        EXPECT_EQ(seen, name);
    }
}

// Makes the recorder (built beside this test) the handler of https addresses while it lives:
// per user on Windows; under Wine, whose shell reads only the machine's classes, in those
// (each test run has a Wine prefix of its own).
class RecordingHandler {
public:
    // Members are initialised in declaration order, so tmp_ already exists when its record path is
    // put in TONVERA_RECORD.
    RecordingHandler() : record_env_("TONVERA_RECORD", (tmp_ / "record").string()) {
        const bool wine = testing::under_wine();
        root_ = wine ? HKEY_CLASSES_ROOT : HKEY_CURRENT_USER;
        const std::wstring classes = wine ? L"" : L"Software\\Classes\\";
        scheme_key_ = classes + L"https";
        command_key_ = scheme_key_ + L"\\shell\\open\\command";
        HKEY existing = nullptr;
        // Remembers whether the scheme key existed and what the old command was, so that the
        // destructor can undo exactly this change.
        scheme_existed_ =
            RegOpenKeyExW(root_, scheme_key_.c_str(), 0, KEY_READ, &existing) == ERROR_SUCCESS;
        if (existing != nullptr) RegCloseKey(existing);
        wchar_t old[2048] = {};
        // RegGetValueW takes the buffer size in bytes, not characters.
        DWORD size = sizeof old;
        if (RegGetValueW(root_, command_key_.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, old,
                         &size) == ERROR_SUCCESS) {
            old_command_ = old;
        }
        wchar_t self[MAX_PATH * 4] = {};
        const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
        const auto recorder = std::filesystem::path(std::wstring(self, length)).parent_path() /
                              L"platform_windows_recorder.exe";
        // The quotes around the recorder path and around %1 keep a URL with spaces as one
        // argument.
        set_command(L"\"" + recorder.wstring() + L"\" \"%1\"");
    }
    ~RecordingHandler() {
        // Restores the earlier command if there was one. Otherwise it removes the whole scheme key
        // when this object created it, or only the command value it set.
        if (old_command_) {
            set_command(*old_command_);
        } else if (!scheme_existed_) {
            RegDeleteTreeW(root_, scheme_key_.c_str());
        } else {
            RegDeleteKeyValueW(root_, command_key_.c_str(), nullptr);
        }
    }
    RecordingHandler(const RecordingHandler&) = delete;
    RecordingHandler& operator=(const RecordingHandler&) = delete;

    // The arguments the handler was started with, once it has written them.
    std::optional<std::vector<std::string>> wait_for_call() const {
        // Polls every 10 ms for up to 30 s. The recorder renames its finished file into place, so
        // a file seen here is complete.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(tmp_ / "record")) {
                const std::string bytes = testing::read_file(tmp_ / "record");
                std::vector<std::string> arguments;
                for (std::size_t start = 0; start < bytes.size();) {
                    // Every argument ends with a zero byte, so "a\0b\0" splits into {"a", "b"}.
                    const std::size_t end = bytes.find('\0', start);
                    arguments.push_back(bytes.substr(start, end - start));
                    start = end + 1;
                }
                return arguments;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

private:
    void set_command(const std::wstring& command) {
        const LSTATUS status =
            RegSetKeyValueW(root_, command_key_.c_str(), nullptr, REG_SZ, command.c_str(),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        EXPECT_EQ(status, ERROR_SUCCESS);
    }

    testing::TempDir tmp_;
    testing::ScopedEnv record_env_;
    HKEY root_ = nullptr;
    std::wstring scheme_key_, command_key_;
    bool scheme_existed_ = false;
    std::optional<std::wstring> old_command_;
};

TEST(OpenUrl, PassesTheAddressAsOneArgumentWithoutACommandLine) {
    const RecordingHandler handler;
    // Holds a space plus shell, cmd and environment-variable syntax. Getting it back unchanged as
    // one argument shows that nothing interpreted it.
    const std::string url = "https://example.com/a b?q=$(touch x)&y=`id`;exit 1|more^%20%PATH%";
    ASSERT_TRUE(platform::open_url(url).has_value());
    const auto arguments = handler.wait_for_call();
    ASSERT_TRUE(arguments.has_value());
    EXPECT_EQ(*arguments, std::vector<std::string>{url});
}

TEST(OpenFolder, ReportsTheSystemsReason) {
    testing::TempDir tmp;
    const auto opened = platform::open_folder(tmp / "missing");
    ASSERT_FALSE(opened.has_value());
    // Expects the same message text that error_text gives for ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(opened.error(), platform::windows::error_text(ERROR_FILE_NOT_FOUND));
}

TEST(OpenUrl, HandsOnlyWebAddressesToTheShell) {
    // Each of these would start a program or another scheme's handler.
    for (const char* target :
         {"", "--manual", "C:\\Windows\\System32\\calc.exe", "file:///C:/Windows/System32/calc.exe",
          "calc", "javascript:alert(1)", "ms-settings:", "httpx://example.com/",
          " https://example.com/"}) {
        // Empty text, an option-like word, paths, other schemes, a misspelt scheme and a leading
        // space are each refused with the same error.
        const auto opened = platform::open_url(target);
        ASSERT_FALSE(opened.has_value()) << target;
        EXPECT_EQ(opened.error(), "not an address") << target;
    }
}

}  // namespace
}  // namespace tonvera
