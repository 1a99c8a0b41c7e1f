#include "text.h"

#include <gtest/gtest.h>

TEST(Text, EveryAnsiByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(text::WideToAnsi(text::AnsiToWide(static_cast<unsigned char>(b))), c) << b;
    const std::string one(1, c);
    EXPECT_EQ(text::Utf8ToAnsi(text::AnsiToUtf8(one)), one) << b;
  }
}

TEST(Text, KnownLetters) {
  EXPECT_EQ(text::AnsiToWide(0xE0), u'а');
  EXPECT_EQ(text::AnsiToWide(0xC0), u'А');
  EXPECT_EQ(text::AnsiToWide(0xA8), u'Ё');
  EXPECT_EQ(text::AnsiToWide(0xB9), u'№');
  EXPECT_EQ(text::AnsiToWide(0x88), u'€');
  EXPECT_EQ(text::Utf8ToAnsi("аб"), "\xE0\xE1");
  EXPECT_EQ(text::AnsiToUtf8("\xCA\xEE\xED\xE2\xE5\xF0\xF2\xE5\xF0 \xC1\xC4"), "Конвертер БД");
}

TEST(Text, UnmappableBecomesQuestionMark) {
  EXPECT_EQ(text::Utf16ToAnsi(u"a\u4e2db"), "a?b");
  EXPECT_EQ(text::Utf16ToAnsi(u"x\U0001F600y"), "x?y");  // a surrogate pair is one character
  EXPECT_EQ(text::Utf8ToAnsi("\xFF\xC3"), "??");         // malformed UTF-8
  EXPECT_EQ(text::Utf8ToAnsi("ü"), "?");
}

TEST(Text, Utf8Utf16) {
  const std::u16string w = u"Ёж \U0001F600";
  EXPECT_EQ(text::Utf8ToUtf16(text::Utf16ToUtf8(w)), w);
}

TEST(Text, UpperCaseAndIgnoreCase) {
  EXPECT_EQ(text::AnsiUpperCase(".xls"), ".XLS");
  EXPECT_EQ(text::AnsiUpperCase(text::Utf8ToAnsi("ёжик")), text::Utf8ToAnsi("ЁЖИК"));
  EXPECT_TRUE(text::EqualsIgnoreCase("org", "ORG"));
  EXPECT_FALSE(text::EqualsIgnoreCase("org", "OR"));
}
