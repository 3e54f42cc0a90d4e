// Linux: confined folders as directory descriptors. Every name is taken
// relative to its folder's descriptor with the *at calls, never following a
// link (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW); what a name is gets looked at with
// fstatat before a change that could otherwise act on a link. Files are
// opened without waiting and judged on their descriptor; a lock file is an
// flock on a descriptor opened the same way, and a tree is removed with
// unlinkat from the descriptors of the folders it was opened through.
#include "korvex/platform/files/confined_folder.hpp"

#include <cerrno>
#include <memory>
#include <utility>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bounded_buffer.hpp"
#include "korvex/platform/files/files.hpp"
#include "files/confined_shared.hpp"
#include "files/file_calls.hpp"
#include "files/posix/plain_open.hpp"
#include "files/posix/write_all.hpp"

namespace korvex_platform::files {

namespace fs = std::filesystem;

namespace {

using Kind = ConfinedError::Kind;

// Carries out ConfinedFolder and AppendedFile on Linux descriptors. A name first passes plain and
// then goes to the kernel together with handle_, so renaming the folders above doesn't lead the
// call elsewhere. error_of turns errno into a ConfinedError, with a second look where a link may
// be the cause. Reads go through open_regular, while write_new and copy_new create with O_EXCL and
// remove their file on failure. lock and remove_lock_file rely on one another: one checks after
// locking that the name still leads to its file, the other removes it before unlocking.
ConfinedError error_of(const fs::path& path, int error) {
  Kind kind = Kind::other;
  if (error == ENOENT) kind = Kind::missing;
  if (error == EEXIST) kind = Kind::exists;
  if (error == ELOOP) kind = Kind::link;
  return ConfinedError{kind, path, platform::os_error_text(static_cast<std::uint32_t>(error))};
}

korvex::Err<ConfinedError> failed(const fs::path& path, int error) { return korvex::Err{error_of(path, error)}; }

// Lets through a single part that stays in its folder. A slash would walk further, ".." would
// leave, and a NUL would cut the name at c_str(), so that "a\0b" would act on "a".
bool plain(const fs::path& name) {
  const std::string& text = name.native();
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos &&
         text.find('\0') == std::string::npos;
}

// Device and inode together identify the file. Times become nanoseconds in one number: 5 s and 250
// ns give 5000000250. The seconds are widened before they are multiplied, so a narrower time type
// can't overflow.
FileStamp stamp_of(const struct stat& info) {
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.volume = static_cast<std::uint64_t>(info.st_dev);
  stamp.file = static_cast<std::uint64_t>(info.st_ino);
  stamp.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  stamp.changed = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
  return stamp;
}

// A link shows up here only when the mode comes from a look that doesn't follow links.
EntryKind kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::link;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISREG(mode)) return EntryKind::file;
  return EntryKind::other;
}

// Closes the descriptor when it goes.
struct Descriptor {
  // Negative means nothing to close; lock puts -1 here when it hands the descriptor on.
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

ConfinedError folder_error(const fs::path& path) { return error_of(path, EISDIR); }

// An empty root opens the current folder, but the path is kept as given, so joined paths and
// errors read as the caller wrote them. Without O_NOFOLLOW, the root itself may be a link; the
// names below it are held to the stricter rule.
Confined<ConfinedFolder> ConfinedFolder::open_root(const fs::path& root) {
  const fs::path opened = root.empty() ? fs::path(".") : root;
  const int fd = ::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed(root, errno);
  return ConfinedFolder(fd, root, {});
}

Confined<ConfinedFolder> ConfinedFolder::open_child(const fs::path& name) const {
  if (name == ".") {
    // Opened anew instead of sharing the descriptor, so the two folders can be closed
    // independently.
    const int fd = ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed(path_, errno);
    return ConfinedFolder(fd, path_, {});
  }
  if (!plain(name)) return not_plain(path_, name);
  const fs::path path = path_ / name;
  const int fd = ::openat(static_cast<int>(handle_), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return ConfinedFolder(fd, path, {});
  // Saved at once, as the look below may overwrite errno. Linux can answer ENOTDIR for a link
  // opened with O_DIRECTORY and O_NOFOLLOW, so the number alone doesn't tell a link from a file.
  const int error = errno;
  struct stat info {};
  if ((error == ELOOP || error == ENOTDIR) &&
      ::fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    return link_at(path);
  }
  return failed(path, error);
}

// A creation refused because something stands at the name says so, and
// says so as a link when a link is what stands there.
korvex::Err<ConfinedError> ConfinedFolder::refused_at(const fs::path& name, unsigned long error_number) const {
  const int error = static_cast<int>(error_number);
  struct stat info {};
  // An exclusive creation gives EEXIST for a link too, even one that leads nowhere, so the name is
  // looked at again.
  if (error == EEXIST && ::fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode)) {
    return link_at(path_ / name);
  }
  return failed(path_ / name, error);
}

Confined<EntryKind> ConfinedFolder::kind(const fs::path& name) const {
  if (!plain(name)) return not_plain(path_, name);
  struct stat info {};
  if (::fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // Nothing at the name is an answer here, not an error; stamp reports the same case as
    // Kind::missing.
    if (errno == ENOENT) return EntryKind::none;
    return failed(path_ / name, errno);
  }
  return kind_of(info.st_mode);
}

Confined<void> ConfinedFolder::make_folder(const fs::path& name) const {
  if (!plain(name)) return not_plain(path_, name);
  if (::mkdirat(static_cast<int>(handle_), name.c_str(), 0777) != 0) return refused_at(name, errno);
  return korvex::ok();
}

Confined<FileStamp> ConfinedFolder::write_new(const fs::path& name, std::string_view bytes, Flush flush) const {
  if (!plain(name)) return not_plain(path_, name);
  const int folder = static_cast<int>(handle_);
  // O_EXCL makes the look and the creation one step: what already stands at the name is refused
  // and never cut short.
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return refused_at(name, errno);
  struct stat info {};
  // The chain stops at the first failure, so errno below belongs to it. fstat comes last, when the
  // size and times are those of the finished content.
  bool written = posix::write_all(fd, bytes) && (flush == Flush::no || ::fsync(fd) == 0) && ::fstat(fd, &info) == 0;
  int error = errno;
  // close can be the first to report a failed write, on a network file system for example. An
  // earlier error is kept, being the cause.
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    // Created here a moment ago: what it holds is cut, and it goes.
    ::unlinkat(folder, name.c_str(), 0);
    return failed(path_ / name, error);
  }
  return stamp_of(info);
}

// O_APPEND puts each write at the end as it stands at that moment. The descriptor passes to the
// AppendedFile, whose destructor closes it.
Confined<AppendedFile> ConfinedFolder::make_appended(const fs::path& name) const {
  if (!plain(name)) return not_plain(path_, name);
  const int fd = ::openat(static_cast<int>(handle_), name.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return refused_at(name, errno);
  return AppendedFile(fd, path_ / name);
}

// A failure may leave part of the bytes in the file; nothing is cut back here.
Confined<void> AppendedFile::append(std::string_view bytes) const {
  if (!posix::write_all(static_cast<int>(handle_), bytes)) return failed(path_, errno);
  return korvex::ok();
}

// Does nothing by itself: the file's bytes reach the disk with the syncfs of
// ConfinedFolder::flush_volume, which the caller has to run afterwards. flush is the call that
// works on its own.
Confined<void> AppendedFile::flush_with_volume() const { return korvex::ok(); }

Confined<void> AppendedFile::flush() const {
  if (::fsync(static_cast<int>(handle_)) != 0) return failed(path_, errno);
  return korvex::ok();
}

Confined<void> ConfinedFolder::flush_volume() const {
  if (::syncfs(static_cast<int>(handle_)) != 0) return failed(path_, errno);
  return korvex::ok();
}

Confined<void> ConfinedFolder::move_over(const fs::path& from, const fs::path& to, Flush flush) const {
  if (!plain(from)) return not_plain(path_, from);
  if (auto there = file_or_nothing(*this, to); !there) return korvex::Err{std::move(there).error()};
  const int folder = static_cast<int>(handle_);
  if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) return failed(path_ / to, errno);
  // Flushing the folder makes the new name last through a power cut; the content must have been
  // flushed by its writer. An error here comes after the rename, so `to` already leads to the new
  // file.
  if (flush == Flush::yes && ::fsync(folder) != 0) return failed(path_, errno);
  return korvex::ok();
}

Confined<void> ConfinedFolder::move_new(const fs::path& from, const fs::path& to) const {
  return move_new_into(from, *this, to);
}

Confined<void> ConfinedFolder::move_new_into(const fs::path& from, const ConfinedFolder& into,
                                             const fs::path& to) const {
  if (!plain(from)) return not_plain(path_, from);
  if (!plain(to)) return not_plain(into.path_, to);
  const int folder = static_cast<int>(handle_);
  const int target = static_cast<int>(into.handle_);
  // The kernel refuses a taken name in the same step as the rename. Its EEXIST becomes
  // Kind::exists, which move_refused waits for to try the next name.
  if (::renameat2(folder, from.c_str(), target, to.c_str(), RENAME_NOREPLACE) == 0) return korvex::ok();
  // These two numbers say that the flag isn't supported; with others the rename itself was
  // refused. linkat below keeps the rule, as it fails on a taken name, but it can't link folders,
  // so there the fallback serves files alone.
  if (errno != EINVAL && errno != ENOSYS) return failed(into.path_ / to, errno);
  // A file system without the flag: a second name made only where none is.
  if (::linkat(folder, from.c_str(), target, to.c_str(), 0) != 0) return failed(into.path_ / to, errno);
  ::unlinkat(folder, from.c_str(), 0);
  return korvex::ok();
}

namespace {

// Opens a regular file below `folder` for reading, refusing a link, as
// open_plain does (plain_open.hpp): looked at first, never waiting, judged
// on what was opened.
struct OpenedFile {
  // Not closed by this struct: whoever receives it puts it into a Descriptor.
  int fd;
  struct stat info;
};

korvex::Result<OpenedFile, ConfinedError> open_regular(int folder, const fs::path& base, const fs::path& name,
                                                       Names names = Names::any) {
  if (!plain(name)) return not_plain(base, name);
  auto opened = posix::open_plain(folder, name.c_str(), posix::Links::refuse);
  if (opened) {
    // The count comes from the opened descriptor, so it belongs to the file that would be read. No
    // Descriptor owns the file yet, hence the close by hand.
    if (names == Names::one && opened->info.st_nlink > 1) {
      ::close(opened->fd);
      return korvex::Err{ConfinedError{Kind::more_names, base / name, std::string(MORE_NAMES)}};
    }
    return OpenedFile{opened->fd, opened->info};
  }
  switch (opened.error().kind) {
    case posix::PlainRefusal::Kind::link: return link_at(base / name);
    case posix::PlainRefusal::Kind::folder:
    case posix::PlainRefusal::Kind::not_plain:
      return korvex::Err{ConfinedError{Kind::not_file, base / name, std::string(NOT_REGULAR)}};
    case posix::PlainRefusal::Kind::failed: break;
  }
  return failed(base / name, opened.error().error);
}

}  // namespace

Confined<std::optional<std::string>> ConfinedFolder::read(const fs::path& name, std::uint64_t most, Names names) const {
  auto opened = open_regular(static_cast<int>(handle_), path_, name, names);
  if (!opened) return korvex::Err{std::move(opened).error()};
  const Descriptor open{opened->fd};
  const struct stat& info = opened->info;
  // Spares reading a file already known to be too large. The size is no more than a first hint:
  // the file may grow, and files under /proc report 0 and still have content, so the loop reads
  // until the end.
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > most) return std::optional<std::string>();
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(open.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(path_ / name, errno);
    }
    if (n == 0) return std::optional<std::string>(std::move(bytes));
    const auto got = static_cast<std::size_t>(n);
    // bytes never exceeds `most`, so the subtraction can't wrap, while a sum could with the
    // largest limit. With most 100 and 90 bytes held, 10 more fit and 11 give none. This is also
    // the check reserve_within asks of its caller.
    if (got > most - bytes.size()) return std::optional<std::string>();
    reserve_within(bytes, got, most);
    bytes.append(buffer, got);
  }
}

// `buffer` must not be empty: a read of no bytes returns 0 and would pass for the end of the file.
// Each piece is overwritten by the next, so `take` must copy what it keeps, and it may have had
// pieces before an error is returned.
Confined<void> ConfinedFolder::read_pieces(const fs::path& name, std::span<char> buffer,
                                           const std::function<void(std::string_view)>& take, Names names) const {
  auto opened = open_regular(static_cast<int>(handle_), path_, name, names);
  if (!opened) return korvex::Err{std::move(opened).error()};
  const Descriptor open{opened->fd};
  for (;;) {
    const ssize_t n = ::read(open.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(path_ / name, errno);
    }
    if (n == 0) return korvex::ok();
    take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

Confined<FileStamp> ConfinedFolder::copy_new(const fs::path& name, const ConfinedFolder& from,
                                             const fs::path& from_name, std::span<char> buffer, Flush flush,
                                             Names names) const {
  if (!plain(name)) return not_plain(path_, name);
  // The source is opened before the target is created, so a refused source leaves nothing behind.
  // As in read_pieces, the buffer must have room.
  auto opened = open_regular(static_cast<int>(from.handle_), from.path_, from_name, names);
  if (!opened) return korvex::Err{std::move(opened).error()};
  const Descriptor source{opened->fd};
  const int folder = static_cast<int>(handle_);
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return refused_at(name, errno);
  // The path the error will name: the target, unless reading the source is what fails.
  fs::path failing = path_ / name;
  bool written = true;
  int error = 0;
  while (written) {
    const ssize_t n = ::read(source.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      failing = from.path_ / from_name;
      written = false;
    } else if (n == 0) {
      break;
    } else if (!posix::write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      error = errno;
      written = false;
    }
  }
  struct stat info {};
  // Flushed first and then looked at, so the stamp describes the complete copy.
  if (written && ((flush == Flush::yes && ::fsync(fd) != 0) || ::fstat(fd, &info) != 0)) {
    error = errno;
    written = false;
  }
  if (::close(fd) != 0 && written) {
    error = errno;
    written = false;
  }
  if (!written) {
    // Created here a moment ago: what it holds is cut, and it goes.
    ::unlinkat(folder, name.c_str(), 0);
    return failed(failing, error);
  }
  return stamp_of(info);
}

// Nothing at the name is an error here. A folder gets a stamp as well as a file.
Confined<FileStamp> ConfinedFolder::stamp(const fs::path& name) const {
  if (!plain(name)) return not_plain(path_, name);
  struct stat info {};
  if (::fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return failed(path_ / name, errno);
  }
  if (S_ISLNK(info.st_mode)) return link_at(path_ / name);
  return stamp_of(info);
}

Confined<std::uint64_t> ConfinedFolder::name_count(const fs::path& name) const {
  if (!plain(name)) return not_plain(path_, name);
  struct stat info {};
  if (::fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return failed(path_ / name, errno);
  }
  if (S_ISLNK(info.st_mode)) return link_at(path_ / name);
  if (!S_ISREG(info.st_mode)) return korvex::Err{ConfinedError{Kind::not_file, path_ / name, std::string(NOT_REGULAR)}};
  // The count of hard links, 1 for a file with a single name; open_regular holds the same number
  // against Names::one.
  return static_cast<std::uint64_t>(info.st_nlink);
}

Confined<void> ConfinedFolder::remove_file(const fs::path& name) const {
  auto there = file_or_nothing(*this, name);
  if (!there) return korvex::Err{std::move(there).error()};
  if (*there == EntryKind::none) return korvex::ok();
  // Gone between the look and the removal counts as removed, as does a name where nothing stood.
  // This lets a sweep run beside another without errors.
  if (::unlinkat(static_cast<int>(handle_), name.c_str(), 0) != 0 && errno != ENOENT) {
    return failed(path_ / name, errno);
  }
  return korvex::ok();
}

Confined<void> ConfinedFolder::remove_folder(const fs::path& name) const {
  if (!plain(name)) return not_plain(path_, name);
  if (::unlinkat(static_cast<int>(handle_), name.c_str(), AT_REMOVEDIR) == 0) return korvex::ok();
  const int error = errno;
  if (error == ENOENT) return korvex::ok();
  struct stat info {};
  // Removing a link as a folder gives ENOTDIR. It is reported as a link because remove_tree then
  // removes the link itself.
  if (error == ENOTDIR && ::fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode)) {
    return link_at(path_ / name);
  }
  // A folder that isn't empty says so in the system's words.
  ConfinedError failure = error_of(path_ / name, error);
  // Systems may report a folder that isn't empty with either number; without this, EEXIST would
  // come out as Kind::exists.
  if (error == ENOTEMPTY || error == EEXIST) failure.kind = Kind::other;
  return korvex::Err{std::move(failure)};
}

// Gives back an open folder for the caller to empty, or nothing when the name is already gone.
// `listed` picks what is tried first and may be outdated: both ways allow for a folder and a file
// having changed places.
Confined<std::optional<ConfinedFolder>> ConfinedFolder::remove_or_open(const fs::path& name, EntryKind listed) const {
  if (!plain(name)) return not_plain(path_, name);
  const int folder = static_cast<int>(handle_);
  using Opened = std::optional<ConfinedFolder>;
  if (listed != EntryKind::folder) {
    // A link, a file or anything else goes as itself; one that turned into
    // a folder since it was listed is emptied first.
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return Opened();
    // EISDIR is Linux's answer to unlinking a folder, so it goes on to be opened below.
    if (errno != EISDIR) return failed(path_ / name, errno);
  }
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return Opened(ConfinedFolder(fd, path_ / name, {}));
  const int error = errno;
  if (error == ENOENT) return Opened();
  // No longer a folder (a link put in its place, say): it goes as itself.
  if (error != ELOOP && error != ENOTDIR) return failed(path_ / name, error);
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return failed(path_ / name, errno);
  return Opened();
}

Confined<FileLock> ConfinedFolder::lock(const fs::path& name, bool exclusive, bool wait) const {
  if (!plain(name)) return not_plain(path_, name);
  const int folder = static_cast<int>(handle_);
  const fs::path path = path_ / name;
  const int operation = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  // A device or a pipe is never even opened, a link never followed (an open
  // that meets one fails, creating nothing); what was opened is judged again.
  const auto not_regular = [&] { return korvex::Err{ConfinedError{Kind::not_file, path, std::string(NOT_REGULAR)}}; };
  // The file may be removed by its holder as it finishes: a lock on a name
  // that no longer leads to the locked file is taken again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(named.st_mode)) return link_at(path);
      if (!S_ISREG(named.st_mode)) return not_regular();
    }
    constexpr int FLAGS = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // O_NONBLOCK keeps the open from hanging if a pipe was put at the name after the look above.
    int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | FLAGS, 0600);
    // flock needs no write access, so a descriptor for reading is enough to lock.
    if (fd < 0 && errno == EACCES) fd = ::openat(folder, name.c_str(), O_RDONLY | FLAGS);  // another user's lock file
    if (fd < 0) {
      const int error = errno;
      if (error == ELOOP) return link_at(path);
      return failed(path, error);
    }
    // Closes the file on each return below and before another round, which also drops a lock taken
    // on a file that lost its name.
    Descriptor opened{fd};
    struct stat held {};
    if (::fstat(fd, &held) != 0) return failed(path, errno);
    if (!S_ISREG(held.st_mode)) return not_regular();
    int locked = ::flock(fd, operation);
    while (locked != 0 && errno == EINTR) locked = ::flock(fd, operation);
    if (locked != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) return korvex::Err{ConfinedError{Kind::held, path, platform::os_error_text(error)}};
      return failed(path, error);
    }
    // While flock waited, the holder may have removed the file. The lock would then be on a file
    // without this name, and another taker could create and lock a new one, leaving two holders.
    // Device and inode tell whether both are the same file.
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      // The lock gets its own descriptor of the folder, so it can still remove its file by name
      // after this ConfinedFolder is gone.
      auto copy = open_child(".");
      if (!copy) return korvex::Err{std::move(copy).error()};
      return FileLock(std::exchange(opened.fd, -1), name, std::make_unique<ConfinedFolder>(std::move(*copy)));
    }
  }
  return korvex::Err{ConfinedError{Kind::held, path, platform::os_error_text(EWOULDBLOCK)}};
}

// Removed while still held, and only when the name still leads to the held
// file: a taker that gets the lock afterwards finds the name gone or leading
// to another file, and takes that one instead.
void ConfinedFolder::remove_lock_file(std::intptr_t handle, const fs::path& name) const noexcept {
  const int fd = static_cast<int>(handle);
  struct stat held {
  }, named{};
  // If either look fails or the files differ, the name is left alone and the lock is just given
  // back.
  if (::fstat(fd, &held) == 0 && ::fstatat(static_cast<int>(handle_), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    ::unlinkat(static_cast<int>(handle_), name.c_str(), 0);
  }
  ::close(fd);
}

Confined<std::vector<FolderEntry>> ConfinedFolder::list() const {
  // A fresh open, not a duplicate of handle_: duplicates share one reading position, so a second
  // listing would start where the first ended. After fdopendir succeeds, the descriptor belongs to
  // `listing`, and closedir closes it.
  const int fd = ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed(path_, errno);
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(fd);
    return failed(path_, error);
  }
  std::vector<FolderEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart. It is read after the loop before closedir can change it.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // One gone since it was listed is left out; one the system can't
    // describe fails the listing, which never passes over what stands.
    if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      const int error = errno;
      const fs::path path = path_ / std::string(name);
      ::closedir(listing);
      return failed(path, error);
    }
    const EntryKind kind = kind_of(info.st_mode);
    // Sizes of links, folders and devices are given as 0, so adding up a listing counts file
    // content alone.
    const std::uint64_t size = kind == EntryKind::file ? static_cast<std::uint64_t>(info.st_size) : 0;
    entries.push_back(FolderEntry{fs::path(std::string(name)), kind, size});
  }
  const int error = errno;
  ::closedir(listing);
  if (error != 0) return failed(path_, error);
  return entries;
}

}  // namespace korvex_platform::files
