// The texts that an HTTP pipe writes and reads: requests, response headers, locations and file names.

#include <gtest/gtest.h>

#include "transfer/http_data_pipe/http_location.h"
#include "transfer/http_data_pipe/http_request.h"
#include "transfer/http_data_pipe/http_resource.h"
#include "transfer/http_data_pipe/http_response_header.h"

namespace dravex::test {
namespace {

// A text that does not parse is recorded as a failure, but an empty url_object still comes back,
// so the calling test runs on instead of reading an empty optional.
url_object url_of(std::string_view text) {
  auto url = ka_url_to_object(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(url_object{});
}

// The URL supplies host, port and login, while the path comes from the request: further down, a
// URL that ends in "/" with the path "/a b" gives "GET /a%20b".
std::string request_for(std::string_view url, const http_request& request) {
  std::string text;
  EXPECT_EQ(http_create_request(url_of(url), request, text), SUCCESS);
  return text;
}

TEST(HttpRequest, CarriesLoginAndCookieOnlyInThePlain) {
  // The cookie text may span several header lines, and its break goes out unchanged. Its leading
  // blank stays too, which is why two blanks follow "Cookie:" below.
  const http_request request{.path = "/f.bin", .cookie = " a=1\r\nCookie: b=2"};
  const std::string plain = request_for("http://u:p@127.0.0.1/f.bin", request);
  // "dTpw" is "u:p" in Base64. Port 80 is the default for http, so Host leaves it out.
  EXPECT_NE(plain.find("Host: 127.0.0.1\r\nAuthorization:Basic dTpw\r\n"), std::string::npos);
  EXPECT_NE(plain.find("\r\nCookie:  a=1\r\nCookie: b=2\r\n"), std::string::npos);

  // There is no TLS, so an https server would be told them in the clear.
  const std::string secure = request_for("https://u:p@127.0.0.1/f.bin", request);
  EXPECT_EQ(secure.find("Authorization"), std::string::npos);
  EXPECT_EQ(secure.find("Cookie"), std::string::npos);
  EXPECT_NE(secure.find("Host: 127.0.0.1:443\r\n"), std::string::npos);
}

TEST(HttpRequest, LetsNoTextAddALine) {
  // The digit after each "X:" tells which field leaked, should a line break get through.
  const http_request request{.path = "/a b\r\nX: 1",
                             .referrer = "http://r.invalid/\r\nX: 2",
                             .cookie = "c=1\rX: 3\n",
                             .range = http_request_range{0, 65536},
                             .browser_version = "9\r\nX: 4"};
  const std::string text = request_for("http://127.0.0.1:8080/", request);
  // The blank, CR and LF are escaped one by one as %20, %0D and %0A, while the colon stays.
  EXPECT_TRUE(text.starts_with("GET /a%20b%0D%0AX:%201 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"));
  // The last position in a Range header is inclusive, so 65536 bytes from 0 end at 65535.
  EXPECT_NE(text.find("Range: bytes=0-65535\r\n"), std::string::npos);
  EXPECT_EQ(text.find("\nX:"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\r\n\r\n"));
}

TEST(HttpRequest, SpeaksToAProxyInAbsoluteForm) {
  // A proxy token is enough to switch the request line to the full URL. The token is sent as
  // given, scheme word included.
  const std::string text = request_for("http://a.invalid:8080/f", {.path = "/f", .proxy_token = "Basic t"});
  EXPECT_TRUE(text.starts_with("GET http://a.invalid:8080/f HTTP/1.1\r\n"));
  EXPECT_NE(text.find("Proxy-Authorization: Basic t\r\n"), std::string::npos);
}

TEST(HttpResponseHeader, ReadsFieldsInAnyCaseAndRefusesImpossibleLengths) {
  // One object serves every parse in this test, so a field left over from an earlier header would
  // show up in a later check.
  http_response_header header;
  ASSERT_EQ(http_parse_header("HTTP/1.1 206\r\ncontent-length: 10\r\nCONTENT-RANGE: bytes 5-14/99\r\n"
                              "location: /x\r\n y\r\n\r\nbody",
                              header),
            SUCCESS);
  EXPECT_EQ(header.status, 206U);
  EXPECT_EQ(header.content_length, 10U);
  EXPECT_EQ(header.content_range_total, 99U);
  EXPECT_EQ(header.content_range->first, 5U);
  // A line that begins with a blank continues the one before it, and the break between them
  // shrinks to a single blank.
  EXPECT_EQ(header.location, "/x y");
  EXPECT_EQ(header.body_start, 84U);

  // Fields after which the body's end cannot be found, or its bytes are not the file's.
  for (const std::string_view fields :
       {"Content-Length: -1", "Content-Length: 18446744073709551616", "Content-Length: 99999999999999999999",
        "Content-Length: crap", "Content-Length: 5\r\nContent-Length: 6", "Content-Length: 5, 6",
        "Transfer-Encoding: gzip", "Transfer-Encoding: x-unknown", "Transfer-Encoding: gzip, chunked",
        "Transfer-Encoding: chunked, gzip"}) {
    // Bad framing does not fail the parse: the status and other fields stay readable, and the flag
    // alone warns the caller. 18446744073709551616 is 2^64, one more than 64 bits hold.
    ASSERT_EQ(http_parse_header("HTTP/1.1 200 OK\r\n" + std::string{fields} + "\r\n\r\n", header), SUCCESS);
    EXPECT_TRUE(header.has_unusable_framing) << fields;
  }
  // Repeated lengths that agree still name one end, and identity leaves the bytes as they are. The
  // identity row must stay last for the check after the loop.
  for (const std::string_view fields :
       {"Content-Length: 5\r\nContent-Length: 5", "Content-Length: 5, 5", "Transfer-Encoding: identity"}) {
    ASSERT_EQ(http_parse_header("HTTP/1.1 200 OK\r\n" + std::string{fields} + "\r\n\r\n", header), SUCCESS);
    EXPECT_FALSE(header.has_unusable_framing) << fields;
  }
  // The rows before the last one set a length of 5, so an empty value here proves that each parse
  // starts afresh.
  EXPECT_EQ(header.content_length, std::nullopt);
  // Without the empty line the header may still be arriving, which is a different result from a
  // malformed one.
  EXPECT_EQ(http_parse_header("HTTP/1.1 200 OK\r\n", header), HTTP_ERR_HEADER_INCOMPLETE);
  EXPECT_EQ(http_parse_header("HTTP/1.1 200\n\n", header), HTTP_ERR_BAD_STATUS_LINE);
}

// A value may be as long as a validator that a download keeps; the blanks around it are no part of it.
TEST(HttpResponseHeader, KeepsAValueOfTheLongestLengthWhateverTheBlanksAroundIt) {
  // 1,020 letters and two quotes make 1,022 bytes.
  const std::string longest = '"' + std::string(1020, 'e') + '"';
  const struct {
    const char* name;
    std::string line;
    std::string etag;
  } rows[] = {
      {"1,022 bytes after a blank", "ETag: " + longest, longest},
      {"1,022 bytes without a blank", "ETag:" + longest, longest},
      {"1,022 bytes between blanks and tabs", "ETag: \t " + longest + " \t", longest},
      {"1,023 bytes", "ETag: x" + longest, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    http_response_header header;
    ASSERT_EQ(http_parse_header("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + row.line + "\r\n\r\n", header),
              SUCCESS);
    // A value one byte too long is dropped whole, not cut, since a shortened validator would match
    // nothing. Comparing inside EXPECT_TRUE keeps a thousand letters out of the failure message.
    EXPECT_TRUE(header.etag == row.etag) << header.etag.size() << " bytes kept";
    EXPECT_EQ(header.content_length, 5U);
  }
}

// Resolved as RFC 3986 says, against the URL just requested.
TEST(HttpLocation, ResolvesAgainstTheUrlJustRequested) {
  const url_object base = url_of("http://u:p@h.invalid:81/dir/sub/a.bin?q=1");
  const struct {
    std::string_view location;
    std::string_view resolved;
  } cases[] = {
      {"b.zip", "http://u:p@h.invalid:81/dir/sub/b.zip"},
      {"../c.zip", "http://u:p@h.invalid:81/dir/c.zip"},
      {"/x?u=http://y.invalid/z", "http://u:p@h.invalid:81/x?u=http://y.invalid/z"},
      {"?r=2", "http://u:p@h.invalid:81/dir/sub/a.bin?r=2"},
      {"//other.invalid/f", "http://other.invalid/f"},
      {"ftp://f.invalid/pub/f.bin", "ftp://f.invalid/pub/f.bin"},
      {"next file.bin", "http://u:p@h.invalid:81/dir/sub/next%20file.bin"},
  };
  for (const auto& [location, resolved] : cases) {
    const auto target = http_resolve_location(base, location);
    ASSERT_TRUE(target) << location;
    // "../c.zip" drops a.bin and then sub. "?r=2" keeps the path and replaces the query.
    // "//other.invalid/f" inherits the scheme alone, so the login and port do not travel to
    // another host.
    EXPECT_EQ(ka_url_object_to_string(*target), resolved) << location;
  }
  EXPECT_FALSE(http_resolve_location(base, "javascript:alert(1)"));
  // A blank in a path is escaped, as in "next file.bin", but a blank in the host makes the
  // location unusable.
  EXPECT_FALSE(http_resolve_location(base, "http://bad host.invalid/"));
}

TEST(HttpResource, TakesOnlyNamesThatAreFitForALocalFile) {
  std::unique_ptr<http_resource> server;
  ASSERT_EQ(http_resource_create("http://h.invalid/get?id=1", "", true, server), SUCCESS);
  const struct {
    std::string_view offered;
    std::optional<std::string> taken;
  } cases[] = {
      {"report.zip", "report.zip"},
      {"../../etc/passwd.zip", std::nullopt},
      {"a%2F..%2Fb.zip", std::nullopt},
      {"x%00.txt.zip", "x.zip"},  // cut at the NUL, with the suffix that was offered
      {"sp%20ace.zip", "sp ace.zip"},
      {"page.html", std::nullopt},  // not a binary suffix, and no default allowed
  };
  for (const auto& [offered, taken] : cases) {
    server->server_file_name = offered;
    // Escaped slashes are refused like plain ones. A refused name yields nothing, not the "get" of
    // the URL.
    EXPECT_EQ(http_resource_get_file_name(*server, false), taken) << offered;
  }
}

}  // namespace
}  // namespace dravex::test
