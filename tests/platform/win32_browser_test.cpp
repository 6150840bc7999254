/*
 * Checks which addresses may reach the browser and in what form. Refusals go through
 * platform::OpenURL itself, while accepted addresses go only through BrowserAddress, which returns
 * the text to hand over, so the expected results start no browser.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/browser.h"
#include "platform/win32/browser_address.h"

namespace {

using platform::win32::BrowserAddress;

TEST(Win32Browser, OnlyWebAddressesAreOpened) {
    // Near misses count as much as other schemes: a longer scheme name, a single slash and a
    // leading space must each be refused.
    for (const char* url :
         {"", "file:///C:/Windows/win.ini", "javascript:alert(1)", "ftp://example.com/",
          "mailto:someone@example.com", "C:\\Windows\\notepad.exe", "\\\\server\\share\\x.exe",
          "httpx://example.com/", "http:/example.com", " https://example.com/"}) {
        auto opened = platform::OpenURL(url);
        ASSERT_FALSE(opened) << url;
        EXPECT_EQ(opened.error(), "only http:// and https:// addresses are opened in the browser") << url;
    }
}

TEST(Win32Browser, AnAddressStaysOneArgumentOfTheBrowser) {
    struct Case {
        const char* url;
        const wchar_t* handed;
    };
    // Quotes, spaces, backslashes and control characters become percent escapes, because raw ones
    // could end or split a quoted argument. What is already valid stays: %41 is not escaped again
    // to %2541, and an upper-case scheme is kept. Other characters are escaped per UTF-8 byte, so
    // C3 B6 gives %C3%B6.
    for (const Case& c : {
             Case{"https://www.example.com/dash?x=1&y=%41#top",
                  L"https://www.example.com/dash?x=1&y=%41#top"},
             Case{"HTTP://Example.com/", L"HTTP://Example.com/"},
             Case{"https://a.example/a b", L"https://a.example/a%20b"},
             Case{"https://a.example/\" --new-window file:///c:/x",
                  L"https://a.example/%22%20--new-window%20file:///c:/x"},
             Case{"https://a.example/dir\\", L"https://a.example/dir%5C"},
             Case{"https://a.example/\r\n\t", L"https://a.example/%0D%0A%09"},
             Case{"https://a.example/<x>{|}^`", L"https://a.example/%3Cx%3E%7B%7C%7D%5E%60"},
             Case{"https://a.example/K\xC3\xB6rvex", L"https://a.example/K%C3%B6rvex"},
         }) {
        auto handed = BrowserAddress(c.url);
        ASSERT_TRUE(handed) << c.url << ": " << handed.error();
        EXPECT_EQ(*handed, c.handed) << c.url;
    }
}

}  // namespace
