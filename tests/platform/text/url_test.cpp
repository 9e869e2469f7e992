#include "platform/text/url.h"

#include <gtest/gtest.h>

namespace dravex {
namespace {

TEST(Url, ParsesTheSchemeCredentialsHostPortAndPath) {
  const struct {
    std::string_view text;
    url_schema schema;
    std::string_view user, password, host;
    uint16_t port;
    std::string_view full_path, file_name;
  } cases[] = {
      {"http://a.com/dir/file.zip", url_schema::HTTP, "", "", "a.com", 80, "/dir/file.zip", "file.zip"},
      {"https://a.com:8443/x?y=1", url_schema::HTTPS, "", "", "a.com", 8443, "/x?y=1", "x"},
      {"ftp://us%40er:p%3Aw@ftp.a.com:2121/pub/", url_schema::FTP, "us@er", "p:w", "ftp.a.com", 2121, "/pub/",
       "/pub/"},
      {"see http://127.0.0.1:65535", url_schema::HTTP, "", "", "127.0.0.1", 65535, "/", ""},
      // The earliest prefix is the URL; one in the query is only text.
      {"https://a.com/get?u=http://b.com/x", url_schema::HTTPS, "", "", "a.com", 443, "/get?u=http://b.com/x",
       "get"},
      {"ftp://a.com/f?u=https://b.com/y", url_schema::FTP, "", "", "a.com", 21, "/f?u=https://b.com/y", "y"},
      // Without a query a second URL ends the first; '#' is an ordinary character.
      {"http://a.com/x.bin#1http://b.com/y", url_schema::HTTP, "", "", "a.com", 80, "/x.bin#1", "x.bin#1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = ka_url_to_object(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->schema, c.schema);
    EXPECT_EQ(url->user, c.user);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->full_path, c.full_path);
    EXPECT_EQ(url->file_name(), c.file_name);
  }
}

TEST(Url, RefusesWhatCouldWriteAnotherRequestLineOrReachAnotherPort) {
  for (const std::string_view text : {
           "ftp://user%0D%0ADELE%20x:pw@a.com/f",  // a second FTP command in the user name
           "ftp://user:pw%0ASITE%20x@a.com/f",
           "ftp://user:p%00w@a.com/f",
           "http://a.com/x\r\nHost: b.com",
           "http://a.com:65536/x",
           "http://a.com:99999999999/x",
           "http://a.com:8o/x",
           "http://localhost/x",  // a host needs a dot
           "http://a./x",
       }) {
    EXPECT_FALSE(ka_url_to_object(text)) << text;
  }
}

TEST(Url, TakesTheAddressOfTheDomainFormAndNothingBeforeItsMark) {
  const auto url = ka_url_to_object("http://1.2.3.4?domain=a.com/f.zip");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host, "1.2.3.4");
  EXPECT_EQ(url->full_path, "/f.zip");
  // A host that kept the first '?' would be written back as a URL that does not parse.
  EXPECT_FALSE(ka_url_to_object("http://1.2.3.4?x?domain=a.com/f.zip"));
}

TEST(Url, NoAlternativeFormDecodesALineBreakOrNul) {
  const std::string_view path = "/a%0D%0AHost:%20b.com%00/%C4%E3%BA%C3.txt";
  const auto url = ka_url_to_object(std::string{"http://a.com"}.append(path));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->full_path, path);

  int forms = 0;
  url_form step = url_form::AS_GIVEN;
  while (const auto form = url_convert_format(path, step)) {
    ++forms;
    SCOPED_TRACE(*form);
    EXPECT_FALSE(has_line_break_or_nul(*form));
    EXPECT_NE(form->find("%0D%0A"), std::string::npos);
  }
  EXPECT_GE(forms, 4);
  EXPECT_EQ(step, url_form::EXHAUSTED);
  for (int form = 1; form < static_cast<int>(url_form::EXHAUSTED); ++form) {
    const auto text = url_convert_format_to_step(path, static_cast<url_form>(form));
    EXPECT_FALSE(text && has_line_break_or_nul(*text)) << form;
  }
  auto root = *ka_url_to_object("http://a.com/");
  EXPECT_EQ(ka_url_object_set_path(root, "/x\ny"), FAILURE);
  EXPECT_EQ(root.full_path, "/");
}

TEST(Url, WritesBackWhatItParsed) {
  for (const std::string_view text :
       {"http://a.com/dir/f.zip", "https://u:p@a.com:8443/x?y=1", "ftp://a.com:2121/pub/"}) {
    const auto url = ka_url_to_object(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(ka_url_object_to_string(*url), text);
    EXPECT_TRUE(ka_is_url_object_equal(*url, *ka_url_to_object(text)));
  }
  auto url = *ka_url_to_object("http://a.com/dir/f.zip");
  ASSERT_EQ(ka_url_object_set_path(url, "/other/g.rar"), SUCCESS);
  EXPECT_EQ(ka_url_object_to_string(url), "http://a.com/other/g.rar");
  EXPECT_EQ(ka_url_object_to_ref_url(url), "http://a.com/other/");
  EXPECT_EQ(url.suffix, ".rar");
}

}  // namespace
}  // namespace dravex
