#include <gtest/gtest.h>

#include <map>

#include "relay/proxy.h"
#include "relay/url.h"

namespace veltrania {
namespace {

TEST(Url, SplitsHttpAndHttpsOnly) {
  auto u = parseUrl("HTTPS://Relay.Example:8443/api/app/me?x=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "relay.example");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->target, "/api/app/me?x=1");
  EXPECT_EQ(parseUrl("http://[::1]:8790")->host, "[::1]");
  EXPECT_EQ(parseUrl("http://user:pw@host/")->host, "host");
  EXPECT_EQ(parseUrl("http://host?q")->target, "/?q");
  for (const char* bad : {"ftp://host/", "http://", "http:///path", "http://host:99999/", "http://host:x/", "//host/",
                          "file:///C:/x", "http://a b/"}) {
    EXPECT_FALSE(parseUrl(bad)) << bad;
  }
}

TEST(Url, ResolvesRedirectLocations) {
  std::string base = "https://relay.example:8443/api/app/keys?x=1";
  EXPECT_EQ(resolveUrl(base, "https://other.example/a"), "https://other.example/a");
  EXPECT_EQ(resolveUrl(base, "//cdn.example/a"), "https://cdn.example/a");
  EXPECT_EQ(resolveUrl(base, "/v2/keys"), "https://relay.example:8443/v2/keys");
  EXPECT_EQ(resolveUrl(base, "secret"), "https://relay.example:8443/api/app/secret");
  EXPECT_EQ(resolveUrl(base, "?page=2"), "https://relay.example:8443/api/app/keys?page=2");
  EXPECT_EQ(resolveUrl("http://h/", "ftp://x/"), "http://h/ftp://x/");  // not a URL we follow elsewhere
}

TEST(Url, OnlyWebAddressesGoToTheBrowser) {
  for (const char* good : {"https://relay.example/device?code=K7QX-M2PD", "http://127.0.0.1:8790/device",
                           "HTTPS://Relay.Example/中文"}) {
    EXPECT_TRUE(browserUrl(good)) << good;
  }
  for (const char* bad : {"file:///C:/Windows/System32/calc.exe", "\\\\server\\share\\run.exe", "C:\\evil.exe",
                          "javascript:alert(1)", "mailto:a@b", "calc.exe", "https://relay.example/a b",
                          "https://relay.example/\n", "http:\\\\host\\x", "ms-settings:privacy", ""}) {
    EXPECT_FALSE(browserUrl(bad)) << bad;
  }
}

TEST(Proxy, EnvironmentThenSystem) {
  struct {
    const char* name;
    std::map<std::string, std::string> env;
    const char* url;
    proxyChoice want;
  } cases[] = {
      {"nothing set", {}, "https://relay.example/", {proxyChoice::system, ""}},
      {"https proxy", {{"HTTPS_PROXY", "http://proxy.lan:3128"}}, "https://relay.example/", {proxyChoice::named, "proxy.lan:3128"}},
      {"lower case name", {{"https_proxy", "proxy.lan:8080"}}, "https://relay.example/", {proxyChoice::named, "proxy.lan:8080"}},
      {"upper case first", {{"HTTPS_PROXY", "a:1"}, {"https_proxy", "b:2"}}, "https://relay.example/", {proxyChoice::named, "a:1"}},
      {"empty value is unset", {{"HTTPS_PROXY", " "}, {"https_proxy", "b:2"}}, "https://relay.example/", {proxyChoice::named, "b:2"}},
      {"http proxy not for https", {{"HTTP_PROXY", "a:1"}}, "https://relay.example/", {proxyChoice::system, ""}},
      {"http proxy for http", {{"HTTP_PROXY", "http://a"}}, "http://relay.example/", {proxyChoice::named, "a:80"}},
      {"socks is not ours", {{"HTTPS_PROXY", "socks5://a:1080"}}, "https://relay.example/", {proxyChoice::system, ""}},
      {"loopback always direct", {{"HTTP_PROXY", "a:1"}}, "http://127.0.0.1:8790/", {proxyChoice::direct, ""}},
      {"localhost always direct", {}, "http://localhost:8790/", {proxyChoice::direct, ""}},
      {"no_proxy star", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "*"}}, "https://relay.example/", {proxyChoice::direct, ""}},
      {"no_proxy domain", {{"HTTPS_PROXY", "a:1"}, {"no_proxy", "x.com, example"}}, "https://relay.example/", {proxyChoice::direct, ""}},
      {"no_proxy dot is subdomains only", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", ".relay.example"}}, "https://relay.example/", {proxyChoice::named, "a:1"}},
      {"no_proxy dot matches a subdomain", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", ".example"}}, "https://relay.example/", {proxyChoice::direct, ""}},
      {"no_proxy suffix is not a domain", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "ample"}}, "https://relay.example/", {proxyChoice::named, "a:1"}},
      {"no_proxy port must match", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "relay.example:8443"}}, "https://relay.example/", {proxyChoice::named, "a:1"}},
      {"no_proxy port matches", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "relay.example:443"}}, "https://relay.example/", {proxyChoice::direct, ""}},
      {"no_proxy cidr", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://10.2.3.4/", {proxyChoice::direct, ""}},
      {"no_proxy cidr miss", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://11.2.3.4/", {proxyChoice::named, "a:1"}},
  };
  for (const auto& c : cases) {
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(chooseProxy(c.url, env), c.want) << c.name;
  }
}

}  // namespace
}  // namespace veltrania
