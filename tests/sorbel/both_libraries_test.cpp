// libdravex and libsorbel in one process: each answers its own calls, and neither exports a name that the
// other, or a host, could take for its own.
#include <dlfcn.h>

#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <sorbel/sha1.h>
#include <sorbel/table_aes.h>

#include "sorbel/fixtures.h"
#include "support/child_process.h"

namespace sorbel::test {
namespace {

std::vector<std::string> exported_names(const std::string& library) {
  const auto listing = dravex::test::run_command({"nm", "-D", "--defined-only", "--format=posix", library});
  EXPECT_EQ(listing.exit_code, 0) << listing.output;
  std::vector<std::string> names;
  std::istringstream lines{listing.output};
  for (std::string name, rest; lines >> name && std::getline(lines, rest);) names.push_back(name);
  return names;
}

TEST(BothLibraries, ShareAProcessAndEachAnswersItsOwnCalls) {
  void* const dravex = dlopen(DRAVEX_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(dravex, nullptr) << dlerror();
  const auto os_init = reinterpret_cast<uint32_t (*)(const char*)>(dlsym(dravex, "og_os_init"));
  const auto os_is_initialized = reinterpret_cast<int32_t (*)()>(dlsym(dravex, "og_os_is_initialized"));
  const auto os_uninit = reinterpret_cast<uint32_t (*)()>(dlsym(dravex, "og_os_uninit"));
  ASSERT_TRUE(os_init && os_is_initialized && os_uninit);
  for (const char* internal : {"aes_set_key", "aes_encrypt", "aes_decrypt", "SHA1Reset", "MD5"}) {
    EXPECT_EQ(dlsym(dravex, internal), nullptr) << internal;
  }

  EXPECT_EQ(os_init(nullptr), 0u);
  EXPECT_EQ(os_is_initialized(), 1);

  // FIPS 197, C.3, and FIPS 180's "abc", through libsorbel while libdravex is loaded.
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  const std::array<uint8_t, 16> block{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  aes_context context{};
  ASSERT_EQ(aes_set_key(context, key.data(), 256), 0);
  std::array<uint8_t, 16> sealed{};
  aes_encrypt(context, block, sealed);
  EXPECT_EQ(hex({reinterpret_cast<const char*>(sealed.data()), sealed.size()}),
            "8ea2b7ca516745bfeafc49904b496089");
  SHA1Context sha{};
  SHA1Reset(sha);
  SHA1Input(sha, reinterpret_cast<const uint8_t*>("abc"), 3);
  ASSERT_EQ(SHA1Result(sha), 1);
  EXPECT_EQ(sha.digest[0], 0xa9993e36u);

  EXPECT_EQ(os_uninit(), 0u);
  EXPECT_EQ(os_is_initialized(), 0);
  // Not closed: libdravex keeps a few records for the life of the process.
}

TEST(BothLibraries, ExportOnlyTheirInterfaces) {
  const std::regex dravex_interface{"(og|ogm|quib|json_server)_.*"};
  const auto dravex_names = exported_names(DRAVEX_LIBRARY);
  EXPECT_FALSE(dravex_names.empty());
  for (const auto& name : dravex_names) EXPECT_TRUE(std::regex_match(name, dravex_interface)) << name;

  // The C names, the tables, and the C++ names of the hashes and codecs, mangled.
  const std::regex sorbel_interface{
      "aes_ecb_(en|de)crypt|rsa_pkcs1_.*|gen_rand_bytes|decrypt_stat_data|[FR]Sb|[FRK]T[0-3]|RCON|do_init|KT_"
      "init|"
      "_Z\\d+(SHA1\\w+|StringS2Hex|StringHex2S|UrlDecode|base64_(en|de)code|aes_(gen_tables|set_key|encrypt|"
      "decrypt)).*|_ZN3MD5.*"};
  const auto sorbel_names = exported_names(SORBEL_LIBRARY);
  EXPECT_FALSE(sorbel_names.empty());
  for (const auto& name : sorbel_names) EXPECT_TRUE(std::regex_match(name, sorbel_interface)) << name;
}

}  // namespace
}  // namespace sorbel::test
