#pragma once

// The folder tree of /pickDir read back: every item with its class, style, selection and the
// item it is nested in, by its rel attribute.

#include <map>
#include <string>
#include <vector>

struct PickDirItem {
  std::string cls, style, text, parent;
  bool selected = false;
};

// Items by rel; `ok` is false when the text is not a well-nested tree of the widget's form.
inline std::map<std::string, PickDirItem> pickDirItems(const std::string& html, bool* ok = nullptr) {
  static const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ul class=\"jqueryFileTree\">\n";
  std::map<std::string, PickDirItem> items;
  std::vector<std::string> open;
  bool good = html.compare(0, head.size(), head) == 0;
  size_t pos = head.size();
  const std::string liOpen = "<li class=\"", close = "</ul></li>\n";
  auto between = [&](const std::string& a, const std::string& b, std::string& out) {
    if (html.compare(pos, a.size(), a) != 0) return false;
    const size_t end = html.find(b, pos + a.size());
    if (end == std::string::npos) return false;
    out = html.substr(pos + a.size(), end - pos - a.size());
    pos = end + b.size();
    return true;
  };
  while (good && pos < html.size()) {
    if (html.compare(pos, close.size(), close) == 0) {
      if (open.empty())
        good = false;
      else
        open.pop_back();
      pos += close.size();
      continue;
    }
    if (html.compare(pos, liOpen.size(), liOpen) != 0) break;
    PickDirItem item;
    std::string rel, attrs, style;
    good = between("<li class=\"", "\"  style=\"", item.cls) && between("", "\">\n", item.style) &&
           between("<a href=\"#\" rel=\"", "\"", rel) && between("", ">", attrs) &&
           between("", "</a>\n", item.text) && between("<ul style=\"", "\">\n", style);
    if (!good) break;
    item.selected = attrs == " class=\"dirSelected\"";
    good = (attrs.empty() || item.selected) && style == item.style;
    item.parent = open.empty() ? "" : open.back();
    items[rel] = item;
    open.push_back(rel);
  }
  good = good && open.empty() && html.compare(pos, std::string::npos, "</ul>") == 0;
  if (ok != nullptr) *ok = good;
  return items;
}
