#include <gtest/gtest.h>

#include "mevolt/options/ff_options.h"

namespace mevolt {
namespace {

using Tokens = std::vector<std::string>;

struct TTokenCase {
  const char* text;
  Tokens tokens;
};

class OptionTokenizer : public ::testing::TestWithParam<TTokenCase> {};

TEST_P(OptionTokenizer, SplitsTheTextIntoTokens) {
  EXPECT_EQ(SplitOptionString(GetParam().text), GetParam().tokens) << "text: " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionTokenizer,
    ::testing::Values(
        TTokenCase{"", {}},
        TTokenCase{"  \t ", {}},
        // The application's texts begin with a blank.
        TTokenCase{" -b:a 128k -b:v 800k -sn", {"-b:a", "128k", "-b:v", "800k", "-sn"}},
        TTokenCase{"-ss\t12.5  -f avi", {"-ss", "12.5", "-f", "avi"}},
        TTokenCase{"-vf \"scale=352:288,hflip\"", {"-vf", "scale=352:288,hflip"}},
        // Blanks inside a quoted graph stay, the quotes go.
        TTokenCase{"-vf \"movie=C\\\\:/w/logo.png [watermark]; [in] scale=640:360,hue=s=1 [main]; [main] "
                   "[watermark] overlay=main_w-overlay_w-10:10 [out]\" -threads 2",
                   {"-vf",
                    "movie=C\\\\:/w/logo.png [watermark]; [in] scale=640:360,hue=s=1 [main]; [main] [watermark] "
                    "overlay=main_w-overlay_w-10:10 [out]",
                    "-threads", "2"}},
        // A quote can sit in the middle of a token.
        TTokenCase{"-metadata title=\"a b\"", {"-metadata", "title=a b"}},
        // Backslash rules: \" is a quote character, \\" one backslash and a section.
        TTokenCase{"a\\\"b", {"a\"b"}},
        TTokenCase{"a\\\\\"b c\"", {"a\\b c"}},
        TTokenCase{"a\\\\b", {"a\\\\b"}},
        // "" inside a section is one literal quote.
        TTokenCase{"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        // Two quotes outside a section give an empty token.
        TTokenCase{"-title \"\" -y", {"-title", "", "-y"}},
        TTokenCase{"\"unterminated section", {"unterminated section"}},
        // UTF-8 passes through untouched.
        TTokenCase{"-metadata \"title=日本 語\"", {"-metadata", "title=日本 語"}}));

// Quoting gives back one token, whatever blanks, quotes and backslash runs it holds.
TEST(OptionTokenQuoting, SplittingAQuotedTokenGivesItBack) {
  for (const char* text : {"", "plain", "a b\tc", "say \"hi\"", "C:\\w\\", "\\\"", "x\\\\\"y", "日本 語"}) {
    EXPECT_EQ(SplitOptionString(QuotedOptionToken(text)), Tokens{text}) << "text: " << text;
    EXPECT_EQ(SplitOptionString("-a " + QuotedOptionToken(text) + " -b"), (Tokens{"-a", text, "-b"})) << text;
  }
}

}  // namespace
}  // namespace mevolt
