/*
 * Runs the ed2k link reader over links printed by rhash and over hand-made ones, and checks that a
 * built link reads back. The hand-made links mostly come from link_named, which wraps a name, a
 * size and trailing fields around the shared HASH, so a case can spoil one piece of an otherwise
 * valid link. emule_extract_ed2k_link is used in two forms: one returns an optional, the other
 * fills a caller's ed2k_link_info and returns a result code that tells refusals apart.
 */
#include "formats/ed2k_link.h"

#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/codecs/base_n.h"
#include "platform/codecs/hex.h"
#include "platform/text/strings.h"
#include "support/child_process.h"
#include "support/control_byte_names.h"
#include "support/files.h"

namespace dravex::test {
namespace {

// 32 hex digits for 16 bytes. The first half has lower-case letters and the second upper-case
// ones, so a link that parses shows that both are read.
const std::string HASH = "0123456789abcdef0123456789ABCDEF";

// The default rest closes the link right after the hash. A caller that adds optional fields must
// bring its own closing: link_named("a", "3", "|h=...|/").
std::string link_named(const std::string& name, const std::string& size = "3",
                       const std::string& rest = "|/") {
  return "ed2k://|file|" + name + "|" + size + "|" + HASH + rest;
}

// str2hex gives upper-case digits, so its text is lowered before it is compared with the hash that
// rhash prints.
std::string lower(std::string text) {
  for (char& c : text) c = ka_tolower(c);
  return text;
}

TEST(Ed2kLink, ReadsWhatRhashWrites) {
  const temp_dir scratch;
  const std::vector<std::string> names{"my file %.txt", "été à Paris.mkv", "no extension",
                                       "a (b) [c] d.tar.gz", "中文名字.avi"};
  std::vector<std::string> command{"rhash", "--ed2k-link"};
  // The seed sets both size and contents, giving files of 1001, 2001 and so on up to 5001 bytes.
  // The checking loop below counts the seed in the same way to know the size to expect.
  for (uint64_t seed = 1; const std::string& name : names) {
    write_file(scratch / name, random_bytes(seed * 1000 + 1, seed));
    command.push_back(scratch / name);
    ++seed;
  }
  const auto links = run_command(command);
  ASSERT_EQ(links.exit_code, 0) << links.output;
  // Replaces the option in place, so the second run sees the same files in the same order and its
  // lines pair up with the links. The doubled backslash hands rhash a backslash and an n, which it
  // turns into the line break itself.
  command[1] = "--printf=%{ed2k} %{aich}\\n";
  const auto hashes = run_command(command);
  ASSERT_EQ(hashes.exit_code, 0) << hashes.output;

  std::istringstream link_lines{links.output};
  std::istringstream hash_lines{hashes.output};
  for (uint64_t seed = 1; const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string link;
    std::string ed2k;
    std::string aich;
    ASSERT_TRUE(std::getline(link_lines, link));
    // Reading by >> skips the line break left by the previous round. The format prints no names,
    // so spaces in a name can't shift the words.
    ASSERT_TRUE(hash_lines >> ed2k >> aich);
    const auto info = emule_extract_ed2k_link(link);
    ASSERT_TRUE(info.has_value()) << link;
    EXPECT_EQ(info->file_name, name);
    EXPECT_EQ(info->file_size, seed * 1000 + 1);
    EXPECT_EQ(lower(str2hex(info->file_hash)), ed2k);
    sha1_digest expected_aich{};
    ASSERT_EQ(ka_decode_base32(aich, expected_aich), SUCCESS);
    EXPECT_EQ(info->aich_hash, expected_aich);
    ++seed;
  }
}

TEST(Ed2kLink, ReadsTheOptionalPieces) {
  // The size is 2^38, the largest that is taken; the refused links below include the same number
  // plus one.
  const auto info = emule_extract_ed2k_link(
      link_named("x.bin", "274877906944",
                 "|h=CH3K3DWFFIUYJK5K7V6DWULFAN4FYIDS|p=" + HASH + ":" + HASH + ":" + HASH +
                     "|s=http://127.0.0.1/x.bin|sources,127.0.0.1:4662,10.0.0.1,127.0.0.2:65536|/"));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->file_size, 274877906944u);
  EXPECT_EQ(str2hex(info->aich_hash), "11F6AD8EC52A2984ABAAFD7C3B516503785C2072");
  EXPECT_EQ(info->part_hashes.size(), 3u);
  EXPECT_EQ(info->source_url, "http://127.0.0.1/x.bin");
  // One of the three listed sources is dropped, and the second of those kept has port 0. ASSERT is
  // needed here because the next line indexes the vector.
  ASSERT_EQ(info->sources.size(), 2u);
  EXPECT_EQ(info->sources[1].port, 0);

  // The first link shows that scheme and "file" may be in capitals and that the closing bar may be
  // left out. Escapes differ in treatment: %20, %5C, %3C and %3E are decoded, while %2F, %2b, %3D,
  // %3b and %41 stay as written. Slashes, backslashes and angle brackets turn into underscores, so
  // "../../etc/passwd" ends up as one path element. The eight escaped bytes D6 to D6 are GBK for
  // four characters and come out as UTF-8.
  const struct {
    std::string link;
    const char* name;
  } names[] = {
      {"ED2K://|FILE|a.txt|3|" + HASH, "a.txt"},
      {"ed2k://%7Cfile%7Cmy%20file.avi%7C3%7C" + HASH + "%7C/", "my file.avi"},
      {link_named("a%2Fb.txt"), "a%2Fb.txt"},
      {link_named("a%2bb%3Dc%3bd.tar.gz"), "a%2bb%3Dc%3bd.tar.gz"},
      {link_named("x.%41vi"), "x.%41vi"},
      {link_named("%D6%D0%CE%C4%C3%FB%D7%D6.txt"), "中文名字.txt"},
      {link_named("../../etc/passwd"), ".._.._etc_passwd"},
      {link_named("a%5Cb%3Cc%3E.txt"), "a_b_c_.txt"},
      {link_named(std::string(600, 'n')), ""},
  };
  for (const auto& [link, name] : names) {
    SCOPED_TRACE(link);
    const auto parsed = emule_extract_ed2k_link(link);
    ASSERT_TRUE(parsed.has_value());
    // An empty expectation means that the text isn't compared, just its length; it doesn't mean
    // that the parsed name is empty.
    if (*name != '\0') {
      EXPECT_EQ(parsed->file_name, name);
    }
    // Room for ".tud" in a field of 504 bytes.
    EXPECT_LE(parsed->file_name.size(), 498u);
  }
}

TEST(Ed2kLink, CutsALongNameAtACharacterBoundary) {
  std::string name;
  // "é" takes two bytes in UTF-8, so the name has 400 bytes, and a cut inside a character would
  // leave an odd size.
  for (int i = 0; i < 200; ++i) name += "é";
  const auto parsed = emule_extract_ed2k_link(link_named(name));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_LE(parsed->file_name.size(), 498u);
  EXPECT_EQ(parsed->file_name.size() % 2, 0u);
  EXPECT_TRUE(parsed->file_name.starts_with("éé"));
}

TEST(Ed2kLink, RefusesHostileLinks) {
  // Some cases aim at particular shortcuts. 18446744073709551617 is 2^64 + 1 and would pass as
  // size 1 if the sum wrapped. '@' and ';' lie between '9' and 'A' in ASCII, so a plain range test
  // from '0' to 'F' would take them; substr(1) keeps those hashes at 32 characters. The extension
  // counts its dot: 1 + 245 = 246. Bars escaped as %7c aren't read as bars, though %7C is.
  const struct {
    const char* name;
    std::string link;
  } cases[] = {
      {"too few pieces", "ed2k://|file|a.txt|3|/"},
      {"another scheme", "ed2k:/|file|a.txt|3|" + HASH + "|/"},
      {"a server link", "ed2k://|server|a.txt|3|" + HASH + "|/"},
      {"a name of two dots", link_named("..")},
      {"an escaped name of two dots", link_named("%2E%2E")},
      {"a name of a dot", link_named(".")},
      {"an empty name", link_named("")},
      {"a size of 0", link_named("a", "0")},
      {"a negative size", link_named("a", "-1")},
      {"a size with a letter", link_named("a", "12a")},
      {"a size beyond 2^38", link_named("a", "274877906945")},
      {"a size that wraps", link_named("a", "18446744073709551617")},
      {"a short hash", "ed2k://|file|a|3|" + HASH.substr(1) + "|/"},
      {"a long hash", "ed2k://|file|a|3|" + HASH + "0|/"},
      {"a hash that is not hex", "ed2k://|file|a|3|" + std::string(32, 'g') + "|/"},
      {"a hash with a character between 9 and A", "ed2k://|file|a|3|" + HASH.substr(1) + "@|/"},
      {"a bad AICH hash", link_named("a", "3", "|h=11111111|/")},
      {"a short part hash", link_named("a", "3", "|p=" + HASH + ":0123|/")},
      {"a part hash that is not hex", link_named("a", "3", "|p=" + std::string(32, 'x') + "|/")},
      {"a part hash with a character between 9 and A", link_named("a", "3", "|p=" + HASH.substr(1) + ";|/")},
      {"a long source URL", link_named("a", "3", "|s=http://127.0.0.1/" + std::string(5000, 'u') + "|/")},
      {"an extension of 246 bytes", link_named("a." + std::string(245, 'e'))},
      {"lower-case escaped bars", "ed2k://%7cfile%7ca.txt%7c3%7c" + HASH + "%7c/"},
  };
  for (const auto& [name, link] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(emule_extract_ed2k_link(link).has_value());
  }
}

// The host learns why a link was refused: a name that gives no file of ours is told from a link that is none.
TEST(Ed2kLink, SaysWhyItRefusesALink) {
  // A name of dots, an empty name and an overlong extension give DT_ERR_INVALID_FILE_NAME; a
  // broken structure, size or AICH hash gives FAILURE. The last case lies in the name too, yet it
  // counts as FAILURE because the conversion is what fails.
  const struct {
    const char* name;
    std::string link;
    result code;
  } cases[] = {
      {"too few pieces", "ed2k://|file|a.txt|3|/", FAILURE},
      {"a server link", "ed2k://|server|a.txt|3|" + HASH + "|/", FAILURE},
      {"a size of 0", link_named("a", "0"), FAILURE},
      {"a bad AICH hash", link_named("a", "3", "|h=11111111|/"), FAILURE},
      {"a name of two dots", link_named(".."), DT_ERR_INVALID_FILE_NAME},
      {"an escaped name of a dot", link_named("%2E"), DT_ERR_INVALID_FILE_NAME},
      {"an empty name", link_named(""), DT_ERR_INVALID_FILE_NAME},
      {"an extension of 246 bytes", link_named("a." + std::string(245, 'e')), DT_ERR_INVALID_FILE_NAME},
      {"a name that no code page converts", link_named("%B0%A1%00%B0%A1.txt"), FAILURE},
  };
  for (const auto& [name, link, code] : cases) {
    SCOPED_TRACE(name);
    ed2k_link_info info;
    // A marker value: a refused link must leave the caller's struct as it was.
    info.file_size = 7;
    EXPECT_EQ(emule_extract_ed2k_link(link, info), code);
    EXPECT_EQ(info.file_size, 7u);
    EXPECT_TRUE(info.file_name.empty());
  }
}

// Turns each control byte into '%' and two hex digits, a line feed into "%0A" for instance, and
// copies the other bytes. Asking about one byte at a time keeps the neighbours unescaped.
std::string percent_encoded_controls(std::string_view name) {
  std::string encoded;
  for (const char c : name) {
    encoded += holds_control_byte({&c, 1}) ? "%" + str2hex({reinterpret_cast<const uint8_t*>(&c), 1})
                                           : std::string{c};
  }
  return encoded;
}

TEST(Ed2kLink, NamesComeWithoutControlBytes) {
  for (size_t i = 0; i < std::size(NAMES_WITH_CONTROL_BYTES); ++i) {
    const std::string_view name = NAMES_WITH_CONTROL_BYTES[i];
    // The raw and the escaped spelling must give the same name, so control bytes have to be
    // removed after the escapes are decoded. The two name tables run in parallel, matched by
    // index.
    for (const std::string& written : {std::string{name}, percent_encoded_controls(name)}) {
      SCOPED_TRACE(percent_encoded_controls(name));
      const auto parsed = emule_extract_ed2k_link(link_named(written));
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(parsed->file_name, NAMES_WITHOUT_CONTROL_BYTES[i])
          << percent_encoded_controls(parsed->file_name);
    }
  }
}

TEST(Ed2kLink, ReadsOptionalFieldsOnlyAfterTheHash) {
  // These names start just like the fields for an AICH hash, part hashes and a source URL. A
  // search for "h=" or "p=" over the whole link would trip over them.
  for (const std::string name : {"h=abc.txt", "p=0123.bin", "s=x"}) {
    SCOPED_TRACE(name);
    const auto parsed = emule_extract_ed2k_link(link_named(name));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->file_name, name);
    EXPECT_TRUE(parsed->part_hashes.empty());
    EXPECT_TRUE(parsed->sources.empty());
    EXPECT_TRUE(parsed->source_url.empty());
  }
}

TEST(Ed2kLink, BuildsALinkThatReadsBack) {
  md4_digest hash{};
  // i * 17 is 0x11 times i, so the bytes run 0x00, 0x11 up to 0xFF, and 15 * 17 = 255 still fits.
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(i * 17);
  const std::string link = emule_create_ed2k_link("a b.txt", 12345, hash);
  EXPECT_EQ(link, "ed2k://|file|a b.txt|12345|00112233445566778899AABBCCDDEEFF|/");
  const auto parsed = emule_extract_ed2k_link(link);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->file_hash, hash);
  // A limit of 10 yields 9 characters, as a char buffer of that size would hold beside its
  // terminating zero.
  EXPECT_EQ(emule_create_ed2k_link("a", 1, hash, 10), "ed2k://|f");
}

}  // namespace
}  // namespace dravex::test
