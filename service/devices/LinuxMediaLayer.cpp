/*
 * Finds mounted volumes by exact mount point and describes or unmounts them. Both operations look
 * the path up in a freshly made mount table first, so an ordinary folder is refused before any
 * system call acts on it. statVolume then combines three sources: statfs for the counts, the mount
 * record for names and options, and typeOf for the file-system kind. The roots are only stored and
 * handed out.
 */
#include "LinuxMediaLayer.h"

#include "MountTable.h"
#include "VolumeStat.h"
#include "wispconfig.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

extern char** environ;

namespace {

const char* const kRootsKey = "platform.MountRoots";
const char* const kRootsDefault = "/media/$USER:/run/media/$USER";

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The dot is part of the prefix, so "fuse.sshfs" matches while the kernel's "fusectl" does not.
bool isFuse(const std::string& type) {
  return type == "fuse" || type == "fuseblk" || startsWith(type, "fuse.");
}

std::set<std::string> optionSet(const std::string& options) {
  std::set<std::string> out;
  std::istringstream in(options);
  for (std::string o; std::getline(in, o, ',');) out.insert(o);
  return out;
}

// Goes by the effective user id, since a service may run without USER in its environment. The
// variable is only the fallback, and the result may be empty.
std::string serviceUser() {
  if (const passwd* pw = ::getpwuid(::geteuid())) {
    if (pw->pw_name && *pw->pw_name) return pw->pw_name;
  }
  const char* env = std::getenv("USER");
  return env ? env : "";
}

// A FUSE mount names its user in the super options, so "user_id=1000" gives 1000; the 8 skips the
// key and its equals sign. Other mounts give the owner of their root folder, or 0 when stat fails.
uint32_t ownerOf(const MountRecord& record, const std::string& path) {
  for (const std::string& o : optionSet(record.superOptions)) {
    if (startsWith(o, "user_id=")) return static_cast<uint32_t>(std::strtoul(o.c_str() + 8, nullptr, 10));
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_uid : 0;
}

// The kernel's FAT driver counts clusters in its statistics; the FAT kinds
// differ by cluster count.
uint32_t fatSubTypeByClusters(uint64_t clusters) {
  if (clusters == 0) return 0;
  if (clusters < 4085) return 0;
  return clusters < 65525 ? 1 : 2;
}

void typeOf(const MountRecord& record, const std::string& path, uint64_t blocks, VolumeStats& st) {
  // The record is known already; the boot-sector reading wants it as a table.
  VolumeStat vs;
  struct OneMount : IMountTable {
    explicit OneMount(const MountRecord& r) : r_(r) {}
    bool find(const std::string&, MountRecord& out) const override {
      out = r_;
      return true;
    }
    const MountRecord& r_;
  } one(record);
  ::statVolume(one, path, vs);
  // The boot sector wins over the driver's name: an exFAT volume mounted as "fuseblk" is still
  // reported as "exfat". Otherwise the cluster size and root entries keep their zeros, and the
  // type comes from the mount record.
  if (vs.typeName == "msdos" || vs.typeName == "exfat") {
    st.typeName = vs.typeName;
    st.subType = static_cast<uint32_t>(vs.subtype);
    st.clusterBytes = vs.clusterBytes;
    st.rootEntries = vs.rootEntries;
    return;
  }
  const std::string& t = record.fsType;
  st.subType = 0;
  if (t == "vfat" || t == "msdos" || t == "fat") {
    st.typeName = "msdos";
    st.subType = fatSubTypeByClusters(blocks);
  } else if (t == "cifs" || t == "smb3" || t == "smbfs") {
    st.typeName = "smbfs";
  } else if (t == "iso9660") {
    st.typeName = "cd9660";
  } else {
    st.typeName = t;
  }
}

int runProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    // posix_spawnp returns its error instead of setting errno, and unmount reads errno for its
    // message.
    errno = rc;
    return -1;
  }
  int status = 0;
  // A signal can interrupt the wait; without the retry the child would be left unreaped and its
  // status unread.
  while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

LinuxMediaLayer::LinuxMediaLayer(std::vector<std::string> roots, std::string mountinfo)
    : roots_(std::move(roots)), mountinfo_(std::move(mountinfo)) {}

// With the user "pilot", "/media/$USER:/run/media/$USER" becomes "/media/pilot" and
// "/run/media/pilot", in that order. Empty parts, as in "a::b", are dropped.
std::vector<std::string> LinuxMediaLayer::splitRoots(const std::string& text, const std::string& user) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string root; std::getline(in, root, ':');) {
    for (std::string::size_type pos; (pos = root.find("$USER")) != std::string::npos;)
      root.replace(pos, 5, user);
    if (!root.empty()) out.push_back(root);
  }
  return out;
}

std::vector<std::string> LinuxMediaLayer::configuredRoots() {
  wispconfig config;
  return splitRoots(config.getValue(kRootsKey, kRootsDefault), serviceUser());
}

// A flag is set when either the options or statfs report it. Options are compared whole, so
// "errors=remount-ro" does not count as "ro". With no statfs flags, "rw,nosuid,nodev" on
// "/dev/sdb1" gives 0x8 + 0x10 + 0x1000 = 0x1018.
uint32_t LinuxMediaLayer::flagsOf(const std::string& mountPoint, const std::string& options,
                                  const std::string& source, unsigned long statfsFlags) {
  const std::set<std::string> o = optionSet(options);
  uint32_t flags = 0;
  if (o.count("ro") || (statfsFlags & ST_RDONLY)) flags |= VolumeStats::MNT_RDONLY;
  if (o.count("sync") || (statfsFlags & ST_SYNCHRONOUS)) flags |= VolumeStats::MNT_SYNCHRONOUS;
  if (o.count("noexec") || (statfsFlags & ST_NOEXEC)) flags |= VolumeStats::MNT_NOEXEC;
  if (o.count("nosuid") || (statfsFlags & ST_NOSUID)) flags |= VolumeStats::MNT_NOSUID;
  if (o.count("nodev") || (statfsFlags & ST_NODEV)) flags |= VolumeStats::MNT_NODEV;
  if (o.count("noatime") || (statfsFlags & ST_NOATIME)) flags |= VolumeStats::MNT_NOATIME;
  if (startsWith(source, "/dev/")) flags |= VolumeStats::MNT_LOCAL;
  if (mountPoint == "/") flags |= VolumeStats::MNT_ROOTFS;
  return flags;
}

bool LinuxMediaLayer::statVolume(const std::string& path, VolumeStats& st, std::string& error) const {
  LinuxMountTable table(mountinfo_);
  MountRecord record;
  if (!table.find(path, record)) {
    error = "no file system is mounted there";
    return false;
  }
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) {
    error = std::strerror(errno);
    return false;
  }
  st = VolumeStats();
  // The block counts are in units of f_frsize; f_bsize stands in when a file system leaves that at
  // 0.
  st.blockSize = static_cast<uint32_t>(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
  st.ioSize = static_cast<int32_t>(fs.f_bsize);
  st.blocks = fs.f_blocks;
  st.freeBlocks = fs.f_bfree;
  st.availBlocks = fs.f_bavail;
  st.files = fs.f_files;
  st.freeFiles = fs.f_ffree;
  int words[2];
  static_assert(sizeof words == sizeof fs.f_fsid, "fsid is two words");
  // The words inside fsid_t have no portable name, so they are copied out as bytes.
  std::memcpy(words, &fs.f_fsid, sizeof words);
  st.fsid[0] = static_cast<uint32_t>(words[0]);
  st.fsid[1] = static_cast<uint32_t>(words[1]);
  st.type = static_cast<uint32_t>(fs.f_type);
  st.owner = ownerOf(record, path);
  st.flags = flagsOf(record.mountPoint, record.mountOptions, record.source, fs.f_flags);
  st.mntOnName = record.mountPoint;
  st.mntFromName = record.source;
  typeOf(record, path, fs.f_blocks, st);
  return true;
}

bool LinuxMediaLayer::unmount(const std::string& path, std::string& error) {
  LinuxMountTable table(mountinfo_);
  MountRecord record;
  if (!table.find(path, record)) {
    error = "no file system is mounted there";
    return false;
  }
  if (isFuse(record.fsType)) {
    // fusermount lets an ordinary user release a FUSE mount of their own, where umount2 needs
    // privilege.
    const int rc = runProgram({"fusermount", "-u", record.mountPoint});
    if (rc == 0) return true;
    error = rc < 0 ? std::string("fusermount: ") + std::strerror(errno)
                   : "fusermount exited with " + std::to_string(rc);
    return false;
  }
  // With flags 0 a volume in use fails as busy and stays mounted, instead of being detached while
  // files are open.
  if (::umount2(record.mountPoint.c_str(), 0) == 0) return true;
  error = std::strerror(errno);
  return false;
}
