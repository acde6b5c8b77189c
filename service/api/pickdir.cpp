/*
 * Turns a medium's folders into nested HTML lists and keeps the last chosen folder per medium and
 * customer in the database. getOutput prepares the state of one walk and list_dir recurses through
 * the folders, asking getCorrelation how near each one is to the current folder. `levels_` holds
 * the depth of each list still open, so that closeLists can end them before a sibling is written.
 * resolve checks a path against the root; getOutput relies on that having been done, while
 * getPreferredDir does it for the stored folder.
 */
#include "pickdir.h"

#include "textcode.h"
#include "wispdb.h"
#include "wisplog.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace fs = boost::filesystem;

namespace {

wisplog* Log() { return wisplog::GetInstance(); }

// The folder without its trailing slashes; "/" stays.
std::string Trimmed(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The slash after the top must match too, so "/media/ab" is not within "/media/a". The top itself
// counts as within.
bool Within(const std::string& p, const std::string& top) {
  if (top == "/") return !p.empty() && p[0] == '/';
  return p == top || (p.size() > top.size() && p.compare(0, top.size(), top) == 0 && p[top.size()] == '/');
}

// An absolute path gets an empty first component: "/a//b" gives "", "a", "b", while "a/b" gives
// "a", "b". Two absolute paths therefore share at least one component.
std::vector<std::string> Components(const std::string& p) {
  std::vector<std::string> parts;
  size_t i = 0;
  if (!p.empty() && p[0] == '/') {
    parts.emplace_back();
    while (i < p.size() && p[i] == '/') ++i;
  }
  while (i < p.size()) {
    const size_t end = p.find('/', i);
    parts.push_back(p.substr(i, end == std::string::npos ? std::string::npos : end - i));
    if (end == std::string::npos) break;
    i = end;
    while (i < p.size() && p[i] == '/') ++i;
  }
  return parts;
}

void DoubleBackslashes(std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    out += c;
    if (c == '\\') out += '\\';
  }
  s.swap(out);
}

// The open folder of one walk, closed (and a failure logged) at the end of it.
class OpenDir {
 public:
  // When the folder cannot be opened, `dir_` is null and errno still tells why; list_dir reads it
  // right after construction.
  explicit OpenDir(const std::string& path) : path_(path), dir_(opendir(path.c_str())) {}
  ~OpenDir() {
    if (dir_ != nullptr && closedir(dir_) != 0)
      Log()->LogFmt(LL_ERROR, "", "Could not close '%s': %s", path_.c_str(), strerror(errno));
  }
  // A copy would close the same stream twice.
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;
  DIR* get() const { return dir_; }

 private:
  std::string path_;
  DIR* dir_;
};

}  // namespace

void pickdir::fixfilepath(std::string& p) {
  for (char& c : p)
    if (c == '\\') c = '/';
}

void pickdir::html_encode(std::string& text) {
  std::string percent;
  percent.reserve(text.size());
  for (const char c : text) {
    if (c == '%')
      percent += "%25";
    else
      percent += c;
  }
  text = textcode::htmlEscape(percent);
}

int pickdir::getCorrelation(const std::string& a, int& countA, const std::string& b, int& countB,
                            const std::string& start) {
  countA = countB = 0;
  if (a.empty() || b.empty()) return -1;
  // The counts stay 0 here, so list_dir's test `countChild - c > 1` becomes -1000 > 1 and lets the
  // current folder through.
  if (a == b) return 1000;
  std::string x = a, y = b, s = start;
  fixfilepath(x);
  fixfilepath(y);
  fixfilepath(s);
  // With start "/m", "/m/a/b" and "/m/a/c" become "/a/b" and "/a/c": three components each, of
  // which "" and "a" match, so the result is 2.
  if (!s.empty()) {
    size_t at = x.find(s);
    if (at != std::string::npos) x.erase(at, s.size());
    at = y.find(s);
    if (at != std::string::npos) y.erase(at, s.size());
  }
  const std::vector<std::string> ca = Components(x), cb = Components(y);
  countA = static_cast<int>(ca.size());
  countB = static_cast<int>(cb.size());
  if (ca.empty() || cb.empty()) return -1;
  int same = 0;
  for (size_t i = 0; i < ca.size() && i < cb.size() && ca[i] == cb[i]; ++i) ++same;
  return same == 0 ? -1 : same;
}

bool pickdir::resolve(const std::string& root, const std::string& rel, std::string& full) {
  full.clear();
  std::string r = rel, top = root;
  fixfilepath(r);
  fixfilepath(top);
  top = Trimmed(top);
  if (r.empty()) return true;
  // A NUL byte would end the path early for the system calls, which would then look at another
  // path than the one checked here.
  if (top.empty() || top[0] != '/' || r.find('\0') != std::string::npos) return false;
  // A `rel` with a leading slash is taken as a full path and not put below the root: with root
  // "/media/x", "a/../b" gives "/media/x/b", but "/etc" stays "/etc" and fails the test below.
  const fs::path joined = r == "/" ? fs::path(top) : r[0] == '/' ? fs::path(r) : fs::path(top) / r;
  std::string p = joined.lexically_normal().string();
  // Normalising can leave "/." where the path ended in a slash; it is cut so that "/media/x/a/"
  // and "/media/x/a" give the same text.
  if (p.size() > 2 && p.compare(p.size() - 2, 2, "/.") == 0) p.resize(p.size() - 2);
  p = Trimmed(p);
  if (!Within(p, top)) return false;
  // Every part that is there below the root must be a folder of its own, never a link.
  std::string walk = top == "/" ? "" : top;
  for (const std::string& part : Components(p.substr(walk.size()))) {
    if (part.empty()) continue;
    if (part == "..") return false;
    walk += "/" + part;
    struct stat st;
    // A part that lstat cannot find ends the check and the path still resolves, so success does
    // not mean that the folder exists.
    if (lstat(walk.c_str(), &st) != 0) break;
    if (S_ISLNK(st.st_mode)) return false;
  }
  full = p;
  return true;
}

std::string pickdir::getOutput(const std::string& root, const std::string& current) {
  output_.clear();
  start_ = Trimmed(root);
  current_ = current;
  depthLimit_ = 1;
  try {
    const std::string grand = fs::path(current_).parent_path().parent_path().string();
    // The walk starts two levels above the current folder when that is still below the root: with
    // root "/m", "/m/a/b/c" starts at "/m/a" and "/m/a/b" at "/m". Comparing lengths is enough
    // because the current folder lies within the root.
    if (grand.size() > start_.size()) start_ = grand;
    Log()->LogFmt(LL_DBG1, "", "pickdir::getOutput called mntpt:'%s' curDir:'%s'", start_.c_str(),
                  current_.c_str());
    if (!fs::exists(start_)) {
      Log()->LogFmt(LL_ERROR, "", "Pick Directory couldn't find start folder: '%s'", start_.c_str());
      // Empty text rather than an empty tree, which pickDirCmd answers with a 500.
      return std::string();
    }
    levels_.clear();
    // list_dir raises the depth on entry, so the start folder's children are at depth 0.
    depth_ = -1;
    expanded_ = visible_ = selected_ = false;
    first_ = true;
    output_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ul class=\"jqueryFileTree\">\n";
    list_dir(start_);
    while (!levels_.empty()) {
      levels_.pop_back();
      output_ += "</ul></li>\n";
    }
  } catch (const std::exception& e) {
    Log()->LogFmt(LL_ERROR, "", "The mounted volumes scan failed: %s", e.what());
  }
  output_ += "</ul>";
  DoubleBackslashes(output_);
  return output_;
}

void pickdir::closeLists(int times) {
  for (int i = 0; i < times; ++i) {
    if (!levels_.empty()) levels_.pop_back();
    output_ += "</ul></li>\n";
  }
}

// Writes an entry for each folder it shows and walks into it at once, so the children land in the
// list just opened. Entries come in the order readdir gives them.
void pickdir::list_dir(const std::string& folder) {
  OpenDir dir(folder);
  if (dir.get() == nullptr) {
    // Leaves before `depth_` is raised, so the caller's depth stays right. A folder without read
    // permission is passed over without a log line.
    if (errno != EACCES)
      Log()->LogFmt(LL_ERROR, "", "Could not open '%s': %s", folder.c_str(), strerror(errno));
    return;
  }
  if (first_) {
    first_ = false;
    const std::string rootText = "/";
    output_ += "<li class=\"directory expanded\"  style=\"display: block;\">\n";
    output_ += "<a href=\"#\" rel=\"" + rootText + "\"" +
               (current_ == rootText ? " class=\"dirSelected\"" : "") + ">" + rootText + "</a>\n";
    output_ += "<ul style=\"display: block;\">\n";
    // Stored as -1, before the depth is raised, so no entry at depth 0 or below closes the root's
    // list; getOutput does that at the end.
    levels_.push_back(depth_);
  }
  ++depth_;
  const std::string prefix = folder == "/" ? "" : folder;
  for (;;) {
    // readdir returns null both at the end and on an error; only a cleared errno tells them apart.
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) Log()->LogFmt(LL_ERROR, "", "The mounted volumes scan failed: %s", strerror(errno));
      break;
    }
    const std::string name = entry->d_name;
    selected_ = false;
    const std::string child = prefix + "/" + name;
    struct stat st;
    // lstat: a link is not a folder of the medium, wherever it leads.
    if (lstat(child.c_str(), &st) != 0 || name[0] == '.' || depth_ > depthLimit_) continue;
    if (!S_ISDIR(st.st_mode)) continue;
    int countChild = 0, countCurrent = 0;
    const int c = getCorrelation(child, countChild, current_, countCurrent, start_);
    if (c < 1) {
      // With no current folder each entry ends here: depth 0 is made visible further down and
      // depth 1 is written hidden.
      expanded_ = visible_ = false;
      // The limit is a member, so it takes effect on the next entry read, in this folder or a
      // deeper one.
      depthLimit_ = 1;
    } else {
      // Leaves out folders more than one step off the current path. For start "/m" and current
      // "/m/a/c", "/m/b" has 2 components and shares 1, so it stays; "/m/b/d" has 3 and shares 1,
      // so it goes.
      if (countChild - c > 1) continue;
      if (c == 1000)
        expanded_ = selected_ = true;
      else
        expanded_ = countChild - countCurrent < 1;
      visible_ = true;
      depthLimit_ = 3;
    }
    if (depth_ == 0) visible_ = true;
    // A return to a higher level closes the lists in between and the last sibling's own: from
    // depth 2 back to 0 closes three, for depths 2, 1 and 0.
    if (depth_ < topLevel())
      closeLists(topLevel() - depth_ + 1);
    else if (!levels_.empty() && depth_ == topLevel())
      closeLists(1);
    const char* style = visible_ ? "display: block;" : "display: none;";
    std::string rel = child, text = name;
    html_encode(rel);
    html_encode(text);
    output_ += std::string("<li class=\"") + (expanded_ ? "directory expanded" : "directory collapsed") +
               "\"  style=\"" + style + "\">\n";
    output_ += "<a href=\"#\" rel=\"" + rel + "\"" + (selected_ ? " class=\"dirSelected\"" : "") + ">" +
               text + "</a>\n";
    output_ += std::string("<ul style=\"") + style + "\">\n";
    levels_.push_back(depth_);
    list_dir(child);
  }
  --depth_;
}

std::string pickdir::getLastDirectory(const std::string& mediaId, const std::string& custnum) {
  return wispdb().getValue1<std::string>(
      "SELECT last_directory FROM devices WHERE media_id = ? AND customer_number = ? "
      "ORDER BY updated DESC, rowid DESC LIMIT 1",
      mediaId, custnum);
}

void pickdir::eraselastdir(const std::string& mediaId, const std::string& custnum) {
  wispdb().execute("DELETE FROM devices WHERE media_id = ? AND customer_number = ?", mediaId, custnum);
}

// The update reaches all rows of this medium and customer; an empty stored folder leads to an
// insert instead.
void pickdir::addlastdir(const std::string& mediaId, const std::string& custnum, const std::string& folder) {
  if (!getLastDirectory(mediaId, custnum).empty())
    wispdb().execute("UPDATE devices SET last_directory = ? WHERE media_id = ? AND customer_number = ?",
                     folder, mediaId, custnum);
  else
    wispdb().execute("INSERT INTO devices (media_id, customer_number, last_directory) VALUES (?, ?, ?)",
                     mediaId, custnum, folder);
}

std::string pickdir::getPreferredDir(const std::string& mediaId, const std::string& root,
                                     const std::string& custnum) {
  const std::string stored = getLastDirectory(mediaId, custnum);
  std::string full, answer = root;
  boost::system::error_code ec;
  // The stored path is checked against the root of now, as the medium may be mounted elsewhere or
  // the folder may be gone or replaced by a link.
  if (!stored.empty() && resolve(root, stored, full) && !full.empty() && fs::is_directory(full, ec)) {
    answer = full;
  } else {
    eraselastdir(mediaId, custnum);
  }
  const std::string reply = "{ \"root_dir\" : " + textcode::jsonQuote(answer) + " }";
  Log()->LogFmt(LL_INFO, "", "pickdir returning:'%s'", reply.c_str());
  return reply;
}
