// The service program with one user already signed in, for end-to-end tests
// of commands that need a session before sign-in itself is built:
//   kel_signed_in USER PASSHASH CUSTNUM SESSION_FILE -- <kel arguments, with -w DIR>
// It records the login in DIR/wisp.dat, writes the session id into
// SESSION_FILE and then runs the service as kel does.
#include "KelMain.h"
#include "SessionId.h"
#include "SessionMgr.h"
#include "wispdb.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 6 || std::string(argv[5]) != "--") return 64;
  std::vector<char*> kelArgs = {argv[0]};
  std::string writeDir;
  for (int i = 6; i < argc; ++i) {
    kelArgs.push_back(argv[i]);
    if (std::string(argv[i]) == "-w" && i + 1 < argc) writeDir = argv[i + 1];
  }
  if (writeDir.empty()) return 64;

  SessionMgr* sessions = SessionMgr::GetInstance();
  sessions->Init(gen_session_id, 36000);
  std::string id;
  if (!sessions->GetNewSession(argv[1], id)) return 65;
  {
    wispdb db(writeDir + "/wisp.dat");
    if (!db.InitTables() || !db.AddLogin(argv[1], argv[2], id, argv[3], true)) return 66;
  }
  wispdb::close_wispdb();
  FILE* f = std::fopen(argv[4], "w");
  if (f == nullptr) return 67;
  std::fputs(id.c_str(), f);
  std::fclose(f);

  kelArgs.push_back(nullptr);
  return kelMain(static_cast<int>(kelArgs.size()) - 1, kelArgs.data());
}
