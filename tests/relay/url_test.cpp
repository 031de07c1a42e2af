#include <gtest/gtest.h>

#include <map>

#include "relay/http.h"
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

TEST(Url, TheBrowserGetsTheSameUrlOrNothing) {
  struct {
    const char* url;
    std::optional<std::string> opened;
  } cases[] = {
      {"https://relay.example/device?code=K7QX-M2PD", "https://relay.example/device?code=K7QX-M2PD"},
      {"http://127.0.0.1:8790/device", "http://127.0.0.1:8790/device"},
      {"http://[::1]:8790/device#top", "http://[::1]:8790/device#top"},
      {"https://relay.example/a-b_c.d~e/f;g=h?i=j&k=l+m,n!o$p'q(r)*s:t@u[v]", "https://relay.example/a-b_c.d~e/f;g=h?i=j&k=l+m,n!o$p'q(r)*s:t@u[v]"},
      {"https://relay.example/already%20encoded%22", "https://relay.example/already%20encoded%22"},
      // What a URL never holds unencoded is encoded: the same page, nothing for a command line.
      {"HTTPS://Relay.Example/中文", "HTTPS://Relay.Example/%E4%B8%AD%E6%96%87"},
      {"https://relay.example/device?code=A\"B", "https://relay.example/device?code=A%22B"},
      {"https://relay.example/x\"&calc.exe", "https://relay.example/x%22&calc.exe"},
      {"https://relay.example/<b>^`{|}", "https://relay.example/%3Cb%3E%5E%60%7B%7C%7D"},
      {"https://us\"er@relay.example/", "https://us%22er@relay.example/"},
      // What has no encoded twin is refused.
      {"https://relay.example/a\" --new-window \"x", std::nullopt},
      {"https://relay.example/a\\b", std::nullopt},
      {"https://relay.example/100%", std::nullopt},
      {"https://relay.example/%zz", std::nullopt},
      {"https://relay.example/\t", std::nullopt},
      {"https://rel\"ay.example/", std::nullopt},
      {"https://relay%2eexample/", std::nullopt},
      {"https://中文.example/", std::nullopt},
      {"file:///C:/Windows/System32/calc.exe", std::nullopt},
      {"\\\\server\\share\\run.exe", std::nullopt},
      {"C:\\evil.exe", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"mailto:a@b", std::nullopt},
      {"calc.exe", std::nullopt},
      {"https://relay.example/a b", std::nullopt},
      {"https://relay.example/\n", std::nullopt},
      {"http:\\\\host\\x", std::nullopt},
      {"ms-settings:privacy", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(browserUrl(c.url), c.opened) << c.url;
}

TEST(Redirect, CredentialsStayWithTheirOrigin) {
  const httpRequest original{"GET", "https://relay.example/api/app/me",
                             {{"Content-Type", "application/json"}, {"x-app-token", "app-1"}, {"Authorization", "Bearer sk"}},
                             std::nullopt};
  struct {
    const char* from;  // the hop that was redirected
    const char* location;
    bool kept;
  } cases[] = {
      {"https://relay.example/api/app/me", "/api/app/me2", true},
      {"https://relay.example/api/app/me", "https://RELAY.EXAMPLE:443/x", true},
      {"https://relay.example/api/app/me", "https://cdn.example/x", false},
      {"https://relay.example/api/app/me", "//relay.example.evil/x", false},
      {"https://relay.example/api/app/me", "https://relay.example:8443/x", false},
      {"https://relay.example/api/app/me", "https://user@relay.example.evil/x", false},
      {"https://cdn.example/x", "https://relay.example/back", true},  // home again
      {"https://cdn.example/x", "/y", false},
  };
  for (const auto& c : cases) {
    httpRequest current = original;
    current.url = c.from;
    redirectHop hop = followRedirect(original, current, 302, c.location);
    ASSERT_FALSE(hop.err) << c.location << ": " << hop.err.text();
    std::vector<httpHeader> want = original.headers;
    if (!c.kept) want.resize(1);
    EXPECT_EQ(hop.next.headers, want) << c.from << " → " << c.location;
  }
}

// What a request submits goes to the relay alone: a sign-in's device code that reached another
// origin would let it collect the app token once the user approves. Redirects of requests that
// submit something are refused when they leave the origin; within it, and for GET, they go on.
TEST(Redirect, SubmissionsNeverLeaveTheirOrigin) {
  const std::string code = R"({"device_code":"dc-secret"})";
  const std::vector<httpHeader> sent = {{"Content-Type", "application/json"}, {"X-App-Token", "app-1"}};
  const std::vector<httpHeader> withoutToken = {{"Content-Type", "application/json"}};
  const std::string refused = "服务器要求把提交的内容转到另一个网站，已拒绝";
  struct {
    const char* method;
    int status;
    const char* location;
    bool followed;
    const char* method2;  // of the next hop, when followed
    bool body;
    bool token;
  } cases[] = {
      {"POST", 307, "https://evil.example/api/app/device/poll", false},
      {"POST", 308, "https://evil.example/poll", false},
      {"POST", 307, "//relay.example.evil/poll", false},
      {"POST", 307, "https://relay.example:8443/poll", false},
      {"POST", 301, "https://evil.example/poll", false},
      {"POST", 302, "https://evil.example/poll", false},
      {"POST", 303, "https://evil.example/poll", false},
      {"PUT", 307, "https://evil.example/keys/3/group", false},
      {"POST", 307, "/api/app/device/poll2", true, "POST", true, true},
      {"POST", 308, "https://RELAY.EXAMPLE/poll", true, "POST", true, true},
      {"POST", 303, "/done", true, "GET", false, true},
      {"GET", 307, "https://evil.example/me", true, "GET", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status) + " → " + c.location);
    httpRequest original{c.method, "https://relay.example/api/app/device/poll", sent, std::nullopt};
    if (std::string_view(c.method) != "GET") original.body = code;
    redirectHop hop = followRedirect(original, original, c.status, c.location);
    if (!c.followed) {
      EXPECT_EQ(hop.err.text(), refused);
      EXPECT_TRUE(hop.next.url.empty());
      EXPECT_FALSE(hop.next.body.has_value());
      continue;
    }
    ASSERT_FALSE(hop.err) << hop.err.text();
    EXPECT_EQ(hop.next.method, c.method2);
    EXPECT_EQ(hop.next.body, c.body ? std::optional(code) : std::nullopt);
    EXPECT_EQ(hop.next.headers, c.token ? sent : withoutToken);
  }
  // A GET that a submission became on the way leaves without anything submitted.
  httpRequest post{"POST", "https://relay.example/api/app/logout", sent, code};
  httpRequest get = followRedirect(post, post, 303, "/bye").next;
  redirectHop away = followRedirect(post, get, 302, "https://cdn.example/bye");
  ASSERT_FALSE(away.err) << away.err.text();
  EXPECT_FALSE(away.next.body.has_value());
  EXPECT_EQ(away.next.headers, withoutToken);
}

TEST(Redirect, NeverFromHttpsToHttpInAnyLetterCase) {
  httpRequest secure{"POST", "https://relay.example/api/app/keys", {}, "{}"};
  for (const char* location : {"http://relay.example/x", "HTTP://relay.example/x", "Http://relay.example/x",
                               "hTtP://relay.example/x"}) {
    EXPECT_EQ(followRedirect(secure, secure, 307, location).err.text(), "服务器要求从加密连接跳转到不加密的连接，已拒绝")
        << location;
  }
  EXPECT_FALSE(followRedirect(secure, secure, 307, "HTTPS://relay.example/x").err);
  httpRequest plain{"GET", "http://relay.example/x", {}, std::nullopt};
  EXPECT_EQ(followRedirect(plain, plain, 302, "HTTPS://relay.example/y").next.url, "HTTPS://relay.example/y");
  EXPECT_EQ(followRedirect(plain, plain, 302, "ftp://x/").next.url, "http://relay.example/ftp://x/");

  // Like browsers: 303, and 301/302 after a POST, go on as GET without the body; 307 keeps both.
  struct {
    int status;
    const char* method;
    bool body;
  } methods[] = {{301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true}};
  for (const auto& m : methods) {
    redirectHop hop = followRedirect(secure, secure, m.status, "/next");
    EXPECT_EQ(hop.next.method, m.method) << m.status;
    EXPECT_EQ(hop.next.body.has_value(), m.body) << m.status;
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
      // A malformed entry is ignored, not read as something else; the entries beside it count.
      {"no_proxy bad prefix", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "10.0.0.0/x"}}, "https://11.2.3.4/", {proxyChoice::named, "a:1"}},
      {"no_proxy empty prefix", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "10.0.0.0/"}}, "https://11.2.3.4/", {proxyChoice::named, "a:1"}},
      {"no_proxy prefix too long", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "10.0.0.0/33"}}, "https://10.2.3.4/", {proxyChoice::named, "a:1"}},
      {"no_proxy bad port", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "relay.example:x"}}, "https://relay.example/", {proxyChoice::named, "a:1"}},
      {"no_proxy empty port", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "relay.example:"}}, "https://relay.example/", {proxyChoice::named, "a:1"}},
      {"no_proxy bad entry beside a good one", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "10.0.0.0/x,.example"}}, "https://relay.example/", {proxyChoice::direct, ""}},
      {"no_proxy full prefix", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "10.2.3.4/32"}}, "https://10.2.3.4/", {proxyChoice::direct, ""}},
      // The proxy's own credentials, percent-decoded.
      {"proxy credentials", {{"HTTPS_PROXY", "http://me%40corp:p%3Ass%20w@proxy.lan:3128"}}, "https://relay.example/",
       {proxyChoice::named, "proxy.lan:3128", "me@corp", "p:ss w"}},
      {"proxy user only", {{"HTTPS_PROXY", "alice@proxy.lan:8080"}}, "https://relay.example/",
       {proxyChoice::named, "proxy.lan:8080", "alice", ""}},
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

TEST(Proxy, TheUsersOwnSettingsWithTheirBypassList) {
  struct {
    const char* name;
    const char* bypass;
    const char* url;
    bool direct;
  } cases[] = {
      {"no list", "", "https://relay.example/", false},
      {"<local> is a name without a dot", "<local>", "http://intranet/", true},
      {"<local> is not a dotted name", "<local>", "https://relay.example/", false},
      {"exact name", "relay.example", "https://relay.example/", true},
      {"any letter case", "RELAY.Example", "https://relay.example/", true},
      {"not a suffix", "example", "https://relay.example/", false},
      {"wildcard", "*.example", "https://relay.example/", true},
      {"wildcard in an address", "10.*", "http://10.1.2.3/", true},
      {"wildcard in the middle", "relay*.example", "https://relay-2.example/", true},
      {"wildcard that does not fit", "*.corp", "https://relay.example/", false},
      {"scheme that fits", "https://relay.example", "https://relay.example/", true},
      {"scheme that does not", "http://relay.example", "https://relay.example/", false},
      {"port that fits", "relay.example:8443", "https://relay.example:8443/", true},
      {"port that does not", "relay.example:8443", "https://relay.example/", false},
      {"among others, any separator", "a.corp; b.corp,  relay.example", "https://relay.example/", true},
      {"loopback always direct", "", "http://127.0.0.1:8790/", true},
  };
  for (const auto& c : cases) {
    proxyChoice want = c.direct ? proxyChoice{proxyChoice::direct, ""} : proxyChoice{proxyChoice::named, "proxy.corp:8080"};
    EXPECT_EQ(userProxy(c.url, "proxy.corp:8080", c.bypass), want) << c.name;
  }
  EXPECT_EQ(userProxy("https://relay.example/", "http=p:80;https=p:443", ""),
            (proxyChoice{proxyChoice::named, "http=p:80;https=p:443"}));
  EXPECT_EQ(userProxy("https://relay.example/", "  ", ""), (proxyChoice{proxyChoice::direct, ""}));
}

}  // namespace
}  // namespace veltrania
