/*
 * Builds the JavaScript that the shell runs in its pages and holds the two scripts that carry a
 * page's query to the native side. A query starts in cefQuery of the page script, travels as JSON
 * text in a "kelquery" event to the script of the bridge world, and is posted from there to the
 * kelQuery handler. The answer comes back through queryReplyScript, whose call to __kelQueryReply
 * finds the waiting callbacks by page token and id. Strings in that call pass through jsQuoted,
 * which first repairs them with validUtf8.
 */
#include "PageScripts.h"

#include <cstdio>

namespace kelshell {

// Takes one sequence per pass: the lead byte sets how many continuation bytes must follow. Bytes
// 80 to C1 and F5 to FF can lead no valid sequence, so each of them becomes one U+FFFD.
std::string validUtf8(const std::string& text) {
  static const char kReplacement[] = "\xef\xbf\xbd";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int more = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;  // the range of the byte after the lead
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      more = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      more = 2;
      // The narrowed range of the second byte keeps out overlong forms (E0, F0), surrogates (ED)
      // and code points above U+10FFFF (F4).
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      more = 3;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t end = i + 1;
    for (int k = 0; k < more; ++k, ++end) {
      if (end >= text.size()) break;
      const unsigned char c = static_cast<unsigned char>(text[end]);
      if (c < (k == 0 ? low : 0x80) || c > (k == 0 ? high : 0xbf)) break;
    }
    if (end - i == static_cast<size_t>(more) + 1) {
      out.append(text, i, end - i);
    } else {
      out += kReplacement;
    }
    // Resumes at the byte that broke the sequence, so that it is read as a lead itself: E2 82 41
    // gives one U+FFFD and then the letter A.
    i = end;
  }
  return out;
}

std::string jsQuoted(const std::string& raw) {
  const std::string text = validUtf8(raw);
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f || c == '<') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      // U+2028 and U+2029 end a line in older script engines.
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The test before the call makes the script do nothing in a page where the bridge script has not
// defined the function.
std::string queryReplyScript(const std::string& page, int id, bool ok, const std::string& text) {
  return "window.__kelQueryReply && window.__kelQueryReply(" + jsQuoted(page) + "," + std::to_string(id) +
         "," + (ok ? "true" : "false") + "," + jsQuoted(text) + ");";
}

const char* const kBridgeScript = R"JS((function () {
  if (window.cefQuery) return;
  var pending = {};
  var next = 1;
  // Ids start at 1 on every page: a reply names the page it belongs to, so that one meant for
  // the page before cannot be taken for a query of this one.
  var page = (function () {
    var a = new Uint32Array(4);
    try { window.crypto.getRandomValues(a); } catch (e) {}
    return Array.prototype.join.call(a, '.') + '.' + Date.now() + '.' + Math.random();
  })();
  var post = function (name, msg) {
    try { window.webkit.messageHandlers[name].postMessage(msg); } catch (e) {}
  };
  var dispatch = document.dispatchEvent.bind(document);
  window.cefQuery = function (q) {
    var id = next++;
    pending[id] = q || {};
    var msg = JSON.stringify({ page: page, id: id, request: String((q && q.request) || '') });
    dispatch(new CustomEvent('kelquery', { detail: msg }));
    return id;
  };
  window.cefQueryCancel = function (id) { delete pending[id]; };
  window.__kelQueryReply = function (to, id, ok, text) {
    if (to !== page) return;
    var q = pending[id];
    if (!q) return;
    delete pending[id];
    if (ok) { if (q.onSuccess) q.onSuccess(text); }
    else if (q.onFailure) q.onFailure(-1, 'The query has been canceled');
  };
  window.addEventListener('pagehide', function () { pending = {}; });
  var levels = { debug: 0, log: 1, info: 1, warn: 2, error: 3 };
  Object.keys(levels).forEach(function (name) {
    var orig = console[name];
    console[name] = function () {
      var line = -1;
      var source = '';
      var stack = (new Error()).stack || '';
      var m = stack.split('\n')[1];
      var at = m && m.match(/^(?:.*@)?(.*):(\d+):\d+$/);
      if (at) { source = at[1]; line = parseInt(at[2], 10); }
      post('kelConsole', { level: levels[name], message: Array.prototype.join.call(arguments, ' '),
                           source: source, line: line });
      return orig.apply(console, arguments);
    };
  });
})();)JS";

const char* const kBridgeWorld = "kelbridge";

// Once taken is false nothing sets it back, and later queries of that document are dropped without
// a reply. It falls when a subframe's copy calls the mark function, or when the walk over the
// frames made before each query finds such an address. Decoding repeats until the text stops
// changing: %2568tdocsrw becomes %68tdocsrw and then htdocsrw.
const char* const kBridgeWorldScript = R"JS((function () {
  var url = String(location.href);
  // The service maps a path to its folders after decoding it, so the test sees it decoded; on a
  // volume that ignores case the folder answers to every spelling of its name.
  var fromReadWriteRoot = function (address) {
    var path = address;
    try { path = new URL(address).pathname; } catch (e) {}
    for (;;) {
      var next = path;
      try { next = unescape(path); } catch (e) {}
      if (next === path) break;
      path = next;
    }
    return path.toLowerCase().indexOf('htdocsrw') >= 0;
  };
  if (window !== window.top) {
    if (fromReadWriteRoot(url)) {
      try { window.top.__kelFrameFromReadWriteRoot(); } catch (e) {}
    }
    return;
  }
  var taken = true;
  window.__kelFrameFromReadWriteRoot = function () { taken = false; };
  // Also a frame whose document got no script of this world.
  var holdsReadWriteFrame = function (w) {
    for (var i = 0; i < w.frames.length; i++) {
      var f = w.frames[i];
      var at;
      try { at = String(f.location.href); } catch (e) { continue; }
      if (fromReadWriteRoot(at) || holdsReadWriteFrame(f)) return true;
    }
    return false;
  };
  document.addEventListener('kelquery', function (e) {
    if (taken && holdsReadWriteFrame(window)) taken = false;
    if (!taken || typeof e.detail !== 'string') return;
    var m;
    try { m = JSON.parse(e.detail); } catch (x) { return; }
    if (!m || typeof m !== 'object') return;
    try {
      window.webkit.messageHandlers.kelQuery.postMessage(
          { page: String(m.page), id: Number(m.id) | 0, request: String(m.request), url: url });
    } catch (x) {}
  }, true);
})();)JS";

}  // namespace kelshell
