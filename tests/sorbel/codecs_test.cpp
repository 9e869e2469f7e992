#include <gtest/gtest.h>
#include <sorbel/md5.h>
#include <sorbel/sha1.h>
#include <sorbel/text_codecs.h>

#include "sorbel/fixtures.h"
#include "support/files.h"

namespace sorbel::test {
namespace {

TEST(Hex, ReadsPairsAsAStreamReadsNumbers) {
  const struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"0a1B", "\x0a\x1b"}, {"0a1", ""},    {"zz", std::string(1, '\0')},         {"4g", "\x04"},
      {"-1", "\xff"},       {" f", "\x0f"}, {"+f00", std::string("\x0f\x00", 2)}, {"", ""},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(StringHex2S(text), bytes);
  }
  EXPECT_EQ(StringS2Hex(std::string("\x00\xab", 2)), "00AB");
}

TEST(UrlDecoding, DecodesOnlyWholeEscapes) {
  const struct {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"a%2Bb+c", "a+b+c"}, {"ab%3D", "ab="}, {"ab%3", "ab%3"}, {"%zz%", "%zz%"},
      {"%4a%4A", "JJ"},     {"%%41", "%A"},   {"", ""},
  };
  for (const auto& [text, decoded] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(UrlDecode(text), decoded);
  }
}

TEST(Base64, StopsAtTheFirstForeignCharacter) {
  const struct {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"TW", "M"}, {"T", ""}, {"TW Fu", "M"}, {"TWE=", "Ma"}, {"TWFu=TWFu", "Man"}, {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64_decode(text), bytes);
  }
}

TEST(Sha1, PadsIntoASecondBlockFrom56BytesOn) {
  const struct {
    size_t size;
    const char* digest;
  } cases[] = {{55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
               {56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
               {64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"}};
  for (const auto& [size, digest] : cases) {
    SCOPED_TRACE(size);
    const std::string message(size, 'a');
    SHA1Context context{};
    SHA1Reset(context);
    // In two pieces, so that the block fills across calls.
    SHA1Input(context, bytes_of(message).data(), 7);
    SHA1Input(context, bytes_of(message).data() + 7, static_cast<uint32_t>(size - 7));
    ASSERT_EQ(SHA1Result(context), 1);
    EXPECT_EQ(digest_hex(context), digest);
  }
}

TEST(Sha1, InputAfterTheResultCorruptsTheContext) {
  const std::string message = "abc";
  SHA1Context context{};
  SHA1Reset(context);
  SHA1Input(context, bytes_of(message).data(), 3);
  ASSERT_EQ(SHA1Result(context), 1);
  SHA1Input(context, bytes_of(message).data(), 0);
  EXPECT_EQ(SHA1Result(context), 1);
  EXPECT_EQ(digest_hex(context), "a9993e364706816aba3e25717850c26c9cd0d89d");
  SHA1Input(context, bytes_of(message).data(), 3);
  EXPECT_EQ(context.corrupted, 1);
  EXPECT_EQ(SHA1Result(context), 0);
}

TEST(Md5, ADigestMidwayLeavesTheMessageGoingOn) {
  const std::string first(60, 'x');
  const std::string rest = "and the rest of the message, which crosses a block";
  MD5 running{first};
  const auto early = running.digest();
  EXPECT_EQ(running.digest(), early);
  EXPECT_EQ(early, MD5{first}.digest());
  running.update(rest);
  EXPECT_EQ(running.toString(), MD5{first + rest}.toString());
  running.reset();
  EXPECT_EQ(running.toString(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, HashesAFileAndClosesIt) {
  const dravex::test::temp_dir scratch;
  const std::string content = dravex::test::random_bytes(3000);
  dravex::test::write_file(scratch / "data", content);
  std::ifstream file{scratch / "data", std::ios::binary};
  MD5 from_file{file};
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(from_file.toString(), MD5(content.data(), content.size()).toString());

  std::ifstream missing{scratch / "missing", std::ios::binary};
  MD5 nothing{missing};
  EXPECT_EQ(nothing.toString(), "d41d8cd98f00b204e9800998ecf8427e");
  const std::array<uint8_t, 2> bytes{0x01, 0xfe};
  EXPECT_EQ(MD5::bytesToHexString(bytes.data(), bytes.size()), "01fe");
}

}  // namespace
}  // namespace sorbel::test
