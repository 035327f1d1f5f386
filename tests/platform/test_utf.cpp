/*
 * Tests the strict UTF conversions in both directions and the editing members of CString, with
 * positions counted in wide characters.
 */
#include "platform/mfc/cstring.h"
#include "platform/win32/utf.h"

#include <gtest/gtest.h>

TEST(Utf, RoundTripsEveryPlane)
{
    const std::wstring text = L"a\u00e9\u4e2d\u6587\U0001F600";
    // One-, two-, three- and four-byte sequences all appear and must convert back unchanged.
    const auto utf8 = ulvo::WideToUtf8Strict(text);
    ASSERT_TRUE(utf8);
    EXPECT_EQ(*utf8, "a\xC3\xA9\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80");
    EXPECT_EQ(ulvo::Utf8ToWideStrict(*utf8), text);
}

TEST(Utf, RejectsWhatIsNotText)
{
    // A lone surrogate or a value past the Unicode range has no UTF-8 form.
    EXPECT_FALSE(ulvo::WideToUtf8Strict(std::wstring(1, static_cast<wchar_t>(0xD800))));
    EXPECT_FALSE(ulvo::WideToUtf8Strict(std::wstring(1, static_cast<wchar_t>(0x110000))));
    // Malformed UTF-8 of several kinds, each refused as a whole.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xFF", "\xE4\xB8"})
        EXPECT_FALSE(ulvo::Utf8ToWideStrict(bad)) << bad;
}

TEST(CString, EditingMembersFollowTheirMfcMeaning)
{
    CString s(L"  D:\\Photos\\pic.JPG  ");
    s.Trim();
    EXPECT_EQ(s, L"D:\\Photos\\pic.JPG");
    // Index 9 is the second backslash, so Mid(10) starts at the file name.
    EXPECT_EQ(s.ReverseFind(L'\\'), 9);
    EXPECT_EQ(s.Mid(10), L"pic.JPG");
    EXPECT_EQ(s.Left(2), L"D:");
    EXPECT_EQ(s.Right(3), L"JPG");
    EXPECT_EQ(s.Mid(50), L"");
    // MakeLower works on the copy, leaving s as it is for the checks after.
    EXPECT_EQ(CString(s).MakeLower().Find(L".jpg"), 13);
    EXPECT_EQ(s.CompareNoCase(L"d:\\photos\\PIC.jpg"), 0);
    EXPECT_EQ(s.Replace(L"\\", L"/"), 2);
    EXPECT_EQ(s, L"D:/Photos/pic.JPG");
    CString f;
    f.Format(L"%s_%d%s", L"name", 42, L".mp4");
    EXPECT_EQ(f, L"name_42.mp4");
    // The narrow constructor reads UTF-8, so these three bytes make one character.
    EXPECT_EQ(CString("\xE4\xB8\xAD").GetLength(), 1);
    EXPECT_EQ(ToUtf8(CString(L"\u00e9")), "\xC3\xA9");
}
