// The digests, ciphers and text codecs against the vectors that their standards publish.
#include <string>

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/codecs/aes.h"
#include "platform/codecs/base_n.h"
#include "platform/codecs/hex.h"
#include "platform/codecs/md4.h"
#include "platform/codecs/md5.h"
#include "platform/codecs/rc4.h"
#include "platform/codecs/sha1.h"

namespace dravex {
namespace {

// Returns a view, so the text must outlive the span.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string lower_hex(std::span<const uint8_t> bytes) {
  std::string text = str2hex(bytes);
  // The published digests are in lower case, so the digits are brought to that form before
  // comparing. The cast matters because tolower is undefined for negative values other than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<uint8_t> from_hex(std::string_view text) {
  // Rounds up, so an odd number of digits still gets a byte for the last one.
  std::vector<uint8_t> bytes((text.size() + 1) / 2);
  EXPECT_EQ(ka_decode_base16(text, bytes), SUCCESS) << text;
  return bytes;
}

struct digest_case {
  std::string message;
  std::string_view md4;
  std::string_view md5;
};

// RFC 1320 and RFC 1321, appendix A.5 of each.
const digest_case RFC_DIGESTS[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "d9130a8164549fe818874806e1c7014b", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536", "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Digests, MatchTheVectorsOfRfc1320AndRfc1321InOnePieceAndInPieces) {
  for (const auto& [message, md4, md5] : RFC_DIGESTS) {
    SCOPED_TRACE(message);
    EXPECT_EQ(lower_hex(md4_of(bytes_of(message))), md4);
    EXPECT_EQ(lower_hex(md5_of(bytes_of(message))), md5);

    // Fed a byte, then odd pieces, so that every block boundary is crossed mid-call.
    md4_ctx md4_context;
    md5_ctx md5_context;
    // The pieces have 1, 3, 5, 7 ... bytes and the last is cut to what is left: the 26 letters go
    // in as 1, 3, 5, 7, 9 and 1. The empty message makes no update at all, so finishing a new
    // context must give its digest.
    for (size_t at = 0, piece = 1; at < message.size(); at += piece, piece += 2) {
      const auto part = bytes_of(message).subspan(at, std::min(piece, message.size() - at));
      md4_update(md4_context, part);
      md5_update(md5_context, part);
    }
    EXPECT_EQ(lower_hex(md4_finish(md4_context)), md4);
    EXPECT_EQ(lower_hex(md5_finish(md5_context)), md5);
    // A finished context starts a new message.
    md5_update(md5_context, bytes_of("abc"));
    // This is the digest of "abc" from the table. Bytes or a length left over from the message
    // before would change it.
    EXPECT_EQ(lower_hex(md5_finish(md5_context)), "900150983cd24fb0d6963f7d28e17f72");
  }
}

TEST(Digests, Sha1MatchesTheVectorsOfFips180) {
  EXPECT_EQ(lower_hex(sha1_of(bytes_of("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // These 56 bytes fit one 64-byte block, but the end mark and the 8-byte length do not fit behind
  // them, so the padding runs into a second block.
  EXPECT_EQ(lower_hex(sha1_of(bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(lower_hex(sha1_of(bytes_of(""))), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

  sha1_ctx context;
  const std::string thousand(1000, 'a');
  // A million letters in calls of 1,000 bytes. As 1,000 is 15 blocks and 40 bytes, most calls
  // begin in the middle of a block.
  for (int i = 0; i < 1000; ++i) sha1_update(context, bytes_of(thousand));
  EXPECT_EQ(lower_hex(sha1_finish(context)), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Aes, MatchesTheExamplesOfFips197ForEachKeySize) {
  const struct {
    std::string_view key;
    std::string_view cipher_text;
  } examples[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  const auto plain = from_hex("00112233445566778899aabbccddeeff");
  // The same plain block serves all three keys; the length of the key, 16, 24 or 32 bytes, selects
  // the variant.
  aes_block block{};
  std::copy(plain.begin(), plain.end(), block.begin());
  for (const auto& [key, cipher_text] : examples) {
    SCOPED_TRACE(key);
    // The key bytes are a temporary that is gone after this statement, so the context has to hold
    // everything that both directions need.
    const aes_ctx context = aes_init(from_hex(key));
    const aes_block encrypted = aes_cipher(context, block);
    EXPECT_EQ(lower_hex(encrypted), cipher_text);
    EXPECT_EQ(aes_invcipher(context, encrypted), block);
  }
}

TEST(Aes, WholeMessagesArePaddedToTheNextBlockAndComeBack) {
  const aes_128_key key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The sizes lie around the block limit, with the empty message and a longer one.
  for (const size_t size : {0, 1, 15, 16, 17, 100}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> message(size);
    // The product is cut to a byte, so it wraps: position 37 gives 259, stored as 3.
    for (size_t i = 0; i < size; ++i) message[i] = static_cast<uint8_t>(i * 7);
    // Encryption and decryption both work in place and change the size, so the comparison needs a
    // copy.
    const auto original = message;
    aes_encrypt_with_known_key(message, key);
    // Padding is always added, even to a full block: 0 and 15 bytes become 16, 16 and 17 become
    // 32, and 100 become 112. Decryption can therefore rely on a last byte that tells how much to
    // remove.
    EXPECT_EQ(message.size(), (size / AES_BLOCK_BYTES + 1) * AES_BLOCK_BYTES);
    ASSERT_EQ(aes_decrypt_with_known_key(message, key), SUCCESS);
    EXPECT_EQ(message, original);
  }

  std::vector<uint8_t> partial(17);
  // 17 bytes are one block and one byte over, which cannot be the result of an encryption.
  EXPECT_EQ(aes_decrypt_with_known_key(partial, key), AES_PARTIAL_BLOCK);
  // A last byte above a block's size cannot be padding.
  std::vector<uint8_t> bad(16, 0);
  const aes_ctx context = aes_init(key);
  aes_block last{};
  // The bad block is made by hand, since the encrypting function writes only proper padding.
  // Encrypted with the same key, it decrypts to a last byte of 17, one more than a block can hold.
  last.back() = 17;
  const aes_block encrypted = aes_cipher(context, last);
  bad.assign(encrypted.begin(), encrypted.end());
  EXPECT_EQ(aes_decrypt_with_known_key(bad, key), AES_BAD_PADDING);
}

// RFC 6229. The key stream starts at its offset 1024, since the first 1024 bytes are dropped.
TEST(Rc4, MatchesTheKeyStreamsOfRfc6229FromOffset1024) {
  const struct {
    std::string_view key;
    std::string_view at_1024;
    std::string_view at_1536;
    std::string_view at_4096;
  } streams[] = {
      {"0102030405", "30abbcc7c20b01609f23ee2d5f6bb7df", "d8729db41882259bee4f825325f5a130",
       "ff25b58995996707e51fbdf08b34d875"},
      {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", "7fec5bfd9f9b89ce6548309092d7e958",
       "3e34135c79db010200767651cf263073", "f3e4c0a2e02d1d01f7f0a74618af2b48"},
  };
  for (const auto& [key, at_1024, at_1536, at_4096] : streams) {
    SCOPED_TRACE(key);
    rc4_key state = rc4_init_key(from_hex(key));
    std::vector<uint8_t> stream(16);
    // RC4 combines the data with the key stream by XOR, so encrypting zeros yields the stream
    // itself.
    rc4_crypt(state, stream);
    EXPECT_EQ(lower_hex(stream), at_1024);
    // The 16 bytes just drawn already moved the state to offset 1040, so 496 more lead to 1536.
    rc4_skip(state, 1536 - 1024 - 16);
    // The buffer still holds stream bytes and must be zero again, or the next result would be a
    // mixture.
    stream.assign(16, 0);
    rc4_crypt(state, stream);
    EXPECT_EQ(lower_hex(stream), at_1536);

    // Decrypting is encrypting with a fresh key state.
    std::vector<uint8_t> message(4096 - 1024 + 16, 0);
    rc4_key encrypting = rc4_init_key(from_hex(key));
    rc4_crypt(encrypting, message);
    EXPECT_EQ(lower_hex(std::span{message}.last(16)), at_4096);
    // The state moves on with each byte. Going on with the first one would apply a later part of
    // the stream and not undo the encryption.
    rc4_key decrypting = rc4_init_key(from_hex(key));
    rc4_crypt(decrypting, message);
    EXPECT_EQ(message, std::vector<uint8_t>(message.size(), 0));
  }
}

// RFC 4648, section 10.
const struct {
  std::string_view data;
  std::string_view base16;
  // Written without the '=' padding of the standard, which ka_decode_base32 refuses.
  std::string_view base32;
  std::string_view base64;
} RFC_4648[] = {
    {"", "", "", ""},
    {"f", "66", "MY", "Zg=="},
    {"fo", "666F", "MZXQ", "Zm8="},
    {"foo", "666F6F", "MZXW6", "Zm9v"},
    {"foob", "666F6F62", "MZXW6YQ", "Zm9vYg=="},
    {"fooba", "666F6F6261", "MZXW6YTB", "Zm9vYmE="},
    {"foobar", "666F6F626172", "MZXW6YTBOI", "Zm9vYmFy"},
};

TEST(BaseN, MatchesTheVectorsOfRfc4648) {
  for (const auto& [data, base16, base32, base64] : RFC_4648) {
    SCOPED_TRACE(data);
    EXPECT_EQ(ka_base64_encode(bytes_of(data)), base64);

    // The output has exactly the size of the data, the least that the base16 and base32 decoders
    // need here.
    std::vector<uint8_t> out(data.size());
    ASSERT_EQ(ka_decode_base16(base16, out), SUCCESS);
    EXPECT_EQ(text_of(out), data);
    out.assign(data.size(), 0);
    ASSERT_EQ(ka_decode_base32(base32, out), SUCCESS);
    EXPECT_EQ(text_of(out), data);

    // Each text is decoded with its padding and with the padding cut off. Without a '=' the search
    // finds nothing and substr keeps the whole text.
    for (const auto text : {base64, base64.substr(0, base64.find('='))}) {
      out.assign(data.size() + 2, 0);
      size_t length = 0;
      ASSERT_EQ(ka_base64_decode(text, out, length), SUCCESS);
      // The reported length is one more than the data: "foo" gives 4, and the empty text 1. The
      // output needs room for that, and a caller who wants the data alone must subtract one.
      EXPECT_EQ(length, data.size() + 1);
      EXPECT_EQ(text_of(std::span{out}.first(data.size())), data);
    }
  }
}

TEST(BaseN, RefusesForeignDigitsAndShortOutputs) {
  std::vector<uint8_t> two(2);
  EXPECT_EQ(ka_decode_base16("0aFf", two), SUCCESS);
  EXPECT_EQ(two, (std::vector<uint8_t>{0x0A, 0xFF}));
  for (const std::string_view text : {"0g", "1 ", "1/", "1G"})
    EXPECT_EQ(ka_decode_base16(text, two), FAILURE) << text;
  // The characters between '9' and 'A' count as 9.
  EXPECT_EQ(ka_decode_base16("1:@0", two), SUCCESS);
  // 1 and 9 make 0x19, 9 and 0 make 0x90.
  EXPECT_EQ(two, (std::vector<uint8_t>{0x19, 0x90}));
  // Five digits need three bytes, so two are too few. With three, the last digit becomes the upper
  // half of its byte and the lower half is zero: 0x50.
  EXPECT_EQ(ka_decode_base16("12345", two), FAILURE);
  std::vector<uint8_t> three(3);
  EXPECT_EQ(ka_decode_base16("12345", three), SUCCESS);
  EXPECT_EQ(three, (std::vector<uint8_t>{0x12, 0x34, 0x50}));
  // The single-digit function differs from the decoder above: ':' gives 0 here and 9 there.
  EXPECT_EQ(ka_hex_2_int(':'), 0);
  EXPECT_EQ(ka_hexstr_2_int("0x1aF"), 0x1AFU);

  const std::string info_hash(32, 'A');
  std::vector<uint8_t> twenty(20);
  // 32 digits of 5 bits are 160 bits, which is exactly 20 bytes, so 19 must fail.
  EXPECT_EQ(ka_decode_base32(info_hash, twenty), SUCCESS);
  std::vector<uint8_t> nineteen(19);
  EXPECT_EQ(ka_decode_base32(info_hash, nineteen), FAILURE);
  // Padding, a digit outside A to Z and 2 to 7, and a space are each refused, although the output
  // has room enough.
  for (const std::string_view text : {"MY======", "MY1", "M Y"})
    EXPECT_EQ(ka_decode_base32(text, twenty), FAILURE) << text;

  size_t length = 0;
  std::vector<uint8_t> large(4096);
  // 4,096 characters stand for 3,072 bytes, which the output could hold, so the refusal is not for
  // lack of room.
  EXPECT_EQ(ka_base64_decode(std::string(4096, 'A'), large, length), FAILURE);
  // A foreign character counts as 'A'.
  std::vector<uint8_t> out(3);
  ASSERT_EQ(ka_base64_decode("Z*==", out, length), SUCCESS);
  // 'Z' is 25, or 011001 in bits. With the first two zero bits of the 'A' that follows, this gives
  // 01100100, which is 0x64.
  EXPECT_EQ(out[0], 0x64);
}

}  // namespace
}  // namespace dravex
