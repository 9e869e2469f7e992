#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>
#include <sorbel/stat_crypto.h>

#include "sorbel/fixtures.h"
#include "support/files.h"

namespace sorbel::test {
namespace {

const std::string STAT_KEY = "9f2c61d0a8b34e7f5c1d2e3f4a5b6c7d";
const std::string SESSION_KEY = "Session key of 32 characters ok!";

std::string zero_padded(std::string text, size_t block = 16) {
  text.resize((text.size() + block - 1) / block * block, '\0');
  return text;
}

std::string plain_envelope(const std::string& astring, const std::string& rstring) {
  return R"({"astring":")" + astring + R"(","rstring":")" + rstring + "\"}";
}

// What the sender chooses; each part can be spoilt on its own.
struct message {
  std::string payload = dravex::test::random_bytes(48);
  std::string session_key = SESSION_KEY;
  std::string outer_key = STAT_KEY;
  std::function<std::string(const std::string&, const std::string&)> envelope = plain_envelope;
  std::function<void(std::string& astring, std::string& rstring)> spoil_hex = [](std::string&, std::string&) {
  };
  std::function<void(std::string& outer)> spoil_outer = [](std::string&) {};
};

class StatData : public ::testing::Test {
 protected:
  void SetUp() override {
    tool.make_key_pair("stat");
    setenv("SORBEL_STAT_KEY", STAT_KEY.c_str(), 1);
    setenv("SORBEL_STAT_PRIVATE_KEY", hex(tool.read("stat.der")).c_str(), 1);
  }

  // The transport text, built the way the sender builds it.
  std::string transport(const message& m) const {
    std::string astring = hex(tool.aes_encrypt(m.payload, m.session_key.substr(0, 32)));
    std::string rstring = hex(tool.rsa_encrypt(m.session_key, "stat"));
    m.spoil_hex(astring, rstring);
    std::string outer = tool.aes_encrypt(zero_padded(m.envelope(astring, rstring)), m.outer_key);
    m.spoil_outer(outer);
    std::string text;
    for (const char c : tool.base64(outer)) {
      text += c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    }
    return text;
  }

  static int32_t open(const std::string& text, std::string& payload, int32_t capacity = 4096) {
    payload.assign(static_cast<size_t>(std::max(capacity, 0)), '\0');
    int32_t length = capacity;
    const int32_t result = decrypt_stat_data(text.data(), static_cast<int32_t>(text.size()),
                                             reinterpret_cast<uint8_t*>(payload.data()), &length);
    if (result == 0) payload.resize(static_cast<size_t>(length));
    return result;
  }

  openssl_tool tool;
};

TEST_F(StatData, OpensAMessageSealedWithTheOpensslCommand) {
  const message sent;
  std::string payload;
  ASSERT_EQ(open(transport(sent), payload), 0);
  EXPECT_EQ(payload, sent.payload);
}

TEST_F(StatData, TakesCommentsUpperCaseHexAndALongerSessionKey) {
  message sent;
  sent.session_key = SESSION_KEY + " and more that is not used";
  sent.envelope = [](const std::string& astring, const std::string& rstring) {
    std::string upper = astring;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    return "/* sent */ {\"rstring\": \"" + rstring + "\", // key\n \"astring\": \"" + upper + "\"}";
  };
  std::string payload;
  ASSERT_EQ(open(transport(sent), payload), 0);
  EXPECT_EQ(payload, sent.payload);
}

TEST_F(StatData, AMissingOrOddPayloadOpensAsNothing) {
  for (const auto& envelope : std::vector<std::function<std::string(const std::string&, const std::string&)>>{
           [](const std::string&, const std::string&r) { return R"({"rstring":")" + r + "\"}"; },
           [](const std::string&a, const std::string&r) { return plain_envelope(a + "0", r); }}) {
    message sent;
    sent.envelope = envelope;
    std::string payload;
    ASSERT_EQ(open(transport(sent), payload), 0);
    EXPECT_EQ(payload, "");
  }
}

TEST_F(StatData, APayloadLargerThanTheRoomFailsAndKeepsTheCapacity) {
  const message sent;
  std::string payload;
  const std::string text = transport(sent);
  int32_t length = 40;
  std::string room(40, '\0');
  EXPECT_EQ(decrypt_stat_data(text.data(), static_cast<int32_t>(text.size()),
                              reinterpret_cast<uint8_t*>(room.data()), &length),
            -1);
  EXPECT_EQ(length, 40);
  EXPECT_EQ(open(text, payload, 48), 0);
}

TEST_F(StatData, RefusesEveryDamagedMessage) {
  const auto with = [](auto change) {
    message m;
    change(m);
    return m;
  };
  const auto envelope = [&](std::function<std::string(const std::string&, const std::string&)> make) {
    return with([&](message& m) { m.envelope = make; });
  };
  const auto hex_spoiled = [&](std::function<void(std::string&, std::string&)> spoil) {
    return with([&](message& m) { m.spoil_hex = spoil; });
  };
  const std::string nesting = std::string(200, '[') + std::string(200, ']');
  const struct {
    const char* name;
    message sent;
  } cases[] = {
      {"another outer key", with([](message& m) { m.outer_key = "00000000000000000000000000000000"; })},
      {"a cut block", with([](message& m) { m.spoil_outer = [](std::string& outer) { outer.resize(40); }; })},
      {"no end to the outer text", envelope([](const std::string& a, const std::string& r) {
         std::string json = plain_envelope(a, r);
         return json + std::string(4096 - json.size(), ' ');
       })},
      {"not an object",
       envelope([](const std::string& a, const std::string& r) { return "[\"" + a + "\",\"" + r + "\"]"; })},
      {"broken JSON",
       envelope([](const std::string& a, const std::string&) { return R"({"astring":")" + a; })},
      {"a payload in an array", envelope([](const std::string& a, const std::string& r) {
         return R"({"astring":[")" + a + R"("],"rstring":")" + r + "\"}";
       })},
      {"a session key as a number", envelope([](const std::string& a, const std::string&) {
         return R"({"astring":")" + a + R"(","rstring":12})";
       })},
      {"deep nesting", envelope([&](const std::string& a, const std::string& r) {
         return R"({"x":)" + nesting + R"(,"astring":")" + a + R"(","rstring":")" + r + "\"}";
       })},
      {"no session key",
       envelope([](const std::string& a, const std::string&) { return R"({"astring":")" + a + "\"}"; })},
      {"a flipped session key",
       hex_spoiled([](std::string&, std::string& r) { r[100] = r[100] == '0' ? '1' : '0'; })},
      {"a cut session key", hex_spoiled([](std::string&, std::string& r) { r.resize(r.size() - 2); })},
      {"a session key of odd length", hex_spoiled([](std::string&, std::string& r) { r += "0"; })},
      {"a payload cut in a block", hex_spoiled([](std::string& a, std::string&) { a.resize(a.size() - 2); })},
      {"a short session key", with([](message& m) { m.session_key = "only twenty bytes..."; })},
  };
  for (const auto& [name, sent] : cases) {
    SCOPED_TRACE(name);
    std::string payload;
    EXPECT_EQ(open(transport(sent), payload), -1);
  }
  std::string payload;
  EXPECT_EQ(open("", payload), -1);
  EXPECT_EQ(open("%%%%", payload), -1);
}

TEST_F(StatData, NeedsBothKeysFromTheEnvironment) {
  const std::string text = transport(message{});
  const std::string private_key = std::getenv("SORBEL_STAT_PRIVATE_KEY");
  const struct {
    const char* name;
    const char* variable;
    const char* value;  // null removes it
  } settings[] = {
      {"no stat key", "SORBEL_STAT_KEY", nullptr},
      {"a stat key of 31 characters", "SORBEL_STAT_KEY", "9f2c61d0a8b34e7f5c1d2e3f4a5b6c7"},
      {"no private key", "SORBEL_STAT_PRIVATE_KEY", nullptr},
      {"a private key cut short", "SORBEL_STAT_PRIVATE_KEY", "3082"},
  };
  for (const auto& [name, variable, value] : settings) {
    SCOPED_TRACE(name);
    setenv("SORBEL_STAT_KEY", STAT_KEY.c_str(), 1);
    setenv("SORBEL_STAT_PRIVATE_KEY", private_key.c_str(), 1);
    value == nullptr ? unsetenv(variable) : setenv(variable, value, 1);
    std::string payload;
    EXPECT_EQ(open(text, payload), -1);
  }
}

TEST(StatDataArguments, RefusesMissingBuffersAndNegativeLengths) {
  uint8_t out[16];
  int32_t length = sizeof out;
  EXPECT_EQ(decrypt_stat_data(nullptr, 4, out, &length), -1);
  EXPECT_EQ(decrypt_stat_data("abcd", -1, out, &length), -1);
  EXPECT_EQ(decrypt_stat_data("abcd", 4, nullptr, &length), -1);
  EXPECT_EQ(decrypt_stat_data("abcd", 4, out, nullptr), -1);
}

}  // namespace
}  // namespace sorbel::test
