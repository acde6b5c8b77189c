/*
 * Checks decisions of the shell that depend on their arguments alone: where an address opens, who
 * may use the bridge, when menu items work, what follows the end of a renderer, zoom, window
 * placement, and the text put into scripts and the error page. No window or service is needed, so
 * a new rule is usually one more row in a table of cases. errorPageText() decodes the address that
 * loadErrorPage() returns, which lets the last test search the HTML itself.
 */
#include <gtest/gtest.h>

#include "LoadErrorPage.h"
#include "MenuCommands.h"
#include "NavigationPolicy.h"
#include "PageScripts.h"
#include "RendererEnd.h"
#include "WindowGeometry.h"
#include "Zoom.h"

using namespace kelshell;

TEST(NavigationPolicy, ServicePagesStayAndEverythingElseGoesOut) {
  const std::string svc = "127.0.0.1:50881";
  // The host and port must match as a whole: 508810 and 50881.example.net begin with the right
  // text and still go out. Reports under htdocsrw go out however they are encoded, even in the
  // query. %2572 becomes %72 and only then r, so a single round of decoding would miss it.
  const struct {
    std::string url;
    bool keep;
  } cases[] = {{"http://127.0.0.1:50881/login.html", true},
               {"http://127.0.0.1:50881", true},
               {"http://127.0.0.1:50881/docs/Help/index.htm", true},
               {"http://127.0.0.1:50881/htdocsrw/reports/r.html", false},
               {"http://127.0.0.1:50881/htdocsrw%2Freports/r.html", false},
               {"http://127.0.0.1:50881/%68tdocsrw/%72eports/r.html", false},
               {"http://127.0.0.1:50881/htdocsrw/%2572eports/r.html", false},
               {"http://127.0.0.1:50881/index.html?next=htdocsrw%2freports", false},
               {"http://127.0.0.1:508810/login.html", false},
               {"http://127.0.0.1:8082/login.html", false},
               {"http://127.0.0.1:50881.example.net/", false},
               {"https://example.net/?u=http://127.0.0.1:50881/", false},
               {"https://127.0.0.1:50881/", false},
               {"about:blank", true}};
  for (const auto& c : cases) EXPECT_EQ(keepInWindow(c.url, svc), c.keep) << c.url;
}

TEST(NavigationPolicy, BridgeOnlyFromServicePagesOutsideTheReadWriteRoot) {
  const std::string svc = "127.0.0.1:50881";
  EXPECT_TRUE(bridgeAllowed(true, "http://127.0.0.1:50881/login.html", svc));
  // The root's name in the query does not make the page one of that root, so the bridge stays open
  // to it.
  EXPECT_TRUE(bridgeAllowed(true, "http://127.0.0.1:50881/index.html?x=%20htdocsrw", svc));
  // The first argument alone is enough to refuse a page that is otherwise allowed.
  EXPECT_FALSE(bridgeAllowed(false, "http://127.0.0.1:50881/login.html", svc));
  // The whole read-write root is shut out here, not just its reports, and neither an encoded
  // letter nor capitals get a page past the check.
  EXPECT_FALSE(bridgeAllowed(true, "http://127.0.0.1:50881/htdocsrw/alerts/a.html", svc));
  EXPECT_FALSE(bridgeAllowed(true, "http://127.0.0.1:50881/%68tdocsrw/alerts/a.html", svc));
  EXPECT_FALSE(bridgeAllowed(true, "http://127.0.0.1:50881/HTDOCSRW/reports/a.html", svc));
  EXPECT_FALSE(bridgeAllowed(true, "http://127.0.0.1:8082/login.html", svc));
  EXPECT_FALSE(bridgeAllowed(true, "https://example.net/login.html", svc));
}

TEST(MenuCommands, ItemsWorkOnlyWhileAMainWindowWithItsBrowserHasTheFocus) {
  // own is the item's own state. It can switch an item off, but true is not enough unless the
  // focused window is a main one that still has its browser.
  const struct {
    MenuContext context;
    bool own;
    bool enabled;
  } cases[] = {
      {{true, false, true, true}, true, true},    // a main window with its browser
      {{true, false, true, true}, false, false},  // the item's own state holds
      {{true, true, false, false}, true, false},  // the secondary window has the focus
      {{false, false, false, false}, true, false},
      {{true, false, false, false}, true, false},  // another window of the shell (a dialog)
      {{true, false, true, false}, true, false},   // a main window whose browser has gone
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validateMenuItem(c.context, c.own), c.enabled)
        << c.context.hasKeyWindow << c.context.secondaryIsKey << c.context.keyIsMain
        << c.context.keyHasBrowser << c.own;
  }
}

TEST(RendererEnd, TheStartPageComesBackUnlessItEndedTheProcessItself) {
  const std::string start = "http://127.0.0.1:50881/login.html";
  // The ended page counts as the start page when its address begins with the start page's,
  // ignoring case, so Login.html?next=x is not reloaded. An address that is merely a beginning of
  // the start page's, such as /login, is a different page and is. An empty address on either side
  // means no reload.
  const struct {
    std::string startPage;
    std::string frameUrl;
    bool reload;
  } cases[] = {
      {start, "http://127.0.0.1:50881/index.html", true},
      {start, "http://127.0.0.1:50881/login", true},  // shorter than the start page
      {start, start, false},
      {start, "HTTP://127.0.0.1:50881/Login.html?next=x", false},
      {"http://127.0.0.1:50881/Login.html", "http://127.0.0.1:50881/login.html", false},
      {start, "", false},
      {"", "http://127.0.0.1:50881/index.html", false},  // a window the page opened
      {"chrome://crash", "http://127.0.0.1:50881/index.html", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reloadStartPageAfterRendererEnd(c.startPage, c.frameUrl), c.reload)
        << c.startPage << " " << c.frameUrl;
}

TEST(Zoom, EachPathStopsAtItsLimits) {
  auto run = [](ZoomPath path, ZoomStep step, int times) {
    // Starts at level 0 and feeds each result into the next step, as repeated key presses or menu
    // choices would.
    double level = 0;
    for (int i = 0; i < times; ++i) level = zoomStep(path, step, level);
    return level;
  };
  // Each step is 0.5, so three reach 1.5 and a fourth must change nothing. The keys go one step
  // further, to 2.0, while all three paths share the lower limit of -2.0.
  EXPECT_DOUBLE_EQ(run(ZoomPath::Menu, ZoomStep::In, 3), 1.5);
  EXPECT_DOUBLE_EQ(run(ZoomPath::Menu, ZoomStep::In, 4), 1.5);
  EXPECT_DOUBLE_EQ(run(ZoomPath::Bridge, ZoomStep::In, 9), 1.5);
  EXPECT_DOUBLE_EQ(run(ZoomPath::Keys, ZoomStep::In, 4), 2.0);
  EXPECT_DOUBLE_EQ(run(ZoomPath::Keys, ZoomStep::In, 5), 2.0);
  for (ZoomPath p : {ZoomPath::Menu, ZoomPath::Bridge, ZoomPath::Keys}) {
    EXPECT_DOUBLE_EQ(run(p, ZoomStep::Out, 4), -2.0);
    EXPECT_DOUBLE_EQ(run(p, ZoomStep::Out, 5), -2.0);
    EXPECT_DOUBLE_EQ(zoomStep(p, ZoomStep::Reset, 1.5), 0.0);
  }
  EXPECT_DOUBLE_EQ(zoomFactor(0), 1.0);
  EXPECT_DOUBLE_EQ(zoomFactor(1), 1.2);
  // The factor is 1.2 raised to the level, so level -2 gives 1 / (1.2 * 1.2). zoomLevel() is the
  // inverse, and both are compared with a tolerance because the powers are not exact.
  EXPECT_NEAR(zoomFactor(-2), 1 / 1.44, 1e-12);
  EXPECT_NEAR(zoomLevel(zoomFactor(1.5)), 1.5, 1e-12);
}

TEST(WindowGeometry, SavedSizesFitTheScreenAndTheMinimum) {
  // 800x600 on the large screen is raised to 1285x768 and centred: (1920 - 1285) / 2 gives 317 and
  // (1050 - 768) / 2 gives 141. A screen smaller than that minimum keeps the saved size. Sizes too
  // large, or with one side 0, fill the screen less a margin of 10 on each side, and 0x0 asks for
  // a zoomed window.
  const struct {
    int vw, vh, w, h;
    WindowPlacement want;
  } cases[] = {{1920, 1050, 800, 600, {317, 141, 1285, 768, false}},
               {1920, 1050, 3000, 2000, {10, 10, 1900, 1030, false}},
               {1280, 760, 800, 600, {240, 80, 800, 600, false}},
               {1920, 1050, 0, 500, {10, 10, 1900, 1030, false}},
               {1920, 1050, 0, 0, {0, 10, 1920, 1030, true}}};
  for (const auto& c : cases) {
    const WindowPlacement p = placeMainWindow(c.vw, c.vh, c.w, c.h);
    EXPECT_EQ(p.x, c.want.x) << c.w << "x" << c.h;
    EXPECT_EQ(p.top, c.want.top) << c.w << "x" << c.h;
    EXPECT_EQ(p.width, c.want.width) << c.w << "x" << c.h;
    EXPECT_EQ(p.height, c.want.height) << c.w << "x" << c.h;
    EXPECT_EQ(p.zoomed, c.want.zoomed) << c.w << "x" << c.h;
  }
}

TEST(PageScripts, AnswersCannotBreakOutOfTheirString) {
  EXPECT_EQ(jsQuoted("abc"), "\"abc\"");
  EXPECT_EQ(jsQuoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // A raw line break would end the string literal, and "</script>" would end the script element
  // around it, so both the line break and the "<" are escaped.
  EXPECT_EQ(jsQuoted("x\n</script>"), "\"x\\u000a\\u003c/script>\"");
  // These three bytes are U+2028, which JavaScript treats as a line terminator.
  EXPECT_EQ(jsQuoted("\xe2\x80\xa8"), "\"\\u2028\"");
  // The reversed bytes of a text that is not ASCII: every ill-formed part becomes U+FFFD.
  EXPECT_EQ(jsQuoted("x\x92\x86\xe2\xa9\xc3"), "\"x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"");
  // The page id and the answer are quoted, the number and the flag are not. The leading test makes
  // the call do nothing in a page that has no such function.
  EXPECT_EQ(queryReplyScript("p\"1", 7, true, "1;ann"),
            "window.__kelQueryReply && window.__kelQueryReply(\"p\\\"1\",7,true,\"1;ann\");");
}

TEST(PageScripts, IllFormedUtf8BecomesReplacementCharacters) {
  const std::string r = "\xef\xbf\xbd";
  // A sequence that starts well but is cut short becomes one replacement, as with e2 86, and the
  // character after it is kept. Bytes that cannot form a character are replaced one by one, so the
  // three of e0 80 af give three. A zero byte is valid and does not end the text.
  const struct {
    std::string in, out;
  } cases[] = {{"abc", "abc"},
               {"\xc3\xa9\xe2\x86\x92\xf0\x9f\x9b\xab", "\xc3\xa9\xe2\x86\x92\xf0\x9f\x9b\xab"},
               {"\x80", r},
               {"\xc3", r},
               {"\xc3x", r + "x"},
               {"\xa9\xc3", r + r},
               {"\xe2\x86", r},
               {"\xe2\x86x", r + "x"},
               {"\xc0\xaf", r + r},                  // an overlong form
               {"\xe0\x80\xaf", r + r + r},          // an overlong form
               {"\xed\xa0\x80", r + r + r},          // a surrogate
               {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
               {"\xf5\xff", r + r},
               {"\xf0\x9f\x9b", r},
               {std::string("a\0b", 3), std::string("a\0b", 3)}};
  for (const auto& c : cases) EXPECT_EQ(validUtf8(c.in), c.out) << testing::PrintToString(c.in);
}

// The page shown in place of a failed load, decoded from its data address.
std::string errorPageText(const std::string& address) {
  const std::string prefix = "data:text/html;charset=utf-8;base64,";
  // The returned message makes the caller's search fail and is printed with that failure.
  if (address.compare(0, prefix.size(), prefix) != 0) return "not a data address: " + address;
  static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // bits collects six bits per digit and count says how many are still to be written. For "YQ=="
  // the digits 24 and 16 give 1552 in 12 bits; shifted right by 4 that is 97, the letter a, and
  // the 4 bits left over are padding.
  unsigned bits = 0;
  int count = 0;
  for (const char c : address.substr(prefix.size())) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<unsigned>(digits.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      // The mask drops bits of earlier bytes, which are still in the upper part of bits.
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

TEST(LoadErrorPage, TheFailedAddressAndTheErrorAreTextOfThePage) {
  // shows is a piece of HTML that the page must contain. The address stands both in a quoted
  // attribute and as text, so quotes of either kind have to be escaped along with the angle
  // brackets and the ampersand.
  const struct {
    std::string url, error;
    int code;
    std::string shows;
  } cases[] = {
      {"http://127.0.0.1:50881/a.html", "Could not connect", 2,
       "<a href=\"http://127.0.0.1:50881/a.html\">http://127.0.0.1:50881/a.html</a></p><p>Error: Could not "
       "connect (2)</p>"},
      {"http://x/\"><script>alert(1)</script>", "<b>&", 301,
       "<a href=\"http://x/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">"},
      {"http://x/'onmouseover='a", "e", 1, "href=\"http://x/&#39;onmouseover=&#39;a\""},
      {"http://x/", "<b>&", 301, "Error: &lt;b&gt;&amp; (301)"},
      // Each length of the last group of three bytes.
      {"a", "", 0, "Address: <a href=\"a\">a</a>"},
      {"ab", "", 0, "Address: <a href=\"ab\">ab</a>"},
      {"abc", "", 0, "Address: <a href=\"abc\">abc</a>"},
  };
  for (const auto& c : cases) {
    const std::string page = errorPageText(loadErrorPage(c.url, c.error, c.code));
    EXPECT_NE(page.find(c.shows), std::string::npos) << page;
    EXPECT_EQ(page.find("<script"), std::string::npos) << page;
    // The closing tags are 14 characters long; finding them at the very end shows that the
    // encoding lost or added nothing there.
    EXPECT_EQ(page.substr(page.size() - 14), "</body></html>") << page;
  }
}
