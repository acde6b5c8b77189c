#pragma once

#include <deque>
#include <string>

// The folder tree of a medium for the page's file-tree widget (nested ul/li lists whose links
// carry a folder's full path in `rel`), and the folder last chosen per medium and customer
// (table `devices`). Made for one request. Links are never followed and nothing outside the
// medium's root is listed, answered or stored.
class pickdir {
 public:
  // Backslashes become slashes.
  static void fixfilepath(std::string& p);
  // For HTML and for a `rel` the page sends back: "%" as "%25", then HTML entities.
  static void html_encode(std::string& text);
  // How many leading path components A and B share below the start folder: 1000 when they are
  // the same text, -1 when either is empty or the first components differ.
  static int getCorrelation(const std::string& a, int& countA, const std::string& b, int& countB,
                            const std::string& start);
  // The folder `rel` names on the medium whose root is `root`: a full path below the root, "/"
  // for the root, or a path relative to the root. False when it leads off the medium or
  // through a link on it. `full` gets the absolute path ("" for an empty `rel`).
  static bool resolve(const std::string& root, const std::string& rel, std::string& full);

  // The whole tree for the medium root and the (resolved) current folder; "" when the start
  // folder is missing.
  std::string getOutput(const std::string& root, const std::string& current);

  static std::string getLastDirectory(const std::string& mediaId, const std::string& custnum);
  static void eraselastdir(const std::string& mediaId, const std::string& custnum);
  static void addlastdir(const std::string& mediaId, const std::string& custnum, const std::string& folder);
  // The start-folder reply: the stored folder while it is still a folder on the medium,
  // otherwise (the stored rows dropped) the medium root.
  static std::string getPreferredDir(const std::string& mediaId, const std::string& root,
                                     const std::string& custnum);

 private:
  void list_dir(const std::string& folder);
  void closeLists(int times);
  int topLevel() const { return levels_.empty() ? 0 : levels_.back(); }

  int depth_ = -1;
  int depthLimit_ = 1;
  bool expanded_ = false;
  bool visible_ = false;
  bool selected_ = false;
  bool first_ = true;
  std::string output_;
  std::string current_;
  std::string start_;
  std::deque<int> levels_;
};
