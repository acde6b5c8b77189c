#include "KelMain.h"

#include "ActiveUserList.h"
#include "Bindings.h"
#include "DefaultDirs.h"
#include "InstanceProbe.h"
#include "KELOptions.h"
#include "KelCommands.h"
#include "MsgDispatcher.h"
#include "PortFile.h"
#include "ServiceLine.h"
#include "ServiceState.h"
#include "SessionId.h"
#include "SessionMgr.h"
#include "Signals.h"
#include "StartupClean.h"
#include "WebServer.h"
#include "WorkerLoop.h"
#include "execUtil.h"
#include "getdevices.h"
#include "getservices.h"
#include "homedir.h"
#include "smart.h"
#include "techsupport.h"
#include "wispconfig.h"
#include "wispdb.h"
#include "wisplog.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem.hpp>
#include <boost/lexical_cast/try_lexical_convert.hpp>
#include <boost/thread/thread.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

const std::vector<int> kDefaultPorts = {8082, 50881, 61525, 60746, 63289, 52176, 49365};

namespace {
const int kDefaultLogSize = 1048576;
const int kSessionTtlSecs = 36000;
const char kBindAddress[] = "127.0.0.1";
// How long woken long polls get to write their replies at shutdown.
const std::chrono::milliseconds kReplyGrace(2000);

// An early end of start-up with its exit status.
struct StartupExit {
  int status;
};

// The one escaped error that still ends with status 0.
struct AnotherInstance : std::runtime_error {
  AnotherInstance() : std::runtime_error("Another instance of kel is already running.") {}
};

struct StartupValues {
  std::string exePath;
  std::string writeDir;
  std::string htdocs;
  std::string portText;
  std::string threads = "10";
  std::string clientType;
  std::string logSizeText;
  bool launch = false;
  std::vector<int> ports = kDefaultPorts;
  int logSize = kDefaultLogSize;
};

// The whole text must be the number: "2000000x" or " 5" is no log size.
bool parseInt(const std::string& text, int& out) { return boost::conversion::try_lexical_convert(text, out); }

// A port is a whole number from 1 to 65535 and nothing else: "0" would have
// the server pick one, and "80x" or "8082,8083" would be read as another.
bool parsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::stoi(text);
  return port >= 1 && port <= 65535;
}

void readOptions(int argc, char** argv, StartupValues& v) {
  KELOptions options;
  const int count = options.parse_argv(argc, argv);
  if (count == -1) {
    // The help is printed alone; nothing had started that a terminate line could speak of.
    if (!options.helpAsked()) SignalHandlers::raiseTerminate();
    throw StartupExit{0};
  }
  if (count <= 0) return;
  if (!options.getNVData("write-dir").empty()) v.writeDir = options.getNVData("write-dir");
  if (!options.getNVData("htdocs-dir").empty()) v.htdocs = options.getNVData("htdocs-dir");
  if (!options.getNVData("server-ports").empty()) v.portText = options.getNVData("server-ports");
  v.threads = options.getNVData("server-threads");
  if (!options.getNVData("client-type").empty()) v.clientType = options.getNVData("client-type");
  if (!options.getNVData("log-size").empty()) v.logSizeText = options.getNVData("log-size");
  v.launch = options.getNVData("launch-browser") != "0";
}

std::vector<std::string> browserCommand(const std::string& clientType, const std::string& address) {
  const std::string url = "http://" + address;
  if (clientType == "riri_win") return {"start", url};
  if (clientType == "riri_apple") return {"open", url};
  // The Linux desktop opener stands in for the platform's own.
  if (clientType == "riri_linux") return {"xdg-open", url};
  return {};
}

// Starts the default browser as an argument vector, never through a shell;
// the child is reaped so no zombie is left.
void launchBrowser(const std::vector<std::string>& cmd) {
  std::string text;
  for (const auto& a : cmd) text += (text.empty() ? "" : " ") + a;
  wisplog::GetInstance()->LogFmt(LL_DBG1, "", "launching default browser: '%s'", text.c_str());
  if (cmd.empty()) return;
  std::vector<char*> argv;
  for (const auto& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    wisplog::GetInstance()->LogFmt(LL_ERROR, "", "launching default browser failed: '%s'", text.c_str());
    return;
  }
  // The opener returns quickly; reap it off the start-up path.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

void logStartup(const WebServer& server, const StartupValues& v, const std::string& dbPath) {
  wisplog* log = wisplog::GetInstance();
  wispconfig config;
  log->LogFmt(LL_INFO, "", "O.S. version: %s", config.GetOSVersion().c_str());
  log->LogFmt(LL_INFO, "", "webserver version: %s", config.GetAppVersion().c_str());
  log->LogFmt(LL_INFO, "", "webserver started from: '%s'", v.exePath.c_str());
  log->LogFmt(LL_INFO, "", "webserver server started on '%s'", server.option("listening_ports").c_str());
  log->LogFmt(LL_INFO, "", "webserver document root: '%s'", server.option("document_root").c_str());
  log->LogFmt(LL_DBG1, "", "number of http server threads: '%s'", server.option("num_threads").c_str());
  log->LogFmt(LL_DBG1, "", "db path: '%s'", dbPath.c_str());
  log->LogFmt(LL_DBG1, "", "boost library version: '%s'", "1_70");
  char name[100] = {0};
  if (getlogin_r(name, sizeof name - 1) == 0 && name[0] != '\0') {
    log->LogFmt(LL_INFO, "", "current user: '%s'", name);
  }
}

int runService(int argc, char** argv) {
  StartupValues v;
  execUtil::getExecutablePathName(v.exePath);
  if (v.exePath.empty()) v.exePath = argc > 0 ? argv[0] : ".";
  v.writeDir = GetDefHomeDir(v.exePath.c_str());
  // The options are read first, so an explicit document root does not need the
  // staged Resources folder beside the executable.
  readOptions(argc, argv, v);
  if (v.htdocs.empty()) v.htdocs = GetDefHTDocsDir(v.exePath.c_str(), nullptr);
  if (!v.portText.empty()) {
    int port = 0;
    if (!parsePort(v.portText, port)) {
      fprintf(stderr, "Invalid port '%s': a port is a whole number from 1 to 65535.\n", v.portText.c_str());
      throw StartupExit{-1};
    }
    v.ports = {port};
  }

  ActiveUserList::instance()->setWriteDirectory(v.writeDir);
  const std::string logPath = v.writeDir + "/log/wisp.log";
  if (!v.logSizeText.empty() && !parseInt(v.logSizeText, v.logSize)) {
    fprintf(stderr, "Failed trying to override the default log file size to: [%s]", v.logSizeText.c_str());
    v.logSize = kDefaultLogSize;
  }
  wisplog* log = wisplog::GetInstance();
  const int logRc = log->Init(logPath.c_str(), LL_INFO, v.logSize);
  if (logRc != 0) {
    fprintf(stderr, "Failed to init wisp log [%d]\n", logRc);
    throw StartupExit{-1};
  }
  SignalHandlers::prepareFatalLog(logPath);

  if (IsProcessRunning(v.ports)) {
    SignalHandlers::raiseTerminate();
    throw AnotherInstance();
  }
  RemoveHTTPPortFile(v.writeDir);

  const std::string dbPath = (boost::filesystem::path(v.writeDir) / "wisp.dat").string();
  {
    wispdb db(dbPath);
    db.checkandrepair();
    db.InitTables();
  }
  wispconfig config;
  config.SetAppPath(v.exePath);
  log->SetLogLevel(config.getValue("log_level", "LL_WARN"));
  if (v.logSize != kDefaultLogSize) log->LogFmt(LL_INFO, "", "Log file size changed: %d bytes", v.logSize);
  if (v.clientType.empty()) v.clientType = config.GetClientType();
  config.setClientType(v.clientType);
  config.SetWriteDir(v.writeDir);
  config.SetLogDir(logPath);
  config.logSysInfo();
  if (config.getValueInt("Remove_Downloaded_Files_Next_Reboot", "0") != 0) techsupport::startupClean();
  RemoveOldInstallers(config.getValue("kel.InstallerDir", ""));
  cleanTempFiles();

  SessionMgr* sessions = SessionMgr::GetInstance();
  sessions->Init(gen_session_id, kSessionTtlSecs);

  std::unique_ptr<MsgDispatcher> dispatcher = std::make_unique<MsgDispatcher>(kelCommands());
  const int dispatcherRc = dispatcher->Init(v.writeDir);
  if (dispatcherRc != 0) {
    log->LogFmt(LL_ERROR, "", "Failed to init msg dispatcher [%d]", dispatcherRc);
    throw StartupExit{-3};
  }

  // The job queues' threads run from here; any way out of start-up joins them.
  struct QueueThreads {
    QueueThreads() { ServiceLine::m_processQueue.start(); }
    ~QueueThreads() { ServiceLine::m_processQueue.stop(); }
  } queueThreads;

  WebServer server;
  if (!server.start(dispatcher.get(), kBindAddress, v.ports, v.threads, v.htdocs)) {
    log->Log(LL_ERROR, "", "Failed to start Mongoose");
    printf("Failed to start http server...\n");
    throw StartupExit{-1};
  }
  SaveHTTPPortFile(server.address(), v.writeDir);
  logStartup(server, v, dbPath);

  if (v.launch) launchBrowser(browserCommand(config.GetClientType(), server.address()));
  const std::string override = config.getValue("internet.ServerOverride", "");
  if (!override.empty()) {
    printf("server override: '%s'\n", override.c_str());
    log->LogFmt(LL_DBG1, "", "server override: '%s'", override.c_str());
  }
  printf("WISP has started - '%s' on '%s'...\n", v.clientType.c_str(), server.address().c_str());
  fflush(stdout);

  getservices* services = getservices::Instance();
  if (services == nullptr) {
    log->Log(LL_ERROR, "", "Failed to initialize services list manager");
    throw StartupExit{-4};
  }
  getdevices* devices = getdevices::Instance();
  if (devices == nullptr) {
    log->Log(LL_ERROR, "", "Failed to initialize devices manager class");
    throw StartupExit{-5};
  }
  cleanDownloadFiles();

  startWorkerLoopThread(workerLoop);
  joinWorkerLoopThread();
  ServiceLine::m_processQueue.stop();

  // Wake the long polls and let them write their replies (the server writes
  // nothing once it is stopping), then stop the server (it waits for its
  // handlers), and only then free the commands.
  getdevices::Instance()->shutdown();
  dispatcher->Shutdown();
  server.drain(kReplyGrace);
  server.stop();
  sessions->Shutdown();
  getdevices::Instance()->shutdown();
  getservices::Instance()->shutdown();
  // No sync thread may outlive the singletons it uses, which go when main
  // returns; the stop has cut their maker requests short. A services-list
  // sync starts a smart-folder sync, so the services-list syncs end first.
  getservices::Instance()->waitStopped();
  smart::Instance()->waitIdle();
  dispatcher.reset();
  return 0;
}
}  // namespace

int kelMain(int argc, char** argv) {
  bindNeighbours();
  SignalHandlers signals;
  wisplog* log = wisplog::GetInstance();
  try {
    return runService(argc, argv);
  } catch (const StartupExit& e) {
    return e.status;
  } catch (const boost::exception& e) {
    const std::string info = boost::diagnostic_information(e);
    std::cout << "Error: exception caught " << info << std::endl;
    std::cerr << "Error: exception caught " << info << std::endl;
    log->LogFmt(LL_ERROR, "", "Error: exception caught: %s", info.c_str());
  } catch (const std::exception& e) {
    const bool anotherInstance = dynamic_cast<const AnotherInstance*>(&e) != nullptr;
    std::cout << "Error: exception caught: " << e.what() << std::endl;
    std::cerr << "Error: exception caught:" << e.what() << std::endl;
    log->LogFmt(LL_ERROR, "", "Error: exception caught: %s", e.what());
    if (anotherInstance) return 0;
  } catch (...) {
    std::cout << "Error: exception caught " << std::endl;
    std::cerr << "Error: exception caught " << std::endl;
    log->Log(LL_ERROR, "", "Error: exception caught");
  }
  // A start-up that failed must not look like a clean run to whoever started it.
  return 2;
}
