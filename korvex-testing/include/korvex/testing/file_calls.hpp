// Counting the calls a process makes to files, and breaking in before one of
// them, for the crash tests (Linux only): a program linked with the library
// korvex_testing_file_calls has the C library's functions that create, write,
// sync, rename and remove files and folders, and those that open, look at,
// list and read them, defined by it, so its own calls and those of the shared
// libraries it loads (the C++ library's std::filesystem among them) pass here
// first. While counting, each call that changes files adds one, and with
// Calls::all each call that only looks too; before the chosen one the test's
// action runs (it may kill the process there, or have that one call fail as
// the system would); and the files that hold written bytes not yet put on
// disk are noted, so that die_as_power_cut can end the process as a power cut
// would and list what such a cut may take back.
//
//   korvex_testing::file_calls::start(n, [&](std::string_view call) {
//     korvex_testing::file_calls::die_as_power_cut(root, list);  // before the n-th call
//   });
//   install();  // the operation under test
//   korvex_testing::file_calls::stop();
//
// The calls that change files, counted whenever counting runs, each one
// whatever its outcome:
// - creating: open, open64, openat, openat64 (and their fortified forms
//   __open_2, __open64_2, __openat_2, __openat64_2) with O_CREAT, O_TRUNC or
//   O_TMPFILE; creat, creat64; fopen, fopen64 for writing or appending;
//   mkdir, mkdirat; link, linkat; symlink, symlinkat;
// - writing, to a regular file (not a pipe, a socket, a terminal or a
//   device): write, pwrite, pwrite64, writev, pwritev, pwritev64, pwritev2,
//   copy_file_range, sendfile, sendfile64; and ftruncate, ftruncate64,
//   truncate, truncate64, fallocate, fallocate64;
// - syncing: fsync, fdatasync, syncfs, sync;
// - renaming: rename, renameat, renameat2;
// - removing: unlink, unlinkat, rmdir, remove.
// The calls that look, counted as well under Calls::all, each one whatever
// its outcome:
// - opening without creating or truncating (to read, to write to or append
//   to what stands, a folder with O_DIRECTORY, a place with O_PATH): the
//   opens above; fopen, fopen64 for reading or updating ("r", "r+");
// - looking at a file: stat, stat64, lstat, lstat64, fstat, fstat64,
//   fstatat, fstatat64, statx, and the older names __xstat, __xstat64,
//   __lxstat, __lxstat64, __fxstat, __fxstat64, __fxstatat, __fxstatat64;
//   access, faccessat; readlink, readlinkat (and __readlink_chk,
//   __readlinkat_chk); realpath (and __realpath_chk);
// - listing a folder: opendir, fdopendir, getdents64, and readdir, readdir64
//   (each entry read, and the end);
// - reading, from a regular file: read, pread, pread64, readv, preadv,
//   preadv64, preadv2, preadv64v2 (and __read_chk, __pread_chk,
//   __pread64_chk).
// So korvex_platform's confined folders are seen whole (openat, fstatat, fstat,
// fdopendir, readdir, read), and so is std::filesystem: exists, status,
// file_size and the is_ tests stat; symlink_status lstat; a directory
// iterator openat, fdopendir and readdir; read_symlink lstat and readlink; an
// ifstream fopen64 and read.
// Locks, closing (close, closedir), dirfd and seeking are not counted. The C
// library's own functions call each other inside the library, out of reach:
// writes and reads through a FILE* (fwrite, fprintf, fflush, fclose, fread,
// fgets), the files mkstemp, tmpfile or freopen make, the space
// posix_fallocate takes, and the opens and looks that opendir, fdopendir,
// realpath and scandir make themselves are not seen; nor are the calls of the
// programs the process starts, unless they link this library too.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace korvex_testing::file_calls {

// What runs before the chosen call: it is handed that call as a line for a
// test's failure message, the call's name and its paths made absolute
// ("renameat /tmp/x/init.lua.tmp-12-3 -> /tmp/x/init.lua"; a descriptor is
// named by the path the system gives it).
using Action = std::function<void(std::string_view call)>;

// Which calls are counted: those that change files (what a kill or a power
// cut is tried before), or every call of the lists above, the looks too (to
// have each call an operation makes fail in turn).
enum class Calls { changing, all };

// From now on every counted call, from any thread, adds one, and the files
// written are noted. Before the `at`-th call (1 for the first) `action` runs
// once, on the thread about to make it; the call then goes ahead unless the
// action ended the process. The calls the action makes are not counted, and
// the call finds errno as it was before the action. `at` <= 0 only counts.
// Starting again starts the count from none and forgets the files noted.
void start(long at, Action action, Calls calls = Calls::changing);

// The same, but `action` runs before every counted call (a list of the
// calls an operation makes, say).
void start_every(Action action, Calls calls = Calls::changing);

// The calls counted since the last start (stop keeps the number).
long counted() noexcept;

// Called from the action: the call it runs before fails with `error` (errno
// set, the call's own failure value returned: -1, or a null FILE*, DIR* or
// path; readdir's null entry, as when a listing breaks off) instead of being
// made, as when the system refuses it (EACCES, ENOSPC, EIO). sync, which
// can't fail, is left out then. The calls after it are made as usual: a
// descriptor's offset and a listing's place are where they were.
void fail_this_call(int error) noexcept;

// No more counting or noting: the calls go straight to the C library.
void stop() noexcept;

// Ends the process at once with SIGKILL, as a power cut would, after writing
// to the file `list` (made anew) the regular files below `root` that hold
// bytes written since counting started and not put on disk since, one a line
// and in order of their paths: written (write, pwrite, writev,
// copy_file_range, sendfile, ftruncate, truncate, fallocate, or an open that
// truncated what the file held) and not since fsync'd or fdatasync'd through
// any descriptor of the same file, nor caught by a syncfs of its file system
// or a sync. A line is the file's absolute path, a tab, and the length the
// file had just before the first of those writes (0 for a file made since
// counting started): what of it was on disk, which is all such a cut may
// keep. Files are known by device and inode, so one that was renamed or
// linked is listed under the names it has now. `root` is walked without
// following links. A file made but never written holds nothing to lose and
// is not listed. From the moment this begins, the counted calls of the other
// threads wait for the end.
[[noreturn]] void die_as_power_cut(const std::filesystem::path& root, const std::filesystem::path& list);

}  // namespace korvex_testing::file_calls
